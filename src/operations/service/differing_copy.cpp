/*
 * Reads the copy's metadata only to learn whether the PDF reader fails on it; the metadata itself
 * is dropped.
 */
#include "operations/service/differing_copy.hpp"

#include <spanstream>

#include "operations/service/service.hpp"
#include "pdf/processor/processor.hpp"

namespace norvanta::operations {

Status ReadDifferingCopy(const Context& ctx, const Service& service, std::string_view link, std::string_view password) {
  auto fetched = service.archiveService()->FetchDocument(ctx, link, password);
  if (!fetched) return {};
  // The stream is a view over the fetched body, so `fetched` must outlive the read.
  std::ispanstream stored(std::span<const char>(fetched->Body.data(), fetched->Body.size()));
  auto read = service.pdfProcessor()->GetMetadata(ctx, stored);
  if (!read) return Fail(read.error());
  return {};
}

}  // namespace norvanta::operations
