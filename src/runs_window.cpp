/*
 * Turns the time options into a window, and the window into a lower bound and a label. Parsing
 * checks the texts and keeps a span as plain seconds; the current time enters only in cutoff(), so
 * one parsed window can be applied to a later "now" again and again. Problems with the options
 * come back as usage errors carrying the command's name.
 */
#include "runs_window.h"

#include <limits>

namespace {

constexpr std::string_view kShapeMessage = "`--last` must use an integer and a unit like `15m`, `2h`, or `1d`.";
constexpr std::string_view kNumberMessage = "`--last` must start with a whole number, for example `15m` or `2h`.";
constexpr std::string_view kPositiveMessage = "`--last` must be greater than zero.";
constexpr std::string_view kUnitMessage = "`--last` must use one of these units: `s`, `m`, `h`, `d`.";

// An optional sign and one or more ASCII digits that fit a signed 64-bit integer.
std::optional<std::int64_t> parse_whole_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, so the most negative value fits too.
  std::int64_t value = 0;
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Division rounds towards zero, which makes this test exact: at -922337203685477580 a further
    // 8 still fits, while a 9 is refused before the multiplication can overflow.
    if (value < (lowest + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // The lowest value has no positive counterpart, so without a minus sign it is out of range.
  if (value == lowest) return std::nullopt;
  return -value;
}

std::optional<std::int64_t> unit_factor(char unit) {
  switch (unit) {
    case 's': case 'S': return 1;
    case 'm': case 'M': return 60;
    case 'h': case 'H': return 3600;
    case 'd': case 'D': return 86400;
    default: return std::nullopt;
  }
}

Result<std::int64_t> parse_last(std::string_view command, std::string_view text) {
  if (text.size() < 2) return AppError::usage(command, std::string(kShapeMessage));
  // The unit is the last character, which may take more than one byte.
  std::size_t unit_start = text.size() - 1;
  while (unit_start > 0 && (static_cast<unsigned char>(text[unit_start]) & 0xC0) == 0x80) --unit_start;
  // "15m" splits into "15" and "m". "15" splits into "1" and "5", so it fails on the unit and not
  // on the number.
  std::string_view unit = text.substr(unit_start);
  auto number = parse_whole_number(text.substr(0, unit_start));
  if (!number) return AppError::usage(command, std::string(kNumberMessage));
  if (*number < 1) return AppError::usage(command, std::string(kPositiveMessage));
  auto factor = unit.size() == 1 ? unit_factor(unit[0]) : std::nullopt;
  // Dividing the limit keeps the product below from overflowing: with days, the largest number
  // accepted is 106751991167. A span over the limit gets the same message as an unknown unit.
  if (!factor || *number > kMaxWindowSeconds / *factor) return AppError::usage(command, std::string(kUnitMessage));
  return *number * *factor;
}

}  // namespace

Result<RunsWindow> parse_runs_window(std::string_view command, const RunsTimeArgs& time) {
  RunsWindow window;
  if (time.since) {
    InstantParse parsed = parse_rfc3339_instant(*time.since);
    if (!parsed.instant)
      return AppError::usage(command, "`--since` must be an RFC3339 timestamp: " + std::string(parsed.reason));
    window.since = parsed.instant;
  }
  if (time.last) {
    TRY(std::int64_t span, parse_last(command, *time.last));
    window.last = span;
    window.last_text = *time.last;
  }
  return window;
}

Result<std::optional<WideInstant>> RunsWindow::cutoff(std::string_view command, WideInstant now) const {
  // A fixed start wins over a span when both are set, as it does in label(). An empty optional in
  // a successful result means there is no lower bound, which is not an error.
  if (since) return std::optional<WideInstant>(since);
  if (!last) return std::optional<WideInstant>();
  auto earliest = seconds_before(now, *last);
  if (!earliest) return AppError::usage(command, std::string(kUnitMessage));
  return std::optional<WideInstant>(earliest);
}

std::optional<std::string> RunsWindow::label() const {
  if (since) return "Since: " + rfc3339_text(*since);
  if (last_text) return "Window: last " + *last_text;
  return std::nullopt;
}

WideInstant one_day_before(WideInstant now) { return {now.seconds - 86400, now.nanos}; }
