// wflo secret extract: an inline request-header secret moved into a new credential on the instance.
#pragma once
#include "cli_args.h"
#include "cmd/context.h"
#include "result.h"

Status run_secret_extract(const SecretExtractArgs& args, const CommandContext& ctx);
