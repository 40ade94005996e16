#pragma once
// Each caller's requests reach the service over connections of the caller's own: the request's
// context names the pool of kept-alive connections its calls draw from, by a digest of the
// "Authorization" and "Authorization-Params" it arrived with (before the exchange of the
// latter). A request with neither is served with the server's own credentials and draws from
// the server's own pool. So bytes a service connection carries past the answers asked for on
// it (a framing fault of the service or of a proxy on the way) can only ever reach the caller
// whose request caused them.
#include "server/handler.hpp"

namespace norvanta::server {

Middleware CallerConnections();

}  // namespace norvanta::server
