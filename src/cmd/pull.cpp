#include "cmd/pull.h"

#include "api.h"
#include "cmd/dropped_kept.h"
#include "cmd/instance.h"
#include "cmd/edit_helpers.h"
#include "fsutil.h"
#include "repo.h"
#include "secret_scan.h"
#include "status.h"
#include "store.h"
#include "term.h"

namespace {

// A tracked file of the workflow as read for the local-change check, and whether it holds a
// local change (it differs from both its sidecar's record and the server's copy, or does not
// parse).
struct LocalCopy {
  FileAsRead as_read;
  bool changed = false;
};

// Only files whose sidecar records this workflow are judged here; the store judges any other file
// in its way (and backs it up when it holds a local change).
Result<std::vector<LocalCopy>> read_local_copies(const WorkflowFolder& folder, const std::string& alias,
                                                 const std::string& id, const CanonicalRemote& remote) {
  std::vector<LocalCopy> out;
  for (const auto& tie : folder.ties_of(id)) {
    if (tie.orphaned || tie.instance != alias) continue;
    const fs::path& file = tie.file;
    // The bytes as they are, text or not: one that does not parse is a local change to keep.
    auto bytes = read_whole_file(file, /*utf8=*/false);
    if (!bytes) return AppError::validation("pull", read_failure_message(file, bytes.error()));
    LocalCopy copy{FileAsRead{file, std::move(bytes).value()}};
    auto local = copy.as_read.canonical_hash();
    if (!local || *local != remote.hash) {
      auto meta = read_workflow_meta(tie.sidecar, "pull");
      copy.changed = !(local && meta.ok() && *local == meta->remote_hash);
    }
    out.push_back(std::move(copy));
  }
  return out;
}

// A sidecar of the folder that ties `id` to another instance than `alias`, its file beside it or not.
Status refuse_tracked_elsewhere(const CommandContext& ctx, const WorkflowFolder& folder, const std::string& alias,
                                const std::string& id) {
  for (const auto& tie : folder.ties_of(id))
    if (tie.instance != alias)
      return tracked_elsewhere_refused(ctx, tie.orphaned ? tie.sidecar : tie.file, id, tie.instance, alias);
  return {};
}

// A workflow the server does not have that a file here still tracks on `alias` was deleted there.
AppError with_deleted_hint(const CommandContext& ctx, const WorkflowFolder& folder, const std::string& alias,
                           const std::string& id, AppError not_found) {
  for (const auto& tie : folder.ties_of(id))
    if (!tie.orphaned && tie.instance == alias)
      return std::move(not_found).with_hint(deleted_on_server_hint(ctx, id, tie.file, tie.sidecar));
  return not_found;
}

// The sidecar whose workflow file was removed by hand goes once the pull wrote the pair anew.
Status drop_orphaned_sidecar(const PullArgs& args, const StoredWorkflow& stored) {
  const auto& sidecar = args.remote.found.orphaned_sidecar;
  if (!sidecar || !stored.written || same_resolved_path(*sidecar, stored.meta_path)) return {};
  std::error_code ec;
  if (!fs::remove(*sidecar, ec) && ec)
    return AppError::validation("pull", "Failed to remove " + path_text(*sidecar) + ": " + ec.message());
  return {};
}

Status pull_one(const PullArgs& args, const CommandContext& ctx) {
  TRY(RepoContext repo, load_repo_context(ctx));
  TRY(std::string alias, resolve_instance_alias(repo, args.remote.instance, "pull"));
  TRY(InstanceClient client, open_instance_client(ctx, repo, args.remote.instance, "pull"));
  // One listing of the folder serves the checks and the store. An id tracked on another
  // instance is refused before that id is asked for here.
  const WorkflowFolder folder = folder_listing(ctx, repo);
  CHECK_OK(refuse_tracked_elsewhere(ctx, folder, alias, *args.identifier));
  // Whichever of two files tracking the id took the server's copy, the other's edit would be lost.
  if (auto twice = tracked_twice(folder, *args.identifier, alias)) return twice->refusal("pull");
  auto resolved = client.api.resolve_workflow(*args.identifier);
  if (!resolved.ok() && resolved.error().kind == kind::not_found)
    return with_deleted_hint(ctx, folder, alias, *args.identifier, std::move(resolved).error());
  TRY(Json workflow, std::move(resolved));
  TRY(CanonicalRemote remote, canonical_remote(workflow));
  const std::string id = json_string_field(remote.canonical, "id").value_or("");
  if (id != *args.identifier) {
    CHECK_OK(refuse_tracked_elsewhere(ctx, folder, alias, id));
    if (auto twice = tracked_twice(folder, id, alias)) return twice->refusal("pull");
  }
  if (const UnfitWorkflowFile* unfit = folder.unfit_of(id, alias)) return unfit_refused(ctx, *unfit, id);
  TRY(std::vector<LocalCopy> copies, read_local_copies(folder, alias, id, remote));
  // Naming the workflow takes the server's copy, but each edit it would overwrite is kept: the
  // store moves the file itself under .n8n/backup/ as it displaces it. The file it replaces is
  // judged once more just before the swap; saved by then, nothing is written and the file stays
  // the only copy of the edit.
  const std::vector<fs::path> files = folder.files_of(id);
  StoreRequest request{.repo = repo, .instance = alias, .remote = remote, .now = to_instant(ctx.now()),
                       .known_files = &files,
                       .as_read = copies.empty() ? nullptr : &copies.front().as_read,
                       .if_saved = IfSavedMeanwhile::write_nothing};
  for (const auto& copy : copies)
    if (copy.changed) request.local_changes.push_back(copy.as_read.path);
  TRY(StoredWorkflow stored, store_requested(request));
  if (!stored.written) return changed_while_pulled(ctx, stored.workflow_path, stored.local, id);
  CHECK_OK(drop_orphaned_sidecar(args, stored));
  const std::vector<fs::path>& backups = stored.backups;
  std::optional<fs::path> backup;
  if (!backups.empty()) backup = backups.back();
  for (const auto& b : backups)
    if (!ctx.json) ctx.err("Saved your local changes to " + path_text(b) + ".\n");
  say_dropped_kept(ctx, stored.dropped);
  // The file as written is what gets scanned, so the findings match what `validate` will say.
  TRY(std::vector<Diagnostic> findings, scan_workflow_file_secrets(stored.workflow_path));

  if (ctx.json) {
    Json data = Json::object();
    data["instance"] = alias;
    data["workflow_path"] = path_text(stored.workflow_path);
    data["meta_path"] = path_text(stored.meta_path);
    data["workflow_id"] = stored.meta.workflow_id;
    data["warning_count"] = findings.size();
    if (!findings.empty()) data["diagnostics"] = diagnostics_to_json(findings);
    if (backup) data["local_backup"] = path_text(*backup);
    add_dropped_kept_member(data, stored.meta.workflow_id, stored.dropped);
    return print_json_envelope(ctx, "pull", data);
  }
  ctx.note("Pulled " + ctx.display(stored.meta.workflow_id) + " -> " + path_text(stored.workflow_path));
  ctx.note("Metadata: " + path_text(stored.meta_path));
  warn_sensitive_findings(ctx, stored.workflow_path, findings.size());
  return {};
}

}  // namespace

