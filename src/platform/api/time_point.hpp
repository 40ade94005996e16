#pragma once
// Points in time of the service records: RFC 3339 text ("2006-01-02T15:04:05.999999999Z07:00")
// read into an instant and written back in UTC.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/err.hpp"
#include "platform/json/record.hpp"

namespace norvanta::api {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// RFC 3339 text to a point in time and back (UTC, fraction without trailing zeros). Instants
// before 1677-09-22 or after 2262-04-11 are kept at those days.
Result<TimePoint> ParseTime(std::string_view text);
std::string FormatTime(TimePoint t);

// A record member that holds a point in time, std::nullopt for the zero time
// ("0001-01-01T00:00:00Z", written so when the member is always written). Years outside 1678
// to 2261 are refused.
struct OptionalTimeCodec {
  static void Read(json::FieldReader& r, std::string_view key, std::optional<TimePoint>& out);
  static json::Json Write(const std::optional<TimePoint>& v);
  static bool Empty(const std::optional<TimePoint>& v) { return !v.has_value(); }
};

// A record member that always holds a point in time.
struct TimeCodec {
  static void Read(json::FieldReader& r, std::string_view key, TimePoint& out) {
    r.Parsed(key, out, "time", ParseTime);
  }
  static json::Json Write(TimePoint v) { return FormatTime(v); }
  static bool Empty(TimePoint) { return false; }
};

}  // namespace norvanta::api
