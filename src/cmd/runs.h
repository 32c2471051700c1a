// wflo runs ls, get, watch and stats: the executions of an instance, listed, opened, followed and summed up.
#pragma once
#include "cli_args.h"
#include "cmd/context.h"
#include "result.h"

Status run_runs_ls(const RunsListArgs& args, const CommandContext& ctx);
Status run_runs_get(const RunsGetArgs& args, const CommandContext& ctx);
Status run_runs_watch(const RunsWatchArgs& args, const CommandContext& ctx);
Status run_runs_stats(const RunsStatsArgs& args, const CommandContext& ctx);
