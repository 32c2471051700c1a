#include "cmd/completions.h"

#include "completion.h"

Status run_completions(const CompletionsArgs& args, const CommandContext&) {
  write_stdout(completion_script(args.shell, root_command(), "wflo"));
  return {};
}
