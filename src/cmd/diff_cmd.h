// wflo diff <file-or-id> [--refresh]: what changed in one tracked workflow. Writes nothing.
#pragma once
#include <string>

#include "cli_args.h"
#include "diff.h"
#include "cmd/context.h"
#include "result.h"

Status run_diff(const DiffArgs& args, const CommandContext& ctx);
// The text report; `refreshed` adds the sync-state and remote lines.
std::string diff_report_text(const WorkflowDiff& diff, bool refreshed, const CommandContext& ctx);
