#include "app.h"

Status run_command(Cli, bool) {
  return AppError::api("wflo", "not_implemented", "This command is not implemented yet.");
}
