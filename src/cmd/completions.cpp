/*
 * Prints the shell completion script built from the root command.
 */
#include "cmd/completions.h"

#include "completion.h"

Status run_completions(const CompletionsArgs& args, const CommandContext& ctx) {
  ctx.out(completion_script(args.shell, root_command(), "wflo"));
  return {};
}
