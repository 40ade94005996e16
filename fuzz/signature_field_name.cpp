// Names of the system's signature fields. A name that reads is written again in the one form
// with the same numbers; the written form of any two numbers reads back to them.
#include <cstring>
#include <string>

#include "fuzz_support.hpp"
#include "pdf/geometry/signature_slots.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  using pdf::geometry::ParseSignatureFieldName;
  using pdf::geometry::SignatureFieldName;
  const std::string_view name = fuzz::Text(data, size);
  const auto Write = [](const SignatureFieldName& f) {
    return std::string(pdf::geometry::kSignatureFieldPrefix) + ";v1;p" + std::to_string(f.Page) + ";s" +
           std::to_string(f.Number);
  };
  if (auto parsed = ParseSignatureFieldName(name)) {
    fuzz::Require(parsed->Page >= 0 && parsed->Number >= 0, "numbers read are not negative", name);
    fuzz::Require(ParseSignatureFieldName(Write(*parsed)) == parsed, "a name read writes back", name);
  }
  if (size >= 16) {
    SignatureFieldName f;
    std::memcpy(&f.Page, data, 8);
    std::memcpy(&f.Number, data + 8, 8);
    if (f.Page < 0) f.Page = -(f.Page + 1);
    if (f.Number < 0) f.Number = -(f.Number + 1);
    fuzz::Require(ParseSignatureFieldName(Write(f)) == f, "a written name reads back", Write(f));
  }
  return 0;
}
