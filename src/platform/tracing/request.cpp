/*
 * Chooses the trace for an incoming request: a readable traceparent is adopted as it is, and in
 * the other cases UpdateTraceContext supplies one.
 */
#include "platform/tracing/request.hpp"

#include "platform/logs/logger.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::tracing {

Result<Context> SetTraceContextForRequest(const Context& request_context, const HeaderLookup& header) {
  std::optional<std::string> value = header ? header("traceparent") : std::nullopt;
  // A header that is present but empty counts as missing.
  if (!value || value->empty()) {
    logs::Debug(request_context, "No traceparent in request, generating new one");
    // A trace already in request_context keeps its trace id here and gets a new parent id; without
    // one, a new trace starts.
    return UpdateTraceContext(request_context);
  }
  auto tc = ParseTraceParent(*value);
  if (!tc) {
    logs::Warn(request_context, "Unable to parse traceparent header, generating new one",
               {{"error", tc.error()}, {"traceparent", *value}});
    return UpdateTraceContext(request_context);
  }
  Context ctx = WithTraceContext(request_context, *tc);
  // Logged through ctx rather than request_context, so the line carries the caller's ids.
  logs::Debug(ctx, "Got traceparent from request");
  return ctx;
}

}  // namespace norvanta::tracing
