// wflo expr set: an expression in one node field of a local workflow file.
#pragma once
#include "cli_args.h"
#include "cmd/context.h"
#include "result.h"

Status run_expr(const ExprArgs& args, const CommandContext& ctx);
