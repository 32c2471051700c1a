// The dispatcher: one route per top-level command, each a small function. Routes whose bodies
// are not built yet say so with an api error; none of them pretends to succeed.
#include "app.h"

#include "cmd/auth.h"
#include "cmd/checks.h"
#include "cmd/completions.h"
#include "cmd/conn.h"
#include "cmd/diff_cmd.h"
#include "cmd/init.h"
#include "cmd/ls.h"
#include "cmd/pull.h"
#include "cmd/schema_cmd.h"
#include "cmd/sync.h"
#include "cmd/trigger.h"
#include "output.h"
#include "repo.h"

namespace {

Status not_implemented(std::string_view command, const std::string& path) {
  return AppError::api(command, "not_implemented", "`" + path + "` is not implemented yet.");
}

// Identifiers become URL path segments; an empty one would name the collection instead.
Status require_identifier(std::string_view command, const std::string& id) {
  if (id.empty()) return AppError::usage(command, "The identifier must not be empty.");
  return {};
}

Status require_optional_identifier(std::string_view command, const std::optional<std::string>& id) {
  return id ? require_identifier(command, *id) : Status{};
}


Status route_init(const InitArgs& a, const CommandContext& ctx) { return run_init(a, ctx); }
// The checks run only against a repository that was just loaded; a missing one is the error.
Status route_doctor(const DoctorArgs&, const CommandContext& ctx) {
  TRY(RepoContext repo, load_repo_context(ctx.repo_root));
  (void)repo;
  return not_implemented("doctor", "doctor");
}

Status route_auth(const AuthArgs& a, const CommandContext& ctx) { return run_auth(a, ctx); }

Status route_ls(const ListArgs& a, const CommandContext& ctx) { return run_ls(a, ctx); }

Status route_get(const GetArgs& a, const CommandContext& ctx) {
  CHECK_OK(require_identifier("get", a.identifier));
  return run_get(a, ctx);
}

Status route_runs(const RunsArgs& a, const CommandContext&) {
  static const char* names[] = {"runs ls", "runs get", "runs watch", "runs stats"};
  if (const auto* g = std::get_if<RunsGetArgs>(&a.command)) CHECK_OK(require_identifier("runs", g->execution_id));
  if (const auto* l = std::get_if<RunsListArgs>(&a.command)) CHECK_OK(require_optional_identifier("runs", l->workflow));
  if (const auto* w = std::get_if<RunsWatchArgs>(&a.command)) CHECK_OK(require_optional_identifier("runs", w->workflow));
  if (const auto* s = std::get_if<RunsStatsArgs>(&a.command)) CHECK_OK(require_optional_identifier("runs", s->workflow));
  return not_implemented("runs", names[a.command.index()]);
}

Status route_pull(const PullArgs& a, const CommandContext& ctx) {
  if (a.all) return run_pull_all(a, ctx);
  if (!a.identifier) return AppError::usage("pull", "Provide a workflow identifier or use --all.");
  CHECK_OK(require_identifier("pull", *a.identifier));
  return run_pull_one(a, ctx);
}

Status route_push(const PushArgs& a, const CommandContext& ctx) { return run_push(a, ctx); }

Status route_workflow(const WorkflowArgs& a, const CommandContext&) {
  static const char* names[] = {"workflow new", "workflow create", "workflow execute", "workflow show",
                                "workflow rm"};
  if (const auto* e = std::get_if<WorkflowExecuteArgs>(&a.command)) CHECK_OK(require_identifier("workflow", e->identifier));
  if (const auto* r = std::get_if<WorkflowRemoveArgs>(&a.command)) CHECK_OK(require_identifier("workflow", r->target));
  return not_implemented("workflow", names[a.command.index()]);
}

Status route_node(const NodeArgs& a, const CommandContext&) {
  static const char* names[] = {"node ls", "node add", "node set", "node set-remote", "node rename", "node rm"};
  if (const auto* s = std::get_if<NodeSetRemoteArgs>(&a.command)) CHECK_OK(require_identifier("node", s->workflow));
  return not_implemented("node", names[a.command.index()]);
}

Status route_conn(const ConnArgs& a, const CommandContext& ctx) { return run_conn(a, ctx); }

Status route_expr(const ExprArgs& a, const CommandContext& ctx) { return run_expr(a, ctx); }

Status route_credential(const CredentialArgs& a, const CommandContext&) {
  static const char* names[] = {"credential ls", "credential schema", "credential set"};
  if (const auto* l = std::get_if<CredentialListArgs>(&a.command)) {
    CHECK_OK(require_optional_identifier("credential", l->workflow));
    bool remote_only = l->source == CredentialSourceChoice::Public || l->source == CredentialSourceChoice::RestSession;
    if (l->workflow && remote_only)
      return AppError::usage("credential",
                             "The `--workflow` filter only works with `--source workflow-refs` or `--source auto`.")
          .with_hint("Use `wflo credential ls --workflow <id-or-name> --source workflow-refs` for workflow-scoped "
                     "usage, or remove `--workflow` to inspect instance-wide inventory.");
  }
  if (const auto* s = std::get_if<CredentialSchemaArgs>(&a.command))
    CHECK_OK(require_identifier("credential", s->credential_type));
  return not_implemented("credential", names[a.command.index()]);
}

Status route_secret(const SecretArgs&, const CommandContext&) { return not_implemented("secret", "secret extract"); }
Status route_status(const StatusArgs& a, const CommandContext& ctx) { return run_status(a, ctx); }
Status route_diff(const DiffArgs& a, const CommandContext& ctx) { return run_diff(a, ctx); }

// activate/deactivate and archive/unarchive: one body each, told apart by a flag.
Status route_state(CommandName name, const IdArgs& a, const CommandContext& ctx) {
  const bool on = name == CommandName::Activate || name == CommandName::Archive;
  const std::string_view command = name == CommandName::Activate     ? "activate"
                                   : name == CommandName::Deactivate ? "deactivate"
                                   : name == CommandName::Archive    ? "archive"
                                                                     : "unarchive";
  CHECK_OK(require_identifier(command, a.identifier));
  if (name == CommandName::Activate || name == CommandName::Deactivate) return run_activate(a, ctx, on);
  return run_archive(a, ctx, on);
}

Status route_trigger(const TriggerArgs& a, const CommandContext& ctx) { return run_trigger(a, ctx); }
Status route_fmt(const FmtArgs& a, const CommandContext& ctx) { return run_fmt(a, ctx); }
Status route_validate(const ValidateArgs& a, const CommandContext& ctx) { return run_validate(a, ctx); }
Status route_lint(const LintArgs& a, const CommandContext& ctx) { return run_lint(a, ctx); }

Status route_search(const SearchArgs& a, const CommandContext& ctx) { return run_search(a, ctx); }

Status route_schema(const CommandContext&) { return run_schema_command(); }

}  // namespace

