#include "platform/tracing/request.hpp"

#include "platform/logs/logger.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::tracing {

Result<Context> SetTraceContextForRequest(const Context& requestContext, const HeaderLookup& header) {
  std::optional<std::string> value = header ? header("traceparent") : std::nullopt;
  // A header that is present but empty counts as missing.
  if (!value || value->empty()) {
    logs::Debug(requestContext, "No traceparent in request, generating new one");
    return UpdateTraceContext(requestContext);
  }
  auto tc = ParseTraceParent(*value);
  if (!tc) {
    logs::Warn(requestContext, "Unable to parse traceparent header, generating new one",
               {{"error", tc.error()}, {"traceparent", *value}});
    return UpdateTraceContext(requestContext);
  }
  Context ctx = WithTraceContext(requestContext, *tc);
  logs::Debug(ctx, "Got traceparent from request");
  return ctx;
}

}  // namespace norvanta::tracing
