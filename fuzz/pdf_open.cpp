// Opening a document: header search, qpdf's reading (with repair) of every object, the readings
// again of what readers may read two ways, the walks that look for signatures and a
// certification, which never answer from a document qpdf did not read whole.
#include "fuzz_support.hpp"
#include "input_memory.hpp"
#include "pdf/reader/certification.hpp"
#include "pdf/reader/pades_signatures.hpp"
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
  const bool whole = static_cast<bool>(doc->ReadWhole());
  fuzz::Require(whole == (doc->NotRead().empty() && doc->TwoWays().empty()),
                "read whole exactly when nothing was left out and every reader reads it alike");
  const auto signed_already = pdf::reader::HasPadesSignatures(*doc);
  const auto permission = pdf::reader::CertificationPermission(*doc);
  if (!whole) {
    fuzz::Require(!signed_already && !permission, "nothing is judged from a document not read whole");
  }
  return 0;
}
