// node set-remote: one node field changed directly on the instance, guarded against a change
// made there since the workflow was read.
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "canonical.h"
#include "cmd/edit_helpers.h"
#include "cmd/instance.h"
#include "cmd/node.h"
#include "cmd/refetch.h"
#include "cmd/server_change.h"
#include "fsutil.h"
#include "json.h"
#include "node_path.h"
#include "payload.h"
#include "repo.h"
#include "shell_words.h"
#include "term.h"
#include "unicode.h"

namespace {

constexpr std::string_view kCommand = "node";

// Over every member, none dropped: any change on the server counts.
Result<std::string> remote_hash(const Json& workflow) { return canonical_workflow_hash(sort_json_keys(workflow)); }

bool active_flag(const Json& workflow) {
  if (!workflow.is_object()) return false;
  auto active = workflow.find("active");
  return active != workflow.end() && active->is_boolean() && active->get<bool>();
}

struct RemoteNodeUpdate {
  std::string workflow_id;
  bool changed = false;
  bool active = false;
  bool reactivated = false;
};

Status report(const CommandContext& ctx, const NodeSetRemoteArgs& args, const RemoteNodeUpdate& update) {
  if (ctx.json) {
    Json data = Json::object();
    data["workflow_id"] = update.workflow_id;
    data["node"] = args.node;
    data["path"] = args.path;
    data["changed"] = update.changed;
    data["dry_run"] = args.dry_run;
    data["active"] = update.active;
    data["reactivated"] = update.reactivated;
    return print_json_envelope(ctx, kCommand, data);
  }
  // A dry run that would change nothing says so rather than "Would update".
  const char* verb = !update.changed ? "No change for" : args.dry_run ? "Would update" : "Updated";
  ctx.out(std::string(verb) + " `" + ctx.display(args.node) + "` on remote workflow " +
          ctx.display(update.workflow_id) + "\n");
  if (update.reactivated) ctx.out("Reactivated the workflow: the update had cleared `active`.\n");
  return {};
}

// Reported only once the server shows the workflow active again. The wait names the whole
// command: "after `node`" would say nothing.
Result<Json> reactivate(const ApiClient& api, const std::string& id, const CommandContext& ctx) {
  CHECK_OK(api.activate_workflow(id));
  return wait_for_active_state(api, id, "node set-remote", true, ctx.line_printer(),
                               [&](std::chrono::milliseconds d) { ctx.sleep(d); });
}

// This command as given, for the workflow by its id: run again, it finds the update made or
// makes it.
std::string same_command(const CommandContext& ctx, const NodeSetRemoteArgs& args, const std::string& id) {
  CommandLine line{"wflo", "node", "set-remote", id};
  line.quoted(args.node).quoted(args.path);
  if (args.value) line.quoted(*args.value);
  std::optional<std::string> value_file;
  // Read from the current folder: named absolute, the line reads the same file wherever it is pasted.
  if (args.value_file) value_file = path_text(std::filesystem::absolute(*args.value_file).lexically_normal());
  line.option("--value-file", value_file)
      .flag("--json-value", args.value_mode.json_value)
      .flag("--number", args.value_mode.number)
      .flag("--bool", args.value_mode.bool_value)
      .flag("--null", args.value_mode.null);
  return ctx.command_line(std::move(line));
}

}  // namespace

Result<Json> node_set_value_arg(const std::optional<std::string>& value,
                                const std::optional<std::filesystem::path>& value_file, const ValueModeArgs& mode) {
  std::optional<std::string> text = value;
  if (value_file) {
    // Read as a stream, not as a file of the store: a value may come through a pipe.
    std::ifstream in(*value_file, std::ios::binary);
    std::optional<std::string> bytes;
    if (in) bytes.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!bytes || in.bad())
      return AppError::config(kCommand, "Cannot read " + path_text(*value_file) + ": " +
                                            std::error_code(errno, std::generic_category()).message());
    if (!is_valid_utf8(*bytes))
      return AppError::config(kCommand, "Cannot read " + path_text(*value_file) + ": the file is not valid UTF-8");
    text = std::move(bytes).value();
  }
  return parse_value_arg(kCommand, mode, text);
}

