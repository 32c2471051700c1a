// The command table: every command, argument, alias and help text of the command line, as data,
// and for each leaf what it changes, the fields it prints, its record and its body. The parser,
// help, completions, schema and the dispatcher all read this one description.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "cli_args.h"
#include "result.h"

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

enum class Effect { Reads, Mutates };

// One key of a command's JSON data and its type text ("string | null (--explain only)").
struct OutputField {
  std::string_view name;
  std::string_view type;
  std::string_view items = {};  // an array's element type, where it is not "object"
  // For an array of objects (a listing's rows): each element's keys; for an object: its own keys.
  std::vector<OutputField> members = {};
  std::vector<std::string_view> values = {};  // the only texts a string member holds, where they are few
  // For an object that holds more than `members` names (the server's own document, or members
  // named by the data, such as one per node): what the others are; for an array, what its
  // elements hold beyond their `members`.
  std::string_view more = {};
};

class ArgValues;
struct CommandContext;

// The record of type `Rec` somewhere inside a parsed command: a group's record holds its
// subcommand's record in `command`, a tagged choice in `args`.
template <class Rec, class T>
const Rec* find_record(const T& t) {
  if constexpr (std::is_same_v<T, Rec>) {
    return &t;
  } else if constexpr (requires { std::variant_size<T>::value; }) {
    return std::visit([](const auto& alt) { return find_record<Rec>(alt); }, t);
  } else if constexpr (requires { t.command; }) {
    return find_record<Rec>(t.command);
  } else if constexpr (requires { t.args; }) {
    return find_record<Rec>(t.args);
  } else {
    return nullptr;
  }
}

// The --instance a record holds, where its command takes one (`remote.instance`; init's own).
template <class Rec>
std::optional<std::string> record_instance(const Rec& rec) {
  if constexpr (requires { rec.remote.instance; }) return rec.remote.instance;
  else if constexpr (requires { rec.instance; }) return rec.instance;
  else return std::nullopt;
}

// What a command's line names the workflow it acts on by; the instance it acts on follows from
// it. Every leaf says so, one that names none with NoWorkflow.
namespace named_by {
constexpr unsigned file = 1;  // a path to a workflow file (its sidecar names the instance)
constexpr unsigned id = 2;    // a workflow id (the sidecar of the file that tracks it)
constexpr unsigned name = 4;  // a workflow name or a tracked file's slug (the sidecars of those files)
// With `file`: the file must lie in the workflow folder, since the command reads its sidecar or
// snapshot or acts on the server through it.
constexpr unsigned in_folder = 8;
// The command writes, refreshes or removes the local file of the workflow it names: while that
// file lies away from its sidecar, it acts on nothing.
constexpr unsigned local_file = 16;
}  // namespace named_by

// Whether the command that `words` run ("wflo" and its subcommand words, then its arguments) takes
// --instance.
bool command_takes_instance(const std::vector<std::string>& words);
// Its subcommand words ("node set-remote").
std::string command_words(const std::vector<std::string>& words);

// The values a resolver reads from a parsed line.
struct NamedOnLine {
  std::optional<std::string> instance;  // --instance
  std::optional<std::string> named;     // the text that names the workflow, when given
  unsigned by = 0;
  const std::vector<std::string>* typed = nullptr;  // Command::typed
  bool takes_instance = false;                      // the command has --instance
  std::string command;                              // its subcommand words, for messages
};
// What the resolver decided and found. `instance`: --instance, or the one that what the line
// names is tracked on; none leaves the repository's default to the body. `found`: the file and
// id it found. `slug_id`: the id of the one tracked file whose slug the line names, which the
// body takes in place of the slug.
struct Resolution {
  std::optional<std::string> instance;
  FoundWorkflow found;
  std::optional<std::string> slug_id;
};
using InstanceResolver = Result<Resolution> (*)(const CommandContext&, const NamedOnLine&);

// A row's naming: the record field that names the workflow, how, and the resolver that decides.
template <class Rec>
struct WorkflowNaming {
  std::function<std::optional<std::string>(const Rec&)> text;
  std::string arg;  // the argument's id
  unsigned by = 0;
  InstanceResolver resolve = nullptr;
  // Writes an id in place of the text, for a field that holds text (none for a path).
  std::function<void(Rec&, const std::string&)> take_id = nullptr;
};
// The row of a command that names no workflow.
struct NoWorkflow {};

