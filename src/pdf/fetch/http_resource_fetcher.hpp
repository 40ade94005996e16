#pragma once
// Fetching the engine's external resources (brand logos, badges, signature images) over
// http(s).
#include <chrono>
#include <cstddef>
#include <memory>

#include "pdf/resources/external_resource.hpp"

namespace norvanta::http {
class Transport;
}

namespace norvanta::pdf::fetch {

struct ResourceFetchOptions {
  std::shared_ptr<http::Transport> transport;     // the default transport when null
  std::chrono::milliseconds timeout{20'000};      // for the whole fetch, redirects included
  std::size_t max_bytes = std::size_t{16} << 20;  // largest body accepted
  int max_redirects = 10;
};

// A GET that follows redirects itself: the origin of the address and of every redirect target
// must be admitted by the allow-list (read with the transport's own URL parser, and agreeing
// with the engine's reading); a peer whose origin is not listed must have a public address;
// an answer outside 2xx and a body beyond max_bytes fail.
class HttpResourceFetcher final : public resources::ResourceFetcher {
 public:
  explicit HttpResourceFetcher(ResourceFetchOptions options = {});
  Result<std::string> Fetch(const Context& ctx, std::string_view address,
                            const resources::AllowedOrigins& allowed) const override;

 private:
  ResourceFetchOptions options_;
};

// The program's way to external resources, as start-up installs it for every drawing: this
// fetcher, over `options`, for the origins `allowed_list` names (the value of
// ALLOWED_EXTERNAL_RESOURCE_ORIGIN; public addresses of any origin when it names none).
void InstallHttpResources(std::string_view allowed_list, ResourceFetchOptions options = {});

}  // namespace norvanta::pdf::fetch
