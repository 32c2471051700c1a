// Turning a match into the argument records, field by field in declaration order.
#include <limits>
#include <stdexcept>

#include "cli_match.h"

namespace {

// Reads one command's values, falling back to the table's defaults.
class Values {
 public:
  Values(const CommandSpec& spec, const std::map<std::string, std::vector<std::string>>& given)
      : spec_(spec), given_(given) {}

  bool flag(const std::string& id) const { return given_.count(id) > 0; }
  std::optional<std::string> opt(const std::string& id) const {
    auto it = given_.find(id);
    if (it != given_.end()) return it->second.front();
    const ArgSpec* a = spec_.find_arg(id);
    if (!a) throw std::logic_error("no argument " + id + " in " + spec_.name);
    return a->default_value;
  }
  std::string text(const std::string& id) const { return opt(id).value_or(""); }
  std::optional<Path> opt_path(const std::string& id) const {
    auto v = opt(id);
    if (!v) return std::nullopt;
    return Path(*v);
  }
  Path path(const std::string& id) const { return Path(text(id)); }
  std::vector<std::string> texts(const std::string& id) const {
    auto it = given_.find(id);
    return it == given_.end() ? std::vector<std::string>{} : it->second;
  }
  std::vector<Path> paths(const std::string& id) const {
    std::vector<Path> out;
    for (const auto& t : texts(id)) out.emplace_back(t);
    return out;
  }
  template <class T>
  std::optional<T> opt_uint(const std::string& id) const {
    auto v = opt(id);
    if (!v) return std::nullopt;
    return static_cast<T>(*parse_cli_uint(*v, 0, std::numeric_limits<T>::max()));
  }
  template <class T>
  T uint(const std::string& id) const { return *opt_uint<T>(id); }
  std::int64_t int64(const std::string& id) const { return *parse_cli_int(text(id)); }
  std::optional<double> opt_float(const std::string& id) const {
    auto v = opt(id);
    if (!v) return std::nullopt;
    return parse_cli_float(*v);
  }
  RemoteArgs remote() const { return RemoteArgs{opt("instance")}; }
  RunsTimeArgs time() const { return RunsTimeArgs{opt("since"), opt("last")}; }
  ValueModeArgs value_mode() const {
    return ValueModeArgs{flag("json_value"), flag("number"), flag("bool_value"), flag("null")};
  }
  IdArgs id_args() const { return IdArgs{remote(), text("identifier")}; }

