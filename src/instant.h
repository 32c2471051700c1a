// Points in time: one type for every instant the program reads, writes or compares, and its
// RFC 3339 text both ways (libstdc++ 12 has no std::format).
#pragma once
#include <chrono>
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
