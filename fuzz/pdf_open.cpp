// Opening a document: header search, qpdf's reading (with repair) of every object, and the
// walk that looks for signatures.
#include "fuzz_support.hpp"
#include "input_memory.hpp"
#include "pdf/syntax/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const norvanta::fuzz::InputMemory memory;
  using namespace norvanta;
  auto doc = pdf::syntax::Document::Open(Context(), std::string(fuzz::Text(data, size)));
  if (!doc) return 0;
  fuzz::Require(doc->Bytes() == fuzz::Text(data, size), "the opened bytes are the input");
  fuzz::Require(doc->ParsedSize() <= size, "parsed size within the input");
  fuzz::Require(doc->HeaderOffset() < size, "header offset within the input");
  (void)doc->CarriesSignatures();
  return 0;
}
