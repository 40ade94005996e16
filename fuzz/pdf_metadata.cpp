// The reader's view of a document: its information dictionary, the system's own metadata and
// document options stored there, and the search for PAdES signatures.
#include <sstream>

#include "fuzz_support.hpp"
#include "pdf/reader/norvanta_metadata.hpp"
#include "pdf/reader/pades_signatures.hpp"
#include "pdf/reader/pdf_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  const std::string bytes(fuzz::Text(data, size));
  {
    std::istringstream in(bytes);
    auto signed_ = pdf::reader::HasPadesSignatures(Context(), in);
    (void)signed_;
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