AppError changed_while_pulled(const CommandContext& ctx, const fs::path& file, SinceRead local, const std::string& id) {
  // Kind and code of a pull that refuses to overwrite a local change: this is one.
  if (local == SinceRead::removed)
    return AppError::api("pull", "pull.local_changes",
                         path_text(file) + " was removed while it was pulled: it stays removed, and `" + id +
                             "` was not pulled.")
        .with_hint("Run `" + ctx.command_line({"wflo", "pull", id}) + "` again to take the server's copy.");
  return AppError::api("pull", "pull.local_changes",
                       path_text(file) + " changed while it was pulled: your edit is kept, and `" + id +
                           "` was not pulled.")
      .with_hint("Run `" + ctx.command_line({"wflo", "pull", id}) + "` again to take the server's copy (your edit is backed up first).");
}

AppError unfit_refused(const CommandContext& ctx, const UnfitWorkflowFile& unfit, const std::string& id) {
  AppError error = AppError::validation("pull", unfit.refusal());
  if (unfit.why == UnfitWorkflowFile::Why::name_not_utf8)
    return std::move(error).with_hint("Rename " + path_text(unfit.path) + " to a name in UTF-8, then run `" +
                                      ctx.command_line({"wflo", "pull", id}) + "`.");
  return error;
}

AppError tracked_elsewhere_refused(const CommandContext& ctx, const fs::path& file, const std::string& id,
                                   const std::string& tracked_on, const std::string& alias) {
  return AppError::validation("pull", "`" + path_text(file) + "` tracks `" + id + "` on `" + tracked_on +
                                          "`; pulling it from `" + alias + "` would tie the file to `" + alias + "`.")
      .with_hint("Run `" + ctx.command_line(CommandLine{"wflo", "pull", id}.option("--instance", tracked_on)) +
                 "` to pull it from `" + tracked_on + "`, or move the file out of the workflow folder to pull it from `" +
                 alias + "`.");
}

Status run_pull(const PullArgs& args, const CommandContext& ctx) {
  if (args.all) return run_pull_all(args, ctx);
  if (!args.identifier) return AppError::usage("pull", "Provide a workflow identifier or use --all.");
  CHECK_OK(require_identifier("pull", *args.identifier));
  return pull_one(args, ctx);
}
