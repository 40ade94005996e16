#pragma once
// Points in time as instants in nanoseconds since 1970, for code that computes with them. The
// records themselves hold json::Time, which keeps any RFC 3339 time as it was sent.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/errors/err.hpp"
#include "platform/json/time.hpp"

namespace norvanta::api {

using TimePoint = json::Time::TimePoint;

// RFC 3339 text to an instant; instants before 1677-09-22 or after 2262-04-11 are kept at those
// days (json::Time::instant).
Result<TimePoint> ParseTime(std::string_view text);
// The instant as RFC 3339 text in UTC, the fraction without trailing zeros.
std::string FormatTime(TimePoint t);

}  // namespace norvanta::api
