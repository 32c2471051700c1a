// wflo validate [paths]: the validation rules over local workflow files; no instance needed.
#pragma once
#include "cli_args.h"
#include "cmd/context.h"
#include "result.h"

Status run_validate(const ValidateArgs& args, const CommandContext& ctx);
