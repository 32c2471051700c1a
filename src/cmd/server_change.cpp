/*
 * Adapts errors of server-changing commands so that the hint fits what may already have happened
 * there.
 */
#include "cmd/server_change.h"

AppError failed_after_server_change(std::string_view done, std::string_view id, std::string_view step,
                                    AppError cause, std::string finish) {
  // The step goes on first, so the finished change ends up before it: "Pushed `a`, but storing it
  // failed: …".
  cause.message = std::string(step) + " failed: " + cause.message;
  cause = said_after_change(std::move(cause), std::string(done) + " `" + std::string(id) + "`");
  cause.hint = std::move(finish);
  return cause;
}

AppError when_answer_lost(AppError error, std::string again) {
  if (error.answer_lost()) error.hint = std::move(again);
  return error;
}
