/*
 * Checks the parsing of RFC 3339 text into wide instants, their output in UTC, and arithmetic at
 * the edges of the supported years. An instant is whole seconds plus nanoseconds, so it covers
 * years that a 64-bit nanosecond count cannot.
 */
#include <gtest/gtest.h>

#include "runs_instant.h"

namespace {

TEST(RunsInstant, ParsesAndWritesRfc3339) {
  struct Case {
    std::string text;
    std::string utc;  // empty: refused
    std::string reason;
  };
  // Accepted text is shifted to UTC: 10:00 at +02:00 becomes 08:00. A lowercase t or a space may
  // separate date and time, a tenth fraction digit is cut off, and second 60 rolls into the next
  // minute. The last refused case has valid fields, but its offset moves it before year 0.
  const std::vector<Case> cases = {
      {"2024-03-01T10:00:00+02:00", "2024-03-01T08:00:00+00:00", ""},
      {"2024-03-01t10:00:00.250Z", "2024-03-01T10:00:00.250+00:00", ""},
      {"2024-03-01 10:00:00.000001-01:30", "2024-03-01T11:30:00.000001+00:00", ""},
      {"2024-03-01T10:00:00.1234567891Z", "2024-03-01T10:00:00.123456789+00:00", ""},
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00+00:00", ""},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00+00:00", ""},
      {"1500-06-01T00:00:00Z", "1500-06-01T00:00:00+00:00", ""},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999+00:00", ""},
      {"2024-03-01", "", "premature end of input"},
      {"2024-03-01T10:00", "", "premature end of input"},
      {"2024-03-01T10:00:00", "", "premature end of input"},
      {"2024-03-01T10:00:00.", "", "premature end of input"},
      {"yesterday", "", "input contains invalid characters"},
      {"2024/03/01T10:00:00Z", "", "input contains invalid characters"},
      {"2024-03-01T10:00:00+0200", "", "input contains invalid characters"},
      {"2024-03-01T10:00:00Zjunk", "", "trailing input"},
      {"2024-13-01T10:00:00Z", "", "input is out of range"},
      {"2024-02-30T10:00:00Z", "", "input is out of range"},
      {"2024-03-01T24:00:00Z", "", "input is out of range"},
      {"2024-03-01T10:00:00+24:00", "", "input is out of range"},
      {"0000-01-01T00:00:00+01:00", "", "input is out of range"},
  };
  for (const auto& c : cases) {
    InstantParse p = parse_rfc3339_instant(c.text);
    if (c.utc.empty()) {
      EXPECT_FALSE(p.instant) << c.text;
      EXPECT_EQ(p.reason, c.reason) << c.text;
    } else {
      ASSERT_TRUE(p.instant) << c.text << ": " << p.reason;
      EXPECT_EQ(rfc3339_text(*p.instant), c.utc) << c.text;
    }
  }
}

TEST(RunsInstant, ArithmeticAtTheEnds) {
  WideInstant a = *parse_rfc3339_instant("2024-03-01T10:00:00.000Z").instant;
  WideInstant b = *parse_rfc3339_instant("2024-03-01T12:00:01.500+02:00").instant;
  EXPECT_EQ(millis_between(a, b), 1500);
  EXPECT_EQ(millis_between(b, a), -1500);
  WideInstant c = *parse_rfc3339_instant("2024-03-01T10:00:00.0009Z").instant;
  EXPECT_EQ(millis_between(a, c), 0);  // truncated toward zero
  EXPECT_EQ(millis_between(c, a), 0);

  WideInstant first = *parse_rfc3339_instant("0000-01-01T00:00:00Z").instant;
  WideInstant last = *parse_rfc3339_instant("9999-12-31T23:59:59.999Z").instant;
  // Years 0 to 9999 hold 3,652,425 days, or 315,569,520,000 seconds; the last instant is one
  // millisecond short of that.
  EXPECT_EQ(millis_between(first, last), 315569519999999);

  // Going back exactly to the earliest second is allowed, and one second further gives no value.
  EXPECT_EQ(seconds_before(a, a.seconds - kEarliestInstantSecond), (WideInstant{kEarliestInstantSecond, 0}));
  EXPECT_FALSE(seconds_before(a, a.seconds - kEarliestInstantSecond + 1));
  EXPECT_FALSE(seconds_before(a, 9223372036854775));

  // Beyond the 64-bit nanosecond range the list comparisons clamp, never wrap.
  EXPECT_EQ(clamp_to_utc_time(first), UtcTime::min());
  EXPECT_EQ(clamp_to_utc_time(last), UtcTime::max());
  EXPECT_EQ(clamp_to_utc_time(a), *parse_rfc3339("2024-03-01T10:00:00Z"));

  // The time is 0.75 s before the epoch. Seconds round down to -1 so that the nanosecond part
  // stays positive, at 250,000,000.
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(-1) + std::chrono::milliseconds(250));
  EXPECT_EQ(wide_instant(now), (WideInstant{-1, 250000000}));
}

}  // namespace
