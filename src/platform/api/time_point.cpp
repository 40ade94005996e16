#include "platform/api/time_point.hpp"

namespace norvanta::api {

Result<TimePoint> ParseTime(std::string_view text) {
  auto t = json::Time::Parse(text);
  if (!t) return Fail(t.error());
  // The zero time is the year 1: far before what an instant holds.
  if (t->IsZero()) return json::Time(TimePoint::min()).instant();
  return t->instant();
}

std::string FormatTime(TimePoint t) { return json::Time(t).Format(); }

}  // namespace norvanta::api
