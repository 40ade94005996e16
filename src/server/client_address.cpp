/*
 * Stores the client's address in the request's context before the next handler runs. The extractor
 * is configured once, when the middleware is built, and then serves each request from its peer
 * address and headers.
 */
#include "server/client_address.hpp"

#include "platform/http/client_ip.hpp"

namespace norvanta::server {

Middleware ClientAddress(const Context& log_ctx, std::string_view real_ip_header,
                         const std::vector<std::string>& trusted_proxies) {
  http::ClientIPExtractor extractor = http::ConfigureIPExtraction(log_ctx, real_ip_header, trusted_proxies);
  return [extractor = std::move(extractor)](Request& request, Response& response, const Handler& next) {
    request.SetContext(http::StoreClientIP(request.context(), extractor, request.RemoteAddr(), request.Headers()));
    return next(request, response);
  };
}

}  // namespace norvanta::server
