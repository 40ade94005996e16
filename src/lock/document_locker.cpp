/*
 * Ties the DocumentLocker interface to client::LockFile; one shared API client serves every call,
 * and each lock's state keeps its own reference to it.
 */
#include "lock/document_locker.hpp"

namespace norvanta::lock {

Result<std::unique_ptr<client::FileLocker>> nvtaDocumentLocker::LockFile(const Context& ctx,
                                                                         std::string_view url) const {
  return client::LockFile(ctx, api_client_, url);
}

std::shared_ptr<DocumentLocker> NewDocumentLocker(std::shared_ptr<const api::Client> api_client) {
  return std::make_shared<nvtaDocumentLocker>(std::move(api_client));
}

}  // namespace norvanta::lock
