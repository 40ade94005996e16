/*
 * Converts between RFC 3339 text, chrono time points and the stored form: UTC seconds, nanoseconds
 * and a UTC offset in minutes. Parse reads the wall clock at fixed positions and subtracts the
 * offset; Format adds it back, so the same wall clock is written. Seconds are kept apart from
 * nanoseconds, so years far beyond the range of a nanosecond count survive, and only instant() has
 * to clamp them.
 */
#include "platform/json/time.hpp"

#include <fmt/format.h>

#include "platform/logs/text_format.hpp"

namespace norvanta::json {

namespace {

using namespace std::chrono;

constexpr std::string_view kZeroText = "0001-01-01T00:00:00Z";
constexpr std::int64_t kSecondsPerDay = 86400;

// The whole days a point in time may be given as: nanoseconds since 1970 reach a little beyond
// them, so calendar arithmetic on an instant kept at either end stays in range.
constexpr sys_days kEarliestDay = sys_days(year{1677} / September / 22);
constexpr sys_days kLatestDay = sys_days(year{2262} / April / 11);

// s[from, from+len) as a decimal number within [lo, hi].
bool Digits(std::string_view s, std::size_t from, std::size_t len, int lo, int hi, int& out) {
  // Tested first so that no index below passes the end of the text.
  if (from + len > s.size()) return false;
  int v = 0;
  for (std::size_t i = from; i < from + len; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return v >= lo && v <= hi;
}

Err NotRfc3339(std::string_view text) {
  return Err::New(fmt::format("parsing time {}: not an RFC 3339 time", logs::Quote(text)));
}

// Floor division of seconds into days and the seconds within the day.
std::int64_t DayOf(std::int64_t seconds) {
  // Plain division rounds towards zero and would put times before 1970 in the wrong day. Second -1
  // gives -((1 + 86399) / 86400) = -1, and -86400 gives -1 too, as the first second of that day.
  return seconds >= 0 ? seconds / kSecondsPerDay : -((-seconds + kSecondsPerDay - 1) / kSecondsPerDay);
}

}  // namespace

Time::Time(TimePoint instant, minutes utc_offset)
    : set_(true), offset_minutes_(static_cast<std::int32_t>(utc_offset.count())) {
  // Rounds down, so nanos_ is never negative: half a second before 1970 is second -1 plus
  // 500000000 nanoseconds. Key() needs this to order instants.
  const auto secs = floor<seconds>(instant);
  seconds_ = secs.time_since_epoch().count();
  nanos_ = static_cast<std::int32_t>((instant - secs).count());
}

Time Time::Now() { return Time(time_point_cast<nanoseconds>(system_clock::now())); }

Time::TimePoint Time::instant() const {
  if (!set_) return TimePoint{};
  // The bounds are compared in seconds, because converting a year such as 9999 to nanoseconds
  // would overflow.
  const std::int64_t earliest = sys_seconds(kEarliestDay).time_since_epoch().count();
  const std::int64_t latest = sys_seconds(kLatestDay).time_since_epoch().count();
  if (seconds_ < earliest) return TimePoint(kEarliestDay);
  if (seconds_ >= latest) return TimePoint(kLatestDay);
  return TimePoint(seconds(seconds_)) + nanoseconds(nanos_);
}

Result<Time> Time::Parse(std::string_view s) {
  if (s == kZeroText) return Time();
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  // The length test must come first, since the separators are indexed directly: 19 characters of
  // date and time, and at least one of zone.
  bool ok = s.size() >= 20 && Digits(s, 0, 4, 0, 9999, y) && s[4] == '-' && Digits(s, 5, 2, 1, 12, mo) && s[7] == '-' &&
            Digits(s, 8, 2, 1, 31, d) && s[10] == 'T' && Digits(s, 11, 2, 0, 23, h) && s[13] == ':' &&
            Digits(s, 14, 2, 0, 59, mi) && s[16] == ':' && Digits(s, 17, 2, 0, 59, sec);
  // Digits lets day 31 through for any month; date.ok() refuses days the month lacks, such as 30
  // February.
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ok || !date.ok()) return Fail(NotRfc3339(s));

  std::size_t pos = 19;
  std::int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    const std::size_t first = ++pos;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (digits < 9) {
        nanos = nanos * 10 + (s[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    if (pos == first) return Fail(NotRfc3339(s));
    // Scales a short fraction to nanoseconds: ".5" leaves 5 after one digit, and eight more tens
    // make 500000000.
    for (; digits < 9; ++digits) nanos *= 10;
  }

  const std::string_view zone = s.substr(pos);
  int offset = 0;
  if (zone != "Z") {
    int zh = 0, zm = 0;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !Digits(zone, 1, 2, 0, 23, zh) || zone[3] != ':' ||
        !Digits(zone, 4, 2, 0, 59, zm)) {
      return Fail(NotRfc3339(s));
    }
    offset = (zh * 60 + zm) * (zone[0] == '-' ? -1 : 1);
  }

  Time t;
  t.set_ = true;
  // For 10:00:00+02:00 the offset is 120, so 7200 seconds come off and 08:00:00 UTC is stored.
  t.seconds_ = std::int64_t{sys_days(date).time_since_epoch().count()} * kSecondsPerDay + h * 3600 + mi * 60 + sec -
               std::int64_t{offset} * 60;
  t.nanos_ = nanos;
  t.offset_minutes_ = offset;
  return t;
}

std::string Time::Format() const {
  if (!set_) return std::string(kZeroText);
  const std::int64_t local = seconds_ + std::int64_t{offset_minutes_} * 60;
  const std::int64_t days_since_epoch = DayOf(local);
  const std::int64_t in_day = local - days_since_epoch * kSecondsPerDay;
  const year_month_day date{sys_days(days(days_since_epoch))};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), in_day / 3600,
                                in_day / 60 % 60, in_day % 60);
  if (nanos_ != 0) {
    // A non-zero value guarantees a digit that stops the trimming: 500000000 becomes "5".
    std::string fraction = fmt::format("{:09}", nanos_);
    while (fraction.back() == '0') fraction.pop_back();
    out += '.';
    out += fraction;
  }
  if (offset_minutes_ == 0) return out + "Z";
  // The sign is written separately, so -90 minutes gives "-01:30".
  const int total = offset_minutes_ < 0 ? -offset_minutes_ : offset_minutes_;
  return out + fmt::format("{}{:02}:{:02}", offset_minutes_ < 0 ? '-' : '+', total / 60, total % 60);
}

}  // namespace norvanta::json
