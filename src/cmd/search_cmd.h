// wflo search <query> [paths]: text search through local workflow files.
#pragma once
#include "cli_args.h"
#include "cmd/context.h"
#include "result.h"

Status run_search(const SearchArgs& args, const CommandContext& ctx);
