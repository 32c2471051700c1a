#include "cmd/state_target.h"

#include <string>
#include <system_error>

#include "canonical.h"
#include "cmd/edit_helpers.h"
#include "edit.h"
#include "fsutil.h"
#include "store.h"
#include "instant.h"

namespace fs = std::filesystem;


namespace {

// The edited file takes the server's `active`: the user just set it through the command, so the
// next push must not read it as a local change. (`isArchived` is no member of the canonical file.)
// A file that does not parse is left as it is.
void take_remote_state(const fs::path& file, const Json& workflow, std::string_view command,
                       const CommandContext& ctx) {
  if (!workflow.is_object()) return;
  auto remote = workflow.find("active");
  if (remote == workflow.end() || !remote->is_boolean()) return;
  auto edit = apply_local_edit(file, command, [&](Json& document) -> Status {
    document["active"] = *remote;
    return {};
  });
  if (edit.ok()) note_dropped_members(ctx, *edit);
}

}  // namespace

std::optional<FileAsRead> read_tracked_file(const RepoContext& repo, const std::string& id) {
  auto file = find_workflow_file_by_id(repo, id);
  if (!file) return std::nullopt;
  auto read = FileAsRead::read(*file, "store");
  if (!read.ok()) return std::nullopt;
  return std::move(read).value();
}

Result<TrackedRefresh> refresh_tracked_copy(const RepoContext& repo, const std::string& alias, const std::string& id,
                                            const Json& workflow, std::string_view command, const CommandContext& ctx,
                                            const std::optional<FileAsRead>& before) {
  TrackedRefresh out;
  auto file = find_workflow_file_by_id(repo, id);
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
    if (!stored.kept_local_edit()) return out;
    out.local = stored.local;
    out.file = stored.workflow_path;
    if (out.local == SinceRead::saved) take_remote_state(out.file, workflow, command, ctx);
    return out;
  }
  CHECK_OK(refresh_stored_base(repo, alias, *file, meta, workflow, command, to_instant(ctx.now())));
  take_remote_state(*file, workflow, command, ctx);
  out.kept_found = true;
  ctx.note("Kept local changes in " + path_text(*file) + "; refreshed its metadata and base snapshot only.");
  return out;
}

Result<StateTarget> open_state_target(const IdArgs& args, const CommandContext& ctx, std::string_view command) {
  TRY(RepoContext repo, load_repo_context(ctx.repo_root));
  TRY(std::string alias, resolve_instance_alias(repo, args.remote.instance, command));
  TRY(InstanceClient client, open_instance_client(ctx, repo, alias, command));
  TRY(Json resolved, client.api.resolve_workflow(args.identifier));
  auto id = json_string_field(resolved, "id");
  if (!id) return AppError::api(command, "api.invalid_response", "Workflow payload was missing `id`.");
  return StateTarget{std::move(repo), std::move(alias), std::move(client), std::move(resolved), std::move(id)};
}
