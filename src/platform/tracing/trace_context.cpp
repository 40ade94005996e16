#include "platform/tracing/trace_context.hpp"

#include "platform/logs/logger.hpp"
#include "platform/tracing/trace_fields.hpp"

namespace norvanta::tracing {

namespace {
// Compiled when the package starts.
[[maybe_unused]] const std::regex& g_compiled = detail::TraceParentPattern();
}  // namespace

std::string TraceContext::String() const { return detail::TraceParentText(*this); }

nlohmann::ordered_json TraceContext::Json() const { return detail::TraceJson(*this); }

TraceContext GetTraceContext(const Context& ctx) {
  if (const auto* tc = ctx.ValueAs<TraceContext>(TraceContextKey)) return *tc;
  return {};
}

Context WithTraceContext(const Context& ctx, const TraceContext& tc) {
  return ctx.WithValue(TraceContextKey, tc).WithValue(TraceIDLogKey, tc.TraceID).WithValue(SpanIDLogKey, tc.ParentID);
}

Result<Context> UpdateTraceContext(const Context& ctx) {
  TraceContext tc = GetTraceContext(ctx);
  if (auto s = detail::RenewTrace(tc); !s) return Fail(s.error());
  Context next = WithTraceContext(ctx, tc);
  logs::Debug(next, "Updated trace context");
  return next;
}

std::string GetTraceParent(const Context& ctx) { return GetTraceContext(ctx).String(); }

Result<TraceContext> ParseTraceParent(std::string_view value) {
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(value.begin(), value.end(), m, detail::TraceParentPattern())) {
    return Fail("cannot parse traceparent");
  }
  return TraceContext{m[1].str(), m[2].str(), m[3].str(), m[4].str()};
}

}  // namespace norvanta::tracing
