// Shell completion scripts, generated from the command table.
#pragma once
#include <string>

#include "cli_args.h"
#include "cli_table.h"

// The completion script of `program` for `shell`, covering every visible command and option.
std::string completion_script(CompletionShell shell, const CommandSpec& root, const std::string& program);
