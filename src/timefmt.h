// UTC time in the RFC 3339 form the store writes (libstdc++ 12 has no std::format).
#pragma once
#include <chrono>
#include <string>

using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// YYYY-MM-DDTHH:MM:SS, a fraction of 3, 6 or 9 digits only when needed, then +00:00.
std::string format_rfc3339_utc(SystemTime t);
SystemTime current_time();
