// wflo status [--refresh]: one row per tracked workflow file, optionally against its remote.
#pragma once
#include "cli_args.h"
#include "cmd/context.h"
#include "result.h"

Status run_status(const StatusArgs& args, const CommandContext& ctx);
