#include "cmd/pull.h"

#include "api.h"
#include "cmd/instance.h"
#include "cmd/edit_helpers.h"
#include "fsutil.h"
#include "repo.h"
#include "secret_scan.h"
#include "store.h"
#include "term.h"

namespace {

// Naming the workflow takes the server's copy, but an edit it would overwrite is kept under
// .n8n/backup/ first. A file that already equals the server's copy has nothing to lose.
Result<std::optional<fs::path>> back_up_local_changes(const RepoContext& repo, const CanonicalRemote& remote,
                                                      const CommandContext& ctx) {
  auto id = remote.canonical.find("id");
  if (id == remote.canonical.end() || !id->is_string()) return std::optional<fs::path>();
  std::optional<fs::path> saved;
  for (const auto& file : find_tracked_files_by_id(repo, id->get<std::string>())) {
    auto local = local_file_hash(file);
    if (local && *local == remote.hash) continue;
    auto meta = read_workflow_meta(sidecar_path_for(file), "pull");
    if (local && meta.ok() && *local == meta->remote_hash) continue;
    TRY(fs::path backup, back_up_workflow_file(repo, file, to_instant(ctx.now()), "pull"));
    if (!ctx.json) ctx.err("Saved your local changes to " + path_text(backup) + ".\n");
    saved = backup;
  }
  return saved;
}

Status pull_one(const PullArgs& args, const CommandContext& ctx) {
  TRY(RepoContext repo, load_repo_context(ctx.repo_root));
  TRY(std::string alias, resolve_instance_alias(repo, args.remote.instance, "pull"));
  TRY(InstanceClient client, open_instance_client(ctx, repo, args.remote.instance, "pull"));
  TRY(Json workflow, client.api.resolve_workflow(*args.identifier));
  TRY(CanonicalRemote remote, canonical_remote(workflow));
  TRY(std::optional<fs::path> backup, back_up_local_changes(repo, remote, ctx));
  TRY(StoredWorkflow stored, store_workflow(repo, alias, workflow, to_instant(ctx.now())));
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
    return print_json_envelope(ctx, "pull", data);
  }
  ctx.note("Pulled " + ctx.display(stored.meta.workflow_id) + " -> " + path_text(stored.workflow_path));
  ctx.note("Metadata: " + path_text(stored.meta_path));
  warn_sensitive_findings(ctx, stored.workflow_path, findings.size());
  return {};
}

}  // namespace

Status run_pull(const PullArgs& args, const CommandContext& ctx) {
  if (args.all) return run_pull_all(args, ctx);
  if (!args.identifier) return AppError::usage("pull", "Provide a workflow identifier or use --all.");
  CHECK_OK(require_identifier("pull", *args.identifier));
  return pull_one(args, ctx);
}
