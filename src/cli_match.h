// What the matcher hands to the record conversion: the chosen command path and the raw values.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "cli.h"

struct CliMatch {
  std::vector<const CommandSpec*> path;  // root first, leaf last
  // Values by argument id, in command-line order; a flag holds one empty entry.
  std::map<std::string, std::vector<std::string>> globals;
  std::map<std::string, std::vector<std::string>> leaf;
};

// The record conversion; every value in `m` has been checked against its argument already.
Cli convert_match(const CliMatch& m);

// "wflo runs ls" for a path.
std::string command_path_text(const std::vector<const CommandSpec*>& path);
// The usage line without "Usage: ".
std::string render_usage(const std::vector<const CommandSpec*>& path);
// The help of the automatic `help` subcommand itself (`wflo help --help`).
std::string render_help_command_help(const std::vector<const CommandSpec*>& path, std::size_t columns = 0);
// How an argument is named in messages: "--limit <LIMIT>", "--all", "<FILE>".
std::string arg_display(const ArgSpec& a);

// The value readers the matcher checks with and the conversion reads with.
std::optional<std::uint64_t> parse_cli_uint(std::string_view s, std::uint64_t lo, std::uint64_t hi);
std::optional<std::int64_t> parse_cli_int(std::string_view s);
std::optional<double> parse_cli_float(std::string_view s);
