/*
 * Keeps the trace context and the logging-information map of the older line logger in step inside
 * one Context. UpdateTraceContext reads both from the given context, renews the trace, writes the
 * new ids into its copy of the map and layers the results onto a new context. The readers give
 * empty values when nothing is stored, so a first call needs no setup.
 */
#include "platform/tracing/legacy/trace_context.hpp"

#include "platform/logs/legacy_logger.hpp"
#include "platform/tracing/trace_fields.hpp"

namespace norvanta::tracing::legacy {

namespace {

// Builds the text form of the context for the debug line. The map is sorted by key, so parent id b
// and trace id a alone give "map[parentId:b traceId:a]", with a space between entries but none at
// the ends.
std::string DescribeContext(const TraceContext& tc, const LoggingInformation& info) {
  std::string out = "context.WithValue(trace_context, " + tc.String() + ").WithValue(trace_id, " + tc.TraceID +
                    ").WithValue(span_id, " + tc.ParentID + ").WithValue(logging_information, map[";
  bool first = true;
  for (const auto& [k, v] : info) {
    if (!first) out += ' ';
    first = false;
    out += k + ":" + v;
  }
  return out + "])";
}
}  // namespace

std::string TraceContext::String() const { return tracing::detail::TraceParentText(*this); }

nlohmann::ordered_json TraceContext::Json() const { return tracing::detail::TraceJson(*this); }

TraceContext GetTraceContext(const Context& ctx) {
  if (const auto* tc = ctx.ValueAs<TraceContext>(kTraceContextKey)) return *tc;
  return {};
}

LoggingInformation GetLoggingInformation(const Context& ctx) {
  if (const auto* m = ctx.ValueAs<LoggingInformation>(kLoggingInformationKey)) return *m;
  return {};
}

// Works on copies: if renewal fails, the error is returned before a new context is built, and ctx
// itself is unchanged either way.
Result<Context> UpdateTraceContext(const Context& ctx) {
  TraceContext tc = GetTraceContext(ctx);
  if (auto s = tracing::detail::RenewTrace(tc); !s) return Fail(s.error());
  LoggingInformation info = GetLoggingInformation(ctx);
  // Assignment by key overwrites the ids of an earlier call, so repeated updates don't pile up
  // entries; other entries of the map are carried along.
  info["traceId"] = tc.TraceID;
  info["parentId"] = tc.ParentID;
  Context next = ctx.WithValue(kTraceContextKey, tc)
                     .WithValue(kTraceIDLogKey, tc.TraceID)
                     .WithValue(kSpanIDLogKey, tc.ParentID)
                     .WithValue(kLoggingInformationKey, info);
  logs::legacy::Log().Debug({DescribeContext(tc, info), "Updated trace context"});
  return next;
}

std::string GetTraceParent(const Context& ctx) { return GetTraceContext(ctx).String(); }

void InjectTracingHeaders(const Context& request_context, const HeaderSetter& set_header) {
  std::string traceparent = GetTraceParent(request_context);
  if (!traceparent.empty() && set_header) set_header("traceparent", traceparent);
}

}  // namespace norvanta::tracing::legacy