 private:
  const CommandSpec& spec_;
  const std::map<std::string, std::vector<std::string>>& given_;
};

AuthCommand auth_command(const CliMatch& m, const Values& v) {
  const std::string& sub = m.path[2]->name;
  if (sub == "add") return {AuthCommand::Kind::Add, AuthAddArgs{v.text("alias"), v.opt("token"), v.flag("stdin")}};
  if (sub == "test") return {AuthCommand::Kind::Test, AuthAliasArgs{v.text("alias")}};
  if (sub == "remove") return {AuthCommand::Kind::Remove, AuthAliasArgs{v.text("alias")}};
  if (sub == "list")
    return {AuthCommand::Kind::List,
            AuthListArgs{v.uint<std::uint16_t>("limit"), v.uint<std::uint32_t>("offset"), v.opt("fields")}};
  const std::string& leaf = m.path[3]->name;
  AuthSessionCommand session;
  if (leaf == "add") {
    session = {AuthSessionCommand::Kind::Add,
               AuthSessionAddArgs{v.text("alias"), v.opt("cookie"), v.flag("cookie_stdin"), v.text("browser_id")}};
  } else {
    session = {leaf == "test" ? AuthSessionCommand::Kind::Test : AuthSessionCommand::Kind::Remove,
               AuthAliasArgs{v.text("alias")}};
  }
  return {AuthCommand::Kind::Session, AuthSessionArgs{std::move(session)}};
}

RunsCommand runs_command(const std::string& sub, const Values& v) {
  if (sub == "ls")
    return RunsListArgs{v.remote(), v.time(), v.opt("workflow"), v.opt("status"),
                        v.uint<std::uint16_t>("limit"), v.uint<std::uint32_t>("offset"), v.opt("fields"),
                        v.flag("explain")};
  if (sub == "get")
    return RunsGetArgs{v.remote(), v.text("execution_id"), v.flag("details"), v.flag("summary"), v.opt("node"),
                       v.flag("raw")};
  if (sub == "watch")
    return RunsWatchArgs{v.remote(), v.time(), v.opt("workflow"), v.opt("status"),
                         v.uint<std::uint16_t>("limit"), v.uint<std::uint64_t>("interval"),
                         v.opt_uint<std::uint32_t>("iterations")};
  std::optional<RunsGroupBy> by;
  if (v.opt("by")) by = RunsGroupBy::Workflow;
  return RunsStatsArgs{v.remote(), v.time(), v.opt("workflow"), v.opt("status"), by};
}

WorkflowCommand workflow_command(const std::string& sub, const Values& v) {
  if (sub == "new") return WorkflowNewArgs{v.text("name"), v.opt_path("path"), v.opt("id"), v.flag("active")};
  if (sub == "create") return WorkflowCreateArgs{v.remote(), v.path("file"), v.flag("activate")};
  if (sub == "execute")
    return WorkflowExecuteArgs{v.remote(), v.text("identifier"), v.opt("input"), v.opt_path("input_file"),
                               v.flag("stdin"), v.flag("no_wait"), v.uint<std::uint32_t>("timeout")};
  if (sub == "show") return WorkflowShowArgs{v.remote(), v.path("file"), v.flag("tree"), v.flag("no_color")};
  return WorkflowRemoveArgs{v.remote(), v.text("target"), v.flag("local_only"), v.flag("keep_local"),
                            v.flag("yes")};
}

NodeCommand node_command(const std::string& sub, const Values& v) {
  if (sub == "ls") return NodeListArgs{v.path("file")};
  if (sub == "add")
    return NodeAddArgs{v.path("file"), v.text("name"), v.text("node_type"), v.opt_float("type_version"),
                       v.int64("x"), v.int64("y"), v.flag("disabled")};
  if (sub == "set")
    return NodeSetArgs{v.path("file"), v.text("node"), v.text("path"), v.opt("value"), v.opt_path("value_file"),
                       v.value_mode()};
  if (sub == "set-remote")
    return NodeSetRemoteArgs{v.remote(), v.text("workflow"), v.text("node"), v.text("path"), v.opt("value"),
                             v.opt_path("value_file"), v.flag("dry_run"), v.value_mode()};
  if (sub == "rename") return NodeRenameArgs{v.path("file"), v.text("current_name"), v.text("new_name")};
  return NodeRemoveArgs{v.path("file"), v.text("node")};
}

ConnCommand conn_command(const std::string& sub, const Values& v) {
  if (sub == "add")
    return ConnAddArgs{v.path("file"), v.text("from"), v.text("to"), v.text("kind"), v.opt("target_kind"),
                       v.uint<std::uint64_t>("output_index"), v.uint<std::uint64_t>("input_index")};
  return ConnRemoveArgs{v.path("file"), v.text("from"), v.text("to"), v.text("kind"), v.opt("target_kind"),
                        v.opt_uint<std::uint64_t>("output_index"), v.opt_uint<std::uint64_t>("input_index")};
}

CredentialSourceChoice source_choice(const std::string& s) {
  if (s == "public") return CredentialSourceChoice::Public;
  if (s == "rest-session") return CredentialSourceChoice::RestSession;
  if (s == "workflow-refs") return CredentialSourceChoice::WorkflowRefs;
  return CredentialSourceChoice::Auto;
}

CredentialCommand credential_command(const std::string& sub, const Values& v) {
  if (sub == "ls")
    return CredentialListArgs{v.remote(), v.opt("workflow"), v.opt("credential_type"), source_choice(v.text("source"))};
  if (sub == "schema") return CredentialSchemaArgs{v.remote(), v.text("credential_type")};
  return CredentialSetArgs{v.path("file"), v.text("node"), v.text("credential_type"), v.text("credential_id"),
                           v.opt("name")};
}

CompletionShell shell_choice(const std::string& s) {
  if (s == "elvish") return CompletionShell::Elvish;
  if (s == "fish") return CompletionShell::Fish;
  if (s == "powershell") return CompletionShell::Powershell;
  if (s == "zsh") return CompletionShell::Zsh;
  return CompletionShell::Bash;
}

struct TopLevel {
  const char* name;
  CommandName id;
};
constexpr TopLevel kTopLevel[] = {
    {"init", CommandName::Init},         {"doctor", CommandName::Doctor},
    {"auth", CommandName::Auth},         {"ls", CommandName::Ls},
    {"get", CommandName::Get},           {"runs", CommandName::Runs},
    {"pull", CommandName::Pull},         {"push", CommandName::Push},
    {"workflow", CommandName::Workflow}, {"node", CommandName::Node},
    {"conn", CommandName::Conn},         {"expr", CommandName::Expr},
    {"credential", CommandName::Credential}, {"secret", CommandName::Secret},
    {"status", CommandName::Status},     {"diff", CommandName::Diff},
    {"activate", CommandName::Activate}, {"deactivate", CommandName::Deactivate},
    {"archive", CommandName::Archive},   {"unarchive", CommandName::Unarchive},
    {"trigger", CommandName::Trigger},   {"fmt", CommandName::Fmt},
    {"validate", CommandName::Validate}, {"lint", CommandName::Lint},
    {"search", CommandName::Search},     {"completions", CommandName::Completions},
    {"schema", CommandName::Schema},
};

CommandName top_level_name(const std::string& name) {
  for (const auto& t : kTopLevel)
    if (name == t.name) return t.id;
  throw std::logic_error("command table and records disagree about " + name);
}

Command convert_command(const CliMatch& m) {
  Values v(*m.path.back(), m.leaf);
  CommandName name = top_level_name(m.path[1]->name);
  const std::string sub = m.path.size() > 2 ? m.path[2]->name : "";
  Command c{name, std::monostate{}};
  switch (name) {
    case CommandName::Init:
      c.args = InitArgs{v.opt("instance"), v.opt("url"), v.opt("token"), v.path("workflow_dir"), v.flag("force")};
      break;
    case CommandName::Doctor: c.args = DoctorArgs{v.remote(), v.flag("skip_network")}; break;
    case CommandName::Auth: c.args = AuthArgs{auth_command(m, v)}; break;
    case CommandName::Ls:
      c.args = ListArgs{v.remote(), v.flag("active"), v.flag("inactive"), v.opt("name"),
                        v.uint<std::uint16_t>("limit"), v.uint<std::uint32_t>("offset"), v.opt("fields")};
      break;
    case CommandName::Get:
      c.args = GetArgs{v.remote(), v.text("identifier"), v.opt("node"), v.flag("nodes"), v.flag("connections")};
      break;
    case CommandName::Runs: c.args = RunsArgs{runs_command(sub, v)}; break;
    case CommandName::Pull:
      c.args = PullArgs{v.remote(), v.opt("identifier"), v.flag("all"), v.flag("active"), v.flag("inactive"),
                        v.flag("prune")};
      break;
    case CommandName::Push: c.args = PushArgs{v.remote(), v.opt_path("file"), v.flag("all"), v.flag("verify")}; break;
    case CommandName::Workflow: c.args = WorkflowArgs{workflow_command(sub, v)}; break;
    case CommandName::Node: c.args = NodeArgs{node_command(sub, v)}; break;
    case CommandName::Conn: c.args = ConnArgs{conn_command(sub, v)}; break;
    case CommandName::Expr:
      c.args = ExprArgs{ExprSetArgs{v.path("file"), v.text("node"), v.text("path"), v.text("expression")}};
      break;
    case CommandName::Credential: c.args = CredentialArgs{credential_command(sub, v)}; break;
    case CommandName::Secret:
      c.args = SecretArgs{SecretExtractArgs{v.remote(), v.path("file"), v.text("node"), v.opt("header"),
                                            v.opt("credential_type"), v.opt("name")}};
      break;
    case CommandName::Status: c.args = StatusArgs{v.paths("paths"), v.flag("refresh")}; break;
    case CommandName::Diff: c.args = DiffArgs{v.path("file"), v.flag("refresh")}; break;
    case CommandName::Activate:
    case CommandName::Deactivate:
    case CommandName::Archive:
    case CommandName::Unarchive: c.args = v.id_args(); break;
    case CommandName::Trigger:
      c.args = TriggerArgs{v.remote(), v.text("target"), v.text("method"), v.texts("headers"), v.texts("query"),
                           v.opt("data"), v.opt_path("data_file"), v.flag("stdin")};
      break;
    case CommandName::Fmt: c.args = FmtArgs{v.paths("paths"), v.flag("check")}; break;
    case CommandName::Validate: c.args = ValidateArgs{v.paths("paths")}; break;
    case CommandName::Lint: c.args = LintArgs{v.paths("paths"), v.opt("rule")}; break;
    case CommandName::Search:
      c.args = SearchArgs{v.opt("query"), v.opt("node_type"), v.opt("credential"), v.opt("expression"),
                          v.flag("case_sensitive")};
      break;
    case CommandName::Completions: c.args = CompletionsArgs{shell_choice(v.text("shell"))}; break;
    case CommandName::Schema: break;
  }
  return c;
}

}  // namespace

Cli convert_match(const CliMatch& m) {
  Values g(*m.path.front(), m.globals);
  Cli cli;
  const std::string output = g.text("output");
  cli.output = output == "json" ? OutputFormat::Json : output == "text" ? OutputFormat::Text : OutputFormat::Auto;
  cli.json = g.flag("json");
  cli.quiet = g.flag("quiet");
  cli.repo_root = g.opt_path("repo_root");
  cli.command = convert_command(m);
  return cli;
}
