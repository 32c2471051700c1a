/*
 * Builds the tree of commands once and answers lookups over it. Small builders turn literals into
 * argument, output-field and command rows; one function per larger group gathers its rows, and
 * `build_root` joins them under the root. Each leaf carries its arguments, its effect, the fields
 * it prints and a route of conversion, body and workflow naming, so help, parsing and dispatch can
 * read one definition. The tree lives in a function-local static inside `root_command`, and the
 * finders return pointers into it, which hold because nothing here changes the tree after it is
 * built.
 */
#include "cli_table.h"

#include <algorithm>
#include <limits>

#include "cli_convert.h"
#include "cmd/activate.h"
#include "cmd/archive.h"
#include "cmd/auth.h"
#include "cmd/completions.h"
#include "cmd/conn.h"
#include "cmd/credential.h"
#include "cmd/diff_cmd.h"
#include "cmd/doctor.h"
#include "cmd/expr.h"
#include "cmd/fmt_cmd.h"
#include "cmd/get.h"
#include "cmd/instance.h"
#include "cmd/init.h"
#include "cmd/lint_cmd.h"
#include "cmd/ls.h"
#include "cmd/node.h"
#include "cmd/pull.h"
#include "cmd/push.h"
#include "cmd/runs.h"
#include "cmd/schema_cmd.h"
#include "cmd/search_cmd.h"
#include "cmd/secret.h"
#include "cmd/status_cmd.h"
#include "cmd/trigger.h"
#include "cmd/validate_cmd.h"
#include "cmd/workflow.h"
#include "lint.h"
#include "secrets.h"

