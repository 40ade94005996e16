#include "pdf/fetch/http_resource_fetcher.hpp"

#include <fmt/format.h>

#include "pdf/fetch/peer_address.hpp"
#include "platform/http/client.hpp"
#include "platform/urls/request_url.hpp"

namespace norvanta::pdf::fetch {

namespace {

// Whether the allow-list admits the URL, and whether it lists its origin. Both the transport's
// parser and the engine's must read the same origin, so no URL can be read one way when checked
// and another way when connected.
struct OriginVerdict {
  bool allowed = false;
  bool listed = false;
};

OriginVerdict JudgeOrigin(std::string_view url, const resources::AllowedOrigins& allowed) {
  Result<urls::RequestUrl> parsed = urls::ParseRequestUrl(url);
  std::optional<std::string> engine_origin = resources::AddressOrigin(url);
  if (!parsed || !engine_origin || *engine_origin != parsed->scheme + "://" + parsed->HostPort()) return {};
  const bool listed = allowed.Lists(url);
  return {allowed.origins.empty() || listed, listed};
}

}  // namespace

// The default transport is taken at the first fetch, not here: start-up installs a fetcher for
// every run, and most runs fetch nothing (the transport's set-up starts TLS).
HttpResourceFetcher::HttpResourceFetcher(ResourceFetchOptions options) : options_(std::move(options)) {}

Result<std::string> HttpResourceFetcher::Fetch(const Context& ctx, std::string_view address,
                                               const resources::AllowedOrigins& allowed) const {
  auto [bounded, cancel] = ctx.WithTimeout(options_.timeout);
  struct CancelOnExit {
    CancelFunc cancel;
    ~CancelOnExit() { cancel(); }
  } release{cancel};
  const http::Client client({options_.transport ? options_.transport : http::DefaultTransport(), options_.timeout,
                             http::RedirectPolicy::kReturnRedirect, options_.max_bytes});
  std::string url(address);
  for (int redirects = 0;; ++redirects) {
    const OriginVerdict verdict = JudgeOrigin(url, allowed);
    if (!verdict.allowed) {
      return Fail(redirects == 0 ? Err::New("access to resource is forbidden")
                                 : Err::New(fmt::format("redirect to {}: access to resource is forbidden", url)));
    }
    http::Request request;
    request.url = url;
    request.ctx = bounded;
    request.max_body_bytes = options_.max_bytes;
    if (!verdict.listed) request.allow_peer = [](std::string_view ip) { return IsPublicAddress(ip); };
    Result<http::Response> response = client.Do(std::move(request));
    if (!response) {
      return Fail(response.error());
    }
    if (http::IsRedirect(response->status)) {
      const std::string location = response->header.Get("Location");
      if (location.empty() || redirects >= options_.max_redirects) {
        return Fail(fmt::format("fetch {}: redirect answer {} not followed", url, response->status));
      }
      Result<std::string> next = urls::ResolveReference(url, location);
      if (!next) {
        return Fail(Err::Wrap("fetch " + url, next.error()));
      }
      url = std::move(*next);
      continue;
    }
    if (response->status < 200 || response->status > 299) {
      return Fail(fmt::format("fetch {}: answer {}", url, response->status));
    }
    return std::move(response->body);
  }
}

void InstallHttpResources(std::string_view allowed_list, ResourceFetchOptions options) {
  resources::InstallExternalResources(
      {resources::AllowedOrigins::Parse(allowed_list), std::make_shared<HttpResourceFetcher>(std::move(options))});
}

}  // namespace norvanta::pdf::fetch
