// Stand-in command line: only --version and --help until the command table lands.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

enum class OutputFormat { Auto, Text, Json };

struct Command {};

struct Cli {
  OutputFormat output = OutputFormat::Auto;
  bool output_given = false;
  bool json = false;
  bool quiet = false;
  std::optional<std::filesystem::path> repo_root;
  Command command;
};

// A parse that did not give a Cli: help or version text to print (status 0), or an error whose
// rendered text (error line, usage, or the help of a bare group) becomes the usage message.
struct ParseFailure {
  enum class Kind { Help, Version, Error };
  Kind kind = Kind::Error;
  std::string text;
};

std::variant<Cli, ParseFailure> parse_cli(const std::vector<std::string>& args);
