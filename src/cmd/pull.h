// wflo pull <identifier> | --all: workflows from the instance into the local store.
#pragma once
#include <filesystem>
#include <string>

#include "cli_args.h"
#include "cmd/context.h"
#include "result.h"
#include "store.h"

// Checks the identifier, then one workflow or, with --all, every one (cmd/pull_all.cpp).
Status run_pull(const PullArgs& args, const CommandContext& ctx);
Status run_pull_all(const PullArgs& args, const CommandContext& ctx);

// The failure of a pull whose workflow file was saved (or removed) after it was judged: nothing
// of that workflow was written.
AppError changed_while_pulled(const CommandContext& ctx, const std::filesystem::path& file, SinceRead local,
                              const std::string& id);
// The failure of a pull of workflow `id` whose file is an entry no pull replaces (a link, a
// folder, a name not UTF-8): nothing of that workflow is written.
AppError unfit_refused(const CommandContext& ctx, const UnfitWorkflowFile& unfit, const std::string& id);
// The failure of a pull from `alias` over `file`, which tracks `id` on `tracked_on`: taking that
// copy would tie the file to another server, so nothing is written.
AppError tracked_elsewhere_refused(const CommandContext& ctx, const std::filesystem::path& file, const std::string& id,
                                   const std::string& tracked_on, const std::string& alias);
