/*
 * Uploads encrypted bytes to a bucket store in two steps: the service issues a lock token, then a
 * PUT carries the bytes with that token. Names are checked and defaults filled in before the lock
 * is requested, so a refused name costs no lock. The same path serves the upload and the returned
 * URL, while their bases may differ. The HTTP client is built once, with the upload headers added
 * beneath it by addHeaderTransport.
 */
#include "archive/storage/external_driver.hpp"

#include <chrono>

#include <fmt/format.h>

#include "archive/identifier.hpp"
#include "archive/storage/add_header_transport.hpp"
#include "platform/api/calls.hpp"
#include "platform/errors/quoted_body.hpp"
#include "platform/tracing/trace_context.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::archive::storage {

namespace {

constexpr auto kUploadTimeout = std::chrono::seconds(240);
constexpr std::string_view kDefaultBucket = "storage";
constexpr std::string_view kDocumentSuffix = "/document";

// The text as one path segment; "." and ".." (and the empty text) are refused, since they
// would name another place than a document of a bucket.
Result<std::string> Segment(std::string_view what, std::string_view text) {
  if (text.empty() || text == "." || text == "..") {
    return Fail(fmt::format("invalid {} \"{}\" for the document store", what, text));
  }
  return urls::PathSegment(text);
}

std::string DownloadBase(const DocumentStore& store) {
  if (store.DownloadBaseUrl.empty()) return store.StoreBaseUrl;
  std::string_view base = store.DownloadBaseUrl;
  // The path appended later starts with "/bucket/", so a base "b/document" is cut to "b" and
  // yields "b/bucket/storage/document/x1". Only an exact ending is cut, and the StoreBaseUrl
  // fallback is used as it stands.
  if (base.ends_with(kDocumentSuffix)) base.remove_suffix(kDocumentSuffix.size());
  return std::string(base);
}

}  // namespace

externalDriver::externalDriver(std::shared_ptr<const docapi::Client> api_client,
                               std::shared_ptr<http::Transport> transport)
    : api_client_(std::move(api_client)) {
  // The default has to be chosen before wrapping, since addHeaderTransport calls the transport
  // beneath it without a null check.
  if (!transport) transport = http::DefaultTransport();
  http_client_ = std::make_shared<http::Client>(
      http::ClientOptions{std::make_shared<addHeaderTransport>(std::move(transport)), kUploadTimeout,
                          http::RedirectPolicy::kReturnRedirect, http::kMaxRecordBytes});
}

Result<std::string> externalDriver::StoreDocument(const Context& ctx, const DocumentStore& store,
                                                  std::shared_ptr<http::BodySource> encrypted,
                                                  std::string_view key_hash, std::string_view version,
                                                  std::string_view bucket, std::string_view document_id,
                                                  bool override_stored) const {
  std::string id(document_id);
  // A new object gets 24 random characters; the alphabet has no dot, so Segment accepts them.
  if (id.empty()) {
    auto fresh = NV_TRY(NewIdentifier(kStorageIDLength));
    id = std::move(fresh);
  }
  const bool skip_lock = version.empty() || version == "0";
  // This must precede Segment, which refuses an empty bucket.
  if (bucket.empty()) bucket = kDefaultBucket;
  auto bucket_segment = NV_TRY(Segment("bucket", bucket));
  auto id_segment = NV_TRY(Segment("document identifier", id));

  // The call is made even when skip_lock is true, because the upload needs the access token it
  // returns. It takes the plain bucket and identifier; the path segments are for the URL alone.
  auto lock = NV_TRY(api_client_->AcquireDocumentLock(ctx, bucket, id, skip_lock));

  const std::string path = "/bucket/" + bucket_segment + "/document/" + id_segment;
  std::string upload_url = store.StoreBaseUrl + path;
  // The query is added to the upload URL only, so it does not end up in the returned download URL.
  if (override_stored) upload_url += "?override=true";

  auto rctx = NV_TRY(tracing::UpdateTraceContext(ctx));
  http::Request request = api::calls::NewRequest(rctx, "PUT", api::calls::WithoutFragment(upload_url));
  request.body_source = std::move(encrypted);
  request.header.Set("Content-Type", "application/octet-stream");
  request.header.Set("Nvta-Enc-Key-Hash", std::string(key_hash));
  request.header.Set("Authorization", "Bearer " + lock.AccessToken);
  // The version goes out as the precondition of the write; for a new object it is "" or "0".
  request.header.Set("If-Match", std::string(version));
  auto response = NV_TRY(http_client_->Do(std::move(request)));
  // Redirects come back as plain responses, so a 3xx status fails here too instead of passing for
  // a stored document.
  if (response.status < 200 || response.status >= 300) {
    return Fail(fmt::format("error response from the server status: {}, body: {}", response.status,
                            errors::QuotedBody(response.body)));
  }
  return DownloadBase(store) + path;
}

}  // namespace norvanta::archive::storage
