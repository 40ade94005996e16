#pragma once
// The older version of the trace context, used only by the
// legacy document module for its lock calls. Its TraceContext is a type of its own stored
// under the same plain key "trace_context", so each version sees the other's value as
// absent. Its log keys are of its own kind (same texts "trace_id" and "span_id").
// UpdateTraceContext also maintains the line logger's logging-information map.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::tracing::legacy {

struct TraceContext {
  std::string Version;
  std::string TraceID;
  std::string ParentID;
  std::string Flags;

  bool Empty() const { return Version.empty() && TraceID.empty() && ParentID.empty() && Flags.empty(); }
  std::string String() const;
  nlohmann::ordered_json Json() const;

  bool operator==(const TraceContext&) const = default;
};

inline constexpr char kTraceContextLogKeyKind = 0;
inline constexpr ContextKey kTraceContextKey{nullptr, "trace_context"};
inline constexpr ContextKey kTraceIDLogKey{&kTraceContextLogKeyKind, "trace_id"};
inline constexpr ContextKey kSpanIDLogKey{&kTraceContextLogKeyKind, "span_id"};

// The older line logger's logging information (its key type LoggingInformationKeyType): a map
// from text to value stored under "logging_information".
using LoggingInformation = std::map<std::string, std::string>;
inline constexpr char kLoggingInformationKeyTypeKind = 0;
inline constexpr ContextKey kLoggingInformationKey{&kLoggingInformationKeyTypeKind, "logging_information"};

TraceContext GetTraceContext(const Context& ctx);
// The logging-information map of ctx (empty when there is none).
LoggingInformation GetLoggingInformation(const Context& ctx);

// As the current version, and the new context carries a copy of ctx's logging-information map
// with "traceId" and "parentId" set. Logs "[DEBUG] [<context> Updated trace context]" through
// the older line logger.
Result<Context> UpdateTraceContext(const Context& ctx);
std::string GetTraceParent(const Context& ctx);

using HeaderSetter = std::function<void(std::string_view name, const std::string& value)>;
void InjectTracingHeaders(const Context& request_context, const HeaderSetter& set_header);

template <class Headers>
  requires requires(Headers& h) { h.Set(std::string("traceparent"), std::string()); }
void InjectTracingHeaders(const Context& request_context, Headers& headers) {
  InjectTracingHeaders(request_context,
                       [&](std::string_view name, const std::string& value) { headers.Set(std::string(name), value); });
}

}  // namespace norvanta::tracing::legacy
