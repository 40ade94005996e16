#include <algorithm>
#include <cctype>

#include "platform/docapi/archive_origins.hpp"
#include "platform/docapi/default_client.hpp"
#include "platform/docapi/request.hpp"
#include "platform/docapi/status_error.hpp"
#include "platform/logs/logger.hpp"
#include "platform/strings/ascii_case.hpp"
#include "platform/tracing/trace_context.hpp"
#include "platform/urls/digested_url.hpp"
#include "platform/urls/request_url.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::docapi {

namespace {

constexpr int kMaxRedirects = 3;
constexpr std::string_view kMetadataPrefix = "nvta-";

// The service's own response headers: "Nvta-<Name>" as "<name>" -> first value.
std::map<std::string, std::string> MetadataOf(const http::Header& header) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : header.Fields()) {
    std::string lower = strings::ToLowerAscii(name);
    if (lower.size() < kMetadataPrefix.size() || lower.compare(0, kMetadataPrefix.size(), kMetadataPrefix) != 0) {
      continue;
    }
    out.emplace(lower.substr(kMetadataPrefix.size()), value);
  }
  return out;
}

std::string OriginOf(std::string_view url) {
  auto parsed = urls::ParseRequestUrl(detail::WithoutFragment(std::string(url)));
  return parsed ? parsed->Origin() : std::string();
}

}  // namespace

bool defaultClient::isStorageURL(std::string_view url) const {
  auto target = urls::ParseRequestUrl(detail::WithoutFragment(std::string(url)));
  if (options_.StorageURL.empty()) return false;
  auto storage = urls::ParseRequestUrl(options_.StorageURL);
  if (!target || !storage || target->Origin() != storage->Origin()) return false;
  std::string prefix = storage->path;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (prefix == "/") return true;
  return target->path == prefix || target->path.starts_with(prefix + "/");
}

bool defaultClient::mayReceiveKeyHash(const Context& ctx, const std::string& origin,
                                      const std::string& first_origin) const {
  if (origin.empty()) return false;
  if (origin == first_origin) return true;
  auto listed = [&](const std::vector<std::string>& origins) {
    return std::find(origins.begin(), origins.end(), origin) != origins.end();
  };
  return listed(options_.ArchiveOrigins) || listed(AccountArchiveOrigins(ctx));
}

Result<FetchedDocument> defaultClient::FetchDocument(const Context& ctx, std::string_view url,
                                                     std::string_view key_hash) const {
  return fetchDocumentTry(ctx, std::string(url), key_hash, 0, std::string(), {});
}

Result<FetchedDocument> defaultClient::StreamDocument(const Context& ctx, std::string_view url,
                                                      std::string_view key_hash, const http::BodySink& sink) const {
  return fetchDocumentTry(ctx, std::string(url), key_hash, 0, std::string(), sink);
}

// `first_origin`: the origin of the fetch's first request (empty on the first attempt, which
// sets it).
Result<FetchedDocument> defaultClient::fetchDocumentTry(const Context& ctx, std::string url, std::string_view key_hash,
                                                        int attempt, const std::string& first_origin,
                                                        const http::BodySink& sink) const {
  if (attempt > kMaxRedirects) return Fail("too many attempts");
  logs::Debug(ctx, "Fetching document", {{"attempts", attempt}, {"url", urls::DigestedFragmentURL(url)}});

  auto rctx = NV_TRY(tracing::UpdateTraceContext(ctx));
  auto parsed = NV_TRY(urls::ParseURL(url));

  std::string target = parsed.Query().Get("file");
  if (target.empty()) target = url;

  const std::string target_origin = OriginOf(target);
  const std::string origin = attempt == 0 ? target_origin : first_origin;

  http::Request request = detail::NewRequest(rctx, "GET", target);
  request.max_body_bytes = static_cast<size_t>(options_.MaxDocumentBytes);
  request.answer_is_record = false;
  request.body_sink = sink;
  // The key hash is the document's credential at the archive: the first request and the
  // archive's own origins get it, a redirect anywhere else gets none, and the storage endpoint
  // gets the client's configured Authorization instead (the transport adds it only for the
  // service's own origin).
  if (!key_hash.empty() && mayReceiveKeyHash(rctx, target_origin, origin) && !isStorageURL(target)) {
    request.header.Set("Authorization", key_hash);
  }

  auto response = NV_TRY(noRedirectClient->Do(std::move(request)));

  if (isRedirectStatus(response.status)) {
    // A relative Location names a link on the request's own origin (RFC 3986, section 5).
    auto next = NV_TRY(urls::ResolveReference(target, response.header.Get("Location")));
    return fetchDocumentTry(rctx, std::move(next), key_hash, attempt + 1, origin, sink);
  }
  if (auto s = statusCodeToError(rctx, response); !s) return Fail(s.error());

  FetchedDocument out;
  out.Metadata = MetadataOf(response.header);
  out.Body = std::move(response.body);
  return out;
}

}  // namespace norvanta::docapi
