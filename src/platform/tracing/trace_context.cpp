/*
 * Stores, renews, reads and parses the trace context carried by a Context. Text from outside goes
 * through FindTraceParent and ParseTraceParent, and WithTraceContext puts the result into a
 * context. UpdateTraceContext instead renews what the context holds and stores it by the same
 * route, which keeps the two log ids equal to those of the stored trace.
 */
#include "platform/tracing/trace_context.hpp"

#include "platform/logs/logger.hpp"
#include "platform/logs/trace_keys.hpp"
#include "platform/tracing/trace_fields.hpp"

namespace norvanta::tracing {

namespace detail {

// Tries each start position in turn and checks fields and hyphens from there. The returned views
// point into `value`, so they are valid no longer than its text; ParseTraceParent copies them into
// strings.
std::optional<std::array<std::string_view, 4>> FindTraceParent(std::string_view value) {
  static constexpr std::size_t kWidths[4] = {2, 32, 16, 2};
  constexpr std::size_t kLength = 2 + 1 + 32 + 1 + 16 + 1 + 2;
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  // Fields and hyphens add up to 55 characters. This bound keeps the indexing below inside
  // `value`: a text of 54 characters is never tried, one of 56 is tried at 0 and 1.
  for (std::size_t at = 0; at + kLength <= value.size(); ++at) {
    std::array<std::string_view, 4> fields;
    std::size_t pos = at;
    bool fits = true;
    for (std::size_t f = 0; f < 4 && fits; ++f) {
      if (f > 0) {
        // A mismatch clears `fits`, which ends both inner loops and moves on to the next start
        // position.
        fits = value[pos] == '-';
        ++pos;
      }
      for (std::size_t i = 0; i < kWidths[f] && fits; ++i) fits = hex(value[pos + i]);
      fields[f] = value.substr(pos, kWidths[f]);
      pos += kWidths[f];
    }
    if (fits) return fields;
  }
  return std::nullopt;
}

}  // namespace detail

std::string TraceContext::String() const { return detail::TraceParentText(*this); }

nlohmann::ordered_json TraceContext::Json() const { return detail::TraceJson(*this); }

TraceContext GetTraceContext(const Context& ctx) {
  if (const auto* tc = ctx.ValueAs<TraceContext>(kTraceContextKey)) return *tc;
  return {};
}

Context WithTraceContext(const Context& ctx, const TraceContext& tc) {
  return ctx.WithValue(kTraceContextKey, tc)
      .WithValue(logs::kTraceIDLogKey, tc.TraceID)
      .WithValue(logs::kSpanIDLogKey, tc.ParentID);
}

// RenewTrace changes a local copy, so ctx keeps its old trace. The debug line goes through `next`
// and therefore shows the new parent id.
Result<Context> UpdateTraceContext(const Context& ctx) {
  TraceContext tc = GetTraceContext(ctx);
  if (auto s = detail::RenewTrace(tc); !s) return Fail(s.error());
  Context next = WithTraceContext(ctx, tc);
  logs::Debug(next, "Updated trace context");
  return next;
}

std::string GetTraceParent(const Context& ctx) { return GetTraceContext(ctx).String(); }

Result<TraceContext> ParseTraceParent(std::string_view value) {
  const auto fields = detail::FindTraceParent(value);
  if (!fields) return Fail("cannot parse traceparent");
  return TraceContext{std::string((*fields)[0]), std::string((*fields)[1]), std::string((*fields)[2]),
                      std::string((*fields)[3])};
}

}  // namespace norvanta::tracing
