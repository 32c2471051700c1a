// wflo lint [paths]: the lint rules over local workflow files.
#pragma once
#include "cli_args.h"
#include "cmd/context.h"
#include "result.h"

Status run_lint(const LintArgs& args, const CommandContext& ctx);
