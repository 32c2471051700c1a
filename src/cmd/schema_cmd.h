// wflo schema: the verbdoc document of the whole command line; no envelope, no repository.
#pragma once
#include "cli_args.h"
#include "cmd/context.h"
#include "result.h"

Status run_schema(const CommandContext& ctx);
