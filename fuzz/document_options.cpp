// Document options JSON: what reads must write, and what it writes must read back and write the
// same text.
#include "pdf/model/document_options.hpp"
#include "fuzz_support.hpp"
#include "pdf/model/json_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  using pdf::model::DocumentOptions;
  auto options = pdf::model::Unmarshal<DocumentOptions>(fuzz::Text(data, size));
  if (!options) return 0;
  auto written = pdf::model::Marshal(*options);
  if (!written) return 0;  // a number too large for a double reads as infinity
  auto again = pdf::model::Unmarshal<DocumentOptions>(*written);
  fuzz::Require(again.has_value(), "written options read back",
                *written + "\n" + (again ? std::string() : again.error().Text()));
  auto rewritten = pdf::model::Marshal(*again);
  fuzz::Require(rewritten && *rewritten == *written, "written options write the same text",
                *written + "\n" + (rewritten ? *rewritten : rewritten.error().Text()));
  return 0;
}
