#include "error.h"

#include <cstdio>

std::uint8_t exit_code_for_kind(std::string_view k) {
  if (k == kind::usage || k == kind::confirmation_required) return 2;
  if (k == kind::config) return 3;
  if (k == kind::auth) return 4;
  if (k == kind::network) return 5;
  if (k == kind::api) return 6;
  if (k == kind::validation) return 10;
  if (k == kind::not_found) return 11;
  if (k == kind::conflict) return 12;
  if (k == kind::doctor_failed) return 13;
  return 101;
}

AppError AppError::make(std::uint8_t exit_code, std::string_view command, std::string_view k,
                        std::string message) {
  AppError e;
  e.kind = std::string(k);
  e.code = e.kind;
  e.message = std::move(message);
  e.command = command;
  e.exit_code = exit_code;
  return e;
}

AppError AppError::api(std::string_view command, std::string code, std::string message) {
  AppError e = make(6, command, kind::api, std::move(message));
  e.code = std::move(code);
  return e;
}

#define WFLO_KIND_CTOR(name)                                                   \
  AppError AppError::name(std::string_view command, std::string message) {     \
    return make(exit_code_for_kind(kind::name), command, kind::name, std::move(message)); \
  }
WFLO_KIND_CTOR(usage)
WFLO_KIND_CTOR(confirmation_required)
WFLO_KIND_CTOR(config)
WFLO_KIND_CTOR(auth)
WFLO_KIND_CTOR(network)
WFLO_KIND_CTOR(validation)
WFLO_KIND_CTOR(not_found)
WFLO_KIND_CTOR(conflict)
WFLO_KIND_CTOR(doctor_failed)
#undef WFLO_KIND_CTOR

bool AppError::answer_lost() const {
  if (sent != RequestSent::sent) return false;
  if (!http_status) return kind == kind::network;
  return *http_status == 502 || *http_status == 503 || *http_status == 504;
}

AppError said_after_change(AppError error, std::string change) {
  if (error.server_change || change.empty()) return error;
  std::string& rest = error.message;
  // "Failed to write …" reads on as "failed to write …"; "n8n", "API" and "`id`" stay as they are.
  if (rest.size() > 1 && rest[0] >= 'A' && rest[0] <= 'Z' && rest[1] >= 'a' && rest[1] <= 'z') rest[0] += 'a' - 'A';
  error.message = after_change_text(change, rest);
  error.server_change = std::move(change);
  return error;
}

std::string after_change_text(std::string_view change, std::string_view rest) {
  return std::string(change) + ", but " + std::string(rest);
}

AppError said_may_have_changed(AppError error, std::string_view what, std::string_view done) {
  error.message = std::string(what) + " may have been " + std::string(done) + ": " + error.message;
  error.may_have_changed = true;
  return error;
}

namespace {

// JSON text whose C1 controls (U+0080-U+009F, UTF-8 C2 80-C2 9F) are escaped too: the error
// line often reaches a terminal, where they act as controls. Such bytes stand only inside
// strings, so the escape keeps the text valid.
void append_without_c1(std::string& out, std::string_view json_text) {
  out.reserve(out.size() + json_text.size());
  for (std::size_t i = 0; i < json_text.size(); ++i) {
    const auto c = static_cast<unsigned char>(json_text[i]);
    const auto next = i + 1 < json_text.size() ? static_cast<unsigned char>(json_text[i + 1]) : 0;
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[next >> 4];
      out += kHex[next & 0xF];
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
}

void append_error_string(std::string& out, std::string_view s) {
  std::string plain;
  append_json_string(plain, s);
  append_without_c1(out, plain);
}

}  // namespace

std::string error_report_line(const AppError& error) {
  std::string out = "{\"error\":{\"kind\":";
  append_error_string(out, error.kind);
  out += ",\"message\":";
  append_error_string(out, error.message);
  if (error.hint) {
    out += ",\"hint\":";
    append_error_string(out, *error.hint);
  }
  if (error.reported_details) {
    out += ",\"details\":";
    append_without_c1(out, compact_json(*error.reported_details));
  }
  out += "}}\n";
  return out;
}

std::uint8_t report_error(const AppError& error) {
  std::string line = error_report_line(error);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return error.exit_code;
}
