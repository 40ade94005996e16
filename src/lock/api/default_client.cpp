/*
 * Carries out the two calls of the earlier document API: each builds a request under a context,
 * sends it and turns the answer into a value or an error. Lock requests need the client that
 * follows redirects; link look-ups need the one that hands them back, because there the Location
 * itself is the answer. Both clients are set up in the constructor and the methods only read them.
 */
#include "lock/api/default_client.hpp"

#include <fmt/format.h>

#include "lock/api/add_header_transport.hpp"
#include "lock/api/status_error.hpp"
#include "platform/api/calls.hpp"
#include "platform/config/config.hpp"
#include "platform/docapi/model.hpp"
#include "platform/tracing/legacy/trace_context.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::lock::api {

namespace {

// Each client wraps the same transport in an addHeaderTransport of its own, so the two differ only
// in their redirect policy and in the bases that may receive the Authorization.
http::Client NewHttpClient(std::vector<std::string> auth_bases, const std::string& auth_header,
                           const std::shared_ptr<http::Transport>& transport, http::RedirectPolicy redirects) {
  return http::Client(
      http::ClientOptions{std::make_shared<addHeaderTransport>(transport, auth_header, std::move(auth_bases)), kTimeout,
                          redirects, norvanta::http::kMaxRecordBytes});
}

http::Request NewRequest(const Context& ctx, std::string method, std::string url) {
  return norvanta::api::calls::NewRequest(ctx, std::move(method), std::move(url));
}

}  // namespace

// base_url_ is declared before the clients and so is initialised first; both of their initialisers
// read it. Reordering the members would hand them an unset base.
defaultClient::defaultClient(std::string base_url, std::string auth_header,
                             const std::vector<std::string>& short_link_bases,
                             std::shared_ptr<http::Transport> transport)
    : base_url_(std::move(base_url)),
      client_(NewHttpClient({base_url_}, auth_header, transport, http::RedirectPolicy::kFollow)),
      no_redirect_client_(NewHttpClient(config::ShortLinkLookUpBases({base_url_}, short_link_bases), auth_header,
                                        transport, http::RedirectPolicy::kReturnRedirect)) {}

std::shared_ptr<Client> NewClient(std::string base_url, std::string auth_header,
                                  std::vector<std::string> short_link_bases,
                                  std::shared_ptr<http::Transport> transport) {
  return std::make_shared<defaultClient>(std::move(base_url), std::move(auth_header), short_link_bases,
                                         std::move(transport));
}

Result<model::AcquireLockResponse> defaultClient::AcquireDocumentLock(const Context& ctx, std::string_view lock_type,
                                                                      std::string_view document_id) const {
  // As path segments, "." and ".." would be removed on the way and lock another resource.
  for (std::string_view segment : {lock_type, document_id}) {
    if (segment == "." || segment == "..") {
      return Fail(fmt::format("invalid lock path segment \"{}\"", segment));
    }
  }
  std::string url =
      fmt::format("{}/lock/{}/{}/write", base_url_, urls::PathEscape(lock_type), urls::PathEscape(document_id));
  auto response = NV_TRY(client_.Do(NewRequest(ctx, "POST", std::move(url))));
  // A redirect that could not be followed (no Location) grants nothing.
  if (response.status >= 300 && response.status < 400) {
    return Fail(fmt::format("lock request answered with status {} and no redirect to follow", response.status));
  }
  // statusCodeToError lets everything below 400 pass, so the 3xx check has to come first;
  // otherwise a 304 would reach the decoder as if it were a grant.
  if (auto s = statusCodeToError(ctx, response); !s) return Fail(s.error());
  return json::DecodeRecord<model::AcquireLockResponse>(response.body, memory::AllowanceOf(ctx));
}

Result<std::string> defaultClient::TryResolveShortenedURL(const Context& ctx, std::string_view url) const {
  // The derived context serves both the request and the error mapping, so an ApiError carries the
  // trace the look-up was made under.
  auto rctx = NV_TRY(tracing::legacy::UpdateTraceContext(ctx));
  // A key in the link's fragment never travels.
  auto response = NV_TRY(no_redirect_client_.Do(NewRequest(rctx, "GET", norvanta::api::calls::WithoutFragment(url))));
  std::string location = response.header.Get("Location");
  // Without a Location, a 200 or a 403 gives the link back as it came, while 404 and 503 go on to
  // the error mapping. Whatever passes that mapping has a Location: a 302 whose Location has the
  // query file=abc yields "abc", one without "file" yields the original link.
  if (location.empty() && response.status < 500 && response.status != 404) return std::string(url);
  if (auto s = statusCodeToError(rctx, response); !s) return Fail(s.error());
  auto target = NV_TRY(urls::ParseURL(location));
  std::string file = target.Query().Get("file");
  if (!file.empty()) return file;
  return std::string(url);
}

}  // namespace norvanta::lock::api
