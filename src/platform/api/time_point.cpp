/*
 * Converts between RFC 3339 text and TimePoint through json::Time.
 */
#include "platform/api/time_point.hpp"

namespace norvanta::api {

Result<TimePoint> ParseTime(std::string_view text) {
  auto t = NV_TRY(json::Time::Parse(text));
  // Tested first, because instant() limits early times to its own range.
  if (t.IsZero()) return kZeroTime;
  return t.instant();
}

std::string FormatTime(TimePoint t) { return json::Time(t).Format(); }

}  // namespace norvanta::api
