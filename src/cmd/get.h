// wflo get <identifier>: one workflow of the instance (or its nodes, a node, its connections).
#pragma once
#include "cli_args.h"
#include "cmd/context.h"
#include "result.h"

Status run_get(const GetArgs& args, const CommandContext& ctx);
