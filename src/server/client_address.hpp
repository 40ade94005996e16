#pragma once
// The caller's address for requests that reach the server through a proxy: taken from the
// connection or from the proxy header chosen by `real_ip_header` ("x-real-ip", the default,
// "x-forwarded-for" or "direct") when the peer is a trusted proxy, and kept in the request
// context for the service calls that forward it.
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.hpp"
#include "server/handler.hpp"

namespace norvanta::server {

// `log_ctx` is used to report trusted proxy ranges that do not parse.
Middleware ClientAddress(const Context& log_ctx, std::string_view real_ip_header,
                         const std::vector<std::string>& trusted_proxies);

}  // namespace norvanta::server
