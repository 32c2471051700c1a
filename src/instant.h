// Points in time: one type for every instant the program reads, writes or compares, and its
// RFC 3339 text both ways (libstdc++ 12 has no std::format).
#pragma once
#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// A clock reading (the context's now()) as an instant.
Instant to_instant(std::chrono::system_clock::time_point t);

// YYYY-MM-DDTHH:MM:SS, a fraction of 3, 6 or 9 digits only when needed, then +00:00.
std::string format_rfc3339_utc(Instant t);

// "2024-05-01T10:00:00Z", "2024-05-01t10:00:00.123456789+02:00"; offsets are applied.
// Digits beyond nanoseconds are cut off.
std::optional<Instant> parse_rfc3339(std::string_view text);

// Instants over the whole range RFC 3339 text can name (years 0000 to 9999), to the
// nanosecond, and the RFC 3339 reader that says why a text is no date-time. A window as wide
// as `--last 2000000h` reaches back past what a 64-bit count of nanoseconds can hold.
struct WideInstant {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  std::int32_t nanos = 0;    // 0 to 999,999,999
  auto operator<=>(const WideInstant&) const = default;
};

inline constexpr std::int64_t kEarliestInstantSecond = -62167219200;  // 0000-01-01T00:00:00Z
inline constexpr std::int64_t kLatestInstantSecond = 253402300799;    // 9999-12-31T23:59:59Z

WideInstant wide_instant(std::chrono::system_clock::time_point t);

// The instant `span_seconds` earlier; none when that falls before year 0000.
std::optional<WideInstant> seconds_before(WideInstant t, std::int64_t span_seconds);

// `to` minus `from` in whole milliseconds, truncated toward zero (negative when `to` is earlier).
std::int64_t millis_between(WideInstant from, WideInstant to);

// For comparisons with an Instant (a 64-bit count of nanoseconds): an instant beyond that
// range becomes its nearest end, which keeps every comparison with a listed time the same.
Instant clamp_to_instant(WideInstant t);

// RFC 3339 in UTC: date, "T", time to the second, a fraction of 3, 6 or 9 digits only when
// it is not zero, then "+00:00".
std::string rfc3339_text(WideInstant t);

// YYYY-MM-DD, "T" (or "t" or a space), HH:MM:SS, an optional fraction (digits past the ninth
// are cut), then "Z" or an offset +HH:MM / -HH:MM. A second of 60 (a leap second) is read as
// the first second of the next minute.
struct InstantParse {
  std::optional<WideInstant> instant;
  // Why there is none: "premature end of input", "input contains invalid characters",
  // "trailing input" or "input is out of range".
  std::string_view reason;
};
InstantParse parse_rfc3339_instant(std::string_view text);
