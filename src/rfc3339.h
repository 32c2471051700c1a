// RFC 3339 date-times as UTC instants, at full fractional precision.
#pragma once
#include <chrono>
#include <optional>
#include <string_view>

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// "2024-05-01T10:00:00Z", "2024-05-01t10:00:00.123456789+02:00"; offsets are applied.
// Digits beyond nanoseconds are cut off.
std::optional<UtcTime> parse_rfc3339(std::string_view text);
