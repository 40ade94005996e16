#pragma once
// A point in time as the records carry it: an instant plus the UTC offset it is shown in. The
// zero Time holds no instant and means "not set".
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/err.hpp"

namespace norvanta::pdf::model {

class Time {
 public:
  using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

  Time() = default;
  explicit Time(TimePoint instant, std::chrono::minutes utc_offset = {})
      : instant_(instant), offset_(utc_offset) {}
  static Time Now() { return Time(std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                      std::chrono::system_clock::now())); }

  bool IsZero() const { return !instant_.has_value(); }
  // The instant; the Unix epoch for the zero Time.
  TimePoint instant() const { return instant_.value_or(TimePoint{}); }
  std::chrono::minutes utc_offset() const { return offset_; }

  // RFC 3339 with the fraction of a second when it is not 0 (at most nine digits, trailing zeros
  // dropped) and "Z" for offset 0. The zero Time is "0001-01-01T00:00:00Z".
  std::string Format() const;
  // Strict RFC 3339 ("2006-01-02T15:04:05.999999999Z07:00"); "0001-01-01T00:00:00Z" is the zero
  // Time. Instants outside the years 1678 to 2261 cannot be held and are refused.
  static Result<Time> Parse(std::string_view text);

  bool operator==(const Time&) const = default;

 private:
  std::optional<TimePoint> instant_;
  std::chrono::minutes offset_{0};
};

}  // namespace norvanta::pdf::model
