// AppError: the one failure record of every command, and its report on standard error.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json.h"

namespace kind {
inline constexpr std::string_view usage = "usage";
inline constexpr std::string_view confirmation_required = "confirmation_required";
inline constexpr std::string_view config = "config";
inline constexpr std::string_view auth = "auth";
inline constexpr std::string_view network = "network";
inline constexpr std::string_view api = "api";
inline constexpr std::string_view validation = "validation";
inline constexpr std::string_view not_found = "not_found";
inline constexpr std::string_view conflict = "conflict";
inline constexpr std::string_view doctor_failed = "doctor.failed";
}  // namespace kind

// The exit code that goes with a kind; 101 for a text that is no kind.
std::uint8_t exit_code_for_kind(std::string_view kind);

// Whether a request left the machine: one that never did cannot have acted on the server.
enum class RequestSent : std::uint8_t { unknown, sent, unsent };

struct AppError {
  std::string kind;
  std::string code;
  std::string message;
  std::optional<std::string> hint;
  std::optional<Json> details;
  // What the report line carries under "details": most details are for callers in process
  // and would swamp the line, so only a failure that needs its facts on the line sets this.
  std::optional<Json> reported_details;
  std::string_view command;  // static text naming the command that raised it
  std::uint8_t exit_code = 0;
  // The HTTP status of the reply this failure comes from, when a reply came.
  std::optional<long> http_status;
  RequestSent sent = RequestSent::unknown;
  // What the server did before this failure ("Updated `a` on the server"): the report begins
  // with it, so a caller who retries knows the change already happened.
  std::optional<std::string> server_change;
  // A change request went out and its answer was lost: the server may have made the change.
  bool may_have_changed = false;
  // An endpoint that answered nothing (a 404, or a blank 2xx): the server does not offer it.
  bool endpoint_absent = false;

  // The request went out and no answer says what became of it: the connection closed after
  // sending, the time ran out, or a gateway answered for the server (502, 503, 504).
  bool answer_lost() const;
  // A 2xx came whose body could not be read: the server did what it was asked.
  bool answered_success() const { return http_status && *http_status >= 200 && *http_status <= 299; }

  // The general constructor: code equals kind.
  static AppError make(std::uint8_t exit_code, std::string_view command, std::string_view kind,
                       std::string message);
  // Kind "api", exit 6, with a narrower code.
  static AppError api(std::string_view command, std::string code, std::string message);

  // Shorthands for the kinds whose exit code is fixed.
  static AppError usage(std::string_view command, std::string message);
  static AppError confirmation_required(std::string_view command, std::string message);
  static AppError config(std::string_view command, std::string message);
  static AppError auth(std::string_view command, std::string message);
  static AppError network(std::string_view command, std::string message);
  static AppError validation(std::string_view command, std::string message);
  static AppError not_found(std::string_view command, std::string message);
  static AppError conflict(std::string_view command, std::string message);
  static AppError doctor_failed(std::string_view command, std::string message);

  AppError with_hint(std::string h) && {
    hint = std::move(h);
    return std::move(*this);
  }
  AppError with_details(Json d) && {
    details = std::move(d);
    return std::move(*this);
  }
};

// The one place that says what the server did before a failure: the error records `change` as
// its server change and its message becomes "{change}, but {message}", the message's first word
// lower-cased. An error that records a change already is left as it is (the first change said
// stands), and so is one given no change.
AppError said_after_change(AppError error, std::string change);
// "{change}, but {rest}": the one join of what the server did with what came after it, for the
// error above and for a status line that says what became of a file.
std::string after_change_text(std::string_view change, std::string_view rest);

// The one place that says a change request's answer was lost: the message becomes "{what} may
// have been {done}: {message}" and the error records that the server may have made the change.
AppError said_may_have_changed(AppError error, std::string_view what, std::string_view done);

// The compact one-line report: {"error":{"kind":…,"message":…,"hint":…,"details":…}}.
std::string error_report_line(const AppError& error);
// Writes the report line to standard error and returns the error's exit code.
std::uint8_t report_error(const AppError& error);
