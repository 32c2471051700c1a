#include "cmd/server_change.h"

AppError failed_after_server_change(std::string_view done, std::string_view id, std::string_view step,
                                    AppError cause, std::string finish) {
  std::string change = std::string(done) + " `" + std::string(id) + "`";
  cause.message = after_server_change_text(change, std::string(step) + " failed: " + cause.message);
  cause.server_change = std::move(change);
  cause.hint = std::move(finish);
  return cause;
}

AppError when_answer_lost(AppError error, std::string again) {
  if (error.answer_lost()) error.hint = std::move(again);
  return error;
}
