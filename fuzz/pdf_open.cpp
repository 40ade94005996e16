// Opening a document: header search, qpdf's reading (with repair) of every object, the readings
// again of what readers may read two ways, the walks that look for signatures and a
// certification, which never answer from a document qpdf did not read whole, and the largest
// stream a rewrite's writer would hold, which bounds every stream it would copy as it is.
#include <qpdf/Pl_Count.hh>
#include <qpdf/Pl_Discard.hh>

#include <exception>

#include "fuzz_support.hpp"
#include "input_memory.hpp"
#include "pdf/reader/certification.hpp"
#include "pdf/reader/pades_signatures.hpp"
#include "pdf/syntax/document.hpp"
#include "pdf/syntax/full_rewrite.hpp"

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
  try {
    const std::uint64_t largest = pdf::syntax::LargestStream(*doc);
    for (const auto& [og, entry] : doc->Qpdf().getXRefTable()) {
      QPDFObjectHandle stream = doc->Qpdf().getObject(og);
      if (!stream.isStream()) continue;
      Pl_Discard discard;
      Pl_Count count("stream bytes", &discard);
      try {
        (void)stream.pipeStreamData(&count, 0, qpdf_dl_none);
      } catch (const std::exception&) {
        // What was read before the failure counts.
      }
      fuzz::Require(static_cast<std::uint64_t>(count.getCount()) <= largest, "the largest stream bounds each stream",
                    og.unparse(' '));
    }
  } catch (const std::exception&) {
    // A document qpdf cannot walk is no document a rewrite writes.
  }
  return 0;
}
