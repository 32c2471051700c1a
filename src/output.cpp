/*
 * Writes text to the two console streams and builds the JSON success envelope as a string. The
 * errno that write_stdout returns is the input stdout_write_failure turns into an error or into
 * silence.
 */
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int write_stdout(std::string_view text) {
  errno = 0;
  // A short fwrite is remembered but the flush still runs, since buffered text may fail only when
  // flushed. Errno was zeroed beforehand, so a failure that sets none is reported as EIO and never
  // as 0, which means success.
  const bool whole = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (std::fflush(stdout) == 0 && whole) return 0;
  const int error = errno ? errno : EIO;
  std::clearerr(stdout);
  return error;
}

std::optional<AppError> stdout_write_failure(int error) {
  if (error == 0 || error == EPIPE) return std::nullopt;
  return AppError::config("wflo", "Failed to write standard output: " + std::string(std::strerror(error)));
}
void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string json_envelope_text(std::string_view command, const Json& data, bool pretty) {
  std::string out;
  // Both branches spell out the same members by hand, so a member added to one must be added to
  // the other.
  if (pretty) {
    out += "{\n  \"ok\": true,\n  \"command\": ";
    append_json_string(out, command);
    out += ",\n  \"version\": ";
    append_json_string(out, kVersion);
    out += ",\n  \"contract_version\": 1,\n  \"data\": ";
    append_pretty_json(out, data, 1);
    out += "\n}\n";
  } else {
    out += "{\"ok\":true,\"command\":";
    append_json_string(out, command);
    out += ",\"version\":";
    append_json_string(out, kVersion);
    out += ",\"contract_version\":1,\"data\":";
    append_compact_json(out, data);
    out += "}\n";
  }
  return out;
}
