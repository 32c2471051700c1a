// Turning a match into the argument records: one conversion per leaf, each record filled by
// name, so a swapped field does not build and a forgotten one warns.
#include "cli_convert.h"

#include <stdexcept>

#include "cli_match.h"

// The text of an argument: the first value given, else the row's default, else nothing. An id that
// the row does not declare throws, so a misspelt id in a record function surfaces as a
// logic_error, not as an absent value.
std::optional<std::string> ArgValues::opt(const std::string& id) const {
  auto it = given_.find(id);
  // For a repeatable argument this is the first occurrence only; texts() returns them all.
  if (it != given_.end()) return it->second.front();
  const ArgSpec* a = spec_.find_arg(id);
  if (!a) throw std::logic_error("no argument " + id + " in " + spec_.name);
  return a->default_value;
}

// Absent and empty stay apart: no value gives nullopt, while an accepted empty string gives a
// present, empty Path.
std::optional<Path> ArgValues::opt_path(const std::string& id) const {
  auto v = opt(id);
  if (!v) return std::nullopt;
  return Path(*v);
}

// All the values in command-line order. Unlike opt(), it uses no default and does not throw for an
// unknown id: both cases give an empty list.
std::vector<std::string> ArgValues::texts(const std::string& id) const {
  auto it = given_.find(id);
  return it == given_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<Path> ArgValues::paths(const std::string& id) const {
  std::vector<Path> out;
  for (const auto& t : texts(id)) out.emplace_back(t);
  return out;
}

// The result is dereferenced untested, so the text must be a number no greater than `max`.
// Matching checked it against the row's own bounds, hence those must fit the field's type: with a
// row limit of 100000 and a `max` of 65535, the text 70000 would match and then have no value
// here.
std::uint64_t ArgValues::parse_uint(const std::string& text, std::uint64_t max) {
  return *parse_cli_uint(text, 0, max);
}

// Dereferenced untested as well: it relies on the argument being of kind Int, whose values
// check_value has already parsed, or on a default in the same syntax.
std::int64_t ArgValues::int64(const std::string& id) const { return *parse_cli_int(text(id)); }

// Bad text would come back as nullopt, just like an absent value; the two cannot be confused for a
// Float argument, because matching refuses bad text.
std::optional<double> ArgValues::opt_float(const std::string& id) const {
  auto v = opt(id);
  if (!v) return std::nullopt;
  return parse_cli_float(*v);
}

// Only for rows that declare `instance`: on any other row opt() throws. `found` keeps its empty
// default here.
RemoteArgs ArgValues::remote() const { return {.instance = opt("instance")}; }

// Both texts are passed on as typed; no time is parsed or compared at this stage.
RunsTimeArgs ArgValues::time() const { return {.since = opt("since"), .last = opt("last")}; }

// The four flags are copied side by side; nothing here ranks them if more than one is set.
ValueModeArgs ArgValues::value_mode() const {
  return {.json_value = flag("json_value"), .number = flag("number"), .bool_value = flag("bool_value"),
          .null = flag("null")};
}

IdArgs ArgValues::id_args() const { return {.remote = remote(), .identifier = text("identifier")}; }

namespace {

// Wraps an auth record with its kind. The kind is needed beside the variant because Test and
// Remove both carry AuthAliasArgs, so the held type alone does not tell them apart.
Command auth(AuthCommand::Kind kind, decltype(AuthCommand::args) args) {
  return {.args = AuthArgs{.command = {.kind = kind, .args = std::move(args)}}};
}

// Session commands nest twice: the record goes into an AuthSessionCommand with its own kind, which
// then becomes the Session alternative of AuthCommand.
Command auth_session(AuthSessionCommand::Kind kind, decltype(AuthSessionCommand::args) args) {
  return auth(AuthCommand::Kind::Session,
              AuthSessionArgs{.command = {.kind = kind, .args = std::move(args)}});
}

// In this wrapper and those for workflow, node, conn and credential, the held type alone
// identifies the subcommand, so no kind is passed.
Command runs(RunsCommand c) { return {.args = RunsArgs{.command = std::move(c)}}; }
Command workflow(WorkflowCommand c) {
  return {.args = WorkflowArgs{.command = std::move(c)}};
}
Command node(NodeCommand c) { return {.args = NodeArgs{.command = std::move(c)}}; }
Command conn(ConnCommand c) { return {.args = ConnArgs{.command = std::move(c)}}; }
Command credential(CredentialCommand c) {
  return {.args = CredentialArgs{.command = std::move(c)}};
}

// Any text not listed here becomes Auto, "auto" included. A choice added to the command table
// needs a line here too, or it would be read as Auto without an error.
CredentialSourceChoice source_choice(const std::string& s) {
  if (s == "public") return CredentialSourceChoice::Public;
  if (s == "rest-session") return CredentialSourceChoice::RestSession;
  if (s == "workflow-refs") return CredentialSourceChoice::WorkflowRefs;
  return CredentialSourceChoice::Auto;
}

// Bash is the fallback as well as a choice of its own, so a new shell needs its own line here.
CompletionShell shell_choice(const std::string& s) {
  if (s == "elvish") return CompletionShell::Elvish;
  if (s == "fish") return CompletionShell::Fish;
  if (s == "powershell") return CompletionShell::Powershell;
  if (s == "zsh") return CompletionShell::Zsh;
  return CompletionShell::Bash;
}

}  // namespace

namespace record {

// The record functions use designated initializers, which C++ requires in declaration order:
// reordering fields in cli_args.h means reordering them here. `instance` is read directly because
// InitArgs has no RemoteArgs.
Command init(const ArgValues& v) {
  return {.args = InitArgs{.instance = v.opt("instance"), .url = v.opt("url"), .token = v.opt("token"),
                           .workflow_dir = v.path("workflow_dir"), .force = v.flag("force")}};
}

Command doctor(const ArgValues& v) {
  return {.args = DoctorArgs{.remote = v.remote(), .skip_network = v.flag("skip_network")}};
}

// Both ways of giving the token are recorded as they came; no input is read here.
Command auth_add(const ArgValues& v) {
  return auth(AuthCommand::Kind::Add,
              AuthAddArgs{.alias = v.text("alias"), .token = v.opt("token"), .stdin = v.flag("stdin")});
}
Command auth_test(const ArgValues& v) {
  return auth(AuthCommand::Kind::Test, AuthAliasArgs{.alias = v.text("alias")});
}
Command auth_session_add(const ArgValues& v) {
  return auth_session(AuthSessionCommand::Kind::Add,
                      AuthSessionAddArgs{.alias = v.text("alias"), .cookie = v.opt("cookie"),
                                         .cookie_stdin = v.flag("cookie_stdin"),
                                         .browser_id = v.text("browser_id")});
}
Command auth_session_test(const ArgValues& v) {
  return auth_session(AuthSessionCommand::Kind::Test, AuthAliasArgs{.alias = v.text("alias")});
}
Command auth_session_remove(const ArgValues& v) {
  return auth_session(AuthSessionCommand::Kind::Remove, AuthAliasArgs{.alias = v.text("alias")});
}
// The template arguments repeat the field types of AuthListArgs, so the row's upper bounds must
// stay within 65535 for the limit and 4294967295 for the offset.
Command auth_list(const ArgValues& v) {
  return auth(AuthCommand::Kind::List,
              AuthListArgs{.limit = v.uint<std::uint16_t>("limit"), .offset = v.uint<std::uint32_t>("offset"),
                           .fields = v.opt("fields")});
}
Command auth_remove(const ArgValues& v) {
  return auth(AuthCommand::Kind::Remove, AuthAliasArgs{.alias = v.text("alias")});
}

// `active` and `inactive` are two separate flags, so the record can tell "neither given" from a
// choice of one.
Command ls(const ArgValues& v) {
  return {.args = ListArgs{.remote = v.remote(), .active = v.flag("active"), .inactive = v.flag("inactive"),
                           .name = v.opt("name"), .limit = v.uint<std::uint16_t>("limit"),
                           .offset = v.uint<std::uint32_t>("offset"), .fields = v.opt("fields")}};
}

Command get(const ArgValues& v) {
  return {.args = GetArgs{.remote = v.remote(), .identifier = v.text("identifier"), .node = v.opt("node"),
                          .nodes = v.flag("nodes"), .connections = v.flag("connections")}};
}

Command runs_ls(const ArgValues& v) {
  return runs(RunsListArgs{.remote = v.remote(), .time = v.time(), .workflow = v.opt("workflow"),
                           .status = v.opt("status"), .limit = v.uint<std::uint16_t>("limit"),
                           .offset = v.uint<std::uint32_t>("offset"), .fields = v.opt("fields"),
                           .explain = v.flag("explain")});
}
Command runs_get(const ArgValues& v) {
  return runs(RunsGetArgs{.remote = v.remote(), .execution_id = v.text("execution_id"),
                          .details = v.flag("details"), .summary = v.flag("summary"), .node = v.opt("node"),
                          .raw = v.flag("raw")});
}
// `interval` always ends up with a number, while `iterations` is optional, so a missing count
// stays distinct from a given one.
Command runs_watch(const ArgValues& v) {
  return runs(RunsWatchArgs{.remote = v.remote(), .time = v.time(), .workflow = v.opt("workflow"),
                            .status = v.opt("status"), .limit = v.uint<std::uint16_t>("limit"),
                            .interval = v.uint<std::uint64_t>("interval"),
                            .iterations = v.opt_uint<std::uint32_t>("iterations")});
}
Command runs_stats(const ArgValues& v) {
  std::optional<RunsGroupBy> by;
  // Any value selects Workflow, the one member of RunsGroupBy. A second grouping would need the
  // text compared here.
  if (v.opt("by")) by = RunsGroupBy::Workflow;
  return runs(RunsStatsArgs{.remote = v.remote(), .time = v.time(), .workflow = v.opt("workflow"),
                            .status = v.opt("status"), .by = by});
}

Command pull(const ArgValues& v) {
  return {.args = PullArgs{.remote = v.remote(), .identifier = v.opt("identifier"), .all = v.flag("all"),
                           .active = v.flag("active"), .inactive = v.flag("inactive"), .prune = v.flag("prune")}};
}

// `file` is optional, since a push may name no file, for instance with `all`.
Command push(const ArgValues& v) {
  return {.args = PushArgs{.remote = v.remote(), .file = v.opt_path("file"), .all = v.flag("all"),
                           .verify = v.flag("verify")}};
}

Command workflow_new(const ArgValues& v) {
  return workflow(WorkflowNewArgs{.name = v.text("name"), .path = v.opt_path("path"), .id = v.opt("id"),
                                  .active = v.flag("active")});
}
Command workflow_create(const ArgValues& v) {
  return workflow(
      WorkflowCreateArgs{.remote = v.remote(), .file = v.path("file"), .activate = v.flag("activate")});
}
// Three possible sources of input are carried separately: inline text, a file path and the stdin
// flag. Nothing is opened or read during conversion.
Command workflow_execute(const ArgValues& v) {
  return workflow(WorkflowExecuteArgs{.remote = v.remote(), .identifier = v.text("identifier"),
                                      .input = v.opt("input"), .input_file = v.opt_path("input_file"),
                                      .stdin = v.flag("stdin"), .no_wait = v.flag("no_wait"),
                                      .timeout = v.uint<std::uint32_t>("timeout")});
}
Command workflow_show(const ArgValues& v) {
  return workflow(WorkflowShowArgs{.remote = v.remote(), .file = v.path("file"), .tree = v.flag("tree"),
                                   .no_color = v.flag("no_color")});
}
// `target` stays plain text, not a Path: it is passed on without deciding here what it names.
Command workflow_rm(const ArgValues& v) {
  return workflow(WorkflowRemoveArgs{.remote = v.remote(), .target = v.text("target"),
                                     .local_only = v.flag("local_only"), .keep_local = v.flag("keep_local"),
                                     .yes = v.flag("yes")});
}

Command node_ls(const ArgValues& v) { return node(NodeListArgs{.file = v.path("file")}); }
// The coordinates are signed, so negative positions are valid. If x and y are options, matching
// takes such a value only in the attached form, as in "--x=-40", because a separate word "-40"
// reads as an option.
Command node_add(const ArgValues& v) {
  return node(NodeAddArgs{.file = v.path("file"), .name = v.text("name"), .node_type = v.text("node_type"),
                          .type_version = v.opt_float("type_version"), .x = v.int64("x"), .y = v.int64("y"),
                          .disabled = v.flag("disabled")});
}
// `path` is text although it shares its name with the file paths elsewhere: NodeSetArgs declares
// it as a string, next to `file`, which is a Path.
Command node_set(const ArgValues& v) {
  return node(NodeSetArgs{.file = v.path("file"), .node = v.text("node"), .path = v.text("path"),
                          .value = v.opt("value"), .value_file = v.opt_path("value_file"),
                          .value_mode = v.value_mode()});
}
// Differs from node_set in its target: a workflow identifier and an instance instead of a local
// file, plus the dry_run flag.
Command node_set_remote(const ArgValues& v) {
  return node(NodeSetRemoteArgs{.remote = v.remote(), .workflow = v.text("workflow"), .node = v.text("node"),
                                .path = v.text("path"), .value = v.opt("value"),
                                .value_file = v.opt_path("value_file"), .dry_run = v.flag("dry_run"),
                                .value_mode = v.value_mode()});
}
Command node_rename(const ArgValues& v) {
  return node(NodeRenameArgs{.file = v.path("file"), .current_name = v.text("current_name"),
                             .new_name = v.text("new_name")});
}
Command node_rm(const ArgValues& v) {
  return node(NodeRemoveArgs{.file = v.path("file"), .node = v.text("node")});
}

// The indexes are plain integers here, so the row has to supply a number even when none is typed.
Command conn_add(const ArgValues& v) {
  return conn(ConnAddArgs{.file = v.path("file"), .from = v.text("from"), .to = v.text("to"),
                          .kind = v.text("kind"), .target_kind = v.opt("target_kind"),
                          .output_index = v.uint<std::uint64_t>("output_index"),
                          .input_index = v.uint<std::uint64_t>("input_index")});
}
// The indexes are optional here, unlike in conn_add: an index left out is not the same as index 0.
Command conn_rm(const ArgValues& v) {
  return conn(ConnRemoveArgs{.file = v.path("file"), .from = v.text("from"), .to = v.text("to"),
                             .kind = v.text("kind"), .target_kind = v.opt("target_kind"),
                             .output_index = v.opt_uint<std::uint64_t>("output_index"),
                             .input_index = v.opt_uint<std::uint64_t>("input_index")});
}

// Built without a wrapper because a single command uses ExprArgs; secret_extract does the same
// with SecretArgs.
Command expr_set(const ArgValues& v) {
  return {.args = ExprArgs{.command = ExprSetArgs{.file = v.path("file"), .node = v.text("node"),
                                                  .path = v.text("path"), .expression = v.text("expression")}}};
}

// `credential_type` is an optional filter here, while credential_schema and credential_set read it
// with text() into a plain string.
Command credential_ls(const ArgValues& v) {
  return credential(CredentialListArgs{.remote = v.remote(), .workflow = v.opt("workflow"),
                                       .credential_type = v.opt("credential_type"),
                                       .source = source_choice(v.text("source"))});
}
Command credential_schema(const ArgValues& v) {
  return credential(CredentialSchemaArgs{.remote = v.remote(), .credential_type = v.text("credential_type")});
}
Command credential_set(const ArgValues& v) {
  return credential(CredentialSetArgs{.file = v.path("file"), .node = v.text("node"),
                                      .credential_type = v.text("credential_type"),
                                      .credential_id = v.text("credential_id"), .name = v.opt("name")});
}

Command secret_extract(const ArgValues& v) {
  return {.args = SecretArgs{.command = SecretExtractArgs{
                                 .remote = v.remote(), .file = v.path("file"), .node = v.text("node"),
                                 .header = v.opt("header"), .credential_type = v.opt("credential_type"),
                                 .name = v.opt("name")}}};
}

// No paths on the line gives an empty list, not an error; what an empty list means is left to the
// command body.
Command status(const ArgValues& v) {
  return {.args = StatusArgs{.paths = v.paths("paths"), .refresh = v.flag("refresh")}};
}

// `remote` keeps its default. Calling v.remote() would throw for a row that declares no
// `instance`.
Command diff(const ArgValues& v) {
  return {.args = DiffArgs{.file = v.path("file"), .refresh = v.flag("refresh")}};
}

// This command and the three after it produce identical IdArgs records. What tells them apart
// later is Command::spec, which convert_match sets to the matched row.
Command activate(const ArgValues& v) { return {.args = v.id_args()}; }
Command deactivate(const ArgValues& v) { return {.args = v.id_args()}; }
Command archive(const ArgValues& v) { return {.args = v.id_args()}; }
Command unarchive(const ArgValues& v) { return {.args = v.id_args()}; }

// Headers and query entries are read with texts(), so repeated ones are all kept in order; opt()
// would keep just the first of them.
Command trigger(const ArgValues& v) {
  return {.args = TriggerArgs{.remote = v.remote(), .target = v.text("target"), .method = v.text("method"),
                              .headers = v.texts("headers"), .query = v.texts("query"), .data = v.opt("data"),
                              .data_file = v.opt_path("data_file"), .stdin = v.flag("stdin")}};
}

Command fmt(const ArgValues& v) {
  return {.args = FmtArgs{.paths = v.paths("paths"), .check = v.flag("check")}};
}

Command validate(const ArgValues& v) {
  return {.args = ValidateArgs{.paths = v.paths("paths")}};
}

Command lint(const ArgValues& v) {
  return {.args = LintArgs{.paths = v.paths("paths"), .rule = v.opt("rule")}};
}

// Each criterion is independent and may be absent; a line with none of them still gives a valid
// record.
Command search(const ArgValues& v) {
  return {.args = SearchArgs{.query = v.opt("query"), .node_type = v.opt("node_type"),
                             .credential = v.opt("credential"), .expression = v.opt("expression"),
                             .case_sensitive = v.flag("case_sensitive")}};
}

Command completions(const ArgValues& v) {
  return {.args = CompletionsArgs{.shell = shell_choice(v.text("shell"))}};
}

// Nothing to record: monostate stands for a command without arguments, and the spec pointer alone
// identifies it.
Command schema(const ArgValues&) { return {.args = std::monostate{}}; }

}  // namespace record

namespace {

// Rebuilds the line from the match, not from the raw words, so the spelling is uniform: an alias
// comes out as the long name, and "--name=v" comes out as the two words "--name" and "v".
// Arguments left at their default do not appear.
std::vector<std::string> typed_words(const CliMatch& m) {
  std::vector<std::string> words = {"wflo"};
  // Starts at 1 because path[0] is the root, already present as "wflo".
  for (std::size_t i = 1; i < m.path.size(); ++i) words.push_back(m.path[i]->name);
  const CommandSpec& leaf = *m.path.back();
  // Two passes over the same row put positionals before options: for a positional p and a flag f,
  // both "--f 12" and "12 --f" end as "12 --f".
  for (bool positionals : {true, false})
    for (const auto& a : leaf.args) {
      auto given = m.leaf.find(a.id);
      // Global options are stored in m.globals, which is not read here; `instance` belongs to the
      // leaf's arguments and so has to be left out by name.
      if (a.positional() != positionals || given == m.leaf.end() || a.id == "instance") continue;
      for (const auto& value : given->second) {
        // The option name is repeated before each value, so a repeatable option given twice
        // appears twice. A flag's stored value is an empty string and is not added.
        if (!positionals) words.push_back("--" + a.long_name);
        if (a.takes_value()) words.push_back(value);
      }
    }
  return words;
}

}  // namespace

// Needs a match that passed Matcher::finish(), since the getters assume that required arguments
// are present. Globals are looked up in the root's row and the rest in the leaf's, each with its
// own map, so an id resolves to the right default.
Cli convert_match(const CliMatch& m) {
  ArgValues g(*m.path.front(), m.globals);
  const CommandSpec& leaf = *m.path.back();
  // Tested before route is dereferenced below. A leaf without a route is an error in the command
  // table, not in the typed line, hence an exception and not a ParseFailure.
  if (!leaf.route) throw std::logic_error("no record for " + command_path_text(m.path));
  // `json` is carried as a separate flag and does not change `output` here; finish() has already
  // refused a line that gives both.
  const std::string output = g.text("output");
  Cli cli{.output = output == "json"   ? OutputFormat::Json
                    : output == "text" ? OutputFormat::Text
                                       : OutputFormat::Auto,
          .json = g.flag("json"),
          .quiet = g.flag("quiet"),
          .repo_root = g.opt_path("repo_root"),
          .command = leaf.route->convert(ArgValues(leaf, m.leaf))};
  // The record functions fill only `args`, so the row and the typed words are added here, once for
  // all commands. The row is referenced, not copied.
  cli.command.spec = &leaf;
  cli.command.typed = typed_words(m);
  return cli;
}
