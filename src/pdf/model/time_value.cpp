/*
 * Converts json::Time values to and from RFC 3339 text, keeping the UTC offset the text was
 * written with. Parse reads fixed character positions through Digits, subtracts the offset to get
 * a UTC instant in nanoseconds and stores both; Format adds the offset back and prints the local
 * clock fields. A time without an instant has one fixed text in both directions, so an unset value
 * survives a round trip.
 */
#include "pdf/model/time_value.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace norvanta::pdf::model {

namespace {

constexpr std::string_view kZeroText = "0001-01-01T00:00:00Z";

// Parses s[from, from+len) as a decimal number within [lo, hi].
bool Digits(std::string_view s, std::size_t from, std::size_t len, int lo, int hi, int& out) {
  // The caller guarantees that from + len stays inside s. A value out of range is still written to
  // out, so only the return value tells whether it may be used.
  int v = 0;
  for (std::size_t i = from; i < from + len; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return v >= lo && v <= hi;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

Err ParseError(std::string_view text) {
  return Err::New(fmt::format("parsing time {:?}: not an RFC 3339 time", text));
}

}  // namespace

std::string Time::Format() const {
  using namespace std::chrono;
  if (!instant_) return std::string(kZeroText);
  // floor rounds towards the past, so the time of day stays non-negative for instants before 1970
  // too.
  TimePoint local = *instant_ + offset_;
  sys_days day = floor<days>(local);
  year_month_day ymd(day);
  hh_mm_ss<nanoseconds> tod(local - day);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}",
                                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                                static_cast<unsigned>(ymd.day()), tod.hours().count(),
                                tod.minutes().count(), tod.seconds().count());
  if (auto ns = tod.subseconds().count(); ns != 0) {
    // Padding to nine digits keeps leading zeros: 5000000 ns becomes "005000000" and then "005".
    std::string fraction = fmt::format("{:09d}", ns);
    while (fraction.back() == '0') fraction.pop_back();
    out += '.';
    out += fraction;
  }
  // Text that came in with +00:00 is printed back with Z, as both have offset 0.
  if (offset_.count() == 0) {
    out += 'Z';
  } else {
    auto total = offset_.count();
    char sign = total < 0 ? '-' : '+';
    // Without the sign, / and % give plain hours and minutes: -330 prints as -05:30.
    if (total < 0) total = -total;
    out += fmt::format("{}{:02d}:{:02d}", sign, total / 60, total % 60);
  }
  return out;
}

Result<Time> Time::Parse(std::string_view s) {
  using namespace std::chrono;
  if (s == kZeroText) return Time();
  // 19 characters up to the seconds plus a "Z" make 20; this also keeps the fixed indexes below in
  // range.
  if (s.size() < 20) return Fail(ParseError(s));
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  bool ok = Digits(s, 0, 4, 0, 9999, y) && Digits(s, 5, 2, 1, 12, mo) &&
            Digits(s, 11, 2, 0, 23, h) && Digits(s, 14, 2, 0, 59, mi) &&
            Digits(s, 17, 2, 0, 59, sec);
  // The day comes after the month because DaysIn indexes its table with mo, which && guarantees is
  // 1 to 12 here. 2023-02-29 fails, as that month has 28 days.
  ok = ok && Digits(s, 8, 2, 1, DaysIn(mo, y), d);
  ok = ok && s[4] == '-' && s[7] == '-' && s[10] == 'T' && s[13] == ':' && s[16] == ':';
  if (!ok) return Fail(ParseError(s));
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos + 1 < s.size() && s[pos] == '.' && s[pos + 1] >= '0' && s[pos + 1] <= '9') {
    std::size_t digits = 0;
    ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are read but dropped, so the fraction is truncated, not rounded.
      if (digits < 9) {
        nanos = nanos * 10 + (s[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    // Scales short fractions to nanoseconds: ".5" has one digit, so 5 is multiplied by ten eight
    // times to 500000000.
    for (; digits < 9; ++digits) nanos *= 10;
  }
  std::string_view zone = s.substr(pos);
  int offset_minutes = 0;
  if (zone != "Z") {
    int zh = 0, zm = 0;
    if (zone.size() != 6 || !Digits(zone, 1, 2, 0, 23, zh) || !Digits(zone, 4, 2, 0, 59, zm) ||
        (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') {
      return Fail(ParseError(s));
    }
    offset_minutes = (zh * 60 + zm) * (zone[0] == '-' ? -1 : 1);
  }
  sys_days day{year{y} / month{static_cast<unsigned>(mo)} / std::chrono::day{static_cast<unsigned>(d)}};
  // Local time minus offset is UTC: 12:00:00+02:00 has offset_minutes 120, so 7200 seconds come
  // off and give 10:00.
  std::int64_t seconds = std::int64_t{day.time_since_epoch().count()} * 86400 + h * 3600 +
                         mi * 60 + sec - std::int64_t{offset_minutes} * 60;
  // Nanoseconds since the epoch fit 64 bits for about 292 years either side.
  constexpr std::int64_t kLimit = 9'200'000'000;
  // This must precede the multiplication by 1'000'000'000 below, which could otherwise overflow.
  if (seconds <= -kLimit || seconds >= kLimit) {
    return Fail(Err::New(fmt::format("parsing time {:?}: year out of range", s)));
  }
  TimePoint instant{nanoseconds{seconds * 1'000'000'000 + nanos}};
  return Time(instant, minutes{offset_minutes});
}

}  // namespace norvanta::pdf::model
