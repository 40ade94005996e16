#pragma once
// The context keys under which a request's trace id and parent id travel with it: the tracing
// layer sets them beside its trace context (tracing/trace_context.hpp), and the record handlers
// print them (the command line's console lines end with span_id=... trace_id=...).
#include "platform/context/context.hpp"

namespace norvanta::logs {

// The kind of these keys (traceContextLogKey): keys of another kind with the same names are others.
inline constexpr char kTraceContextLogKeyKind = 0;
inline constexpr ContextKey kTraceIDLogKey{&kTraceContextLogKeyKind, "trace_id"};
inline constexpr ContextKey kSpanIDLogKey{&kTraceContextLogKeyKind, "span_id"};

}  // namespace norvanta::logs
