#include "instant.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono;

const Instant kBase = Instant(seconds(1767323045));  // 2026-01-02T03:04:05Z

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

}  // namespace
