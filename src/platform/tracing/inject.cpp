#include "platform/tracing/inject.hpp"

#include "platform/tracing/trace_context.hpp"

namespace norvanta::tracing {

void InjectTracingHeaders(const Context& requestContext, const HeaderSetter& setHeader) {
  std::string traceparent = GetTraceParent(requestContext);
  if (!traceparent.empty() && setHeader) setHeader("traceparent", traceparent);
}

}  // namespace norvanta::tracing
