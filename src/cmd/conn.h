// `wflo conn add|rm` and `wflo expr set`: edits of one local workflow file, no instance needed.
#pragma once
#include "cli_args.h"
#include "output.h"
#include "result.h"

Status run_conn(const ConnArgs& args, const CommandContext& ctx);
Status run_expr(const ExprArgs& args, const CommandContext& ctx);