Status run_command(Cli cli, bool json) {
  const CommandContext ctx{std::move(cli.repo_root), json, cli.quiet};
  install_status_validation();
  const Command& c = cli.command;
  switch (c.name) {
    case CommandName::Init: return route_init(std::get<InitArgs>(c.args), ctx);
    case CommandName::Doctor: return route_doctor(std::get<DoctorArgs>(c.args), ctx);
    case CommandName::Auth: return route_auth(std::get<AuthArgs>(c.args), ctx);
    case CommandName::Ls: return route_ls(std::get<ListArgs>(c.args), ctx);
    case CommandName::Get: return route_get(std::get<GetArgs>(c.args), ctx);
    case CommandName::Runs: return route_runs(std::get<RunsArgs>(c.args), ctx);
    case CommandName::Pull: return route_pull(std::get<PullArgs>(c.args), ctx);
    case CommandName::Push: return route_push(std::get<PushArgs>(c.args), ctx);
    case CommandName::Workflow: return route_workflow(std::get<WorkflowArgs>(c.args), ctx);
    case CommandName::Node: return route_node(std::get<NodeArgs>(c.args), ctx);
    case CommandName::Conn: return route_conn(std::get<ConnArgs>(c.args), ctx);
    case CommandName::Expr: return route_expr(std::get<ExprArgs>(c.args), ctx);
    case CommandName::Credential: return route_credential(std::get<CredentialArgs>(c.args), ctx);
    case CommandName::Secret: return route_secret(std::get<SecretArgs>(c.args), ctx);
    case CommandName::Status: return route_status(std::get<StatusArgs>(c.args), ctx);
    case CommandName::Diff: return route_diff(std::get<DiffArgs>(c.args), ctx);
    case CommandName::Activate: return route_state(c.name, std::get<IdArgs>(c.args), ctx);
    case CommandName::Deactivate: return route_state(c.name, std::get<IdArgs>(c.args), ctx);
    case CommandName::Archive: return route_state(c.name, std::get<IdArgs>(c.args), ctx);
    case CommandName::Unarchive: return route_state(c.name, std::get<IdArgs>(c.args), ctx);
    case CommandName::Trigger: return route_trigger(std::get<TriggerArgs>(c.args), ctx);
    case CommandName::Fmt: return route_fmt(std::get<FmtArgs>(c.args), ctx);
    case CommandName::Validate: return route_validate(std::get<ValidateArgs>(c.args), ctx);
    case CommandName::Lint: return route_lint(std::get<LintArgs>(c.args), ctx);
    case CommandName::Search: return route_search(std::get<SearchArgs>(c.args), ctx);
    case CommandName::Completions: return run_completions(std::get<CompletionsArgs>(c.args), ctx);
    case CommandName::Schema: return route_schema(ctx);
  }
  return not_implemented("wflo", "wflo");
}
