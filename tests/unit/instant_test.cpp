/*
 * Exercises the two time types behind the program's RFC 3339 handling: Instant, a 64-bit count of
 * nanoseconds, and WideInstant, a pair of seconds and nanoseconds that reaches from year 0 to year
 * 9999. Text goes through a parser, and the result is compared as a count or written back in UTC.
 * The Instant tests measure against one fixed second, while the wide ones state the expected text
 * or refusal reason. The last test ties the types together by clamping wide values into the narrow
 * range.
 */
#include "instant.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace instant_test {

namespace {

using namespace std::chrono;

const Instant kBase = Instant(seconds(1767323045));  // 2026-01-02T03:04:05Z

// The fraction has 0, 3, 6 or 9 digits, whichever is the shortest that loses nothing. 250000000 ns
// gives .250 and not .25; 12500000 ns is 12.5 ms, so three digits are too few and it becomes
// .012500.
TEST(Instant, FormatsUtcWithTheShortestExactFraction) {
  const std::vector<std::pair<long long, std::string>> cases = {
      {0, "2026-01-02T03:04:05+00:00"},
      {250000000, "2026-01-02T03:04:05.250+00:00"},
      {12500000, "2026-01-02T03:04:05.012500+00:00"},
      {1, "2026-01-02T03:04:05.000000001+00:00"},
      {999999999, "2026-01-02T03:04:05.999999999+00:00"},
  };
  for (const auto& [ns, text] : cases) EXPECT_EQ(format_rfc3339_utc(kBase + nanoseconds(ns)), text);
  EXPECT_EQ(format_rfc3339_utc(Instant{}), "1970-01-01T00:00:00+00:00");
}

TEST(Instant, ParsesOffsetsAndFractions) {
  struct Case {
    std::string text;
    std::optional<long long> nanos_after_base;  // none: refused
  };
  // An offset is subtracted to reach UTC: 05:04:05+02:00 and 02:34:05-00:30 both come to 03:04:05,
  // hence a difference of 0.
  const Case cases[] = {
      {"2026-01-02T03:04:05Z", 0},
      {"2026-01-02t03:04:05z", 0},
      {"2026-01-02 03:04:05Z", 0},
      {"2026-01-02T03:04:05+00:00", 0},
      {"2026-01-02T05:04:05+02:00", 0},
      {"2026-01-02T02:34:05-00:30", 0},
      {"2026-01-02T03:04:05.25Z", 250000000},
      {"2026-01-02T03:04:05.123456789Z", 123456789},
      {"2026-01-02T03:04:05.1234567891Z", 123456789},  // beyond nanoseconds: cut off
      {"2026-01-02T03:04:05", std::nullopt},             // no offset
      {"2026-01-02T03:04:05.Z", std::nullopt},
      {"2026-02-30T03:04:05Z", std::nullopt},
      {"2026-01-02T24:04:05Z", std::nullopt},
      {"2026-01-02T03:04:05+24:00", std::nullopt},
      {"2026-01-02T03:04:05Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    if (!c.nanos_after_base) {
      EXPECT_FALSE(t) << c.text;
      continue;
    }
    // Stops the test on a refusal, since the next line dereferences the result.
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ((*t - kBase).count(), *c.nanos_after_base) << c.text;
  }
}

TEST(Instant, ClockReadingsRoundTripThroughText) {
  const auto reading = system_clock::time_point(seconds(1767323045)) + milliseconds(7);
  const Instant t = to_instant(reading);
  EXPECT_EQ(format_rfc3339_utc(t), "2026-01-02T03:04:05.007+00:00");
  EXPECT_EQ(parse_rfc3339(format_rfc3339_utc(t)), t);
}

TEST(WideInstant, ParsesAndWritesRfc3339) {
  // A case fills either utc or reason; the empty one tells the loop which outcome to check.
  struct Case {
    std::string text;
    std::string utc;  // empty: refused
    std::string reason;
  };
  // A leap second rolls into the next second, so 23:59:60 becomes midnight. The range is judged
  // after the offset is applied: 0000-01-01T00:00:00+01:00 is an hour before year 0 in UTC and is
  // refused.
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

TEST(WideInstant, ArithmeticAtTheEnds) {
  WideInstant a = *parse_rfc3339_instant("2024-03-01T10:00:00.000Z").instant;
  WideInstant b = *parse_rfc3339_instant("2024-03-01T12:00:01.500+02:00").instant;
  // The result is the second argument minus the first; b is 10:00:01.500 in UTC, 1.5 s after a.
  EXPECT_EQ(millis_between(a, b), 1500);
  EXPECT_EQ(millis_between(b, a), -1500);
  WideInstant c = *parse_rfc3339_instant("2024-03-01T10:00:00.0009Z").instant;
  EXPECT_EQ(millis_between(a, c), 0);  // truncated toward zero
  EXPECT_EQ(millis_between(c, a), 0);

  WideInstant first = *parse_rfc3339_instant("0000-01-01T00:00:00Z").instant;
  WideInstant last = *parse_rfc3339_instant("9999-12-31T23:59:59.999Z").instant;
  // 10000 Gregorian years are 3652425 days or 315569520000 s; last is 1 ms short of that.
  EXPECT_EQ(millis_between(first, last), 315569519999999);

  // Going back exactly to the earliest second is allowed, and one second more is refused.
  EXPECT_EQ(seconds_before(a, a.seconds - kEarliestInstantSecond), (WideInstant{kEarliestInstantSecond, 0}));
  EXPECT_FALSE(seconds_before(a, a.seconds - kEarliestInstantSecond + 1));
  EXPECT_FALSE(seconds_before(a, 9223372036854775));

  // Beyond the 64-bit nanosecond range the list comparisons clamp, never wrap.
  EXPECT_EQ(clamp_to_instant(first), Instant::min());
  EXPECT_EQ(clamp_to_instant(last), Instant::max());
  EXPECT_EQ(clamp_to_instant(a), *parse_rfc3339("2024-03-01T10:00:00Z"));

  // This is 750 ms before the epoch. The seconds round down to -1 and the nanoseconds stay
  // positive, as -1 s + 0.25 s; rounding toward zero would give a negative fraction.
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(-1) + std::chrono::milliseconds(250));
  EXPECT_EQ(wide_instant(now), (WideInstant{-1, 250000000}));
}

}  // namespace

}  // namespace instant_test
