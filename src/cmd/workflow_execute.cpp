// wflo workflow execute: one run of a workflow, handed to the instance's configured back-end
// program, or started through n8n's internal REST API with the browser session and polled
// until it ends.
#include <chrono>
#include <string>

#include "cmd/auth_session.h"
#include "cmd/edit_helpers.h"
#include "cmd/instance.h"
#include "cmd/workflow.h"
#include "execute_backend.h"
#include "fsutil.h"
#include "repo.h"
#include "secrets.h"
#include "term.h"
#include "webhook_rows.h"

namespace {

// Runs one workflow and reports how it went. The entry point resolves the repository and the
// instance alias, then picks one of two roads by whether that instance has an execute config;
// neither road falls back to the other. The back-end road looks the workflow up on the instance
// and gives its id, name, active flag and parsed input to the local program. The service road
// takes no input: it needs a stored session cookie and browser id, sends the fetched workflow with
// the manual trigger to start from, and follows the returned execution id. Errors return early, so
// the order of steps decides what has already happened when one is reported.
constexpr std::string_view kCommand = "workflow";
// The pause between two polls, not their period: each round also takes as long as its request.
constexpr std::chrono::milliseconds kPollInterval{500};

// The trigger command for a webhook-triggered workflow: its first production URL when the run
// has fetched it, else a placeholder.
std::string trigger_line(const CommandContext& ctx, const Json* workflow, const std::optional<std::string>& base_url) {
  CommandLine line{"wflo", "trigger"};
  // A null workflow means none has been fetched yet. Rows without a production URL are passed
  // over, so a workflow with no such row also ends at the placeholder.
  if (workflow)
    for (const auto& row : workflow_webhook_rows(*workflow, base_url))
      if (row.production_url) return ctx.command_line(line.word(*row.production_url));
  return ctx.command_line(line.placeholder("<webhook-url>"));
}

std::string webhook_hint(const CommandContext& ctx, const Json* workflow, const std::optional<std::string>& base_url) {
  return "Use `" + trigger_line(ctx, workflow, base_url) + "` for webhook-triggered workflows.";
}

// Turns an absent field into an API error, so a caller never goes on with a workflow it cannot
// identify.
Result<std::string> fetched_member(const Json& workflow, const char* key) {
  if (auto value = json_string_field(workflow, key)) return *value;
  return AppError::api(kCommand, "api.invalid_response",
                       std::string("Resolved workflow response was missing `") + key + "`.");
}

// ---- back-end road ----

Status run_backend_road(const WorkflowExecuteArgs& args, const CommandContext& ctx, const RepoContext& repo,
                        const std::string& alias, const InstanceConfig& instance) {
  // Precondition: the caller has seen that `instance.execute` is set.
  const ExecuteConfig& config = *instance.execute;
  // Checked before the client is opened and input is read, so a backend that cannot run fails
  // without a request or a consumed standard input.
  auto checked = check_execute_backend(repo.root, config, kCommand);
  if (!checked.ok())
    return AppError::config(kCommand, "Workflow execute backend for `" + alias +
                                          "` is not runnable: " + checked.error().message)
        .with_hint(execute_config_hint(alias, ctx.command_line({"wflo", "doctor"})) + " Use `" +
                   ctx.command_line({"wflo", "doctor"}) + "` to verify the local backend wiring.");

  TRY(InstanceClient client, open_instance_client(ctx, repo, alias, kCommand));
  TRY(Json workflow, client.api.resolve_workflow(args.identifier));
  TRY(std::string id, fetched_member(workflow, "id"));
  TRY(std::string name, fetched_member(workflow, "name"));
  // Read after the workflow is resolved: an unknown identifier ends the run before standard input
  // is touched.
  TRY(auto bytes, read_input_text(ctx, kCommand, args.input, args.input_file, args.stdin));
  TRY(auto input, parse_execute_input(bytes));

  // `id` and `name` are still needed for the report below, so only `input` is moved in. The active
  // flag stays optional and becomes null in the JSON report when the workflow does not carry it.
  ExecuteInvocation invocation{alias, instance.base_url, id, name, json_bool_field(workflow, "active"), std::move(input),
                               ctx.command_line({"wflo", "doctor"})};
  // The program is named as it starts, not for a run refused before.
  auto starting = [&](const fs::path& program) {
    ctx.note("Running " + ctx.display(path_text(program)));
    if (config.stdin_json && execute_input_exceeds_variable(invocation))
      ctx.note("The execute input is larger than 128 KiB: it is passed on standard input only.");
  };
  // `starting` holds references to `config` and `invocation`, which both outlive this call.
  TRY(WorkflowExecuteOutput run, run_execute_backend(repo.root, config, invocation, kCommand, starting));

  if (ctx.json) {
    Json data = Json::object();
    data["action"] = "execute";
    data["instance"] = alias;
    data["workflow_id"] = id;
    data["workflow_name"] = name;
    data["active"] = json_or_null(invocation.workflow_active);
    data["execution"] = execute_output_json(run);
    return print_json_envelope(ctx, kCommand, data);
  }
  ctx.out("Executed workflow " + ctx.display(name) + " (" + ctx.display(id) + ")\n");
  ctx.out("Backend: " + ctx.display(path_text(run.program)) + "\n");
  if (run.output) CHECK_OK(print_json_value_text(ctx, *run.output));
  if (run.stderr_text) ctx.err(*run.stderr_text + "\n");
  return {};
}

// ---- service road ----

// The first manual trigger node decides, even when it has no name.
std::optional<std::string> find_manual_trigger_name(const Json& workflow) {
  // The shape is tested before each lookup because indexing a const Json by an absent key is not
  // allowed. A workflow without a node array gives the same empty result as one without a manual
  // trigger.
  if (!workflow.is_object() || !workflow.contains("nodes") || !workflow["nodes"].is_array()) return std::nullopt;
  for (const Json& node : workflow["nodes"]) {
    if (!node.is_object() || !node.contains("type") || node["type"] != "n8n-nodes-base.manualTrigger") continue;
    return json_string_field(node, "name");
  }
  return std::nullopt;
}

Status print_execute_started(const CommandContext& ctx, const std::string& workflow_id, const std::string& trigger,
                             const std::string& execution_id, const std::optional<std::string>& status, bool finished) {
  if (ctx.json) {
    Json data = Json::object();
    data["backend"] = "rest-session";
    data["workflow_id"] = workflow_id;
    data["trigger_node"] = trigger;
    data["execution_id"] = execution_id;
    data["status"] = json_or_null(status);
    data["finished"] = finished;
    return print_json_envelope(ctx, kCommand, data);
  }
  std::string text = "Started execution " + ctx.display(execution_id) + " from `" + ctx.display(trigger) + "`\n";
  // An execution that finished without a status prints neither line; the `--no-wait` text is for a
  // run whose end was not awaited.
  if (status) text += "Status: " + ctx.display(*status) + "\n";
  else if (!finished) text += "Not waiting for the result (--no-wait).\n";
  ctx.out(text);
  return {};
}

enum class Outcome { success, failure, running };

// Sorts one polled record and hands its status back through `status`. Failure is returned only
// with a status set, which the caller relies on when it dereferences it for the message.
Outcome classify_execution(const Json& record, std::optional<std::string>& status) {
  status = json_string_field(record, "status");
  bool finished = json_bool_field(record, "finished").value_or(false);
  // The finished flag decides first: finished with no status counts as success, finished with
  // `error` as failure.
  if (finished) return !status || *status == "success" ? Outcome::success : Outcome::failure;
  // Without the flag, the status alone can still end the wait: `success` with finished false is a
  // success, while `waiting` or no status at all falls through to running.
  if (status == "success") return Outcome::success;
  if (status == "error" || status == "canceled" || status == "crashed") return Outcome::failure;
  return Outcome::running;
}

Result<std::string> execution_id_of(const Json& reply, const std::string& webhook) {
  // The reply may be wrapped in a `data` member or be the bare object; both are read the same way
  // from here on.
  Json data = reply.is_object() && reply.contains("data") ? reply["data"] : reply;
  // Tested before the id, so a waiting reply is an error even if it also carries an `executionId`.
  if (json_bool_field(data, "waitingForWebhook") == true)
    return AppError::api(kCommand, "api.waiting_for_webhook",
                         "n8n is waiting for a webhook call rather than running the workflow.")
        .with_hint(webhook);
  if (data.is_object() && data.contains("executionId")) {
    const Json& id = data["executionId"];
    // The id may come as text or as a number: "42" and 42 both give "42". An empty string falls
    // through to the error below.
    if (id.is_string() && !id.get<std::string>().empty()) return id.get<std::string>();
    // Must come before the signed test, which also accepts unsigned values and would misread one
    // above the signed 64-bit range.
    if (id.is_number_unsigned()) return std::to_string(id.get<std::uint64_t>());
    if (id.is_number_integer()) return std::to_string(id.get<std::int64_t>());
  }
  return AppError::api(kCommand, "api.invalid_response", "n8n did not return an executionId for the manual run.");
}

// Polls until the execution ends or the deadline passes; the status of a successful end.
Result<std::optional<std::string>> wait_for_execution(const CommandContext& ctx, const ApiClient& api, const std::string& execution_id,
                                std::uint32_t timeout) {
  // A timeout of 0 is raised to 1 second, and the timeout message names the raised value.
  const std::uint32_t waited = std::max<std::uint32_t>(timeout, 1);
  const auto deadline = ctx.now() + std::chrono::seconds(waited);
  while (true) {
    // A failed request ends the wait at once with its own error. An empty record is not an end:
    // polling goes on until the deadline.
    TRY(auto record, api.get_execution(execution_id, false));
    if (record) {
      std::optional<std::string> status;
      switch (classify_execution(*record, status)) {
        case Outcome::success: return status;
        case Outcome::failure:
          return AppError::api(kCommand, "api.execution_failed",
                               "Execution " + execution_id + " did not complete successfully (status `" + *status +
                                   "`).")
              .with_hint("Inspect it with `" + ctx.command_line({"wflo", "runs", "get", execution_id, "--summary"}) + "`.");
        case Outcome::running: break;
      }
    }
    // Tested after the poll, so at least one request is made and an execution that ended just
    // before the deadline is still seen. With a timeout of 1 and quick replies, polls fall at
    // about 0, 0.5 and 1 second.
    if (ctx.now() >= deadline)
      return AppError::api(kCommand, "api.execution_timeout",
                           "Execution " + execution_id + " did not finish within " + std::to_string(waited) + "s.")
          .with_hint("It may still be running. Check `" + ctx.command_line({"wflo", "runs", "get", execution_id}) + "`, or pass --no-wait.");
    ctx.sleep(kPollInterval);
  }
}

Status run_service_road(const WorkflowExecuteArgs& args, const CommandContext& ctx, const RepoContext& repo,
                        const std::string& alias, const InstanceConfig& instance) {
  // Refused before secrets are read or a request is sent, rather than starting a run that would
  // ignore the input.
  if (args.input || args.input_file || args.stdin)
    return AppError::usage(kCommand, "Execution input is only passed to a configured external backend.")
        .with_hint("Remove --input/--input-file/--stdin, or configure an execute backend in n8n.toml.");

  TRY(auto cookie, lookup_session_cookie(ctx.secrets(), alias, kCommand, instance.base_url));
  std::optional<ResolvedSecret> browser_id;
  if (cookie) {
    TRY_IMPL(browser_lookup, browser_id, lookup_browser_id(ctx.secrets(), alias, kCommand, instance.base_url));
  }
  // Both halves of the session are needed; the browser id is looked up only once a cookie was
  // found. No workflow has been fetched here, so the webhook hint shows the placeholder URL.
  if (!cookie || !browser_id)
    return AppError::config(kCommand, "Cannot execute on `" + alias +
                                          "`: no execute backend is configured, and no session auth is stored for "
                                          "the internal REST fallback.")
        .with_hint(execute_config_hint(alias, ctx.command_line({"wflo", "doctor"})) + " Or run `" +
                   ctx.command_line({"wflo", "auth", "session", "add", alias}) +
                   "` to execute through n8n's internal REST API, the same call the editor's Execute Workflow button "
                   "makes. " + webhook_hint(ctx, nullptr, std::nullopt));
  TRY(SessionAuth session, require_session_auth(ctx.secrets(), alias, kCommand, instance.base_url));

  TRY(InstanceClient client, open_instance_client(ctx, repo, alias, kCommand));
  TRY(Json workflow, client.api.resolve_workflow(args.identifier));
  TRY(std::string id, fetched_member(workflow, "id"));
  auto trigger = find_manual_trigger_name(workflow);
  if (!trigger)
    return AppError::validation(kCommand, "Workflow `" + id + "` has no manual trigger to start from.")
        .with_hint("Use `" + trigger_line(ctx, &workflow, client.base_url) +
                   "` for webhook-triggered workflows, or add a Manual Trigger node.");

  Json request = Json::object();
  request["workflowData"] = workflow;
  request["triggerToStartFrom"] = Json{{"name", *trigger}};
  // Not wrapped in TRY, because the error may need another hint before it is returned.
  auto reply = client.api.run_workflow(id, request, session.cookie, session.browser_id);
  if (!reply.ok()) {
    // The hint is replaced only in this case; other errors keep the one they came with.
    AppError error = std::move(reply).error();
    // A run that may have started, or did: running the command again starts another.
    if (error.answer_lost() || error.server_change)
      error.hint = "Check `" + ctx.command_line({"wflo", "runs", "ls", "--workflow", id}) +
                   "` before running it again: the same command starts another execution.";
    return error;
  }
  // The call itself succeeded but holds no reply, which is reported as an unknown workflow.
  if (!*reply) return AppError::not_found(kCommand, "Workflow `" + id + "` was not found on the instance.");
  TRY(std::string execution_id, execution_id_of(**reply, webhook_hint(ctx, &workflow, client.base_url)));
  // Told to the context before the wait, since a failed or timed-out wait returns early although
  // the execution was started.
  ctx.changed_on_server("Started execution {}", execution_id);
  ctx.finished_by("Inspect it with `" + ctx.command_line({"wflo", "runs", "get", execution_id, "--summary"}) +
                  "`; running the same command again starts another execution.");

  if (args.no_wait) return print_execute_started(ctx, id, *trigger, execution_id, std::nullopt, false);
  TRY(std::optional<std::string> status, wait_for_execution(ctx, client.api, execution_id, args.timeout));
  // Reached only after a successful end, as failure and timeout return through TRY; hence finished
  // is true.
  return print_execute_started(ctx, id, *trigger, execution_id, status, true);
}

}  // namespace

Status run_workflow_execute(const WorkflowExecuteArgs& args, const CommandContext& ctx) {
  CHECK_OK(require_identifier(kCommand, args.identifier));
  TRY(RepoContext repo, load_repo_context(ctx));
  TRY(std::string alias, resolve_instance_alias(repo, args.remote.instance, kCommand));
  // A reference into `repo`, which must stay alive until the chosen road returns.
  const InstanceConfig& instance = repo.config.instances.at(alias);
  if (instance.execute) return run_backend_road(args, ctx, repo, alias, instance);
  return run_service_road(args, ctx, repo, alias, instance);
}
