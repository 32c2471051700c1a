// wflo fmt [--check] [paths]: canonical form of local workflow files.
#pragma once
#include "cli_args.h"
#include "cmd/context.h"
#include "result.h"

Status run_fmt(const FmtArgs& args, const CommandContext& ctx);
