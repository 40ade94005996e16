#include "platform/api/time_point.hpp"

#include <charconv>

#include <fmt/format.h>

namespace norvanta::api {

namespace {

bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

Result<TimePoint> ParseTime(std::string_view s) {
  auto bad = [&] { return Fail(fmt::format("parsing time \"{}\" as RFC 3339: invalid time", s)); };
  int y, mo, d, h, mi, sec;
  if (!Digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || s[10] != 'T' || !Digits(s, 11, 2, h) || s[13] != ':' || !Digits(s, 14, 2, mi) ||
      s[16] != ':' || !Digits(s, 17, 2, sec)) {
    return bad();
  }
  size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    size_t start = ++pos;
    std::int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (scale > 0) nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad();
  }
  int offset_minutes = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !Digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return bad();
    }
    offset_minutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  using namespace std::chrono;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return bad();
  // Seconds hold any four-digit year; an instant beyond what nanoseconds since 1970 can hold
  // (before 1677 or after 2262, e.g. a "never" written as 9999-12-31) is kept at the nearest
  // of two whole days just inside that range instead of wrapping around, so that calendar
  // arithmetic on the result stays in range too.
  sys_seconds secs = sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) - minutes(offset_minutes);
  constexpr sys_seconds kLatest = sys_days(year{2262} / April / 11);
  constexpr sys_seconds kEarliest = sys_days(year{1677} / September / 22);
  if (secs >= kLatest) return TimePoint(kLatest);
  if (secs < kEarliest) return TimePoint(kEarliest);
  return TimePoint(secs) + nanoseconds(nanos);
}

std::string FormatTime(TimePoint t) {
  using namespace std::chrono;
  auto day = floor<days>(t);
  year_month_day ymd(day);
  hh_mm_ss tod(t - day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  auto frac = tod.subseconds().count();
  if (frac != 0) {
    std::string digits = fmt::format("{:09}", frac);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + "Z";
}

namespace {

// The zero time as the service writes it; a record holds it as std::nullopt.
constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";

Status DecodeTime(const json::Json& v, std::optional<TimePoint>& out) {
  if (!v.is_string()) return Fail(fmt::format("json: cannot unmarshal {} into value of type time", json::KindName(v)));
  const auto& text = v.get_ref<const std::string&>();
  if (text == kZeroTimeText) {
    out.reset();
    return {};
  }
  // Instants are held in nanoseconds since 1970: refuse years that do not fit.
  int year = 0;
  for (size_t i = 0; i < 4 && i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return Fail(fmt::format("parsing time \"{}\" as RFC 3339: invalid time", text));
    year = year * 10 + (text[i] - '0');
  }
  if (year < 1678 || year > 2261) {
    return Fail(fmt::format("parsing time \"{}\": year out of the supported range", text));
  }
  auto t = ParseTime(text);
  if (!t) return Fail(t.error());
  out = *t;
  return {};
}

}  // namespace

void OptionalTimeCodec::Read(json::FieldReader& r, std::string_view key, std::optional<TimePoint>& out) {
  r.Record(key, out, DecodeTime);
}

json::Json OptionalTimeCodec::Write(const std::optional<TimePoint>& v) {
  if (!v) return std::string(kZeroTimeText);
  return FormatTime(*v);
}
}  // namespace norvanta::api