Status run_node_set_remote(const NodeSetRemoteArgs& args, const CommandContext& ctx) {
  return run_node_set_remote_with(args, ctx, {});
}

Status run_node_set_remote_with(const NodeSetRemoteArgs& args, const CommandContext& ctx,
                                const std::function<void()>& after_first_read) {
  CHECK_OK(require_identifier(kCommand, args.workflow));
  TRY(RepoContext repo, load_repo_context(ctx));
  TRY(std::string alias, acting_instance_alias(ctx, repo, args.remote.instance, kCommand));
  TRY(InstanceClient instance, open_instance_client(ctx, repo, alias, kCommand));
  const ApiClient& api = instance.api;
  TRY(Json value, node_set_value_arg(args.value, args.value_file, args.value_mode));

  TRY(Json workflow, api.resolve_workflow(args.workflow));
  auto id = workflow_id_string(workflow);
  if (!id) return AppError::api(kCommand, "api.invalid_response", "Workflow `" + args.workflow + "` has no id.");
  RemoteNodeUpdate update{*id, false, active_flag(workflow), false};
  TRY(std::string read_hash, remote_hash(workflow));
  Json changed = workflow;
  // A credential is set in the tracked file, when there is one, and pushed.
  TRY(std::optional<std::filesystem::path> tracked, file_tracking(ctx, repo, args.remote.found, *id, alias, kCommand));
  CHECK_OK(set_node_path(changed, kCommand, args.node, args.path, value, ctx.line_printer(), tracked));
  TRY(std::string changed_hash, remote_hash(changed));
  update.changed = changed_hash != read_hash;
  if (!update.changed || args.dry_run) return report(ctx, args, update);

  if (after_first_read) after_first_read();
  TRY(Json current, api.resolve_workflow(update.workflow_id));
  TRY(std::string current_hash, remote_hash(current));
  if (current_hash != read_hash)
    return AppError::conflict(kCommand, "Workflow `" + update.workflow_id + "` changed on the remote since it was read.")
        .with_hint("Re-run the command to edit the current version.");

  TRY(RemotePayload body, remote_update_payload(changed));
  if (auto note = omitted_settings_note(body.stripped_settings, true)) ctx.note(*note);
  const bool was_active = update.active;
  const std::string turn_on = "`" + ctx.command_line({"wflo", "activate", update.workflow_id}) + "`";
  auto put = api.update_workflow(update.workflow_id, body.payload);
  // A 2xx whose body cannot be read took the update; only whether it cleared `active` is unknown.
  const bool unread = !put.ok() && put.error().answered_success();
  if (!put.ok() && !unread)
    return when_answer_lost(std::move(put).error(),
                            "Run `" + same_command(ctx, args, update.workflow_id) +
                                "` again: it makes the update if it did not land, and says \"No change\" otherwise" +
                                std::string(was_active ? "; then run " + turn_on + " if the workflow is off." : "."));
  ctx.changed_on_server("Updated {} on the server", update.workflow_id);
  ctx.finished_by("Nothing is left to do: the server holds the update.");
  update.active = unread ? false : active_flag(*put);
  if (was_active && !update.active) {
    auto shown_active = reactivate(api, update.workflow_id, ctx);
    // The edit stands on the server and the workflow is off: the caller must know both.
    if (!shown_active.ok()) {
      AppError failed = std::move(shown_active).error();
      failed.message = "reactivating it failed: " + failed.message;
      failed.command = kCommand;
      return said_after_change(std::move(failed), "Updated `" + update.workflow_id + "` on the server")
          .with_hint("Run " + turn_on + " to turn it back on.");
    }
    update.active = active_flag(*shown_active);
    update.reactivated = true;
  }
  return report(ctx, args, update);
}
