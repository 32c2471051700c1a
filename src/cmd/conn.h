// wflo conn add|rm: edits of the connections of one local workflow file, no instance needed.
#pragma once
#include "cli_args.h"
#include "cmd/context.h"
#include "result.h"

Status run_conn(const ConnArgs& args, const CommandContext& ctx);
