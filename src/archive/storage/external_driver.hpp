#pragma once
// An account's external bucket store, written directly over HTTP with a write-lock token that
// the service issues.
#include <memory>

#include "archive/storage/service.hpp"
#include "platform/docapi/client.hpp"
#include "platform/http/client.hpp"

namespace norvanta::archive::storage {

// Length of the identifiers of new objects.
inline constexpr std::size_t kStorageIDLength = 24;

class externalDriver final : public Service {
 public:
  // `transport`: the transport under the upload headers (the platform's default when null).
  explicit externalDriver(std::shared_ptr<const docapi::Client> api_client,
                          std::shared_ptr<http::Transport> transport = nullptr);

  // Takes the write lock (skipped for a new object: version "" or "0"), then PUTs the bytes to
  // <StoreBaseUrl>/bucket/<bucket>/document/<id> with the lock token as bearer. Redirects are
  // not followed, so the token and the key hash reach only the configured store; any answer
  // other than 2xx fails. The URL returned is the download base with the same path.
  Result<std::string> StoreDocument(const Context& ctx, const DocumentStore& store,
                                    std::shared_ptr<http::BodySource> encrypted, std::string_view key_hash,
                                    std::string_view version, std::string_view bucket, std::string_view document_id,
                                    bool override_stored) const override;

 private:
  std::shared_ptr<const http::Client> http_client_;
  std::shared_ptr<const docapi::Client> api_client_;
};

}  // namespace norvanta::archive::storage
