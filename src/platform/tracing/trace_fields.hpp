#pragma once
// Steps shared by both versions of the trace context, each of which keeps a TraceContext type
// of its own with the fields Version, TraceID, ParentID and Flags: the traceparent text and
// JSON forms, the renewal of a trace and the traceparent pattern.
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/crypto/random.hpp"
#include "platform/errors/err.hpp"

namespace norvanta::tracing::detail {

// "([0-9a-f]{2})-([0-9a-f]{32})-([0-9a-f]{16})-([0-9a-f]{2})", compiled once.
inline const std::regex& TraceParentPattern() {
  static const std::regex pattern("([0-9a-f]{2})-([0-9a-f]{32})-([0-9a-f]{16})-([0-9a-f]{2})");
  return pattern;
}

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
    auto traceID = crypto::RandomHex(16);
    if (!traceID) return Fail(traceID.error());
    auto parentID = crypto::RandomHex(8);
    if (!parentID) return Fail(parentID.error());
    tc = TraceContext{"00", *traceID, *parentID, "00"};
  } else {
    auto parentID = crypto::RandomHex(8);
    if (!parentID) return Fail(parentID.error());
    tc.ParentID = *parentID;
  }
  return {};
}

}  // namespace norvanta::tracing::detail
