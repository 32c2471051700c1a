// wflo pull <identifier> | --all: workflows from the instance into the local store.
#pragma once
#include "cli_args.h"
#include "cmd/context.h"
#include "result.h"

// Checks the identifier, then one workflow or, with --all, every one (cmd/pull_all.cpp).
Status run_pull(const PullArgs& args, const CommandContext& ctx);
Status run_pull_all(const PullArgs& args, const CommandContext& ctx);
