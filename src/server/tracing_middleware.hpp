#pragma once
// The first step of every request: the request context gets the caller's trace context (from a
// valid "traceparent") or a new trace, and the answer carries it in its "traceparent" header,
// set before the rest of the chain runs. When no trace context can be made the request goes on
// unchanged and its answer has no trace header. A request whose context already carries its
// trace (the listener's connection makes it so, from the same header) keeps it.
#include "server/handler.hpp"

namespace norvanta::server {

Middleware SetTracingContext();

}  // namespace norvanta::server
