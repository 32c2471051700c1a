// The command line: matching the process arguments against the command table and filling the
// argument records.
#pragma once
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli_args.h"
#include "cli_table.h"

// A parse that did not give a Cli: help or version text to print (status 0), or an error whose
// rendered text (error line, usage, or the help of a bare group) becomes the usage message.
struct ParseFailure {
  enum class Kind { Help, Version, Error };
  Kind kind = Kind::Error;
  std::string text;
};

// `args` excludes the program's own path. Help text is wrapped at `help_columns` when it is not 0.
std::variant<Cli, ParseFailure> parse_cli(const std::vector<std::string>& args, std::size_t help_columns = 0);

// Decimal float syntax: [sign] (digits [. [digits]] | . digits) [e [sign] digits], or inf/infinity/nan.
bool is_float_text(std::string_view s);

// The help screen of a command, given its path from the root (root first); lines are broken at
// spaces to fit `columns` when it is not 0.
std::string render_help(const std::vector<const CommandSpec*>& path, std::size_t columns = 0);
