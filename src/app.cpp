// The dispatcher: one line per top-level command naming its body. Each body checks its own
// identifiers.
#include "app.h"

#include "cmd/activate.h"
#include "cmd/archive.h"
#include "cmd/auth.h"
#include "cmd/completions.h"
#include "cmd/conn.h"
#include "cmd/credential.h"
#include "cmd/diff.h"
#include "cmd/doctor.h"
#include "cmd/expr.h"
#include "cmd/fmt.h"
#include "cmd/get.h"
#include "cmd/init.h"
#include "cmd/instance.h"
#include "cmd/lint.h"
#include "cmd/ls.h"
#include "cmd/node.h"
#include "cmd/pull.h"
#include "cmd/push.h"
#include "cmd/runs.h"
#include "cmd/schema.h"
#include "cmd/search.h"
#include "cmd/secret.h"
#include "cmd/status.h"
#include "cmd/trigger.h"
#include "cmd/validate.h"
#include "cmd/workflow.h"
#include "fsutil.h"

// Files are written without a flush of their own; what the command wrote is flushed once here,
// also after a failure, and a flush that fails fails a command that had succeeded.
Status run_command(Cli cli, bool json) {
  Status outcome = dispatch_command(cli.command, process_context(std::move(cli.repo_root), json, cli.quiet));
  auto flushed = flush_written_files();
  if (!flushed && outcome)
    return AppError::config("wflo", "Failed to flush written files to disk: " + flushed.error());
  return outcome;
}

Status dispatch_command(const Command& c, const CommandContext& ctx) {
  switch (c.name) {
    case CommandName::Init: return run_init(std::get<InitArgs>(c.args), ctx);
    case CommandName::Doctor: return run_doctor(std::get<DoctorArgs>(c.args), ctx);
    case CommandName::Auth: return run_auth(std::get<AuthArgs>(c.args), ctx);
    case CommandName::Ls: return run_ls(std::get<ListArgs>(c.args), ctx);
    case CommandName::Get: return run_get(std::get<GetArgs>(c.args), ctx);
    case CommandName::Runs: return run_runs(std::get<RunsArgs>(c.args), ctx);
    case CommandName::Pull: return run_pull(std::get<PullArgs>(c.args), ctx);
    case CommandName::Push: return run_push(std::get<PushArgs>(c.args), ctx);
    case CommandName::Workflow: return run_workflow(std::get<WorkflowArgs>(c.args), ctx);
    case CommandName::Node: return run_node(std::get<NodeArgs>(c.args), ctx);
    case CommandName::Conn: return run_conn(std::get<ConnArgs>(c.args), ctx);
    case CommandName::Expr: return run_expr(std::get<ExprArgs>(c.args), ctx);
    case CommandName::Credential: return run_credential(std::get<CredentialArgs>(c.args), ctx);
    case CommandName::Secret: return run_secret(std::get<SecretArgs>(c.args), ctx);
    case CommandName::Status: return run_status(std::get<StatusArgs>(c.args), ctx);
    case CommandName::Diff: return run_diff(std::get<DiffArgs>(c.args), ctx);
    case CommandName::Activate: return run_activate(std::get<IdArgs>(c.args), ctx);
    case CommandName::Deactivate: return run_deactivate(std::get<IdArgs>(c.args), ctx);
    case CommandName::Archive: return run_archive(std::get<IdArgs>(c.args), ctx);
    case CommandName::Unarchive: return run_unarchive(std::get<IdArgs>(c.args), ctx);
    case CommandName::Trigger: return run_trigger(std::get<TriggerArgs>(c.args), ctx);
    case CommandName::Fmt: return run_fmt(std::get<FmtArgs>(c.args), ctx);
    case CommandName::Validate: return run_validate(std::get<ValidateArgs>(c.args), ctx);
    case CommandName::Lint: return run_lint(std::get<LintArgs>(c.args), ctx);
    case CommandName::Search: return run_search(std::get<SearchArgs>(c.args), ctx);
    case CommandName::Completions: return run_completions(std::get<CompletionsArgs>(c.args), ctx);
    case CommandName::Schema: return run_schema(ctx);
  }
  // Unreachable: every CommandName has its line above. Should a value slip past, it fails.
  return AppError::api("wflo", "internal", "The command has no body.");
}
