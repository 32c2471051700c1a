// wflo pull <identifier>: one workflow from the instance into the local store.
#pragma once
#include "cli.h"
#include "output.h"
#include "result.h"

Status run_pull_one(const PullArgs& args, const CommandContext& ctx);
