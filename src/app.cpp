// The dispatcher: runs the body that the parsed command's row names. Each body checks its own
// identifiers.
#include "app.h"

#include <stdexcept>

#include "cmd/context.h"
#include "fsutil.h"

// Files are written without a flush of their own; what the command wrote is flushed once here,
// also after a failure, and a flush that fails fails a command that had succeeded.
Status run_command(Cli cli, bool json) {
  Status outcome = dispatch_command(cli.command, process_context(std::move(cli.repo_root), json, cli.quiet));
  auto flushed = flush_written_files();
  if (!flushed && outcome)
    return AppError::config("wflo", "Failed to flush written files to disk: " + flushed.error());
  return outcome;
}

Status dispatch_command(const Command& c, const CommandContext& ctx) {
  if (!c.spec || !c.spec->route) throw std::logic_error("a command without its row");
  return c.spec->route->run(c, ctx);
}
