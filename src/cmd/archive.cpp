// archive and unarchive: through the internal API with the session, then the tracked copy
// brought up to date.
#include "cmd/archive.h"

#include <string>

#include "api.h"
#include "cmd/auth_session.h"
#include "cmd/dropped_kept.h"
#include "cmd/edit_helpers.h"
#include "cmd/server_change.h"
#include "cmd/state_target.h"
#include "term.h"

namespace {

// Shared body of both commands, with `archive` choosing the direction. It resolves the target,
// stops early when the server already shows the wanted state, sends the change with the browser
// session, then fetches the workflow again to refresh the tracked copy.
Status change_archived_state(const IdArgs& args, const CommandContext& ctx, bool archive) {
  const std::string_view command = archive ? "archive" : "unarchive";
  CHECK_OK(require_identifier(command, args.identifier));
  const std::string note_text = "Uses n8n internal API (session auth)";
  TRY(StateTarget target, open_state_target(args, ctx, command));
  auto& [repo, alias, client, resolved, id, tracked] = target;
  const bool active_before = json_bool_field(resolved, "active").value_or(false);
  const std::string name = json_string_field(resolved, "name").value_or("<unnamed>");
  // Kept as an optional rather than defaulted: when the flag can't be read, the state is unknown
  // and the request is still sent.
  const auto archived = json_bool_field(resolved, "isArchived");

  // Members common to both envelopes. The early exit passes `active_before` as the state
  // afterwards, while a real change passes what the second fetch showed.
  auto base_data = [&](bool active_after) {
    Json data = Json::object();
    data["action"] = std::string(command);
    data["instance"] = alias;
    data["workflow_id"] = *id;
    data["workflow_name"] = name;
    data["active_before"] = active_before;
    data["active_after"] = active_after;
    return data;
  };

  // For unarchive (`archive` false), `isArchived` false matches and ends here, while true goes on.
  // This exit comes before the session lookup, so repeating a finished command needs no cookie or
  // browser id.
  if (archived && *archived == archive) {
    if (ctx.json) {
      Json data = base_data(active_before);
      data[archive ? "already_archived" : "already_unarchived"] = true;
      data["note"] = note_text;
      data["kept_local_edit"] = false;
      return print_json_envelope(ctx, command, data);
    }
    ctx.note(std::string(archive ? "Already archived: " : "Already unarchived: ") + "\"" + ctx.display(name) +
             "\" (" + ctx.display(*id) + ")");
    return {};
  }

  // Read before the request goes out, because refresh_tracked_copy needs the file as it stood
  // then. Read later, an edit saved in the meantime would pass for the earlier content.
  const auto before = read_tracked_file(tracked);
  // Looked up ahead of the change, so a missing cookie or browser id ends the command with the
  // server untouched.
  TRY(SessionAuth session, require_session_auth(ctx.secrets(), alias, command, repo.config.instances.at(alias).base_url));
  Status changed = archive ? client.api.archive_workflow(*id, session.cookie, session.browser_id)
                           : client.api.unarchive_workflow(*id, session.cookie, session.browser_id);
  // Asked again, the command finds the state already set and stores nothing: a pull takes the
  // server's copy.
  const std::string take = "`" + ctx.command_line({"wflo", "pull", *id}) + "` to take the server's copy (a local edit is backed up first).";
  // An error does not prove that the change failed to land, so the advice is to repeat the
  // command. The appended letters turn "archive" into "archives" and "archived".
  if (!changed.ok())
    return when_answer_lost(std::move(changed).error(),
                            "Run `" + ctx.command_line({"wflo", command, *id}) + "` again: it " +
                                std::string(command) + "s the workflow if the change did not land, and says it is already " +
                                std::string(command) + "d otherwise; then run " + take);
  // Both notes are recorded right after the change and before the next step that can fail, so a
  // later error return finds them in the context.
  ctx.changed_on_server(archive ? "Archived" : "Unarchived", *id);
  ctx.finished_by("Run " + take);

  bool refetched = false;
  TrackedRefresh refreshed;
  bool active_after = false;
  auto reply = client.api.get_workflow(*id);
  // A failed fetch is an error only for unarchive. Archive goes on with `refetched` and
  // `active_after` still false, leaves the tracked copy alone and warns at the end; an empty reply
  // is split the same way below.
  if (!reply.ok() && !archive) return std::move(reply).error();
  if (reply.ok() && *reply) {
    Json workflow = unwrap_data_envelope(std::move(**reply));
    refetched = true;
    active_after = json_bool_field(workflow, "active").value_or(false);
    auto refresh = refresh_tracked_copy(repo, alias, tracked, workflow, command, ctx, before);
    if (!refresh.ok())
      return failed_after_server_change(archive ? "Archived" : "Unarchived", *id, "storing it",
                                        std::move(refresh).error(), "Run " + take);
    refreshed = std::move(refresh).value();
  } else if (reply.ok() && !archive) {
    return AppError::not_found(command, "Workflow " + *id + " not found after " + std::string(command) + ".");
  }

  if (ctx.json) {
    Json data = base_data(active_after);
    data["note"] = note_text;
    data["kept_local_edit"] = refreshed.kept_local_edit();
    add_dropped_kept_member(data, *id, refreshed.dropped);
    return print_json_envelope(ctx, command, data);
  }
  const std::string done = std::string(archive ? "Archived" : "Unarchived") + " \"" + ctx.display(name) + "\" (" +
                           ctx.display(*id) + ") on " + alias;
  // An edit that would be lost unseen is said also under --quiet.
  if (refreshed.changed_while_running()) ctx.err(done + refreshed.kept_text() + "\n");
  else ctx.note(done);
  // Judged from the state before the change, so it is also said when the second fetch brought
  // nothing back.
  if (archive && active_before) ctx.note("  Workflow was deactivated automatically");
  ctx.note("  Note: uses n8n internal API (session auth required)");
  if (archive && !refetched)
    ctx.note("  Warning: could not re-fetch workflow after archive (public API may not expose archived workflows)");
  return {};
}

}  // namespace

Status run_archive(const IdArgs& args, const CommandContext& ctx) { return change_archived_state(args, ctx, true); }

Status run_unarchive(const IdArgs& args, const CommandContext& ctx) { return change_archived_state(args, ctx, false); }
