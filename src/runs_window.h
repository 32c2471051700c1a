// The time window of `runs ls`, `runs watch` and `runs stats`: `--since` (a fixed lower bound)
// or `--last` (now minus a span), its cutoff and the line that describes it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli_args.h"
#include "result.h"
#include "instant.h"

// The largest span a `--last` may name, in seconds: the signed 64-bit range in milliseconds.
inline constexpr std::int64_t kMaxWindowSeconds = 9223372036854775;

struct RunsWindow {
  std::optional<std::int64_t> last;    // seconds, 1 to kMaxWindowSeconds
  std::optional<std::string> last_text;  // the --last value as typed
  std::optional<WideInstant> since;

  // The earliest time an execution may have and still count. `now` is only read for --last.
  Result<std::optional<WideInstant>> cutoff(std::string_view command, WideInstant now) const;
  // "Since: {}" or "Window: last {}"; none for an empty window.
  std::optional<std::string> label() const;
};

// Checks the two option texts; usage errors name `command`. Reads no clock.
Result<RunsWindow> parse_runs_window(std::string_view command, const RunsTimeArgs& time);

// The 24 hours before `now`: the window of `runs stats` when none is given.
WideInstant one_day_before(WideInstant now);
