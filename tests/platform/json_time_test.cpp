/*
 * Checks that Time parses strict RFC 3339 texts, formats them back and compares them as instants.
 * The first test runs texts through Parse and Format, refused ones included. The second compares
 * times across offsets and converts them to instants in nanoseconds, whose range is far narrower
 * than the years Time holds.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/json/time.hpp"

using namespace norvanta;
using json::Time;

namespace {

// Any RFC 3339 time from year 0000 to 9999 is held with its fraction and offset and written
// back as it came (trailing zeros of the fraction dropped, "+00:00" written as "Z").
TEST(JsonTime, EveryYearAndOffsetWritesBackAsItCame) {
  // Among the edges covered: a negative offset under one hour keeps its sign (-00:30), and a tenth
  // fraction digit is dropped. Year 0000 at +00:30 is accepted although in UTC it falls in the
  // year before. Refused are leap second 60, hour 24, a lowercase t, an offset without its colon
  // and a missing offset.
  struct Case {
    const char* text;
    const char* formatted;  // nullptr: refused
  } cases[] = {
      {"2030-01-01T10:00:00+02:00", "2030-01-01T10:00:00+02:00"},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
      {"9999-12-31T23:59:59.999999999-23:59", "9999-12-31T23:59:59.999999999-23:59"},
      {"0001-01-01T00:00:01Z", "0001-01-01T00:00:01Z"},
      {"0000-01-01T00:00:00+00:30", "0000-01-01T00:00:00+00:30"},
      {"1600-02-29T12:00:00.5-00:30", "1600-02-29T12:00:00.5-00:30"},
      {"2262-04-12T00:00:00Z", "2262-04-12T00:00:00Z"},
      {"1677-09-21T00:00:00Z", "1677-09-21T00:00:00Z"},
      {"1000-01-01T00:00:00Z", "1000-01-01T00:00:00Z"},
      {"1970-01-01T00:00:00-00:30", "1970-01-01T00:00:00-00:30"},
      {"2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00+00:00", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00.500000000+02:00", "2024-05-01T12:00:00.5+02:00"},
      {"2024-05-01T12:00:00.1234567891Z", "2024-05-01T12:00:00.123456789Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"10000-01-01T00:00:00Z", nullptr},
      {"2023-02-29T00:00:00Z", nullptr},
      {"2024-05-01T24:00:00Z", nullptr},
      {"2024-05-01T12:00:60Z", nullptr},
      {"2024-05-01T12:00:00", nullptr},
      {"2024-05-01t12:00:00Z", nullptr},
      {"2024-05-01T12:00:00+0200", nullptr},
      {"2024-05-01T12:00:00.Z", nullptr},
      {"2024-05-01T12:00:00+24:00", nullptr},
      {"2024-05-01T12:00Z", nullptr},
  };
  for (const auto& c : cases) {
    auto t = Time::Parse(c.text);
    if (c.formatted == nullptr) {
      EXPECT_FALSE(t) << c.text;
      continue;
    }
    ASSERT_TRUE(t) << c.text << ": " << t.error().Text();
    EXPECT_EQ(t->Format(), c.formatted);
  }
  EXPECT_TRUE(Time::Parse("0001-01-01T00:00:00Z")->IsZero());
  // The same clock reading at +01:00 is an hour earlier as an instant, so it is not the zero time.
  EXPECT_FALSE(Time::Parse("0001-01-01T00:00:00+01:00")->IsZero());
}

TEST(JsonTime, InstantsCompareWhateverTheirOffsets) {
  auto local = Time::Parse("2030-01-01T10:00:00+02:00").value();
  auto utc = Time::Parse("2030-01-01T08:00:00Z").value();
  EXPECT_TRUE(local.Equal(utc));
  EXPECT_EQ(local.instant(), utc.instant());
  EXPECT_FALSE(local == utc);  // the same instant, shown at another offset
  auto never = Time::Parse("9999-12-31T23:59:59Z").value();
  auto ancient = Time::Parse("0001-01-01T00:00:01Z").value();
  // Comparison must not rely on instant(), which is cut off for both of these far times.
  EXPECT_TRUE(never.After(local));
  EXPECT_TRUE(ancient.Before(local));
  // A default Time is earlier than one second into year 1.
  EXPECT_TRUE(Time().Before(ancient));
  // 10:00 at +02:00 is 08:00 UTC: 1893456000 for midnight plus 28800.
  EXPECT_EQ(local.UnixSeconds(), 1893484800);

  // Instants in nanoseconds since 1970 stop at whole days near their ends.
  using namespace std::chrono;
  // A signed 64-bit count of nanoseconds ends during 2262-04-11 and begins during 1677-09-21, so
  // the last whole midnights inside it are April 11 and September 22.
  EXPECT_EQ(never.instant(), Time::TimePoint(sys_days(year{2262} / April / 11)));
  EXPECT_EQ(ancient.instant(), Time::TimePoint(sys_days(year{1677} / September / 22)));
  EXPECT_EQ(local.instant(), Time::TimePoint(sys_days(year{2030} / January / 1) + hours(8)));
  // The instant carries no offset, so 120 minutes must be supplied again for == to hold.
  auto back = Time(local.instant(), minutes(120));
  EXPECT_EQ(back, local);
}

}  // namespace
