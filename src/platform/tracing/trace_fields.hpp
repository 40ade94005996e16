#pragma once
// Steps shared by both versions of the trace context, each of which keeps a TraceContext type
// of its own with the fields Version, TraceID, ParentID and Flags: the traceparent text and
// JSON forms, the renewal of a trace and the traceparent pattern.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/crypto/random.hpp"
#include "platform/result/result.hpp"

namespace norvanta::tracing::detail {

// The first "vv-tttttttttttttttttttttttttttttttt-pppppppppppppppp-ff" (lower-case hex fields of 2,
// 32, 16 and 2 digits) anywhere in `value`, as its four fields: a linear scan, as the value comes
// from outside (a caller's traceparent header).
std::optional<std::array<std::string_view, 4>> FindTraceParent(std::string_view value);

// "" for the empty trace context, else "%s-%s-%s-%s".
template <class TraceContext>
std::string TraceParentText(const TraceContext& tc) {
  if (tc.Empty()) return {};
  return tc.Version + "-" + tc.TraceID + "-" + tc.ParentID + "-" + tc.Flags;
}

// {"Version","TraceID","ParentID","Flags"}.
template <class TraceContext>
nlohmann::ordered_json TraceJson(const TraceContext& tc) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["Version"] = tc.Version;
  j["TraceID"] = tc.TraceID;
  j["ParentID"] = tc.ParentID;
  j["Flags"] = tc.Flags;
  return j;
}

// A new trace (version "00", 16 random bytes of trace id, 8 of parent id, flags "00") in place
// of the empty trace context, else the same trace with a new parent id. Fails only when the
// random source fails, leaving tc as it was.
template <class TraceContext>
Status RenewTrace(TraceContext& tc) {
  if (tc.Empty()) {
    auto trace_id = NV_TRY(crypto::RandomHex(16));
    auto parent_id = NV_TRY(crypto::RandomHex(8));
    tc = TraceContext{"00", trace_id, parent_id, "00"};
  } else {
    auto parent_id = NV_TRY(crypto::RandomHex(8));
    tc.ParentID = parent_id;
  }
  return {};
}

}  // namespace norvanta::tracing::detail
