// wflo archive|unarchive <identifier>: the archived state, through the internal API (session auth).
#pragma once
#include "cli_args.h"
#include "cmd/context.h"
#include "result.h"

Status run_archive(const IdArgs& args, const CommandContext& ctx);
Status run_unarchive(const IdArgs& args, const CommandContext& ctx);
