#pragma once
// The request transport of every service client: writes traceparent and the user agent, adds
// the configured Authorization, and logs each exchange.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/transport.hpp"

namespace norvanta::api {

// The User-Agent of a transport built without one.
inline constexpr std::string_view kDocumentLibraryUserAgent = "norvanta-wasm/unknown";

class NorvantaTransport final : public http::Transport {
 public:
  // `auth_origins`: the service bases (scheme, host and port) that may receive the
  // authorization value; a request to any other origin leaves without it.
  NorvantaTransport(std::shared_ptr<http::Transport> inner, std::string user_agent, std::string auth_header,
                    const std::vector<std::string>& auth_origins);

  // Sets the fields on the given request: traceparent from its context, User-Agent (replacing
  // any value), and Authorization unless the request carries its own.
  Result<http::Response> RoundTrip(http::Request& request) override;

  const std::string& UserAgent() const { return userAgent; }

 private:
  bool MayAuthorize(std::string_view url) const;

  std::shared_ptr<http::Transport> T;
  std::string authHeader;
  std::string userAgent;
  std::vector<std::string> auth_origins_;  // "scheme://host:port"
};

// The transport over the process's default HTTP transport (or `inner`). An empty user agent
// becomes kDocumentLibraryUserAgent.
std::shared_ptr<NorvantaTransport> NewNorvantaTransport(std::string user_agent, std::string auth_header,
                                                        const std::vector<std::string>& auth_origins,
                                                        std::shared_ptr<http::Transport> inner = nullptr);

}  // namespace norvanta::api
