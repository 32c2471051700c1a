// The dispatcher: runs the parsed command.
#pragma once
#include "cli.h"
#include "cmd/context.h"
#include "result.h"

// A real run: the context of the process (streams, clock, sleep).
Status run_command(Cli cli, bool json);
// The end of every run once its body returned: a flush of the written files that failed
// (`flushed`) and standard output that could not be written (`stdout_error`, an errno, 0 when
// all went out) fail it, and every failure after a change on the server begins with what the
// server did (the error's own server change, else what the run recorded), its hint, when it has
// none, the one that finishes the run.
Status finish_run(Status outcome, const ServerChanges& changes, const TextStatus& flushed, int stdout_error);
// The body of `command` under `ctx`, as its row names it.
Status dispatch_command(const Command& command, const CommandContext& ctx);
