/*
 * Turns the texts of `--since` and `--last` into a window with `parse_runs_window`, then asks that
 * window for its label and its cutoff. Parsing and cutoff are two steps that can fail separately:
 * a span can parse well and still reach back too far once a current time is given. The current
 * time is passed in as an argument, so the expected instants are fixed. Refusals are compared by
 * their full message.
 */
#include <gtest/gtest.h>

#include "runs_window.h"

namespace runs_window_test {

namespace {

constexpr const char* kShape = "`--last` must use an integer and a unit like `15m`, `2h`, or `1d`.";
constexpr const char* kNumber = "`--last` must start with a whole number, for example `15m` or `2h`.";
constexpr const char* kPositive = "`--last` must be greater than zero.";
constexpr const char* kUnits = "`--last` must use one of these units: `s`, `m`, `h`, `d`.";

// Dereferences the parsed instant without a check, so pass only literals known to be valid.
WideInstant at(const char* text) { return *parse_rfc3339_instant(text).instant; }

TEST(RunsWindow, LastSpansAndMessages) {
  struct Case {
    std::string last;
    std::int64_t seconds;  // 0: refused with `message`
    std::string message;
  };
  // The largest accepted spans still fit a signed 64-bit count of milliseconds: 9223372036854775 s
  // does, one second more does not and gets the units message. A count too long for 64 bits fails
  // earlier, as a bad number. Length is measured in bytes: a lone two-byte `é` gets past the shape
  // check that stops `m`.
  const std::vector<Case> cases = {
      {"15m", 900, ""},
      {"15M", 900, ""},
      {"+15m", 900, ""},
      {"2h", 7200, ""},
      {"1d", 86400, ""},
      {"1s", 1, ""},
      {"9223372036854775s", 9223372036854775, ""},
      {"153722867280912m", 153722867280912 * 60, ""},
      {"106751991167d", 106751991167LL * 86400, ""},
      {"0m", 0, kPositive},
      {"0h", 0, kPositive},
      {"-5m", 0, kPositive},
      {"5", 0, kShape},
      {"m", 0, kShape},
      {"", 0, kShape},
      {"5x", 0, kUnits},
      {"5y", 0, kUnits},
      {"9223372036854776s", 0, kUnits},
      {"153722867280913m", 0, kUnits},
      {"9223372036854775807m", 0, kUnits},
      {"5\xc3\xa9", 0, kUnits},
      {"\xc3\xa9", 0, kNumber},
      {"5 m", 0, kNumber},
      {" 5m", 0, kNumber},
      {"1.5h", 0, kNumber},
      {"1,000s", 0, kNumber},
      {"+m5", 0, kNumber},
      {"12345678901234567890s", 0, kNumber},
  };
  for (const auto& c : cases) {
    auto w = parse_runs_window("runs", {.last = c.last});
    if (c.seconds == 0) {
      ASSERT_FALSE(w.ok()) << c.last;
      EXPECT_EQ(w.error().message, c.message) << c.last;
      EXPECT_EQ(w.error().kind, "usage");
      EXPECT_EQ(w.error().exit_code, 2);
      EXPECT_EQ(w.error().command, "runs");
    } else {
      ASSERT_TRUE(w.ok()) << c.last << ": " << w.error().message;
      EXPECT_EQ(w->last, c.seconds) << c.last;
      EXPECT_EQ(w->last_text, c.last);
      EXPECT_EQ(w->label(), "Window: last " + c.last);
    }
  }
}

TEST(RunsWindow, SinceCutoffAndLabel) {
  auto w = parse_runs_window("runs", {.since = "2024-03-01T10:00:00+02:00"});
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w->label(), "Since: 2024-03-01T08:00:00+00:00");
  // The current time lies years after `--since` and must not affect the cutoff.
  auto cut = w->cutoff("runs", at("2030-01-01T00:00:00Z"));
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(*cut, at("2024-03-01T08:00:00Z"));

  auto frac = parse_runs_window("runs", {.since = "2024-03-01T10:00:00.25Z"});
  ASSERT_TRUE(frac.ok());
  EXPECT_EQ(frac->label(), "Since: 2024-03-01T10:00:00.250+00:00");

  for (auto [text, reason] : std::vector<std::pair<std::string, std::string>>{
           {"yesterday", "input contains invalid characters"},
           {"2024-03-01", "premature end of input"},
           {"2024-03-01T10:00:00Z!", "trailing input"},
           {"2024-03-41T10:00:00Z", "input is out of range"}}) {
    auto bad = parse_runs_window("runs", {.since = text});
    ASSERT_FALSE(bad.ok()) << text;
    EXPECT_EQ(bad.error().message, "`--since` must be an RFC3339 timestamp: " + reason);
    EXPECT_EQ(bad.error().exit_code, 2);
  }
}

TEST(RunsWindow, LastCutoffSlidesWithNow) {
  auto w = parse_runs_window("runs", {.last = "1h"});
  ASSERT_TRUE(w.ok());
  // One parsed window gives two cutoffs, since the span is subtracted from the time of each call.
  EXPECT_EQ(*w->cutoff("runs", at("2024-03-01T10:00:00.5Z")), at("2024-03-01T09:00:00.5Z"));
  EXPECT_EQ(*w->cutoff("runs", at("2024-03-01T10:00:05Z")), at("2024-03-01T09:00:05Z"));

  // Far back, but still a date: years before 1678 stay representable.
  auto wide = parse_runs_window("runs", {.last = "200000d"});
  ASSERT_TRUE(wide.ok());
  auto wide_cut = wide->cutoff("runs", at("2024-03-01T00:00:00Z"));
  ASSERT_TRUE(wide_cut.ok());
  // The first star unwraps the result, the second the optional cutoff inside it.
  EXPECT_EQ(rfc3339_text(**wide_cut), "1476-08-01T00:00:00+00:00");

  // This span passes parsing, being within the millisecond limit, but no date lies that far back,
  // so `cutoff` is what refuses it.
  auto huge = parse_runs_window("runs", {.last = "106751991167d"});
  ASSERT_TRUE(huge.ok());
  auto cut = huge->cutoff("runs", at("2024-03-01T00:00:00Z"));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().message, kUnits);
}

TEST(RunsWindow, EmptyWindowAndDefaultDay) {
  auto w = parse_runs_window("runs", {});
  ASSERT_TRUE(w.ok());
  EXPECT_FALSE(w->label());
  auto cut = w->cutoff("runs", at("2024-03-01T00:00:00Z"));
  ASSERT_TRUE(cut.ok());
  // Success with an empty optional means no lower bound, which differs from a failed result.
  EXPECT_FALSE(*cut);
  EXPECT_EQ(one_day_before(at("2024-03-02T10:00:00.5Z")), at("2024-03-01T10:00:00.5Z"));
}

}  // namespace

}  // namespace runs_window_test
