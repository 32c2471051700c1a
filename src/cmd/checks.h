// The local file checks: fmt, validate, lint and search. They need no instance and no secrets.
#pragma once
#include "cli_args.h"
#include "output.h"
#include "result.h"

Status run_fmt(const FmtArgs& args, const CommandContext& ctx);
Status run_validate(const ValidateArgs& args, const CommandContext& ctx);
Status run_lint(const LintArgs& args, const CommandContext& ctx);
Status run_search(const SearchArgs& args, const CommandContext& ctx);

// The status scan validates with the real rules by default; this drops any replacement.
void install_status_validation();
