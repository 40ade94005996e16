#include "platform/tracing/legacy/trace_context.hpp"

#include <regex>

#include "platform/logs/legacy_logger.hpp"
#include "platform/tracing/random_hex.hpp"

namespace norvanta::tracing::legacy {

namespace {
// Compiled at start; nothing in this version parses headers.
[[maybe_unused]] const std::regex g_pattern("([0-9a-f]{2})-([0-9a-f]{32})-([0-9a-f]{16})-([0-9a-f]{2})");

std::string DescribeContext(const TraceContext& tc, const LoggingInformation& info) {
  std::string out = "context.WithValue(trace_context, " + tc.String() + ").WithValue(trace_id, " +
                    tc.TraceID + ").WithValue(span_id, " + tc.ParentID + ").WithValue(logging_information, map[";
  bool first = true;
  for (const auto& [k, v] : info) {
    if (!first) out += ' ';
    first = false;
    out += k + ":" + v;
  }
  return out + "])";
}
}  // namespace

std::string TraceContext::String() const {
  if (Empty()) return {};
  return Version + "-" + TraceID + "-" + ParentID + "-" + Flags;
}

nlohmann::ordered_json TraceContext::Json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["Version"] = Version;
  j["TraceID"] = TraceID;
  j["ParentID"] = ParentID;
  j["Flags"] = Flags;
  return j;
}

TraceContext GetTraceContext(const Context& ctx) {
  if (const auto* tc = ctx.ValueAs<TraceContext>(TraceContextKey)) return *tc;
  return {};
}

LoggingInformation GetLoggingInformation(const Context& ctx) {
  if (const auto* m = ctx.ValueAs<LoggingInformation>(LoggingInformationKey)) return *m;
  return {};
}

Result<Context> UpdateTraceContext(const Context& ctx) {
  TraceContext tc = GetTraceContext(ctx);
  if (tc.Empty()) {
    auto traceID = RandomHex(16);
    if (!traceID) return Fail(traceID.error());
    auto parentID = RandomHex(8);
    if (!parentID) return Fail(parentID.error());
    tc = TraceContext{"00", *traceID, *parentID, "00"};
  } else {
    auto parentID = RandomHex(8);
    if (!parentID) return Fail(parentID.error());
    tc.ParentID = *parentID;
  }
  LoggingInformation info = GetLoggingInformation(ctx);
  info["traceId"] = tc.TraceID;
  info["parentId"] = tc.ParentID;
  Context next = ctx.WithValue(TraceContextKey, tc)
                     .WithValue(TraceIDLogKey, tc.TraceID)
                     .WithValue(SpanIDLogKey, tc.ParentID)
                     .WithValue(LoggingInformationKey, info);
  logs::legacy::Log().Debug({DescribeContext(tc, info), "Updated trace context"});
  return next;
}

std::string GetTraceParent(const Context& ctx) { return GetTraceContext(ctx).String(); }

void InjectTracingHeaders(const Context& requestContext, const HeaderSetter& setHeader) {
  std::string traceparent = GetTraceParent(requestContext);
  if (!traceparent.empty() && setHeader) setHeader("traceparent", traceparent);
}

}  // namespace norvanta::tracing::legacy
