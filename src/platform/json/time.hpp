#pragma once
// A point in time as the records carry it: RFC 3339 text with any year from 0000 to 9999, a
// fraction of up to nine digits and a UTC offset, held so that it is written back as it was read
// ("2030-01-01T10:00:00+02:00" stays so, "9999-12-31T23:59:59Z" too). The zero Time holds no
// point in time and means "not set"; it reads from and writes as "0001-01-01T00:00:00Z".
#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result/result.hpp"

namespace norvanta::json {

class Time {
 public:
  // Nanoseconds since 1970 in UTC: they reach from 1677 to 2262.
  using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

  Time() = default;
  explicit Time(TimePoint instant, std::chrono::minutes utc_offset = {});
  static Time Now();

  // Strict RFC 3339 ("2006-01-02T15:04:05.999999999Z07:00"): a four-digit year, 'T', a
  // fraction of at least one digit when there is a '.', and "Z" or an offset "+hh:mm" /
  // "-hh:mm". Digits of the fraction beyond the ninth are dropped. "0001-01-01T00:00:00Z" is
  // the zero Time.
  static Result<Time> Parse(std::string_view text);
  // The text it was read as: the date and time at its offset, the fraction without trailing
  // zeros (none when 0), "Z" for offset 0.
  std::string Format() const;

  bool IsZero() const { return !set_; }
  // Seconds since 1970-01-01T00:00:00Z (negative before), and the nanoseconds within the second.
  std::int64_t UnixSeconds() const { return seconds_; }
  std::int32_t Nanosecond() const { return nanos_; }
  std::chrono::minutes utc_offset() const { return std::chrono::minutes(offset_minutes_); }
  // The instant in nanoseconds since 1970, kept at the nearest end of that range for points
  // before 1677-09-22 or after 2262-04-11; the Unix epoch for the zero Time.
  TimePoint instant() const;

  // Order of the instants, whatever their offsets; the zero Time comes first.
  bool Before(const Time& other) const { return Key() < other.Key(); }
  bool After(const Time& other) const { return other.Before(*this); }
  bool Equal(const Time& other) const { return Key() == other.Key(); }

  // The same instant at the same offset.
  bool operator==(const Time&) const = default;

 private:
  struct OrderKey {
    bool set;
    std::int64_t seconds;
    std::int32_t nanos;
    auto operator<=>(const OrderKey&) const = default;
  };
  OrderKey Key() const { return {set_, seconds_, nanos_}; }

  bool set_ = false;
  std::int64_t seconds_ = 0;
  std::int32_t nanos_ = 0;
  std::int32_t offset_minutes_ = 0;
};

}  // namespace norvanta::json
