#pragma once
// The service's own storage endpoint: no buckets, no versions, no overwriting.
#include <memory>

#include "archive/storage/service.hpp"
#include "platform/docapi/client.hpp"

namespace norvanta::archive::storage {

class embeddedDriver final : public Service {
 public:
  explicit embeddedDriver(std::shared_ptr<const docapi::Client> api_client) : api_client_(std::move(api_client)) {}

  // Uploads the bytes; the URL is the download base (else the API base and "/storage"), "/"
  // and the identifier the service gives. Key hash, version, bucket, identifier and override
  // are not used.
  Result<std::string> StoreDocument(const Context& ctx, const DocumentStore& store,
                                    std::shared_ptr<http::BodySource> encrypted, std::string_view key_hash,
                                    std::string_view version, std::string_view bucket, std::string_view document_id,
                                    bool override_stored) const override;

 private:
  std::shared_ptr<const docapi::Client> api_client_;
};

}  // namespace norvanta::archive::storage
