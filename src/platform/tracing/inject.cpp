/*
 * Passes the trace held in a request context on to the outgoing headers; an empty traceparent text
 * or an empty setter leaves them untouched.
 */
#include "platform/tracing/inject.hpp"

#include "platform/tracing/trace_context.hpp"

namespace norvanta::tracing {

void InjectTracingHeaders(const Context& request_context, const HeaderSetter& set_header) {
  std::string traceparent = GetTraceParent(request_context);
  if (!traceparent.empty() && set_header) set_header("traceparent", traceparent);
}

}  // namespace norvanta::tracing
