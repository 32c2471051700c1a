#include "cmd/state_target.h"

#include <string>
#include <system_error>

#include "canonical.h"
#include "cmd/dropped_kept.h"
#include "cmd/edit_helpers.h"
#include "edit.h"
#include "fsutil.h"
#include "store.h"
#include "instant.h"
#include "kept_edit.h"

namespace fs = std::filesystem;


namespace {

// The kept edit takes the server's `active`, `tags` and every other member push does not send:
// the user just set the state through the command, and another client may have changed the
// rest meanwhile; the next push must read neither as a local change. A file that does not parse
// is left as it is; one holding members the rewrite drops is kept as it was (`dropped`).
Status take_remote_members(const RepoContext& repo, const fs::path& file, const Json& workflow,
                           std::string_view command, const CommandContext& ctx, std::vector<DroppedKept>& dropped) {
  TRY(auto edit, align_kept_edit(file, workflow, WriteRoom{&repo, to_instant(ctx.now())}, command));
  if (!edit) return {};
  note_rewrite(ctx, *edit);
  if (edit->kept_as_read) dropped.push_back({file, edit->dropped, *edit->kept_as_read});
  return {};
}

}  // namespace

std::optional<FileAsRead> read_tracked_file(const std::optional<fs::path>& file) {
  if (!file) return std::nullopt;
  auto read = FileAsRead::read(*file, "store");
  if (!read.ok()) return std::nullopt;
  return std::move(read).value();
}

Result<TrackedRefresh> refresh_tracked_copy(const RepoContext& repo, const std::string& alias,
                                            const std::optional<fs::path>& file, const Json& workflow,
                                            std::string_view command, const CommandContext& ctx,
                                            const std::optional<FileAsRead>& before) {
  TrackedRefresh out;
  if (!file) return out;
  fs::path sidecar = sidecar_path_for(*file);
  if (!path_exists(sidecar)) return out;
  TRY(WorkflowMeta meta, read_workflow_meta(sidecar, command));
  if (meta.instance != alias) return out;
  out.file = *file;
  // The file is judged as it was before the request; the store reads it again just before it
  // would replace it.
  std::optional<FileAsRead> judged;
  if (before && before->path == *file) {
    judged = before;
  } else if (auto now = FileAsRead::read(*file, command); now.ok()) {
    judged = std::move(now).value();
  }
  if (judged && judged->canonical_hash() == meta.remote_hash) {
    TRY(StoredWorkflow stored, store_workflow(repo, alias, workflow, to_instant(ctx.now()), &*judged));
    for (const auto& b : stored.backups)
      if (!ctx.json) ctx.err("Saved your local changes to " + path_text(b) + ".\n");
    say_dropped_kept(ctx, stored.dropped);
    out.dropped = std::move(stored.dropped);
    if (!stored.kept_local_edit()) return out;
    out.local = stored.local;
    out.file = stored.workflow_path;
    if (out.local == SinceRead::saved) CHECK_OK(take_remote_members(repo, out.file, workflow, command, ctx, out.dropped));
    return out;
  }
  CHECK_OK(refresh_stored_base(repo, alias, *file, meta, workflow, command, to_instant(ctx.now())));
  CHECK_OK(take_remote_members(repo, *file, workflow, command, ctx, out.dropped));
  out.kept_found = true;
  ctx.note("Kept local changes in " + path_text(*file) + "; refreshed its metadata and base snapshot only.");
  return out;
}

Result<StateTarget> open_state_target(const IdArgs& args, const CommandContext& ctx, std::string_view command) {
  TRY(RepoContext repo, load_repo_context(ctx));
  TRY(std::string alias, acting_instance_alias(ctx, repo, args.remote.instance, command));
  TRY(InstanceClient client, open_instance_client(ctx, repo, alias, command));
  TRY(Json resolved, client.api.resolve_workflow(args.identifier));
  auto id = json_string_field(resolved, "id");
  if (!id) return AppError::api(command, "api.invalid_response", "Workflow payload was missing `id`.");
  // The file of the id: the one the resolver found, else the one its sidecar ties to it here.
  TRY(std::optional<fs::path> tracked, file_tracking(ctx, repo, args.remote.found, *id, alias, command));
  return StateTarget{std::move(repo), std::move(alias),  std::move(client),
                     std::move(resolved), std::move(id), std::move(tracked)};
}

bool has_unpushed_changes(const fs::path& file) {
  const fs::path sidecar = sidecar_path_for(file);
  if (!path_exists(sidecar)) return false;
  auto meta = read_workflow_meta(sidecar, "store");
  return meta.ok() && !file_matches_meta(file, *meta);
}

std::string refused_activation_hint(const CommandContext& ctx, const std::string& id,
                                    const std::optional<fs::path>& file) {
  std::string hint = "Run `" + ctx.command_line({"wflo", "activate", id}) + "` once the cause is fixed.";
  if (file && has_unpushed_changes(*file)) {
    const std::string shown = path_text(*file);
    hint += " `" + shown + "` has changes not on the server; run `" + ctx.command_line({"wflo", "push", shown}) +
            "` first if they fix the cause.";
  }
  return hint;
}
