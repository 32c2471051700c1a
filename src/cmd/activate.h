// wflo activate|deactivate <identifier>: the workflow's active state on the instance, then the
// tracked copy brought up to date.
#pragma once
#include "cli_args.h"
#include "cmd/context.h"
#include "result.h"

Status run_activate(const IdArgs& args, const CommandContext& ctx);
Status run_deactivate(const IdArgs& args, const CommandContext& ctx);
