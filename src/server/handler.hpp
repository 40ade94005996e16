#pragma once
// Handlers and middleware of the Local API. A handler answers its request and returns no
// error, or returns an error without answering, which the framework then answers (see
// http_error.hpp). Middleware wraps the rest of the chain: it may change the request, answer
// itself, or call `next`.
#include <functional>
#include <vector>

#include "platform/result/result.hpp"
#include "server/request.hpp"
#include "server/response.hpp"

namespace norvanta::server {

using Handler = std::function<Status(Request&, Response&)>;
using Middleware = std::function<Status(Request&, Response&, const Handler& next)>;

// The handler that runs `middleware` outermost first and `last` at the end.
Handler Chain(const std::vector<Middleware>& middleware, Handler last);

}  // namespace norvanta::server