// A leaf's two halves: the conversion of its values into its record, and the body that runs on
// that record, with what names its workflow. All are required, so a leaf without any does not
// build. Where the line names a workflow, the resolver runs before the body and the body's record
// holds the instance it decided.
struct CommandRoute {
  using Convert = Command (*)(const ArgValues&);
  Convert convert;
  std::function<Status(const Command&, const CommandContext&)> run;
  bool (*fits)(const Command&);  // whether a command holds the record the body reads
  // The --instance the command was given, read from its record: the one place it is kept.
  std::optional<std::string> (*instance)(const Command&);
  std::string names_arg;  // the argument that names the workflow; empty: none
  unsigned named_by = 0;  // named_by bits
  // The text that names the workflow on a parsed line, where it is given.
  std::function<std::optional<std::string>(const Command&)> named;

  template <class Rec>
  CommandRoute(Convert to_record, Status (*body)(const Rec&, const CommandContext&), NoWorkflow)
      : CommandRoute(to_record, body, WorkflowNaming<Rec>{}, 0) {}
  // The record of a row that names a workflow holds `remote`, where the route writes what the
  // resolver decided and found: a row whose record has none does not build.
  template <class Rec>
    requires requires(Rec& r) {
      r.remote.instance;
      r.remote.found;
    }
  CommandRoute(Convert to_record, Status (*body)(const Rec&, const CommandContext&), WorkflowNaming<Rec> naming)
      : CommandRoute(to_record, body, std::move(naming), 0) {}
  CommandRoute(Convert to_record, Status (*body)(const CommandContext&), NoWorkflow)
      : convert(to_record),
        run([body](const Command&, const CommandContext& ctx) { return body(ctx); }),
        fits([](const Command&) { return true; }),
        instance([](const Command&) -> std::optional<std::string> { return std::nullopt; }),
        named([](const Command&) -> std::optional<std::string> { return std::nullopt; }) {}

 private:
  template <class Rec>
  CommandRoute(Convert to_record, Status (*body)(const Rec&, const CommandContext&), WorkflowNaming<Rec> naming, int)
      : convert(to_record),
        run([body, naming](const Command& c, const CommandContext& ctx) -> Status {
          const Rec* rec = find_record<Rec>(c.args);
          if (!rec) throw std::logic_error("the record of a command does not fit its body");
          if constexpr (requires { rec->remote.found; }) {
            if (!naming.resolve) return body(*rec, ctx);
            NamedOnLine line{record_instance(*rec), naming.text(*rec), naming.by, &c.typed,
                             command_takes_instance(c.typed), command_words(c.typed)};
            TRY(Resolution decided, naming.resolve(ctx, line));
            Rec acting = *rec;
            acting.remote.instance = std::move(decided.instance);
            acting.remote.found = std::move(decided.found);
            if (decided.slug_id && naming.take_id) naming.take_id(acting, *decided.slug_id);
            return body(acting, ctx);
          } else {
            return body(*rec, ctx);
          }
        }),
        fits([](const Command& c) { return find_record<Rec>(c.args) != nullptr; }),
        instance([](const Command& c) -> std::optional<std::string> {
          const Rec* rec = find_record<Rec>(c.args);
          return rec ? record_instance(*rec) : std::nullopt;
        }),
        names_arg(naming.arg),
        named_by(naming.by),
        named([text = naming.text](const Command& c) -> std::optional<std::string> {
          const Rec* rec = find_record<Rec>(c.args);
          return rec && text ? text(*rec) : std::nullopt;
        }) {}
};

struct CommandSpec {
  std::string name;
  std::string about;
  std::string after_help;
  std::vector<std::string> hidden_aliases;
  bool hidden = false;  // runs, but is left out of descriptions of the command line
  std::vector<ArgSpec> args;  // declaration order
  std::vector<CommandSpec> subcommands;
  // A leaf's behaviour; a group has no route and reads nothing.
  Effect effect = Effect::Reads;
  std::vector<OutputField> output_fields;
  // What a failure of the command carries in its error line's `details`; none for most.
  std::optional<OutputField> error_details;
  std::optional<CommandRoute> route;

  bool is_group() const { return !subcommands.empty(); }
  const ArgSpec* find_arg(const std::string& id) const;
  const CommandSpec* find_subcommand(const std::string& word) const;  // name or hidden alias
};

// The whole definition, built once. The root's args are the global options.
const CommandSpec& root_command();

// The leaf at a full path of subcommand names ("runs get"), or null; aliases are not paths.
const CommandSpec* find_leaf_command(std::string_view path);
