#pragma once
// W3C trace context (current version). A TraceContext travels in the request
// Context under the plain text key "trace_context"; every context that carries one also
// carries its trace id under logs::kTraceIDLogKey ("trace_id") and its parent id under
// logs::kSpanIDLogKey ("span_id"), which the console log handler prints.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::tracing {

struct TraceContext {
  std::string Version;
  std::string TraceID;
  std::string ParentID;
  std::string Flags;

  // True when all four fields are empty: no trace.
  bool Empty() const { return Version.empty() && TraceID.empty() && ParentID.empty() && Flags.empty(); }
  // "" for the empty trace context, else "%s-%s-%s-%s" (the traceparent header value).
  std::string String() const;
  // {"Version","TraceID","ParentID","Flags"}, empty strings when there is no trace.
  nlohmann::ordered_json Json() const;

  bool operator==(const TraceContext&) const = default;
};

// The plain text key of the trace context value.
inline constexpr ContextKey kTraceContextKey{nullptr, "trace_context"};

// The trace context stored in ctx under "trace_context" when it is a current-version
// TraceContext, else the empty trace context.
TraceContext GetTraceContext(const Context& ctx);

// A child of ctx holding tc under "trace_context", then its trace id and parent id under the
// two log keys (no renewal).
Context WithTraceContext(const Context& ctx, const TraceContext& tc);

// A child context with a renewed trace context: a new trace (version "00", 16 random bytes of
// trace id, 8 of parent id, flags "00") when ctx has none, else the same trace with a new
// parent id. Logs "Updated trace context" at debug level. Fails only when the random source
// fails.
Result<Context> UpdateTraceContext(const Context& ctx);

// The text form of the trace context in ctx; empty when there is none.
std::string GetTraceParent(const Context& ctx);

// Parses a traceparent value: the first match anywhere of
// "([0-9a-f]{2})-([0-9a-f]{32})-([0-9a-f]{16})-([0-9a-f]{2})"; fails with
// "cannot parse traceparent".
Result<TraceContext> ParseTraceParent(std::string_view value);

}  // namespace norvanta::tracing
