#pragma once
// Points in time as instants in nanoseconds since 1970, for code that computes with them. The
// records themselves hold json::Time, which keeps any RFC 3339 time as it was sent.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/json/time.hpp"
#include "platform/result/result.hpp"

namespace norvanta::api {

using TimePoint = json::Time::TimePoint;

// The zero time of the records ("0001-01-01T00:00:00Z", a time that was never set): far before
// any instant a record holds.
inline constexpr TimePoint kZeroTime = TimePoint::min();

// RFC 3339 text to an instant; the zero time's text gives kZeroTime, other instants before
// 1677-09-22 or after 2262-04-11 are kept at those days (json::Time::instant).
Result<TimePoint> ParseTime(std::string_view text);
// The instant as RFC 3339 text in UTC, the fraction without trailing zeros.
std::string FormatTime(TimePoint t);

}  // namespace norvanta::api
