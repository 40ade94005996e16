/*
 * Puts a connection pool chosen by the two authorization headers into the request's context. It
 * has to run before resolveAuthorization, which replaces the one header and removes the other.
 */
#include "server/caller_connections.hpp"

#include <string>

#include "platform/http/connection_pool.hpp"

namespace norvanta::server {

Middleware CallerConnections() {
  return [](Request& request, Response& response, const Handler& next) {
    const std::string authorization = request.Header("Authorization");
    const std::string params = request.Header("Authorization-Params");
    if (!authorization.empty() || !params.empty()) {
      request.SetContext(http::WithConnectionPool(request.context(), http::CallerPool(authorization, params)));
    }
    return next(request, response);
  };
}

}  // namespace norvanta::server
