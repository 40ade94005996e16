#pragma once
// The operations layer's seam for write-locking an archived document while it is signed.
#include <memory>
#include <string_view>

#include "lock/api/client.hpp"
#include "lock/client/file_locker.hpp"

namespace norvanta::lock {

class DocumentLocker {
 public:
  virtual ~DocumentLocker() = default;
  // The outcomes of client::LockFile: a held lock, none (the link is unknown to the service),
  // or the "failed_to_lock_document" Error of the earlier module.
  virtual Result<std::unique_ptr<client::FileLocker>> LockFile(const Context& ctx, std::string_view url) const = 0;
};

// Locks through client::LockFile with its earlier API client.
class nvtaDocumentLocker final : public DocumentLocker {
 public:
  explicit nvtaDocumentLocker(std::shared_ptr<const api::Client> api_client) : api_client_(std::move(api_client)) {}
  Result<std::unique_ptr<client::FileLocker>> LockFile(const Context& ctx, std::string_view url) const override;

 private:
  std::shared_ptr<const api::Client> api_client_;
};

std::shared_ptr<DocumentLocker> NewDocumentLocker(std::shared_ptr<const api::Client> api_client);

}  // namespace norvanta::lock
