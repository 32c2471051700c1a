// The command table: every command, argument, alias and help text of the command line, as data.
// The parser, help, completions and schema all read this one description.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class ArgKind {
  Flag,   // no value; present means true
  Text,   // valid UTF-8, taken as typed
  Path,   // as the system delivers it; must not be empty
  Choice, // one of `values`, matched exactly
  UInt,   // decimal, optional '+', within [umin, umax]
  Int,    // decimal, optional sign, signed 64-bit
  Float,  // decimal float, or inf/infinity/nan in any case
};

struct ValueSpec {
  std::string name;
  std::string help;  // empty: none
  bool hidden = false;  // accepted, but not offered to readers of the table
};

struct ArgSpec {
  std::string id;         // the record field name
  std::string long_name;  // empty for a positional
  char short_name = 0;
  std::string value_name;
  std::string help;  // empty: none
  ArgKind kind = ArgKind::Flag;
  std::vector<ValueSpec> values;
  std::optional<std::string> default_value;  // as shown in help
  bool required = false;
  bool hidden = false;
  bool repeatable = false;  // option given many times, or a positional taking many values
  bool global = false;
  // A path that may also be a workflow id: an empty one reaches the body, which refuses it as
  // an empty identifier like every other command that takes one.
  bool may_be_empty = false;
  std::uint64_t umin = 0, umax = 0;
  std::vector<std::string> aliases;        // visible long aliases
  std::vector<std::string> conflicts;      // ids; both ways
  std::vector<std::string> requires_args;  // ids; one way
  // Required unless one of these ids is given; `required` stays false for such an argument.
  std::vector<std::string> required_unless;
  // For shell completion only, where the parser takes any text: the values worth offering (the
  // server or the body judges them), and whether the value may name a file.
  std::vector<std::string> suggestions;
  bool names_file = false;

  bool positional() const { return long_name.empty() && short_name == 0; }
  bool takes_value() const { return kind != ArgKind::Flag; }
};

struct CommandSpec {
  std::string name;
  std::string about;
  std::string after_help;
  std::vector<std::string> hidden_aliases;
  bool hidden = false;  // runs, but is left out of descriptions of the command line
  std::vector<ArgSpec> args;  // declaration order
  std::vector<CommandSpec> subcommands;

  bool is_group() const { return !subcommands.empty(); }
  const ArgSpec* find_arg(const std::string& id) const;
  const CommandSpec* find_subcommand(const std::string& word) const;  // name or hidden alias
};

// The whole definition, built once. The root's args are the global options.
const CommandSpec& root_command();