namespace {

using enum Effect;
// Short names for bits that rows combine with `|`: `by_id | by_name` says the argument may name
// the workflow either way. Since `by_tracked_file` contains the file bit too, a test for that bit
// holds for both kinds of file row.
constexpr unsigned by_file = named_by::file, by_id = named_by::id, by_name = named_by::name;
// A file the command reads the sidecar or snapshot of, or acts on the server through.
constexpr unsigned by_tracked_file = named_by::file | named_by::in_folder;
// Added to the other bits, not used in their place. The rows that carry it are `workflow rm`,
// `pull`, `push`, `activate`, `deactivate`, `archive` and `unarchive`, and each of them is marked
// Mutates.
constexpr unsigned writes_local = named_by::local_file;

// Upper bounds for the number rows, taken from the types the values are later read as. They are 64
// bits wide whatever the type, because `range` stores its bounds as std::uint64_t.
constexpr std::uint64_t kU16 = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();

// A small builder so each table row reads like the definition it stands for.
struct A {
  // The row under construction. The free builders below fill in id, names, kind and help; the
  // chained methods then set what is special to one row. Whatever is not touched keeps the default
  // of ArgSpec.
  ArgSpec s;
  // Like the methods after it, this returns a reference so that calls chain. The chain usually
  // starts on a temporary, so its result has to be copied or converted within the same expression;
  // a stored `A&` would dangle once the statement ends.
  A& req() { s.required = true; return *this; }
  // The default is text even for numbers, because it stands in for what a user would have typed
  // and is read back through the same readers: `def("20")` on a `u16` row becomes the number 20 at
  // conversion. Help prints it as `[default: 20]`.
  A& def(std::string v) { s.default_value = std::move(v); return *this; }
  A& help(std::string h) { s.help = std::move(h); return *this; }
  // Takes argument ids, not option names: the `--bool` option is listed as `bool_value`. The list
  // replaces an earlier one, so a row names all its conflicts in one call. A pair may stand on one
  // row or on both: `runs get` lists each of its six pairs once, by lists of three, two and one
  // ids, while `--since` and `--last` name each other.
  A& conflicts(std::vector<std::string> ids) { s.conflicts = std::move(ids); return *this; }
  A& needs(std::vector<std::string> ids) { s.requires_args = std::move(ids); return *this; }
  // Makes the argument required except when one of these ids is given. The `required` member
  // itself stays unset, so the usage line shows the argument in square brackets: VALUE of `node
  // set` appears as `[VALUE]`, although a call without `--null` or `--value-file` must give it.
  A& unless(std::vector<std::string> ids) { s.required_unless = std::move(ids); return *this; }
  A& many() { s.repeatable = true; return *this; }
  // A second call replaces the bounds of the first. `--interval` relies on this: `u64` sets 0 as
  // the lower bound, and the chained `range(1, kU64)` raises it to 1, which puts a poll interval
  // of zero outside the range.
  A& range(std::uint64_t lo, std::uint64_t hi) { s.umin = lo; s.umax = hi; return *this; }
  // Whether any value has a help text decides how the help screen shows the list. The three values
  // of `--output` have texts and get a line each; those of `credential ls --source` have none and
  // are put in one note, `[possible values: auto, public, rest-session, workflow-refs]`.
  A& values(std::vector<ValueSpec> v) { s.values = std::move(v); return *this; }
  // Appends, unlike the setters around it that replace, so it can be called once per extra name.
  // The name is given without dashes, and help shows it: `remote` on `diff --refresh` becomes
  // `[aliases: --remote]`.
  A& alias(std::string a) { s.aliases.push_back(std::move(a)); return *this; }
  // Leaves the argument out of the help screen's rows. The row itself stays in the table and can
  // still be found by id.
  A& hidden() { s.hidden = true; return *this; }
  A& global() { s.global = true; return *this; }
  A& may_be_empty() { s.may_be_empty = true; return *this; }
  // Suggestions are separate from `values` and leave the kind as it was, so a `--status` row is
  // still a Text argument. The help screen does not print them either; its list of possible values
  // comes from `values` alone.
  A& suggest(std::vector<std::string> v) { s.suggestions = std::move(v); return *this; }
  A& file_too() { s.names_file = true; return *this; }
  // Lets a chain stand directly in a braced list of ArgSpec. It copies the row, so the builder is
  // left intact and the finished row does not depend on a temporary.
  operator ArgSpec() const { return s; }
};

// A flag gets no value name, since it takes no value; when given, it is recorded as one empty
// entry under its id. The id is the key used by conversions and conflict lists, and may differ
// from the option, as `json_value` does from `--json-value`.
A flag(std::string id, std::string long_name, std::string help = "") {
  A a;
  a.s.id = std::move(id);
  a.s.long_name = std::move(long_name);
  a.s.help = std::move(help);
  a.s.kind = ArgKind::Flag;
  return a;
}

// The general builder that the positional and number rows go through. Kind and help have defaults,
// so a plain text option needs three strings; a row with a help text has to spell out its kind
// first, which is why `ArgKind::Text` appears so often below.
A opt(std::string id, std::string long_name, std::string value_name, ArgKind kind = ArgKind::Text,
      std::string help = "") {
  A a;
  a.s.id = std::move(id);
  a.s.long_name = std::move(long_name);
  a.s.value_name = std::move(value_name);
  a.s.kind = kind;
  a.s.help = std::move(help);
  return a;
}

// A positional is an option with an empty long name, and nothing else built here sets the two
// apart. Positionals are shown in the order of the rows, so moving one within a command's list
// also changes its usage line.
A pos(std::string id, std::string value_name, ArgKind kind = ArgKind::Text, std::string help = "") {
  return opt(std::move(id), "", std::move(value_name), kind, std::move(help));
}

// The bounds should match the type the conversion reads: with a `u16` row and
// `opt_uint<std::uint16_t>`, 65535 passes both and 70000 is already outside the row's range.
// `range` returns a reference into the temporary made by `opt`; returning A by value copies it
// before the temporary ends.
A u16(std::string id, std::string long_name, std::string value_name, std::string help = "") {
  return opt(std::move(id), std::move(long_name), std::move(value_name), ArgKind::UInt, std::move(help))
      .range(0, kU16);
}
// Used where a count may pass 65535, such as offsets, poll counts and the timeout in seconds; the
// upper bound is 4294967295.
A u32(std::string id, std::string long_name, std::string value_name, std::string help = "") {
  return opt(std::move(id), std::move(long_name), std::move(value_name), ArgKind::UInt, std::move(help))
      .range(0, kU32);
}
// For values that may use the full 64 bits: connection indexes and the poll interval. The upper
// bound equals the type's maximum, so a number is not refused by the bound itself, only for being
// unreadable as that type.
A u64(std::string id, std::string long_name, std::string value_name, std::string help = "") {
  return opt(std::move(id), std::move(long_name), std::move(value_name), ArgKind::UInt, std::move(help))
      .range(0, kU64);
}

// One definition for the rows that select a configured instance. The id matters beyond the
// conversion: `command_takes_instance` looks for exactly `instance`. `init` writes its own row
// with the same id, because there the option names an alias to set up.
ArgSpec instance() {
  return opt("instance", "instance", "INSTANCE", ArgKind::Text,
             "Alias of the configured instance to use instead of the default");
}

// The argument `arg`, the record's `field`, names the workflow the command acts on (`by`: the
// named_by bits); the instance follows from it, by the one resolver.
std::optional<std::string> named_text(const std::string& v) { return v; }
// An empty optional stays empty, which tells the resolver that the command line named no workflow.
// The plain string overload, by contrast, yields a value even for an empty string. Overloads for
// standard types have to stand above `names`, whose template lookup would not find them further
// down.
std::optional<std::string> named_text(const std::optional<std::string>& v) { return v; }
std::optional<std::string> named_text(const Path& v) { return v.string(); }
// The explicit std::optional around the string is needed: the two arms of the conditional would
// otherwise be a std::string and std::nullopt, which have no common type.
std::optional<std::string> named_text(const std::optional<Path>& v) {
  return v ? std::optional<std::string>(v->string()) : std::nullopt;
}

// Rec and T are deduced from the member pointer, so `names(&GetArgs::identifier, ...)` yields the
// naming for GetArgs. `arg` repeats the id of the argument in the same row; when that id is
// renamed, this string has to change with it, as the compiler cannot connect the two.
template <class Rec, class T>
WorkflowNaming<Rec> names(T Rec::*field, std::string arg, unsigned by) {
  // Filled by position: the reader of the name, the argument id, the bits, then the resolver. The
  // lambda captures the member pointer by value, so it remains usable after this function returns
  // and works on whichever record it is later given.
  WorkflowNaming<Rec> naming{[field](const Rec& r) { return named_text(r.*field); }, std::move(arg), by,
                             resolve_acting_instance};
  // `take_id` lets a workflow id be written back into the record in place of what the user typed.
  // It is set for string fields alone. A path can be assigned from a string too, so the first test
  // would let it through; the inner test keeps it out, since an id stored there would be read as a
  // file path. For path fields `take_id` stays as it was initialised.
  if constexpr (std::is_assignable_v<T&, std::string>)
    if constexpr (!std::is_same_v<T, Path> && !std::is_same_v<T, std::optional<Path>>)
      naming.take_id = [field](Rec& r, const std::string& id) { r.*field = id; };
  return naming;
}

// A leaf row: what the command line shows, then what the command does. The conversion and the
// body are required and must agree on the record, so a half-added command does not build.
CommandSpec cmd(std::string name, std::string about, std::vector<ArgSpec> args, Effect effect,
                std::vector<OutputField> output_fields, CommandRoute route) {
  // `route` and the other parameters have no defaults, so a row has to state them all, even as
  // empty braces. Members not set here, such as hidden aliases and error details, keep their
  // defaults until a wrapper like `aliased` or `failing_with` adds them. The effect belongs to the
  // whole command, not to an option: `fmt` is Mutates with or without `--check`.
  CommandSpec c;
  c.name = std::move(name);
  c.about = std::move(about);
  c.args = std::move(args);
  c.effect = effect;
  c.output_fields = std::move(output_fields);
  c.route = std::move(route);
  return c;
}

// A group has a name, a text and children but no route or effect of its own, so there is nothing
// to run for it. The children keep the order given, which is the order of the help screen's
// command list.
CommandSpec group(std::string name, std::string about, std::vector<CommandSpec> subs) {
  CommandSpec c;
  c.name = std::move(name);
  c.about = std::move(about);
  c.subcommands = std::move(subs);
  return c;
}

// Wraps a finished row or group and hands it back, so it can stand in a table in place of the row.
// Such an alias is accepted by `find_subcommand` but is not shown in help, and `find_leaf_command`
// does not know it: `runs list` finds `runs ls` through the first and nothing through the second.
CommandSpec aliased(CommandSpec c, std::string alias) {
  c.hidden_aliases.push_back(std::move(alias));
  return c;
}

// The type texts of the output fields; nothing else appears in them. A note names the options
// with which the field is printed.
constexpr std::string_view S = "string", I = "integer", N = "number", B = "boolean", AR = "array", O = "object";
// The nullable forms of the types above. They mean that the member is printed with a null value,
// which differs from a member that is missing unless some option is given; the latter is what the
// bracketed notes below describe.
constexpr std::string_view SN = "string | null", IN = "integer | null", BN = "boolean | null",
                           AN = "array | null", ON = "object | null";
// A webhook's answer, a server's reply, a program's output: JSON of any kind, or its text.
constexpr std::string_view kAnyBody = "object | array | string | number | boolean | null";
// From here on the type and its condition share one text: the type comes first and the options
// follow in parentheses. A reader that wants the bare type has to stop at the parenthesis.
// `kNodeOnly` serves both `get` and `runs get`, so a change to it changes the schema of both.
constexpr std::string_view kExplainOnly = "string | null (--explain only)";
constexpr std::string_view kDetailsText = "string | null (--details only)";
constexpr std::string_view kDetailsObject = "object (--details only)";
constexpr std::string_view kNodeOnly = "object (--node only)";
constexpr std::string_view kDetailsOrSummary = "array (--details, --summary)";
constexpr std::string_view kByWorkflowOnly = "array (--by workflow only)";
constexpr std::string_view kWholeWorkflow = "object (without --node, --nodes, --connections)";
constexpr std::string_view kNodesOnly = "array (--nodes only)";
constexpr std::string_view kConnectionsOnly = "object (--connections only)";
constexpr std::string_view kRefreshObject = "object (--refresh only)";
constexpr std::string_view kRefreshText = "string | null (--refresh only)";
constexpr std::string_view kTreeOnly = "object (--tree only)";

// A finding about a workflow file (`validate`, the edits, pulls, pushes and creates).
std::vector<OutputField> diagnostic_fields() {
  // Output fields are filled by position: name, type text, element type of an array, member
  // fields, the fixed set of values, and a text about members that are not listed. Empty braces
  // skip a position, so `severity` passes over element type and members to reach its two values.
  return {{"code", S}, {"severity", S, {}, {}, {"error", "warning"}}, {"message", S}, {"file", S}, {"path", SN},
          {"suggestion", SN}};
}
// A webhook node of a workflow and the URLs it answers on.
std::vector<OutputField> webhook_fields() {
  // `methods` uses the third position because its elements are plain strings; a list of objects
  // leaves that position empty and describes the members in the fourth, as the callers of this
  // function do.
  return {{"node", S}, {"methods", AR, S}, {"path", SN}, {"webhook_id", SN}, {"production_url", SN}, {"test_url", SN}};
}
// The state of one workflow file, as `status` lists it and `diff` prints its own.
std::vector<OutputField> status_row_fields() {
  // `state` and `sync_state` are different judgements with different value sets: the first is
  // always part of the row, while the second and the `remote_` fields carry the note for
  // `--refresh`. `diff` nests these same fields under its `status` member, so a field added here
  // appears in both commands' schemas.
  return {{"state", S, {}, {}, {"clean", "modified", "untracked", "invalid", "orphaned_meta"}},
          {"file", S}, {"sidecar", SN}, {"workflow_id", SN}, {"name", SN}, {"instance", SN},
          {"local_hash", SN}, {"recorded_hash", SN}, {"detail", SN},
          {"sync_state", kRefreshText, {}, {}, {"clean", "modified", "drifted", "conflict", "missing_remote"}},
          {"remote_hash", kRefreshText}, {"remote_updated_at", kRefreshText},
          {"remote_detail", kRefreshText}};
}
// A connection between two nodes, as `workflow show` lists it.
std::vector<OutputField> connection_row_fields() {
  return {{"from", S}, {"kind", S}, {"output_index", I}, {"to", S}, {"target_kind", S}, {"input_index", I}};
}
// What one node did in a run (`runs get --summary`, `--details`, `--node`).
std::vector<OutputField> node_run_fields() {
  // A function and not a constant, so that each caller gets its own copy to extend: `runs get`
  // appends `items` for its `--node` view without changing the rows of `node_executions`.
  return {{"name", S}, {"status", SN}, {"execution_time_ms", IN}, {"output_items", I}};
}
constexpr std::string_view kServerMembers = "the server's own members, as it answered";
// A node of a workflow as the server keeps it (`get`'s workflow and `--node`).
std::vector<OutputField> server_node_fields() {
  // The member names follow the server's spelling, such as `typeVersion` and `webhookId`.
  // `node_row_fields` describes the same kind of node with `type_version` and `node_id`, so `get
  // --node` and `get --nodes` differ in their keys and the two lists cannot be merged.
  return {{"id", S}, {"name", S}, {"type", S}, {"typeVersion", N}, {"position", AR, N},
          {"parameters", O, {}, {}, {}, "the node's parameters, as its type defines them"}, {"webhookId", SN}};
}
constexpr std::string_view kServerNodeMembers = "the node's other members, as the server keeps them";
// An execution as the server answered it (`runs get`): what each view keeps of it.
std::vector<OutputField> execution_fields() {
  // The bracketed notes say which views keep a member: `data` belongs to `--raw`, while
  // `workflowData` and `customData` come with `--details` as well. These are the server's own
  // keys; what the command derives, such as `node_executions`, stands beside `execution` in the
  // row of `runs get`.
  return {{"id", S}, {"finished", B}, {"mode", S}, {"retryOf", SN}, {"retrySuccessId", SN}, {"status", S},
          {"createdAt", S}, {"startedAt", SN}, {"stoppedAt", SN}, {"deletedAt", SN}, {"workflowId", S},
          {"waitTill", SN}, {"storedAt", S},
          {"data", "object | null (--raw only)", {}, {}, {}, "the run payload, as the server keeps it"},
          {"workflowData", "object | null (--details, --raw)", {}, {}, {}, "the workflow as it ran, as the server keeps it"},
          {"customData", "object | null (--details, --raw)", {}, {}, {}, "the execution's custom data, one member a key"}};
}
// A row of the executions `runs ls` lists and each poll of `runs watch` prints; only a listing
// explains its failures.
std::vector<OutputField> execution_row_fields(bool explain) {
  // Nine fields are common to both users. `runs ls` passes true and describes eleven, the last two
  // marked as printed with `--explain`; `runs watch` passes false for both of its lists and has
  // nine, as it has no such option.
  std::vector<OutputField> f = {{"id", S}, {"workflow_id", SN}, {"workflow_name", SN}, {"status", SN}, {"mode", SN},
                                {"started_at", SN}, {"stopped_at", SN}, {"wait_till", SN}, {"duration_ms", IN}};
  if (explain) f.insert(f.end(), {{"last_node", kExplainOnly}, {"error", kExplainOnly}});
  return f;
}
constexpr std::string_view kPerNodeConnections =
    "one per source node name: an object per connection kind (`main`, …) holding, per output, the list "
    "of {node, type, index} it feeds";

// The result of a local edit, which several commands share as their leading fields.
std::vector<OutputField> edit(std::vector<OutputField> extra) {
  // The order is fixed: four common fields, then the caller's own, then the diagnostics. For `node
  // rename` that gives `workflow_path`, `changed`, `warning_count`, `workflow_id`, `from`, `to`,
  // `diagnostics`. A command without fields of its own, such as `workflow new`, passes an empty
  // list.
  std::vector<OutputField> f{{"workflow_path", S}, {"changed", B}, {"warning_count", I}, {"workflow_id", SN}};
  f.insert(f.end(), extra.begin(), extra.end());
  f.push_back({"diagnostics", AR, {}, diagnostic_fields()});
  return f;
}
// The files a command kept instead of removing or writing over them: a tracked file `pull --all
// --prune` did not prune, a file holding members the canonical form drops (kept as it was under
// .n8n/backup/, `file` naming that backup).
OutputField kept_files() { return {"kept", AN, {}, {{"id", S}, {"file", S}, {"reason", S}}}; }
std::vector<OutputField> state_fields() {
  // Shared by `activate` and `deactivate`, which report the resulting state in `active` instead of
  // using a differently named member each.
  return {{"workflow_id", S}, {"active", B}, {"webhooks", AR, {}, webhook_fields()}, {"kept_local_edit", B},
          kept_files()};
}
// `already`: the member printed instead of a change when the workflow was in that state already.
std::vector<OutputField> archive_fields(std::string_view already) {
  // The one difference between the two callers is the name of this member: `archive` passes
  // `already_archived` and `unarchive` passes `already_unarchived`. Everything around it keeps its
  // place in both.
  return {{"action", S}, {"instance", S}, {"workflow_id", S}, {"workflow_name", S}, {"active_before", B},
          {"active_after", B}, {already, B}, {"note", S}, {"kept_local_edit", B}, kept_files()};
}
// `conn rm` without an output index removes the connection from every output.
std::vector<OutputField> conn_fields(std::string_view output_index) {
  // The parameter is a type text, not an index. `conn add` passes a plain integer because its
  // option defaults to 0, so there is an index to report; `conn rm` passes the nullable form,
  // since leaving the option out is a valid request without one.
  return edit({{"from", S}, {"to", S}, {"kind", S}, {"output_index", output_index}, {"input_index", IN}});
}

// The rows of `push --all` and `pull --all`: what became of each workflow. A pull keeps no local
// edit and strips no setting.
std::vector<OutputField> batch_row_fields(bool push) {
  // The two versions of the row are built in one pass so that shared fields keep the same order. A
  // pull row has nine fields; a push row has fourteen, the extra five being `kept_local_edit`,
  // `stripped_settings`, `pushed`, `kind` and `message`.
  std::vector<OutputField> f = {{"workflow_id", S}, {"name", S}, {"status", S}, {"workflow_path", SN},
                                {"meta_path", SN}};
  if (push) f.push_back({"kept_local_edit", BN});
  f.push_back({"warning_count", IN});
  if (push) f.push_back({"stripped_settings", AN, S});
  f.insert(f.end(), {{"diagnostics", AN, {}, diagnostic_fields()}, {"error", SN}, {"hint", SN}});
  // A failed row of `push --all`, in the error line's details: whether the server took the PUT
  // (null: its answer was lost), and what failed.
  if (push) f.insert(f.end(), {{"pushed", BN}, {"kind", SN}, {"message", SN}});
  return f;
}
// The result of `push --all` that its error line carries when a row failed.
std::vector<OutputField> push_all_fields() {
  // `pushed` has two meanings at two levels: here it is an integer counted over the whole run,
  // while inside each entry of `results` it is a nullable boolean about one workflow. The list is
  // used as the details of the error line of `push`; the normal result of `push` describes its own
  // fields.
  return {{"total", I}, {"pushed", I}, {"unchanged", I}, {"skipped", I}, {"failed", I}, {"warning_count", I},
          {"results", AR, {}, batch_row_fields(true)}, kept_files()};
}
// A finding of a lint rule.
std::vector<OutputField> lint_finding_fields() {
  // The lower severity is spelled `warn` here and `warning` in `diagnostic_fields`, so code that
  // reads both `lint` and `validate` results cannot compare them by one word.
  return {{"severity", S, {}, {}, {"error", "warn"}}, {"rule", S}, {"node", SN}, {"message", S}};
}
// The files that failed a check, in the error line: each with its findings.
OutputField failing_files(std::vector<OutputField> findings) {
  // `validate` passes its diagnostic fields and `lint` its own finding fields, so both error lines
  // have the same outer shape, an array of `path` and `findings`, and differ only inside the
  // findings. The list is taken by value and moved into place.
  return {"details", AR, {}, {{"path", S}, {"findings", AR, {}, std::move(findings)}}};
}
// A leaf whose failures carry `details` in their error line.
CommandSpec failing_with(CommandSpec c, OutputField details) {
  // Works on a finished row, so it goes around `cmd` in the table. It sets the details of the
  // error line and leaves `output_fields` alone: a command such as `fmt` has one shape for success
  // and another for failure, and both need care when its result changes.
  c.error_details = std::move(details);
  return c;
}
// A node of a workflow file as `workflow show`, `node ls` and `get --nodes` list it.
std::vector<OutputField> node_row_fields() {
  // Used by three commands, so a field changed here changes `get --nodes` as well as the two that
  // read local files. Many entries are nullable, while `name` is not: a row always has a name to
  // show.
  return {{"name", S}, {"node_id", SN}, {"node_type", SN}, {"type_version", "number | null"},
          {"position", AN, I}, {"disabled", BN},
          {"credentials", AN, {}, {{"credential_type", S}, {"credential_id", SN}, {"credential_name", SN}}}};
}
// A credential and the workflows and nodes that use it (`credential ls`, `workflow show`).
std::vector<OutputField> credential_row_fields() {
  // The nesting runs from credential to workflow to node: each credential holds a list of
  // workflows, and each of those a list of node names given as plain strings.
  return {{"credential_type", S}, {"credential_id", SN}, {"credential_name", SN}, {"usage_count", I},
          {"workflow_count", I},
          {"workflows", AR, {}, {{"workflow_id", SN}, {"workflow_name", SN}, {"nodes", AR, S}}}};
}
// Where an instance's secret comes from; a store entry kept for another base URL is never sent.
const std::vector<std::string_view> kSecretSources = {"env", "keychain", kStoredForOtherUrl, "missing"};

// Texts shared by several rows are kept once, so the same option reads alike in each command.
// `opt`, `flag` and `pos` take them as std::string, so a row owns its copy.
const char* kFieldsHelp = "Comma-separated list of fields to include in output";
const char* kStatusHelp = "Filter by execution status, for example `success`, `error`, or `waiting`";
// The statuses the server's execution filter accepts.
const std::vector<std::string> kExecutionStatuses = {"canceled", "error", "running", "success", "waiting"};
const char* kWorkflowFilterHelp = "Filter by workflow ID or exact workflow name";
const char* kEditFileHelp = "Path to the local workflow file to edit (`*.workflow.json`)";
const char* kTargetNodeHelp = "Target node, matched by its display name first, then by its `id`";
const char* kValueHelp = "Value to assign; treated as a string unless a typing flag is given";

std::vector<ArgSpec> time_args() {
  // Returned as a pair, because each row names the other as a conflict; using one without the
  // other would leave a conflict with an id the command does not have. Neither has a default, so a
  // command given no window sees both as absent.
  return {opt("since", "since", "RFC3339", ArgKind::Text,
              "Only include executions at or after this RFC3339 timestamp").conflicts({"last"}),
          opt("last", "last", "WINDOW", ArgKind::Text,
              "Only include executions from the last window, for example `15m`, `2h`, or `1d`")
              .conflicts({"since"})};
}

std::vector<ArgSpec> value_mode_args() {
  // Each of the four flags lists the other three, so at most one can be given. A fifth mode has to
  // be added to all four lists as well as having its own. With no flag, VALUE is taken as a
  // string.
  return {
      flag("json_value", "json-value", "Parse VALUE as raw JSON (object, array, or any JSON literal)")
          .conflicts({"number", "bool_value", "null"}),
      flag("number", "number", "Parse VALUE as a JSON number; integral inputs stay integers (`3`, not `3.0`)")
          .conflicts({"json_value", "bool_value", "null"}),
      flag("bool_value", "bool", "Parse VALUE as a boolean (accepts true/false, 1/0, yes/no)")
          .conflicts({"json_value", "number", "null"}),
      flag("null", "null", "Set the field to JSON null; no VALUE argument is required")
          .conflicts({"json_value", "number", "bool_value"}),
  };
}

// `a` is taken by value and extended, `b` is copied after it. Order is kept:
// `join(join({instance()}, time_args()), {...})` gives `instance`, `since`, `last` and then the
// command's own rows, which is also their order in help.
std::vector<ArgSpec> join(std::vector<ArgSpec> a, const std::vector<ArgSpec>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// All seven leaves under this group use `run_auth` as their body, so it is the record made by the
// conversion that tells them apart. They also pass `NoWorkflow{}`, because they deal with an
// instance alias and not with a workflow.
CommandSpec auth_command() {
  // Makes a fresh required positional for each of the leaves that act on one alias. The conversion
  // to ArgSpec copies the row out before the temporary builder ends.
  auto alias = [] { return ArgSpec(pos("alias", "ALIAS").req()); };
  // `token` and `stdin` exclude each other, as do `cookie` and `cookie_stdin`, but none of them is
  // marked required, so the rows themselves do not refuse a call that gives neither. `browser_id`
  // is a required option, and usage therefore names it before the positional: `wflo auth session
  // add [OPTIONS] --browser-id <BROWSER_ID> <ALIAS>`.
  return group("auth", "Manage credentials for configured instances", {
      cmd("add", "Store an API token for an alias", {
          alias(),
          opt("token", "token", "TOKEN").conflicts({"stdin"}),
          flag("stdin", "stdin").conflicts({"token"})},
          Mutates, {{"alias", S}, {"stored", B}},
          {record::auth_add, run_auth, NoWorkflow{}}),
      cmd("test", "Verify that an alias is configured and reachable", {alias()},
          Reads, {{"alias", S}, {"base_url", S}, {"token_source", S, {}, {}, {"env", "keychain"}}, {"reachable", B},
                  {"sample_count", I}},
          {record::auth_test, run_auth, NoWorkflow{}}),
      group("session", "Store, verify, or remove browser-session auth for internal REST fallbacks", {
          cmd("add", "Store a browser session cookie and browser ID for an alias", {
              alias(),
              opt("cookie", "cookie", "COOKIE").conflicts({"cookie_stdin"}),
              flag("cookie_stdin", "cookie-stdin").conflicts({"cookie"}),
              opt("browser_id", "browser-id", "BROWSER_ID").req()},
              Mutates, {{"alias", S}, {"session_cookie_stored", B}, {"browser_id_stored", B},
                  {"session_ready", B}},
              {record::auth_session_add, run_auth, NoWorkflow{}}),
          cmd("test", "Verify that the internal REST session fallback is configured and reachable", {alias()},
              Reads, {{"alias", S}, {"base_url", S}, {"session_cookie_source", S}, {"browser_id_source", S},
                      {"reachable", B}, {"sample_count", I}},
              {record::auth_session_test, run_auth, NoWorkflow{}}),
          cmd("remove", "Remove stored browser-session auth", {alias()},
              Mutates, {{"alias", S}, {"session_cookie_removed", B}, {"browser_id_removed", B}},
              {record::auth_session_remove, run_auth, NoWorkflow{}})}),
      cmd("list", "Show configured aliases and token availability", {
          u16("limit", "limit", "LIMIT", "Maximum number of instances to return").def("100"),
          u32("offset", "offset", "OFFSET", "Number of instances to skip (for pagination)").def("0"),
          opt("fields", "fields", "FIELDS", ArgKind::Text, kFieldsHelp)},
          Reads, {{"instances", AR, {}, {{"alias", S}, {"base_url", S}, {"token_source", S, {}, {}, kSecretSources},
              {"session_cookie_source", S, {}, {}, kSecretSources}, {"browser_id_source", S, {}, {}, kSecretSources},
              {"session_ready", B}}}},
          {record::auth_list, run_auth, NoWorkflow{}}),
      cmd("remove", "Remove a stored token", {alias()},
          Mutates, {{"alias", S}, {"removed", B}},
          {record::auth_remove, run_auth, NoWorkflow{}})});
}

// `ls`, `watch` and `stats` put the instance and the time window first and can be narrowed to a
// workflow, so each of them has a naming. `get` works from an execution id, names no workflow and
// passes `NoWorkflow{}`.
CommandSpec runs_command() {
  // `--limit` defaults to 20 for `ls` and `watch`. `--iterations` has no default, so leaving it
  // out reaches the record as an absent value and not as zero. The workflow of `stats` is a
  // positional that may also be a file, hence `file_too` on the row and `by_tracked_file` in its
  // naming; the two belong together and should change together.
  return group("runs", "Inspect recent workflow executions", {
      aliased(cmd("ls", "List recent executions", join(join({instance()}, time_args()), {
          opt("workflow", "workflow", "ID_OR_NAME", ArgKind::Text, kWorkflowFilterHelp),
          opt("status", "status", "STATUS", ArgKind::Text, kStatusHelp).suggest(kExecutionStatuses),
          u16("limit", "limit", "LIMIT", "Maximum number of executions to return").def("20"),
          u32("offset", "offset", "OFFSET", "Number of executions to skip (for pagination)").def("0"),
          opt("fields", "fields", "FIELDS", ArgKind::Text, kFieldsHelp),
          flag("explain", "explain",
               "Add the failing node and error message to each row. Costs one extra API request per "
               "returned execution, so pair it with `--status error`")}),
          Reads, {{"items", AR, {}, execution_row_fields(true)},
              {"total", I}, {"limit", I}, {"offset", I}, {"truncated", B}, {"note", S}},
          {record::runs_ls, run_runs_ls, names(&RunsListArgs::workflow, "workflow", by_id | by_name)}), "list"),
      cmd("get", "Get one execution by ID", {
          instance(),
          pos("execution_id", "EXECUTION_ID").req(),
          flag("details", "details",
               "Include the run payload and workflow metadata. This can reach megabytes on a large "
               "workflow; prefer `--summary` or `--node`").conflicts({"summary", "node", "raw"}),
          flag("summary", "summary", "Per-node status, duration, and output counts, without the run payload")
              .conflicts({"node", "raw"}),
          opt("node", "node", "NAME", ArgKind::Text,
              "Output items produced by a single node, selected by its display name").conflicts({"raw"}),
          flag("raw", "raw", "The execution exactly as n8n returned it, with no derived keys")},
          Reads, {{"execution", O, {}, execution_fields(), {}, kServerMembers},
              {"node_executions", kDetailsOrSummary, {}, node_run_fields()},
              {"run_data", kDetailsObject, {}, {}, {}, "one per node name: the server's list of that node's runs"},
              {"last_node_executed", kDetailsText}, {"error", kDetailsText},
              {"node", kNodeOnly, {}, [] {
                 // A lambda called on the spot, because the list of the `node` member is the four
                 // shared run fields plus one more, and a braced list cannot append to the result
                 // of a function. The outcome is five fields, with `items` last.
                 auto f = node_run_fields();
                 f.push_back({"items", AR, {}, {{"json", O, {}, {}, {}, "the item's fields, as the node made them"}}, {},
                              "the item's other members, as the server keeps them (`pairedItem`, `binary`, …)"});
                 return f;
               }()}},
          {record::runs_get, run_runs_get, NoWorkflow{}}),
      cmd("watch", "Watch recent executions for changes", join(join({instance()}, time_args()), {
          opt("workflow", "workflow", "ID_OR_NAME", ArgKind::Text, kWorkflowFilterHelp),
          opt("status", "status", "STATUS", ArgKind::Text, kStatusHelp).suggest(kExecutionStatuses),
          u16("limit", "limit", "LIMIT").def("20"),
          u64("interval", "interval", "INTERVAL", "Poll interval in seconds").range(1, kU64).def("5"),
          u32("iterations", "iterations", "ITERATIONS", "Number of polls to perform before exiting")}),
          Reads, {{"event", S, {}, {}, {"snapshot", "update", "heartbeat"}}, {"poll", I}, {"interval_seconds", I},
              {"count", I}, {"new_count", I}, {"executions", AR, {}, execution_row_fields(false)},
              {"new_executions", AR, {}, execution_row_fields(false)}},
          {record::runs_watch, run_runs_watch, names(&RunsWatchArgs::workflow, "workflow", by_id | by_name)}),
      cmd("stats", "Show execution statistics", join(join({instance()}, time_args()), {
          pos("workflow", "WORKFLOW", ArgKind::Text, "Workflow ID, name, or file path").file_too(),
          opt("status", "status", "STATUS", ArgKind::Text, kStatusHelp).suggest(kExecutionStatuses),
          opt("by", "by", "FIELD", ArgKind::Choice, "Break the window down per workflow, ranked by failures")
              .values({{"workflow", "One row per workflow"}})}),
          Reads, {{"period", S}, {"capped", B}, {"total", I}, {"succeeded", I}, {"failed", I}, {"running", I},
              {"waiting", I}, {"success_rate", N}, {"duration_ms", ON, {}, {{"min", I}, {"max", I}, {"avg", I}}},
              {"first", SN}, {"last", SN}, {"max_gap_ms", IN}, {"max_gap_from", SN}, {"max_gap_to", SN},
              {"workflow_id", SN}, {"workflow_name", SN},
              {"groups", kByWorkflowOnly, {}, {{"workflow_id", SN}, {"workflow_name", SN}, {"total", I}, {"succeeded", I},
                                               {"failed", I}, {"running", I}, {"waiting", I}, {"success_rate", N}}}},
          {record::runs_stats, run_runs_stats,
           names(&RunsStatsArgs::workflow, "workflow", by_tracked_file | by_id | by_name)})});
}

// `new` and `create` start from a name or a file and not from a workflow the server already has,
// so they pass `NoWorkflow{}`. The other three name one: `execute` by id or name, `show` by file,
// and `rm` by any of these.
CommandSpec workflow_command() {
  // The three input sources of `execute` each list the other two, so at most one is given, and
  // none is required. In `rm` the flags `local_only` and `keep_local` exclude each other, since
  // together they would leave nothing to remove; with neither, both the remote and the local side
  // are in play. `execute` also answers to `run`, but is printed under its own name.
  return group("workflow", "Manage workflows: new, create, execute, show, rm", {
      cmd("new", "Create a new local workflow draft", {
          pos("name", "NAME", ArgKind::Text, "Local workflow name").req(),
          opt("path", "path", "PATH", ArgKind::Path, "Output path for the workflow file"),
          opt("id", "id", "ID", ArgKind::Text, "Explicit workflow ID to embed in the local draft"),
          flag("active", "active", "Create the workflow as active instead of inactive")},
          Mutates, edit({}),
          {record::workflow_new, run_workflow_new, NoWorkflow{}}),
      cmd("create", "Create a remote workflow from a local file and start tracking it", {
          instance(),
          pos("file", "FILE", ArgKind::Path).req(),
          flag("activate", "activate", "Activate the workflow immediately after creation")},
          Mutates, {{"instance", S}, {"source_path", S}, {"source_removed", B}, {"workflow_path", S},
              {"meta_path", S}, {"workflow_id", S}, {"active", BN}, {"webhooks", AR, {}, webhook_fields()},
              {"warning_count", I}, {"diagnostics", AR, {}, diagnostic_fields()}, {"cleanup_warning", S}, {"stripped_settings", AR, S}, {"kept_local_edit", B},
              {"notes", AR, S}, kept_files()},
          {record::workflow_create, run_workflow_create, NoWorkflow{}}),
      aliased(cmd("execute", "Execute a workflow through a configured external backend", {
          instance(),
          pos("identifier", "IDENTIFIER", ArgKind::Text, "Workflow ID or exact workflow name").req(),
          opt("input", "input", "INPUT", ArgKind::Text,
              "Inline JSON or plain-text input passed through to the execution backend")
              .conflicts({"input_file", "stdin"}),
          opt("input_file", "input-file", "PATH", ArgKind::Path, "Read JSON or plain-text input from a file")
              .conflicts({"input", "stdin"}),
          flag("stdin", "stdin", "Read JSON or plain-text input from stdin").conflicts({"input", "input_file"}),
          flag("no_wait", "no-wait", "Return as soon as the run is registered, without waiting for its result"),
          u32("timeout", "timeout", "SECONDS", "How long to wait for the execution to finish, in seconds")
              .def("300")},
          Mutates, {{"action", S}, {"instance", S}, {"workflow_id", S}, {"workflow_name", S}, {"active", BN},
              {"execution", O, {}, {{"backend", S}, {"program", S}, {"args", AN, S}, {"cwd", SN},
                                    {"output", kAnyBody, {}, {}, {}, "the program's output, as it printed it"},
                                    {"stderr", SN}}},
              {"backend", S}, {"trigger_node", S}, {"execution_id", S}, {"status", SN},
              {"finished", B}},
          {record::workflow_execute, run_workflow_execute,
           names(&WorkflowExecuteArgs::identifier, "identifier", by_id | by_name)}), "run"),
      cmd("show", "Show a local workflow summary, graph, and webhook URLs", {
          instance(),
          pos("file", "FILE", ArgKind::Path).req(),
          flag("tree", "tree", "Show execution flow as a tree"),
          flag("no_color", "no-color", "Disable colored output (also respects NO_COLOR env var)")},
          Reads, {{"workflow_path", S}, {"workflow_id", SN}, {"name", SN}, {"active", BN}, {"instance", SN},
              {"node_count", I}, {"connection_count", I}, {"credential_count", I}, {"nodes", AR, {}, node_row_fields()},
              {"connections", AR, {}, connection_row_fields()}, {"credentials", AR, {}, credential_row_fields()},
              {"webhooks", AR, {}, webhook_fields()},
              {"tree", kTreeOnly, {}, {{"roots", AR, S}, {"edges", AR, {}, {{"from", S}, {"to", S}, {"kind", S},
                                                                           {"label", SN}}},
                                       {"unconnected", AR, S}}}},
          {record::workflow_show, run_workflow_show, names(&WorkflowShowArgs::file, "file", by_file)}),
      cmd("rm", "Remove a workflow remotely and clean up local artifacts", {
          instance(),
          pos("target", "TARGET", ArgKind::Text, "Workflow file path, workflow ID, or exact workflow name").req()
              .file_too(),
          flag("local_only", "local-only", "Remove only local artifacts and skip any remote delete")
              .conflicts({"keep_local"}),
          flag("keep_local", "keep-local", "Delete remotely but keep local workflow files and metadata")
              .conflicts({"local_only"}),
          flag("yes", "yes", "Confirm destructive operation without interactive prompt")},
          Mutates, {{"target", S}, {"workflow_id", SN}, {"workflow_name", SN}, {"instance", SN},
              {"remote_removed", B}, {"local_removed", B}, {"local_backup", S}, {"removed_paths", AR, S}},
          {record::workflow_rm, run_workflow_rm,
           names(&WorkflowRemoveArgs::target, "target", by_tracked_file | by_id | by_name | writes_local)})});
}

// Five of the six leaves work on a workflow file and have neither an instance option nor a naming.
// `set-remote` is the exception: it takes `--instance`, names its workflow by id or exact name,
// and describes its own result instead of using `edit`, since there is no local file to report on.
CommandSpec node_command() {
  // `set` and `set-remote` share the rules for their value: VALUE is required unless `--null` or
  // `--value-file` is given, it excludes `--value-file`, and one typing flag from
  // `value_mode_args` may be added. `--x` and `--y` of `add` are signed integers with the default
  // 0, while `--type-version` has no default, so its absence stays visible to the body.
  return group("node", "Add or edit nodes in a local workflow file", {
      cmd("ls", "List nodes in a local workflow file", {
          pos("file", "FILE", ArgKind::Path, "Path to the local workflow file to inspect (`*.workflow.json`)").req()},
          Reads, {{"workflow_path", S}, {"workflow_id", SN}, {"count", I}, {"nodes", AR, {}, node_row_fields()}},
          {record::node_ls, run_node_ls, NoWorkflow{}}),
      cmd("add", "Add a node to a local workflow file", {
          pos("file", "FILE", ArgKind::Path, kEditFileHelp).req(),
          opt("name", "name", "NAME", ArgKind::Text,
              "Display name for the new node (must be unique within the workflow)").req(),
          opt("node_type", "type", "NODE_TYPE", ArgKind::Text,
              "Node type identifier (e.g. `n8n-nodes-base.httpRequest`)").req(),
          opt("type_version", "type-version", "TYPE_VERSION", ArgKind::Float,
              "Node type version; defaults to the type's known default when omitted"),
          opt("x", "x", "X", ArgKind::Int, "Canvas x position").def("0"),
          opt("y", "y", "Y", ArgKind::Int, "Canvas y position").def("0"),
          flag("disabled", "disabled", "Add the node in a disabled state")},
          Mutates, edit({{"node", S}}),
          {record::node_add, run_node_add, NoWorkflow{}}),
      cmd("set", "Set a node field or parameter path", join({
          pos("file", "FILE", ArgKind::Path, kEditFileHelp).req(),
          pos("node", "NODE", ArgKind::Text, kTargetNodeHelp).req(),
          pos("path", "PATH", ArgKind::Text,
              "Field to set: a `parameters` dotted/bracket path (e.g. `options.timeout`, "
              "`headerParameters.parameters[0].value`) or a node-level property such as `retryOnFail`, "
              "`maxTries`, or `waitBetweenTries`").req(),
          pos("value", "VALUE", ArgKind::Text, kValueHelp).unless({"null", "value_file"})
              .conflicts({"value_file"}),
          opt("value_file", "value-file", "PATH", ArgKind::Path,
              "Read the value from a file instead of argv. Use this for multiline bodies such as a "
              "`code` node's `jsCode`, which argv quoting mangles").conflicts({"value"})},
          value_mode_args()),
          Mutates, edit({{"node", S}, {"path", S}}),
          {record::node_set, run_node_set, NoWorkflow{}}),
      cmd("set-remote", "Set a node field directly on a remote workflow, without tracking it", join({
          instance(),
          pos("workflow", "WORKFLOW", ArgKind::Text, "Remote workflow ID or exact workflow name").req(),
          pos("node", "NODE", ArgKind::Text, kTargetNodeHelp).req(),
          pos("path", "PATH", ArgKind::Text, "Field to set, using the same path syntax as `node set`").req(),
          pos("value", "VALUE", ArgKind::Text, kValueHelp).unless({"null", "value_file"})
              .conflicts({"value_file"}),
          opt("value_file", "value-file", "PATH", ArgKind::Path,
              "Read the value from a file instead of argv, for multiline bodies").conflicts({"value"}),
          flag("dry_run", "dry-run", "Report the change without writing it")},
          value_mode_args()),
          Mutates, {{"workflow_id", S}, {"node", S}, {"path", S}, {"changed", B}, {"dry_run", B}, {"active", B},
              {"reactivated", B}},
          {record::node_set_remote, run_node_set_remote,
           names(&NodeSetRemoteArgs::workflow, "workflow", by_id | by_name)}),
      cmd("rename", "Rename a node and rewrite connection references", {
          pos("file", "FILE", ArgKind::Path, kEditFileHelp).req(),
          pos("current_name", "CURRENT_NAME", ArgKind::Text,
              "Existing node to rename, matched by display name first, then by `id`").req(),
          pos("new_name", "NEW_NAME", ArgKind::Text,
              "New display name; outbound and inbound connections are rewritten to match").req()},
          Mutates, edit({{"from", S}, {"to", S}}),
          {record::node_rename, run_node_rename, NoWorkflow{}}),
      cmd("rm", "Remove a node and all of its connections", {
          pos("file", "FILE", ArgKind::Path, kEditFileHelp).req(),
          pos("node", "NODE", ArgKind::Text, "Node to remove, matched by display name first, then by `id`").req()},
          Mutates, edit({{"node", S}}),
          {record::node_rm, run_node_rm, NoWorkflow{}})});
}

// `conn add` and `conn rm` take the same arguments and differ in the defaults of the two indexes.
// `add` sets the switch because a new connection needs definite ends; `rm` leaves the indexes
// absent so that the body can tell an omitted index from an explicit 0.
std::vector<ArgSpec> conn_args(bool add) {
  auto index = [add](std::string id, std::string long_name, std::string value_name) {
    A a = u64(std::move(id), std::move(long_name), std::move(value_name));
    // With this default, `conn add` without `--output-index` connects output 0. Setting it for
    // `conn rm` too would narrow a plain removal from every output to the first one.
    if (add) a.def("0");
    return ArgSpec(a);
  };
  // The two required options come before the file in the usage line: `wflo conn add [OPTIONS]
  // --from <FROM> --to <TO> <FILE>`. `kind` defaults to `main` for both commands, while
  // `target_kind` has no default and is absent unless given.
  return {pos("file", "FILE", ArgKind::Path).req(),
          opt("from", "from", "FROM").req(),
          opt("to", "to", "TO").req(),
          opt("kind", "kind", "KIND").def("main"),
          opt("target_kind", "target-kind", "TARGET_KIND"),
          index("output_index", "output-index", "OUTPUT_INDEX"),
          index("input_index", "input-index", "INPUT_INDEX")};
}

// `ls` and `schema` ask an instance and take `--instance`; `set` edits a local file, takes none
// and returns the common fields of an edit. The group is wrapped as a whole, so `cred ls` and
// `cred set` work without aliases on the leaves.
CommandSpec credential_command() {
  // `--source` is a closed choice with the default `auto`. The result names both
  // `requested_source` and `resolved_source`, so a caller that left it at `auto` can see which one
  // was used, with `fallback_reason` beside them.
  return aliased(group("credential", "Set a credential reference on a node", {
      cmd("ls", "List credentials from the best available remote inventory source", {
          instance(),
          opt("workflow", "workflow", "WORKFLOW", ArgKind::Text,
              "Limit discovery to one workflow ID or exact workflow name"),
          opt("credential_type", "type", "CREDENTIAL_TYPE"),
          opt("source", "source", "SOURCE", ArgKind::Choice, "Select how credential inventory is discovered")
              .values({{"auto", ""}, {"public", ""}, {"rest-session", ""}, {"workflow-refs", ""}})
              .def("auto")},
          Reads, {{"instance", S}, {"workflow_filter", SN}, {"credential_type_filter", SN},
              {"requested_source", S}, {"resolved_source", S}, {"count", I}, {"coverage", S},
              {"fallback_reason", SN}, {"note", S},
              {"credentials", AR, {}, credential_row_fields()}},
          {record::credential_ls, run_credential_ls,
           names(&CredentialListArgs::workflow, "workflow", by_id | by_name)}),
      cmd("schema", "Show the official credential schema for a credential type", {
          instance(),
          pos("credential_type", "CREDENTIAL_TYPE").req()},
          Reads, {{"instance", S}, {"credential_type", S},
                  {"schema", kAnyBody, {}, {}, {}, kServerMembers}},
          {record::credential_schema, run_credential_schema, NoWorkflow{}}),
      cmd("set", "Set a credential reference on a node using an existing n8n credential ID", {
          pos("file", "FILE", ArgKind::Path).req(),
          pos("node", "NODE").req(),
          opt("credential_type", "type", "CREDENTIAL_TYPE").req(),
          opt("credential_id", "id", "CREDENTIAL_ID", ArgKind::Text,
              "Existing credential ID from n8n; use `wflo credential ls` to discover referenced IDs").req(),
          opt("name", "name", "NAME")},
          Mutates, edit({{"node", S}, {"credential_type", S}, {"credential_discovery", S}}),
          {record::credential_set, run_credential_set, NoWorkflow{}})}), "cred");
}

// The defaults for `--header`, `--type` and `--name` stand in the help texts and not in `def`, so
// an omitted option reaches the conversion as absent and the table supplies nothing. If one of
// these defaults changes where it is applied, its text here has to follow.
CommandSpec secret_command() {
  return group("secret", "Move an inline node secret into an n8n credential", {
      cmd("extract",
          "Move an inline request-header secret into a new n8n credential and rewrite the node to use "
          "it (run `push` afterwards to apply on the remote)", {
          instance(),
          pos("file", "FILE_OR_ID", ArgKind::Path, "Workflow file, id, or slug containing the node").req(),
          pos("node", "NODE", ArgKind::Text,
              "Node holding the inline header, matched by display name first, then id").req(),
          opt("header", "header", "HEADER", ArgKind::Text, "Request header to extract (default: Authorization)"),
          opt("credential_type", "type", "CREDENTIAL_TYPE", ArgKind::Text,
              "Credential type to create (default: httpHeaderAuth)"),
          opt("name", "name", "NAME", ArgKind::Text,
              "Display name for the new credential (default: \"<node> <header>\")")},
          Mutates, {{"workflow_id", SN}, {"workflow_path", S}, {"node", S}, {"header", S},
              {"credential", O, {}, {{"id", S}, {"name", S}, {"type", S}}},
              {"changed", B}, {"next_step", S}, {"kept_local_edit", B}, {"notes", AR, S}},
          {record::secret_extract, run_secret_extract,
           names(&SecretExtractArgs::file, "file", by_file | by_id | by_name)})});
}

// Reads the ids from the linter's own table, so a new rule is offered for `lint --rule` without an
// edit here. The strings are copies, made once while the tree is built.
std::vector<std::string> lint_rule_ids() {
  std::vector<std::string> out;
  for (const auto& r : lint_rule_table()) out.emplace_back(r.id);
  return out;
}

// The arguments of `activate`, `deactivate`, `archive` and `unarchive`. Their rows all name
// `IdArgs::identifier` under the id `identifier`, so renaming it here means changing those four
// namings and the conversion's reader too.
std::vector<ArgSpec> id_args() { return {instance(), pos("identifier", "IDENTIFIER").req()}; }

// Called once, by `root_command`. It builds the whole tree by value, calling the group functions
// for the larger branches and writing the short commands in place.
CommandSpec build_root() {
  // Created with no children, which are assigned further down once the root's own arguments are
  // set. The name is the first word of usage lines and command paths.
  CommandSpec root = group("wflo", "Human- and agent-friendly CLI for n8n workflows", {});
  // The options marked global apply to any command: they are kept apart from a leaf's own values
  // when matched, and help lists them after the leaf's own rows. Each value of `--output` has a
  // help text, so they are shown one per line. `--json` is hidden from help but can be used.
  root.args = {
      opt("output", "output", "OUTPUT", ArgKind::Choice,
          "Output format: auto (default), json, or text. Use `schema` for full introspection")
          .values({{"auto", "Detect automatically: JSON when stdout is not a TTY, text otherwise"},
                   {"text", "Always emit human-readable text"},
                   {"json", "Always emit JSON"}})
          .def("auto").global(),
      flag("json", "json", "Output as JSON (hidden alias for --output json)").hidden().global(),
      flag("quiet", "quiet", "Suppress non-data output (summary lines, confirmations)").global(),
      opt("repo_root", "repo-root", "REPO_ROOT", ArgKind::Path, "Override the repository root directory").global()};
  // Set by index because the builder has no method for a short name. This relies on `output` being
  // the first entry above; a row inserted before it would receive `-o` instead.
  root.args[0].short_name = 'o';
  // Printed as a last paragraph on the root's help screen. It is set on the root alone, so the
  // screens of the subcommands do not repeat it.
  root.after_help = "Run `wflo schema` to get a machine-readable description of all commands.";
  // The order here is the order of the command list in help. Two rows can share a word only on
  // different levels: `list` is an alias of `ls` at the top and a command's real name under
  // `auth`. `completions` and `schema` describe no output fields, and `failing_with` wraps the
  // four rows whose error line has details: `push`, `fmt`, `validate` and `lint`.
  root.subcommands = {
      cmd("init", "Initialize a repository for workflow sync", {
          opt("instance", "instance", "INSTANCE", ArgKind::Text, "Instance alias (prompted interactively when omitted)"),
          opt("url", "url", "URL", ArgKind::Text, "n8n base URL (prompted interactively when omitted)"),
          opt("token", "token", "TOKEN", ArgKind::Text, "API key to store (prompted interactively when omitted)"),
          opt("workflow_dir", "workflow-dir", "WORKFLOW_DIR", ArgKind::Path).def("workflows"),
          flag("force", "force")},
          Mutates, {{"repo_root", S}, {"config", S}, {"workflow_dir", S}, {"token_stored", B},
              {"config_backup", S}, {"outer_repository", S}},
          {record::init, run_init, NoWorkflow{}}),
      cmd("doctor", "Check repo, auth, and API connectivity", {
          instance(),
          flag("skip_network", "skip-network", "Skip live API checks and only inspect local config and auth state")},
          Reads, {{"repo_root", S}, {"selected_instance", S},
                  {"checks", AR, {}, {{"status", S, {}, {}, {"ok", "fail", "skip"}}, {"scope", S, {}, {}, {"repo", "instance"}},
                                      {"target", SN}, {"name", S}, {"detail", S}, {"suggestion", SN}}},
                  {"summary", O, {}, {{"ok", I}, {"fail", I}, {"skip", I}}}},
          {record::doctor, run_doctor, NoWorkflow{}}),
      auth_command(),
      aliased(cmd("ls", "List workflows from a remote instance", {
          instance(),
          flag("active", "active").conflicts({"inactive"}),
          flag("inactive", "inactive").conflicts({"active"}),
          opt("name", "name", "NAME"),
          u16("limit", "limit", "LIMIT", "Maximum number of workflows to return").def("100"),
          u32("offset", "offset", "OFFSET", "Number of workflows to skip (for pagination)").def("0"),
          opt("fields", "fields", "FIELDS", ArgKind::Text, kFieldsHelp)},
          Reads, {{"items", AR, {}, {{"id", S}, {"name", S}, {"active", BN}, {"updated_at", SN}}},
              {"total", I}, {"limit", I}, {"offset", I}, {"truncated", B}},
          {record::ls, run_ls, NoWorkflow{}}), "list"),
      cmd("get", "Get a workflow and print canonical JSON", {
          instance(),
          pos("identifier", "IDENTIFIER").req(),
          opt("node", "node", "NAME", ArgKind::Text, "Print one node's definition, selected by its display name")
              .conflicts({"nodes", "connections"}),
          flag("nodes", "nodes", "Print a summary row per node: name, type, typeVersion, disabled")
              .conflicts({"node", "connections"}),
          flag("connections", "connections", "Print the workflow's connections, showing what each branch feeds")
              .conflicts({"node", "nodes"})},
          Reads, {{"workflow", kWholeWorkflow, {}, {{"id", S}, {"name", S}, {"active", B},
                                                   {"tags", AR, {}, {{"id", S}, {"name", S}}},
                                                   {"settings", O, {}, {}, {}, "the workflow's settings, as the server keeps them"},
                                                   {"nodes", AR, {}, server_node_fields(), {}, kServerNodeMembers},
                                                   {"connections", O, {}, {}, {}, kPerNodeConnections}}},
              {"node", kNodeOnly, {}, server_node_fields(), {}, kServerNodeMembers},
              {"nodes", kNodesOnly, {}, node_row_fields()},
              {"connections", kConnectionsOnly, {}, {}, {}, kPerNodeConnections}},
          {record::get, run_get, names(&GetArgs::identifier, "identifier", by_id | by_name)}),
      runs_command(),
      cmd("pull", "Pull a workflow into the local repository", {
          instance(),
          pos("identifier", "IDENTIFIER", ArgKind::Text, "Workflow ID or exact name (required unless --all is set)"),
          flag("all", "all", "Pull all workflows from the remote instance"),
          flag("active", "active", "Only pull active workflows (requires --all)").needs({"all"}),
          flag("inactive", "inactive", "Only pull inactive workflows (requires --all)")
              .needs({"all"}).conflicts({"active"}),
          flag("prune", "prune",
               "Remove local tracked workflows that no longer exist on the remote (requires --all)")
              .needs({"all"})},
          Mutates, {{"workflow_id", SN}, {"instance", S}, {"workflow_path", SN}, {"meta_path", SN},
              {"warning_count", I}, {"total", IN}, {"pulled", IN}, {"unchanged", IN}, {"failed", IN},
              {"pruned", IN}, {"results", AN, {}, batch_row_fields(false)},
              {"pruned_results", AN, {}, {{"workflow_id", S}, {"name", S}, {"instance", S}, {"workflow_path", S}}},
              kept_files(),
              {"diagnostics", AR, {}, diagnostic_fields()}, {"local_backup", S}},
          {record::pull, run_pull, names(&PullArgs::identifier, "identifier", by_id | by_name | writes_local)}),
      failing_with(cmd("push", "Push a tracked workflow back to n8n", {
          instance(),
          pos("file", "FILE_OR_ID", ArgKind::Path, "Workflow file, id, or slug to push (required unless --all is set)")
              .may_be_empty(),
          flag("all", "all", "Push all modified tracked workflows"),
          flag("verify", "verify",
               "After pushing, re-fetch the workflow and report any sections the server changed from what "
               "was sent. Verifies one workflow; not usable with --all")},
          Mutates, {{"workflow_id", SN}, {"changed", B}, {"workflow_path", SN}, {"meta_path", SN},
              {"kept_local_edit", B}, {"local_backup", S}, {"warning_count", IN}, {"total", IN}, {"pushed", IN}, {"unchanged", IN}, {"skipped", IN},
              {"failed", IN}, {"results", AN, {}, batch_row_fields(true)}, {"diagnostics", AR, {}, diagnostic_fields()},
              {"stripped_settings", AR, S}, {"verified", B},
              {"verify_drift", AR, S}, kept_files()},
          {record::push, run_push, names(&PushArgs::file, "file", by_tracked_file | by_id | by_name | writes_local)}),
          {"details", O, {}, push_all_fields()}),
      workflow_command(),
      node_command(),
      aliased(group("conn", "Add a connection between nodes in a local workflow file", {
          cmd("add", "Add a connection between two nodes", conn_args(true),
              Mutates, conn_fields(I),
              {record::conn_add, run_conn, NoWorkflow{}}),
          cmd("rm", "Remove a connection between two nodes", conn_args(false),
              Mutates, conn_fields(IN),
              {record::conn_rm, run_conn, NoWorkflow{}})}), "connection"),
      group("expr", "Set an expression value on a node path", {
          cmd("set", "Set an expression string on a node field or parameter path", {
              pos("file", "FILE", ArgKind::Path).req(), pos("node", "NODE").req(),
              pos("path", "PATH").req(), pos("expression", "EXPRESSION").req()},
              Mutates, edit({{"node", S}, {"path", S}}),
              {record::expr_set, run_expr, NoWorkflow{}})}),
      credential_command(),
      secret_command(),
      cmd("status", "Show local workflow sync state", {
          pos("paths", "PATH", ArgKind::Path).many(),
          flag("refresh", "refresh", "Refresh tracked workflows against the current remote instance state")},
          Reads, {{"summary", O, {}, {{"clean", I}, {"modified", I}, {"untracked", I}, {"invalid", I},
                                   {"orphaned_meta", I}}},
                  {"sync_summary", kRefreshObject, {}, {{"clean", I}, {"modified", I}, {"drifted", I}, {"conflict", I},
                                                        {"missing_remote", I}, {"unavailable", I}}},
                  {"workflows", AR, {}, status_row_fields()},
                  {"other_repositories", AR, {}, {{"folder", S}, {"detail", S}}}},
          {record::status, run_status, NoWorkflow{}}),
      cmd("diff", "Show local changes for one tracked workflow", {
          pos("file", "FILE_OR_ID", ArgKind::Path, "Workflow file, id, or slug to diff").req(),
          flag("refresh", "refresh",
               "Compare the local workflow against the live remote workflow (fetches it from n8n). Also "
               "available as `--remote`").alias("remote")},
          Reads, {{"status", O, {}, status_row_fields()}, {"base_hash", SN}, {"base_snapshot_available", B}, {"changed_sections", AR, S},
              {"patch", SN}, {"remote_comparison_available", B}, {"remote_changed_sections", AR, S},
              {"remote_patch", kRefreshText}},
          {record::diff, run_diff, names(&DiffArgs::file, "file", by_tracked_file | by_id | by_name)}),
      cmd("activate", "Activate a workflow", id_args(),
          Mutates, state_fields(),
          {record::activate, run_activate, names(&IdArgs::identifier, "identifier", by_id | by_name | writes_local)}),
      cmd("deactivate", "Deactivate a workflow", id_args(),
          Mutates, state_fields(),
          {record::deactivate, run_deactivate, names(&IdArgs::identifier, "identifier", by_id | by_name | writes_local)}),
      cmd("archive", "Archive a workflow (requires session auth)", id_args(),
          Mutates, archive_fields("already_archived"),
          {record::archive, run_archive, names(&IdArgs::identifier, "identifier", by_id | by_name | writes_local)}),
      cmd("unarchive", "Unarchive a workflow (requires session auth)", id_args(),
          Mutates, archive_fields("already_unarchived"),
          {record::unarchive, run_unarchive, names(&IdArgs::identifier, "identifier", by_id | by_name | writes_local)}),
      cmd("trigger", "Call a webhook URL directly", {
          instance(),
          pos("target", "TARGET").req(),
          opt("method", "method", "METHOD").def("POST").suggest({"DELETE", "GET", "HEAD", "PATCH", "POST", "PUT"}),
          opt("headers", "header", "HEADERS").many(),
          opt("query", "query", "QUERY").many(),
          opt("data", "data", "DATA").conflicts({"data_file", "stdin"}),
          opt("data_file", "data-file", "PATH", ArgKind::Path).conflicts({"data", "stdin"}),
          flag("stdin", "stdin").conflicts({"data", "data_file"})},
          Mutates, {{"status", I}, {"headers", O, {}, {}, {}, "one per header of the answer, its name in lower case: its value"},
                    {"body", kAnyBody, {}, {}, {}, "the webhook's answer, as its workflow made it"}},
          {record::trigger, run_trigger, NoWorkflow{}}),
      failing_with(cmd("fmt", "Format workflow and sidecar files", {
          pos("paths", "PATH", ArgKind::Path).many(), flag("check", "check")},
          Mutates, {{"changed", AR, S}},
          {record::fmt, run_fmt, NoWorkflow{}}),
          {"details", O, {}, {{"changed", AR, S}, {"failed", AR, {}, {{"path", S}, {"message", S}}}}}),
      failing_with(cmd("validate", "Validate local workflow files", {pos("paths", "PATH", ArgKind::Path).many()},
          Reads, {{"files_checked", I}, {"error_count", I}, {"warning_count", I},
                  {"diagnostics", AR, {}, diagnostic_fields()}},
          {record::validate, run_validate, NoWorkflow{}}),
          failing_files(diagnostic_fields())),
      failing_with(cmd("lint", "Lint workflow files against configurable rules", {
          pos("paths", "PATH", ArgKind::Path, "Workflow files to lint (defaults to all tracked workflows)").many(),
          opt("rule", "rule", "RULE", ArgKind::Text, "Run only the specified rule").suggest(lint_rule_ids())},
          Reads, {{"files_checked", I}, {"error_count", I}, {"warning_count", I},
                  {"results", AR, {}, {{"file", S}, {"diagnostics", AR, {}, lint_finding_fields()}}}},
          {record::lint, run_lint, NoWorkflow{}}),
          failing_files(lint_finding_fields())),
      cmd("search", "Search local workflow files for patterns", {
          pos("query", "QUERY", ArgKind::Text, "Text pattern to search for in workflow JSON"),
          opt("node_type", "node-type", "TYPE", ArgKind::Text, "Filter by node type (substring match)"),
          opt("credential", "credential", "NAME", ArgKind::Text, "Filter by credential name or type"),
          opt("expression", "expression", "PATTERN", ArgKind::Text, "Filter by expression content inside ={{...}}"),
          flag("case_sensitive", "case-sensitive", "Use case-sensitive matching")},
          Reads, {{"total_matches", I}, {"workflows_matched", I},
                  {"results", AR, {}, {{"workflow_path", S}, {"workflow_name", SN}, {"workflow_id", SN},
                                       {"matches", AR, {}, {{"node_name", SN}, {"node_type", SN}, {"field", S},
                                                            {"value", S}}}}}},
          {record::search, run_search, NoWorkflow{}}),
      cmd("completions", "Generate shell completions", {
          pos("shell", "SHELL", ArgKind::Choice, "Shell to generate completions for")
              .values({{"bash", ""}, {"elvish", ""}, {"fish", ""}, {"powershell", ""}, {"zsh", ""}}).req()},
          Reads, {},
          {record::completions, run_completions, NoWorkflow{}}),
      cmd("schema", "Dump CLI schema as JSON for agent introspection", {},
          Reads, {},
          {record::schema, run_schema, NoWorkflow{}}),
  };
  return root;
}

}  // namespace

// Compares ids, not option names, so the `--bool` option is found as `bool_value`. The result
// points into `args` and is valid as long as that vector is unchanged; null means this command
// itself has no such argument, and the root's global options are not searched.
const ArgSpec* CommandSpec::find_arg(const std::string& id) const {
  for (const auto& a : args)
    if (a.id == id) return &a;
  return nullptr;
}

// Accepts the name or a hidden alias, by exact match. The search goes row by row, so if an alias
// equalled the name of a later sibling, the earlier row would win; words must therefore be unique
// within one level.
const CommandSpec* CommandSpec::find_subcommand(const std::string& word) const {
  for (const auto& c : subcommands) {
    if (c.name == word) return &c;
    for (const auto& a : c.hidden_aliases)
      if (a == word) return &c;
  }
  return nullptr;
}

// The tree is built on the first call and shared from then on; the language makes that first
// initialisation safe between threads. Callers may keep pointers to its commands and arguments
// until the program ends.
const CommandSpec& root_command() {
  static const CommandSpec root = build_root();
  return root;
}

// Follows a path of canonical names separated by single spaces, without the root's name: `runs ls`
// goes from the root to `runs` and then to `ls`. Null is returned for an unknown word, an alias,
// an empty path, a path that goes on past a leaf, and a path that ends on a group, such as `runs`.
const CommandSpec* find_leaf_command(std::string_view path) {
  const CommandSpec* at = &root_command();
  std::size_t start = 0;
  while (true) {
    // For the last word `find` returns npos, and the minimum turns that into the end of the text.
    // In `runs ls`, seven characters long, the first round gives 4 and the second 7.
    const std::size_t end = std::min(path.find(' ', start), path.size());
    const std::string_view word = path.substr(start, end - start);
    const CommandSpec* next = nullptr;
    for (const auto& sub : at->subcommands)
      if (sub.name == word) next = &sub;
    if (!next) return nullptr;  // an empty word (" ls", "ls ") names nothing
    at = next;
    // Reaching the end here, before `start` moves on, keeps `start` within the text. With a
    // trailing space, as in `ls `, `end` is 2 and `start` becomes 3, equal to the size, so the
    // next round reads an empty word and finds nothing.
    if (end == path.size()) break;
    start = end + 1;
  }
  // The loop may stop on a group when the path is too short; a group has no body to run, so it
  // does not count as found.
  return at->is_group() ? nullptr : at;
}

// Turns the words of a command line into the canonical path, as far as they name commands: `wflo
// cred ls` gives `credential ls`. It stops quietly at the first word that is no command and
// returns what it has, which is an empty string if the first word already fails.
std::string command_words(const std::vector<std::string>& words) {
  const CommandSpec* spec = &root_command();
  std::string out;
  // Starts at 1 because the first word is the program itself. Stopping once the command is no
  // longer a group keeps a leaf's arguments out of the result: in `wflo get ls`, the word `ls` is
  // an identifier and is not looked up.
  for (std::size_t i = 1; i < words.size() && spec->is_group(); ++i) {
    spec = spec->find_subcommand(words[i]);
    // This has to leave the loop at once, since the loop condition would use the null pointer.
    if (!spec) break;
    // Adds the name from the table and not the word typed, which is how an alias becomes the
    // canonical name.
    out += (out.empty() ? "" : " ") + spec->name;
  }
  return out;
}

// Walks the words as `command_words` does, but needs a complete command: an unknown word gives
// false, and so does stopping on a group. `wflo runs ls` gives true, `wflo runs` and `wflo node
// ls` give false. `wflo init` gives true as well, because its own row uses the same id.
bool command_takes_instance(const std::vector<std::string>& words) {
  const CommandSpec* spec = &root_command();
  for (std::size_t i = 1; i < words.size() && spec->is_group(); ++i) {
    spec = spec->find_subcommand(words[i]);
    if (!spec) return false;
  }
  return !spec->is_group() && spec->find_arg("instance");
}
