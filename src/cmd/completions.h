// wflo completions <shell>
#pragma once
#include "cli_args.h"
#include "cmd/context.h"
#include "result.h"

// Writes the completion script to standard output; no envelope in either mode.
Status run_completions(const CompletionsArgs& args, const CommandContext& ctx);
