// The dispatcher: runs the body that the parsed command's row names. Each body checks its own
// identifiers.
#include "app.h"

#include <stdexcept>

#include "cmd/context.h"

Status run_command(Cli cli, bool json) {
  return dispatch_command(cli.command, process_context(std::move(cli.repo_root), json, cli.quiet));
}

Status dispatch_command(const Command& c, const CommandContext& ctx) {
  if (!c.spec || !c.spec->route) throw std::logic_error("a command without its row");
  return c.spec->route->run(c, ctx);
}
