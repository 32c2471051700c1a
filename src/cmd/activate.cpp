// activate, deactivate, archive and unarchive: change a workflow's state on the instance, then
// bring the tracked copy up to date without throwing away local edits.
#include <string>

#include "api.h"
#include "canonical.h"
#include "cmd/auth_session.h"
#include "cmd/common.h"
#include "cmd/sync.h"
#include "fsutil.h"
#include "repo.h"
#include "store.h"
#include "term.h"
#include "timefmt.h"
#include "webhook_rows.h"


namespace {

bool bool_field(const Json& value, std::string_view key, bool fallback) {
  if (!value.is_object()) return fallback;
  auto it = value.find(key);
  if (it == value.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

std::optional<bool> optional_bool_field(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Moves the sidecar and the base snapshot of a tracked file to a new remote copy and leaves the
// file itself alone: its edits now read as local changes against that copy.
Status refresh_workflow_base(const RepoContext& repo, const std::string& alias, const fs::path& file,
                             const WorkflowMeta& old_meta, const Json& workflow, std::string_view command) {
  TRY(Json canonical, canonical_workflow(workflow));
  TRY(fs::path snapshot, cache_snapshot_path(repo.root, alias, old_meta.workflow_id));
  TRY(std::string text, pretty_json_text(canonical));
  WorkflowMeta meta = old_meta;
  auto rel = relative_below(file, repo.root);
  meta.local_relpath = path_text(rel ? *rel : file);
  meta.pulled_at = format_rfc3339_utc(current_time());
  meta.remote_updated_at = remote_updated_at_of(workflow);
  TRY(meta.remote_hash, canonical_workflow_hash(canonical));
  TRY(std::string meta_text, pretty_json_text(canonical_json_value(workflow_meta_to_json(meta))));
  auto write = [&](const fs::path& path, const std::string& content) -> Status {
    if (auto problem = write_text_file(path, content))
      return AppError::validation(command, "Failed to write " + path_text(path) + ": " + *problem);
    return {};
  };
  CHECK_OK(write(sidecar_path_for(file), meta_text));
  std::error_code ec;
  fs::create_directories(snapshot.parent_path(), ec);
  if (ec)
    return AppError::validation(command, "Failed to create cache directory " + path_text(snapshot.parent_path()) +
                                             ": " + ec.message());
  return write(snapshot, text);
}

// Whether the tracked file still holds what was last pulled or pushed. A file that cannot be
// read or hashed counts as changed: it is the user's to sort out, not ours to overwrite.
bool file_matches_recorded(const fs::path& file, const WorkflowMeta& meta, std::string_view command) {
  auto doc = read_json_file(file, command);
  if (!doc.ok()) return false;
  auto canonical = canonical_workflow(*doc);
  if (!canonical.ok()) return false;
  auto hash = canonical_workflow_hash(*canonical);
  return hash.ok() && *hash == meta.remote_hash;
}

// The local step after a remote state change: only a workflow tracked for this instance is
// touched. A clean file is rewritten from the server's copy; a file with local edits keeps them,
// and only its sidecar and base snapshot move to the new remote copy.
Status refresh_tracked_copy(const RepoContext& repo, const std::string& alias, const std::string& id,
                            const Json& workflow, std::string_view command, const CommandContext& ctx) {
  auto file = find_workflow_file_by_id(repo, id);
  if (!file) return {};
  fs::path sidecar = sidecar_path_for(*file);
  if (!path_exists(sidecar)) return {};
  TRY(WorkflowMeta meta, read_workflow_meta(sidecar, command));
  if (meta.instance != alias) return {};
  if (file_matches_recorded(*file, meta, command)) {
    TRY(auto stored, store_workflow(repo, alias, workflow));
    (void)stored;
    return {};
  }
  CHECK_OK(refresh_workflow_base(repo, alias, *file, meta, workflow, command));
  ctx.note("Kept local changes in " + path_text(*file) + "; refreshed its metadata and base snapshot only.");
  return {};
}

// The repository, instance and workflow a state command acts on, resolved in that order.
struct StateTarget {
  RepoContext repo;
  std::string alias;
  InstanceClient client;
  Json resolved;
  std::optional<std::string> id;
};

Result<StateTarget> open_state_target(const IdArgs& args, const CommandContext& ctx, std::string_view command) {
  TRY(RepoContext repo, load_repo_context(ctx.repo_root));
  TRY(std::string alias, resolve_instance_alias(repo, args.remote.instance, command));
  TRY(InstanceClient client, open_instance_client(repo, alias, command));
  TRY(Json resolved, client.api.resolve_workflow(args.identifier));
  auto id = json_string_field(resolved, "id");
  if (!id) return AppError::api(command, "api.invalid_response", "Workflow payload was missing `id`.");
  return StateTarget{std::move(repo), std::move(alias), std::move(client), std::move(resolved), std::move(id)};
}

}  // namespace

Status run_activate(const IdArgs& args, const CommandContext& ctx, bool activate) {
  const std::string_view command = activate ? "activate" : "deactivate";
  TRY(StateTarget target, open_state_target(args, ctx, command));
  auto& [repo, alias, client, resolved, id] = target;

  if (activate) {
    CHECK_OK(client.api.activate_workflow(*id));
  } else {
    TRY(auto reply, client.api.deactivate_workflow(*id));
    (void)reply;
  }
  TRY(Json workflow, wait_for_active_state(client.api, *id, command, activate));
  CHECK_OK(refresh_tracked_copy(repo, alias, *id, workflow, command, ctx));

  const bool active = bool_field(workflow, "active", activate);
  auto rows = workflow_webhook_rows(workflow, client.base_url);
  if (ctx.json) {
    Json data = Json::object();
    data["workflow_id"] = *id;
    data["active"] = active;
    data["webhooks"] = webhook_rows_json(rows);
    return print_json_envelope(command, data);
  }
  if (!ctx.quiet) write_stderr(std::string(active ? "Activated " : "Deactivated ") + display_text(*id) + ".\n");
  if (active) print_webhooks_section(rows);
  return {};
}

Status run_archive(const IdArgs& args, const CommandContext& ctx, bool archive) {
  const std::string_view command = archive ? "archive" : "unarchive";
  const std::string note_text = "Uses n8n internal API (session auth)";
  TRY(StateTarget target, open_state_target(args, ctx, command));
  auto& [repo, alias, client, resolved, id] = target;
  const bool active_before = bool_field(resolved, "active", false);
  const std::string name = json_string_field(resolved, "name").value_or("<unnamed>");
  const auto archived = optional_bool_field(resolved, "isArchived");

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

  if (archived && *archived == archive) {
    if (ctx.json) {
      Json data = base_data(active_before);
      data[archive ? "already_archived" : "already_unarchived"] = true;
      data["note"] = note_text;
      return print_json_envelope(command, data);
    }
    ctx.note(std::string(archive ? "Already archived: " : "Already unarchived: ") + "\"" + display_text(name) +
             "\" (" + display_text(*id) + ")");
    return {};
  }

  TRY(SessionAuth session, require_session_auth(alias, command, repo.config.instances.at(alias).base_url));
  if (archive) CHECK_OK(client.api.archive_workflow(*id, session.cookie, session.browser_id));
  else CHECK_OK(client.api.unarchive_workflow(*id, session.cookie, session.browser_id));

  bool refetched = false;
  bool active_after = false;
  auto reply = client.api.get_workflow(*id);
  if (!reply.ok() && !archive) return std::move(reply).error();
  if (reply.ok() && *reply) {
    Json workflow = unwrap_data_envelope(std::move(**reply));
    refetched = true;
    active_after = bool_field(workflow, "active", false);
    CHECK_OK(refresh_tracked_copy(repo, alias, *id, workflow, command, ctx));
  } else if (reply.ok() && !archive) {
    return AppError::not_found(command, "Workflow " + *id + " not found after " + std::string(command) + ".");
  }

  if (ctx.json) {
    Json data = base_data(active_after);
    data["note"] = note_text;
    return print_json_envelope(command, data);
  }
  ctx.note(std::string(archive ? "Archived" : "Unarchived") + " \"" + display_text(name) + "\" (" +
           display_text(*id) + ") on " + alias);
  if (archive && active_before) ctx.note("  Workflow was deactivated automatically");
  ctx.note("  Note: uses n8n internal API (session auth required)");
  if (archive && !refetched)
    ctx.note("  Warning: could not re-fetch workflow after archive (public API may not expose archived workflows)");
  return {};
}
