/*
 * Converts instants between RFC 3339 text, 64-bit nanosecond time points and a wider pair of
 * seconds and nanoseconds. Text is scanned left to right, checked for ranges and turned into the
 * wide form, which the narrower parser then tries to fit into 64 bits. Formatting runs the other
 * way, and narrow instants are widened first so that both kinds share one writer. The wide form
 * keeps its nanoseconds from 0 to 999999999 even before 1970, and the writer depends on that.
 * Nothing here keeps state between calls.
 */
#include "instant.h"

#include <cstdio>
#include <limits>

// One writer and one reader for both instant types: an Instant is a WideInstant in range.
std::string format_rfc3339_utc(Instant t) { return rfc3339_text(wide_instant(t)); }

Instant to_instant(std::chrono::system_clock::time_point t) {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(t);
}

std::optional<Instant> parse_rfc3339(std::string_view text) {
  auto parsed = parse_rfc3339_instant(text).instant;
  if (!parsed) return std::nullopt;
  // Past the 64-bit nanosecond range an Instant cannot hold it.
  Instant t = clamp_to_instant(*parsed);
  // Clamping changes a value that does not fit, so the round trip differs exactly then: a date in
  // year 2300 clamps to a moment in 2262 and is refused here.
  if (wide_instant(t) != *parsed) return std::nullopt;
  return t;
}

namespace {

constexpr std::string_view kPrematureEnd = "premature end of input";
constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTrailing = "trailing input";
constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::int64_t kNanosPerSecond = 1000000000;

// Reads the text left to right; the first problem met is the one reported.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Takes exactly n digits and writes `out` only on success. No overflow check is made, as callers
  // ask for 4 at most.
  bool digits(std::size_t n, int& out) {
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (pos_ >= text_.size()) return fail(kPrematureEnd);
      char c = text_[pos_];
      if (c < '0' || c > '9') return fail(kInvalid);
      v = v * 10 + (c - '0');
      ++pos_;
    }
    out = v;
    return true;
  }
  bool literal(std::string_view allowed) {
    if (pos_ >= text_.size()) return fail(kPrematureEnd);
    if (allowed.find(text_[pos_]) == std::string_view::npos) return fail(kInvalid);
    last_ = text_[pos_++];
    return true;
  }
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool at_end() const { return pos_ >= text_.size(); }
  bool is_digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  // Has no bounds check: call it only after peek or is_digit has returned true.
  char take() { return text_[pos_++]; }
  char last() const { return last_; }
  bool fail(std::string_view reason) {
    // Reasons are views of the constants above, so they stay valid after the Reader is gone.
    if (reason_.empty()) reason_ = reason;
    return false;
  }
  std::string_view reason() const { return reason_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  char last_ = 0;
  std::string_view reason_;
};

std::int64_t days_from_civil(int year, unsigned month, unsigned day) {
  using namespace std::chrono;
  sys_days d{std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day)};
  return d.time_since_epoch().count();
}

}  // namespace

WideInstant wide_instant(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / kNanosPerSecond;
  std::int64_t rest = ns % kNanosPerSecond;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 ns gives 0 and -1,
  // which becomes second -1 with 999999999 ns.
  if (rest < 0) {
    rest += kNanosPerSecond;
    --secs;
  }
  return {secs, static_cast<std::int32_t>(rest)};
}

std::optional<WideInstant> seconds_before(WideInstant t, std::int64_t span_seconds) {
  // Compares the room left above the earliest second instead of subtracting first, so a huge span
  // cannot overflow. Landing exactly on the earliest second is allowed.
  if (span_seconds < 0 || t.seconds - kEarliestInstantSecond < span_seconds) return std::nullopt;
  return WideInstant{t.seconds - span_seconds, t.nanos};
}

std::int64_t millis_between(WideInstant from, WideInstant to) {
  // Both lie within years 0000 to 9999, so the nanosecond difference fits comfortably in 128 bits.
  __int128 diff = static_cast<__int128>(to.seconds - from.seconds) * kNanosPerSecond + (to.nanos - from.nanos);
  // Drops the part below a millisecond, toward zero in both directions; negative when `to` is the
  // earlier one.
  return static_cast<std::int64_t>(diff / 1000000);
}

