// The reader's view of a document: its information dictionary, the system's own metadata and
// document options stored there, and the search for PAdES signatures. The one reading that
// answers whether the system processed the document and gives its metadata agrees with the
// separate answers.
#include <sstream>

#include "fuzz_support.hpp"
#include "input_memory.hpp"
#include "pdf/reader/norvanta_metadata.hpp"
#include "pdf/reader/pades_signatures.hpp"
#include "pdf/reader/pdf_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const norvanta::fuzz::InputMemory memory;
  using namespace norvanta;
  const std::string bytes(fuzz::Text(data, size));
  {
    std::istringstream in(bytes);
    auto signed_ = pdf::reader::HasPadesSignatures(Context(), in);
    (void)signed_;
  }
  {
    std::istringstream once(bytes), asked(bytes);
    auto processed = pdf::reader::ProcessedMetadata(Context(), once);
    auto was = pdf::reader::WasProcessed(Context(), asked);
    if (memory.Refused()) return 0;
    fuzz::Require(processed.has_value() == was.has_value() || (was && *was && !processed),
                  "one reading fails where the question fails, or on the metadata of a processed document");
    if (processed && was) {
      fuzz::Require(processed->has_value() == *was, "one reading tells a processed document as the question does");
    }
  }
  std::istringstream in(bytes);
  auto info = pdf::reader::ExtractMetadata(Context(), in);
  if (!info) return 0;
  for (auto [key, value] : info->Dict.ditems()) (void)value.unparseResolved();
  (void)pdf::reader::HasNorvantaSalt(*info);
  (void)pdf::reader::ExtractNorvantaMetadata(*info);
  (void)pdf::reader::ExtractDocumentOptions(*info);
  (void)pdf::reader::ExtractLegacyDocumentOptions(*info);
  return 0;
}
