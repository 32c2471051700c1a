#include "cmd/server_change.h"

AppError failed_after_server_change(std::string_view done, std::string_view id, std::string_view step,
                                    AppError cause, std::string finish) {
  cause.message = std::string(done) + " `" + std::string(id) + "`, but " + std::string(step) + " failed: " + cause.message;
  cause.code = std::string(kFailedAfterServerChange);
  cause.hint = std::move(finish);
  return cause;
}
