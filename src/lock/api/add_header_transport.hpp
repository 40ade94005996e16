#pragma once
// The transport under both HTTP clients of the earlier document API: it writes the older
// version's traceparent, the earlier library's user agent and the configured Authorization on
// every request it passes on. It keeps no state.
#include <memory>
#include <string>
#include <vector>

#include "platform/http/transport.hpp"

namespace norvanta::lock::api {

// "norvanta-wasm/" and the earlier library's version, which the system never sets.
std::string UserAgent();

class addHeaderTransport final : public http::Transport {
 public:
  // `auth_bases`: the API base and the short-link service's bases, the only origins (scheme,
  // host, port) that receive auth_header.
  addHeaderTransport(std::shared_ptr<http::Transport> inner, std::string auth_header,
                     std::vector<std::string> auth_bases);

  // Sets on the given request: traceparent when its context holds a trace context of the older
  // version; User-Agent, replacing any value; Authorization when the request has none (or an
  // empty one) and goes to one of those origins, also when the configured value is empty.
  Result<http::Response> RoundTrip(http::Request& request) override;

 private:
  std::shared_ptr<http::Transport> inner_;
  std::string auth_header_;
  std::vector<std::string> auth_bases_;
};

}  // namespace norvanta::lock::api
