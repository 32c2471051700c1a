// The command dispatcher: runs the parsed command.
#pragma once
#include "cli.h"
#include "result.h"

Status run_command(Cli cli, bool json);
