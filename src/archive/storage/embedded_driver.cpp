/*
 * Hands the encrypted bytes to the service's storage endpoint and builds the download URL from the
 * identifier it answers with.
 */
#include "archive/storage/embedded_driver.hpp"

#include "platform/urls/url.hpp"

namespace norvanta::archive::storage {

Result<std::string> embeddedDriver::StoreDocument(const Context& ctx, const DocumentStore& store,
                                                  std::shared_ptr<http::BodySource> encrypted,
                                                  std::string_view /*keyHash*/, std::string_view /*version*/,
                                                  std::string_view /*bucket*/, std::string_view /*documentID*/,
                                                  bool /*overrideStored*/) const {
  auto id = NV_TRY(api_client_->StoragePut(ctx, std::move(encrypted)));
  // With an API base of "b" and no download base, identifier "x1" gives "b/storage/x1"; a
  // configured download base replaces both the API base and "/storage".
  std::string base = store.DownloadBaseUrl.empty() ? api_client_->GetApiBase() + "/storage" : store.DownloadBaseUrl;
  return base + "/" + urls::PathSegment(id);
}

}  // namespace norvanta::archive::storage
