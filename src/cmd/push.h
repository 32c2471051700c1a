// wflo push <file-or-id> | --all: local workflow files to the instance.
#pragma once
#include "cli_args.h"
#include "cmd/context.h"
#include "result.h"

Status run_push(const PushArgs& args, const CommandContext& ctx);