Instant clamp_to_instant(WideInstant t) {
  using Rep = Instant::rep;
  constexpr Rep lo = std::numeric_limits<Rep>::min();
  constexpr Rep hi = std::numeric_limits<Rep>::max();
  __int128 ns = static_cast<__int128>(t.seconds) * kNanosPerSecond + t.nanos;
  if (ns < lo) return Instant(Instant::duration(lo));
  if (ns > hi) return Instant(Instant::duration(hi));
  return Instant(Instant::duration(static_cast<Rep>(ns)));
}

std::string rfc3339_text(WideInstant t) {
  using namespace std::chrono;
  std::int64_t days_since = t.seconds / 86400;
  std::int64_t secs_of_day = t.seconds % 86400;
  // The same borrow for days: second -1 becomes day -1 and 86399, printed as 1969-12-31T23:59:59.
  if (secs_of_day < 0) {
    secs_of_day += 86400;
    --days_since;
  }
  year_month_day ymd{sys_days{days{days_since}}};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(secs_of_day / 3600), static_cast<int>(secs_of_day / 60 % 60),
                static_cast<int>(secs_of_day % 60));
  std::string out = buf;
  // Picks the shortest of 3, 6 or 9 digits that loses nothing: 500000000 prints as .500, 1500 as
  // .000001500.
  if (t.nanos != 0) {
    if (t.nanos % 1000000 == 0)
      std::snprintf(buf, sizeof buf, ".%03d", t.nanos / 1000000);
    else if (t.nanos % 1000 == 0)
      std::snprintf(buf, sizeof buf, ".%06d", t.nanos / 1000);
    else
      std::snprintf(buf, sizeof buf, ".%09d", t.nanos);
    out += buf;
  }
  return out + "+00:00";
}

InstantParse parse_rfc3339_instant(std::string_view text) {
  Reader in(text);
  int year, month, day, hour, minute, second;
  bool shape = in.digits(4, year) && in.literal("-") && in.digits(2, month) && in.literal("-") &&
               in.digits(2, day) && in.literal("Tt ") && in.digits(2, hour) && in.literal(":") &&
               in.digits(2, minute) && in.literal(":") && in.digits(2, second);
  // The chain stops at its first failure, leaving later fields unset, so none may be read before
  // this return.
  if (!shape) return {std::nullopt, in.reason()};
  std::int32_t nanos = 0;
  if (in.peek('.')) {
    in.take();
    if (!in.is_digit()) return {std::nullopt, in.at_end() ? kPrematureEnd : kInvalid};
    std::int32_t scale = 100000000;
    // Digits past the ninth are consumed but add nothing, since scale has reached 0: .5 gives
    // 500000000.
    while (in.is_digit()) {
      nanos += (in.take() - '0') * scale;
      scale /= 10;
    }
  }
  if (!in.literal("Zz+-")) return {std::nullopt, in.reason()};
  int offset_minutes = 0;
  if (char sign = in.last(); sign == '+' || sign == '-') {
    int oh, om;
    if (!(in.digits(2, oh) && in.literal(":") && in.digits(2, om))) return {std::nullopt, in.reason()};
    if (oh > 23 || om > 59) return {std::nullopt, kOutOfRange};
    offset_minutes = (oh * 60 + om) * (sign == '-' ? -1 : 1);
  }
  if (!in.at_end()) return {std::nullopt, kTrailing};

  using namespace std::chrono;
  year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                     std::chrono::day(static_cast<unsigned>(day))};
  // Second 60 is accepted for leap seconds and rolls over into the next minute in the sum below.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return {std::nullopt, kOutOfRange};
  std::int64_t secs = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                      hour * 3600 + minute * 60 + second - offset_minutes * 60;
  // Checked after the offset is subtracted (10:00+02:00 is 08:00 UTC), because the offset can push
  // a valid local date past either bound.
  if (secs < kEarliestInstantSecond || secs > kLatestInstantSecond) return {std::nullopt, kOutOfRange};
  return {WideInstant{secs, nanos}, {}};
}
