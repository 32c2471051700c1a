// The dispatcher: runs the parsed command.
#pragma once
#include "cli.h"
#include "cmd/context.h"
#include "result.h"

// A real run: the context of the process (streams, clock, sleep).
Status run_command(Cli cli, bool json);
// The body of `command` under `ctx`, as its row names it.
Status dispatch_command(const Command& command, const CommandContext& ctx);
