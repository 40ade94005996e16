#include "server/tracing_middleware.hpp"

#include "platform/logs/logger.hpp"
#include "platform/tracing/request.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::server {

Middleware SetTracingContext() {
  return [](Request& request, Response& response, const Handler& next) {
    // The listener's connection makes the request's trace from the same header before the chain,
    // for the records and answers it makes itself: the request keeps it.
    if (!tracing::GetTraceContext(request.context()).Empty()) {
      response.Headers().Set("traceparent", tracing::GetTraceParent(request.context()));
      return next(request, response);
    }
    auto ctx = tracing::SetTraceContextForRequest(request.context(), [&](std::string_view name) {
      return request.Headers().Has(name) ? std::optional<std::string>(request.Header(name)) : std::nullopt;
    });
    if (!ctx) {
      logs::Warn(request.context(), "unable generate trace context", {{"error", ctx.error()}});
      return next(request, response);
    }
    request.SetContext(*ctx);
    response.Headers().Set("traceparent", tracing::GetTraceParent(*ctx));
    return next(request, response);
  };
}

}  // namespace norvanta::server
