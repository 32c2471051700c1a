/*
 * Renders a nanosecond clock value as RFC 3339 text by splitting it into whole seconds for the
 * calendar and a remainder for the fraction.
 */
#include "timefmt.h"

#include <cstdio>
#include <ctime>

std::string format_rfc3339_utc(SystemTime t) {
  using namespace std::chrono;
  // floor rounds down even before 1970, so the remainder is never negative: -0.5 s gives second -1
  // and 500000000 ns, printed as 23:59:59.500.
  auto secs = floor<seconds>(t);
  long long nanos = duration_cast<nanoseconds>(t - secs).count();
  std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  if (nanos != 0) {
    if (nanos % 1000000 == 0)
      std::snprintf(buf, sizeof buf, ".%03lld", nanos / 1000000);
    else if (nanos % 1000 == 0)
      std::snprintf(buf, sizeof buf, ".%06lld", nanos / 1000);
    else
      std::snprintf(buf, sizeof buf, ".%09lld", nanos);
    out += buf;
  }
  out += "+00:00";
  return out;
}

SystemTime current_time() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}
