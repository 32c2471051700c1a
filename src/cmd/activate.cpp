// activate and deactivate: change a workflow's active state on the instance, wait until the
// server shows it, then bring the tracked copy up to date without throwing away local edits.
#include "cmd/activate.h"

#include <string>

#include "cmd/dropped_kept.h"
#include "cmd/edit_helpers.h"
#include "cmd/refetch.h"
#include "cmd/server_change.h"
#include "cmd/state_target.h"
#include "term.h"
#include "webhook_rows.h"

namespace {

// The server answered and said no (a webhook path that clashes, no trigger node, an archived
// workflow): neither a lost answer, nor a refused login, nor a workflow it does not have.
bool refused_by_server(const AppError& error) {
  return error.kind == kind::api && error.http_status && *error.http_status >= 400 && *error.http_status < 500 &&
         *error.http_status != 404;
}

Status change_active_state(const IdArgs& args, const CommandContext& ctx, bool activate) {
  const std::string_view command = activate ? "activate" : "deactivate";
  CHECK_OK(require_identifier(command, args.identifier));
  TRY(StateTarget target, open_state_target(args, ctx, command));
  auto& [repo, alias, client, resolved, id, tracked] = target;
  const auto before = read_tracked_file(tracked);

  Status changed;
  if (activate) changed = client.api.activate_workflow(*id);
  else if (auto reply = client.api.deactivate_workflow(*id); !reply.ok()) changed = std::move(reply).error();
  // Asked again, n8n takes the same change once more (a second activate of an active workflow
  // answers 200 as the first did), and the run goes on to wait and store.
  const std::string again = "Run `" + ctx.command_line({"wflo", command, *id}) + "` again to finish";
  if (!changed.ok()) {
    AppError failed = std::move(changed).error();
    // A fix made in the tracked file (a webhook path that clashes) is not on the server until
    // it is pushed: activating again as it stands fails the same way.
    if (activate && refused_by_server(failed)) {
      std::optional<std::filesystem::path> file;
      if (before && sidecar_records(before->path, alias, *id)) file = before->path;
      return std::move(failed).with_hint(refused_activation_hint(ctx, *id, file));
    }
    return when_answer_lost(std::move(failed),
                            again + ": it sends the " + (activate ? "activation" : "deactivation") +
                                " again, which n8n accepts whether or not the first one landed, and stores the "
                                "workflow.");
  }
  ctx.changed_on_server(activate ? "Activated" : "Deactivated", *id);
  ctx.finished_by(again + ".");
  TRY(Json workflow, wait_for_active_state(client.api, *id, command, activate, ctx.line_printer(),
                                           [&](std::chrono::milliseconds d) { ctx.sleep(d); }));
  // A store that failed over a spoiled sidecar fails the same way when asked again: the pull
  // that takes the server's copy finishes it, whatever the cause.
  auto refresh = refresh_tracked_copy(repo, alias, tracked, workflow, command, ctx, before);
  if (!refresh.ok())
    return failed_after_server_change(activate ? "Activated" : "Deactivated", *id, "storing it",
                                      std::move(refresh).error(),
                                      "Run `" + ctx.command_line({"wflo", "pull", *id}) +
                                          "` to take the server's copy (a local edit is backed up first).");
  const TrackedRefresh& refreshed = *refresh;

  const bool active = json_bool_field(workflow, "active").value_or(activate);
  auto rows = workflow_webhook_rows(workflow, client.base_url);
  if (ctx.json) {
    Json data = Json::object();
    data["workflow_id"] = *id;
    data["active"] = active;
    data["webhooks"] = webhook_rows_json(rows);
    data["kept_local_edit"] = refreshed.kept_local_edit();
    add_dropped_kept_member(data, *id, refreshed.dropped);
    return print_json_envelope(ctx, command, data);
  }
  const std::string done = std::string(active ? "Activated " : "Deactivated ") + ctx.display(*id);
  // An edit that would be lost unseen is said also under --quiet.
  if (refreshed.changed_while_running()) ctx.err(done + refreshed.kept_text() + "\n");
  else if (!ctx.quiet) ctx.err(done + ".\n");
  if (active) ctx.out(webhooks_section_text(rows, ctx.any_terminal()));
  return {};
}

}  // namespace

Status run_activate(const IdArgs& args, const CommandContext& ctx) { return change_active_state(args, ctx, true); }

Status run_deactivate(const IdArgs& args, const CommandContext& ctx) { return change_active_state(args, ctx, false); }
