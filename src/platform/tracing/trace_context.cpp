#include "platform/tracing/trace_context.hpp"

#include <regex>

#include "platform/logs/logger.hpp"
#include "platform/tracing/random_hex.hpp"

namespace norvanta::tracing {

namespace {
const std::regex& TraceParentPattern() {
  static const std::regex pattern("([0-9a-f]{2})-([0-9a-f]{32})-([0-9a-f]{16})-([0-9a-f]{2})");
  return pattern;
}
// Compiled when the package starts.
[[maybe_unused]] const std::regex& g_compiled = TraceParentPattern();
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

Context WithTraceContext(const Context& ctx, const TraceContext& tc) {
  return ctx.WithValue(TraceContextKey, tc)
      .WithValue(TraceIDLogKey, tc.TraceID)
      .WithValue(SpanIDLogKey, tc.ParentID);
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
  Context next = WithTraceContext(ctx, tc);
  logs::Debug(next, "Updated trace context");
  return next;
}

std::string GetTraceParent(const Context& ctx) { return GetTraceContext(ctx).String(); }

Result<TraceContext> ParseTraceParent(std::string_view value) {
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(value.begin(), value.end(), m, TraceParentPattern())) {
    return Fail("cannot parse traceparent");
  }
  return TraceContext{m[1].str(), m[2].str(), m[3].str(), m[4].str()};
}

}  // namespace norvanta::tracing
