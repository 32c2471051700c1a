// workflow rm: the remote delete and the local clean-up, on the local road (a workflow file)
// or the remote road (an id or name on the instance).
#include <filesystem>

#include "canonical.h"
#include "crash_point.h"
#include "cmd/server_change.h"
#include "edit.h"
#include "cmd/instance.h"
#include "cmd/state_target.h"
#include "cmd/workflow.h"
#include "error.h"
#include "fsutil.h"
#include "json_file.h"
#include "status.h"
#include "store.h"
#include "term.h"
#include "unicode.h"
#include "workflow_remove.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCommand = "workflow";
constexpr std::string_view kWorkflowSuffix = ".workflow.json";

AppError confirmation_error(const std::string& target) {
  return AppError::confirmation_required("workflow rm", "Removing workflow '" + target + "' requires confirmation.")
      .with_hint("Re-run with --yes to confirm.");
}

// Asks before a remote delete on a terminal; --yes skips it. `keeps_local`: the local file holds
// changes, which are kept rather than deleted with it.
Status confirm_remote_delete(const WorkflowRemoveArgs& args, const CommandContext& ctx, const RemoveConsole& console,
                             const std::optional<std::string>& name, const std::string& id, const std::string& alias,
                             bool keeps_local) {
  if (args.yes) return {};
  TRY(std::string answer, console.ask("Delete workflow `" + ctx.display(name.value_or(id)) + "` (" + ctx.display(id) +
                                      ") on `" + alias + "`" +
                                      (keeps_local ? " (its local changes are kept in .n8n/backup/)" : "") +
                                      "? [y/N] "));
  std::string word;
  for (char c : answer)
    if (c != ' ' && c != '\t' && c != '\r') word += c;
  word = ascii_lower(word);
  if (word == "y" || word == "yes") return {};
  return confirmation_error(args.target);
}

// The same removal by id, on the instance it acted on (a tracked file's, when no --instance named it).
std::string rm_again_line(const CommandContext& ctx, const WorkflowRemoveResult& result, const std::string& id) {
  return ctx.command_line(CommandLine{"wflo", "workflow", "rm", id, "--yes"}.option("--instance", result.instance));
}

// The removal refused for a file tracked on another instance, on the file's own instance.
std::string rm_where_tracked(const CommandContext& ctx, const WorkflowRemoveArgs& args, const std::string& target,
                             const std::string& tracked_on) {
  return "Run `" +
         ctx.command_line(CommandLine{"wflo", "workflow", "rm", target}
                              .flag("--keep-local", args.keep_local)
                              .flag("--yes", args.yes)
                              .option("--instance", tracked_on)) +
         "` to remove it where it is tracked.";
}

// Asks, then deletes. A server that answers 404 had deleted it before this run (an interrupted
// removal): that counts as removed, and only a delete that happened now is a change of this run.
Status delete_remote(const WorkflowRemoveArgs& args, const CommandContext& ctx, const RemoveConsole& console,
                     const InstanceClient& client, const std::string& alias, const std::string& id,
                     WorkflowRemoveResult& result, bool keeps_local = false) {
  CHECK_OK(confirm_remote_delete(args, ctx, console, result.workflow_name, id, alias, keeps_local));
  auto deleted = client.api.delete_workflow(id);
  if (!deleted.ok())
    return when_answer_lost(std::move(deleted).error(),
                            "Run `" + rm_again_line(ctx, result, id) +
                                "` again: it deletes the workflow if the delete did not land, says it was already "
                                "deleted otherwise, and removes what is left here.");
  if (*deleted) {
    ctx.changed_on_server("Deleted remote workflow", id);
    // Only a flush or the output can fail once the rest is done, and a second run then finds nothing.
    ctx.finished_by("Nothing is left to do: the server no longer has the workflow.");
  }
  result.remote_removed = true;
  result.remote_already_gone = !*deleted;
  crash_point("rm-remote");
  return {};
}

// The local removal after the remote delete. Once this run deleted the workflow on the server,
// its failure says so, and the same command run again removes what is left (the server's 404
// then counts as already deleted).
Status removed_after_delete(const CommandContext& ctx, WorkflowRemoveResult& result, Result<LocalRemoval> removed) {
  if (removed.ok()) {
    if (removed->local_backup) {
      result.local_backup = path_text(*removed->local_backup);
      result.kept_file = path_text(*removed->kept_file);
    }
    result.removed_paths = std::move(removed->removed_paths);
    return {};
  }
  if (!result.remote_removed || result.remote_already_gone || !result.workflow_id) return std::move(removed).error();
  const std::string& id = *result.workflow_id;
  return failed_after_server_change("Deleted remote workflow", id, "removing its local files",
                                    std::move(removed).error(),
                                    "Run `" + rm_again_line(ctx, result, id) + "` again to finish; it removes what is left here.");
}

// The removal on the repository loaded from --repo-root, when there is one.
std::optional<fs::path> loaded_root(const CommandContext& ctx) {
  auto repo = load_repo_context(ctx);
  if (!repo.ok()) return std::nullopt;
  return repo->root;
}

// The file of `id` a removal acts on: the one that tracks it here (the resolver's, or the one its
// sidecar ties to it), else one that tracks it on another instance, which the caller refuses;
// only where no sidecar records the id, the file its name gives (what an interrupted removal
// left). An untracked copy beside a tracked file is never it.
Result<std::optional<fs::path>> file_of_id(const WorkflowRemoveArgs& args, const CommandContext& ctx,
                                           const RepoContext& repo, const std::string& id, const std::string& alias) {
  const FoundWorkflow& found = args.remote.found;
  if (found.id == id && found.orphaned_sidecar) return std::optional<fs::path>();
  if (found.id == id && found.file) return std::optional<fs::path>(*found.file);
  const WorkflowFolder folder = folder_listing(ctx, repo);
  CHECK_OK(refuse_tracked_twice(folder, id, alias, kCommand));
  const std::vector<TrackedOriginal> tracking = files_tracking_id(folder, id);
  for (const auto& c : tracking)
    if (c.instance == alias) return std::optional<fs::path>(c.file);
  if (!tracking.empty()) return std::optional<fs::path>(tracking.front().file);
  std::vector<fs::path> named = folder.files_of(id);
  if (named.empty()) return std::optional<fs::path>();
  return std::optional<fs::path>(std::move(named.front()));
}

// `file_gone`: an interrupted removal left the sidecar, which now stands for the file.
Result<WorkflowRemoveResult> remove_by_file(const WorkflowRemoveArgs& args, const CommandContext& ctx,
                                            const RemoveConsole& console, const fs::path& path, bool file_gone) {
  // Judged before anything is sent: its removal goes by these bytes.
  const JudgedWorkflowFile judged = file_gone ? JudgedWorkflowFile{path, std::nullopt, false} : judge_workflow_file(path);
  std::optional<WorkflowMeta> meta;
  if (const fs::path sidecar = sidecar_path_for(path); path_exists(sidecar)) {
    TRY(meta, read_sidecar_to_remove(sidecar));
  }
  Json doc = Json::object();
  if (!file_gone) {
    Result<Json> read = read_json_file(path, kCommand);
    if (read.ok()) read = canonical_workflow(*read);
    // A file that does not parse is a local change, kept as any other; only one that cannot be
    // read, or a remote delete that needs the file's own id, stops at it.
    if (read.ok()) doc = std::move(read).value();
    else if (!judged.bytes || (!meta && !args.local_only && args.remote.instance)) return std::move(read).error();
  }
  if (meta && args.remote.instance && *args.remote.instance != meta->instance)
    return AppError::validation(kCommand, path_text(path) + " is tracked on `" + meta->instance + "`, not on `" +
                                              *args.remote.instance + "`; nothing was removed.")
        .with_hint(rm_where_tracked(ctx, args, path_text(path), meta->instance));
  WorkflowRemoveResult result;
  result.target = path_text(path);
  result.workflow_id = meta ? std::optional(meta->workflow_id) : workflow_id_string(doc);
  result.workflow_name = workflow_name_of(doc);
  result.instance = args.remote.instance ? args.remote.instance : meta ? std::optional(meta->instance) : std::nullopt;

  if (!args.local_only && (meta || args.remote.instance)) {
    if (!result.workflow_id)
      return AppError::validation(kCommand, "Cannot delete remote workflow for " + path_text(path) +
                                                " because the local file is missing `id`.");
    TRY(RepoContext repo, load_repo_context(ctx));
    TRY(std::string alias, resolve_instance_alias(repo, result.instance, kCommand));
    ctx.acts_on(alias, repo.config.default_instance);
    TRY(InstanceClient client, open_instance_client(ctx, repo, alias, kCommand));
    CHECK_OK(delete_remote(args, ctx, console, client, alias, *result.workflow_id, result,
                           judged.local_change && !args.keep_local));
  }
  if (!args.keep_local) {
    CHECK_OK(removed_after_delete(ctx, result,
                                  remove_local_workflow_files(loaded_root(ctx), judged,
                                                              meta ? std::optional(meta->instance) : std::nullopt,
                                                              meta ? result.workflow_id : std::nullopt,
                                                              to_instant(ctx.now()))));
  }
  return result;
}

// The server no longer has workflow `id` (a removal interrupted after its delete): whatever is
// left of its file, sidecar and snapshot goes, and the remote counts as removed. None when
// nothing of it is left here.
Result<std::optional<WorkflowRemoveResult>> remove_leftovers_of_id(const WorkflowRemoveArgs& args,
                                                                   const CommandContext& ctx, const RepoContext& repo,
                                                                   const std::string& alias, const std::string& id) {
  TRY(std::optional<fs::path> file, file_of_id(args, ctx, repo, id, alias));
  std::optional<fs::path> sidecar;
  if (file) sidecar = sidecar_path_for(*file);
  else if (auto orphaned = WorkflowFolder::list(repo).orphaned_sidecars_of(id); !orphaned.empty()) sidecar = orphaned.front();
  if (sidecar && path_exists(*sidecar)) {
    TRY(WorkflowMeta meta, read_sidecar_to_remove(*sidecar));
    if (meta.instance != alias) return std::optional<WorkflowRemoveResult>();
  } else if (file) {
    sidecar.reset();
  }
  std::vector<fs::path> candidates;
  if (sidecar) candidates.push_back(*sidecar);
  if (auto snapshot = cache_snapshot_path(repo.root, alias, id); snapshot.ok()) candidates.push_back(*snapshot);
  WorkflowRemoveResult result;
  result.target = args.target;
  result.workflow_id = id;
  result.instance = alias;
  CHECK_OK(removed_after_delete(
      ctx, result,
      remove_workflow_leftovers(repo.root, file ? std::optional(judge_workflow_file(*file)) : std::nullopt, candidates,
                                to_instant(ctx.now()))));
  if (result.removed_paths.empty()) return std::optional<WorkflowRemoveResult>();
  result.remote_removed = true;
  result.remote_already_gone = true;
  return std::optional(std::move(result));
}

// The target names nothing on the server: what an interrupted removal left of it, by the id it
// is, or else by the name that one workflow's leftovers hold, once the server confirms it no
// longer has that id (a file whose name is only stale keeps its workflow).
Result<WorkflowRemoveResult> remove_leftovers(const WorkflowRemoveArgs& args, const CommandContext& ctx,
                                              AppError not_found) {
  TRY(RepoContext repo, load_repo_context(ctx));
  TRY(std::string alias, acting_instance_alias(ctx, repo, args.remote.instance, kCommand));
  TRY(std::optional<WorkflowRemoveResult> by_id, remove_leftovers_of_id(args, ctx, repo, alias, args.target));
  if (by_id) return std::move(*by_id);
  const std::vector<std::string> named = leftover_ids_named(repo, alias, args.target);
  if (named.size() != 1) return not_found;
  TRY(InstanceClient client, open_instance_client(ctx, repo, alias, kCommand));
  TRY(std::optional<Json> still_there, client.api.get_workflow(named.front()));
  if (still_there) return not_found;
  TRY(std::optional<WorkflowRemoveResult> by_name, remove_leftovers_of_id(args, ctx, repo, alias, named.front()));
  if (!by_name) return not_found;
  by_name->workflow_name = args.target;
  return std::move(*by_name);
}

Result<WorkflowRemoveResult> remove_by_id(const WorkflowRemoveArgs& args, const CommandContext& ctx,
                                          const RemoveConsole& console) {
  // The same road as the state commands: repository, instance, then the workflow it names.
  auto opened = open_state_target(IdArgs{args.remote, args.target}, ctx, kCommand);
  if (!opened.ok() && opened.error().kind == "not_found" && !args.keep_local)
    return remove_leftovers(args, ctx, std::move(opened).error());
  TRY(StateTarget target, std::move(opened));
  const RepoContext& repo = target.repo;
  const std::string& alias = target.alias;
  const InstanceClient& client = target.client;
  const Json& workflow = target.resolved;
  const std::optional<std::string>& id = target.id;

  // The tracked file of this id is looked at before anything is deleted: a file that tracks
  // the same id on another instance is not this workflow's.
  std::optional<fs::path> tracked;
  std::optional<JudgedWorkflowFile> judged;
  std::string tracked_instance = alias;
  if (!args.keep_local) {
    TRY(tracked, file_of_id(args, ctx, repo, *id, alias));
    if (tracked) {
      judged = judge_workflow_file(*tracked);
      if (const fs::path sidecar = sidecar_path_for(*tracked); path_exists(sidecar)) {
        TRY(WorkflowMeta meta, read_sidecar_to_remove(sidecar));
        tracked_instance = meta.instance;
      }
      if (tracked_instance != alias)
        return AppError::validation(kCommand, path_text(*tracked) + " tracks workflow " + *id + " on `" +
                                                  tracked_instance + "`, not on `" + alias + "`; nothing was removed.")
            .with_hint(rm_where_tracked(ctx, args, *id, tracked_instance));
    }
  }
  WorkflowRemoveResult result;
  result.target = args.target;
  result.workflow_id = *id;
  result.workflow_name = workflow_name_of(workflow);
  result.instance = alias;
  CHECK_OK(delete_remote(args, ctx, console, client, alias, *id, result, judged && judged->local_change));
  if (judged) {
    CHECK_OK(removed_after_delete(
        ctx, result, remove_local_workflow_files(repo.root, *judged, tracked_instance, *id, to_instant(ctx.now()))));
  } else if (const auto& sidecar = args.remote.found.orphaned_sidecar; sidecar && !args.keep_local) {
    // Its workflow file was removed by hand: the sidecar and the base go with the workflow.
    std::vector<fs::path> leftovers = {*sidecar};
    if (auto snapshot = cache_snapshot_path(repo.root, alias, *id); snapshot.ok()) leftovers.push_back(*snapshot);
    CHECK_OK(removed_after_delete(ctx, result,
                                  remove_workflow_leftovers(repo.root, std::nullopt, leftovers, to_instant(ctx.now()))));
  }
  return result;
}

// Anything at the path takes the local road, and only a workflow file may be removed there.
Result<WorkflowRemoveResult> remove_target(const WorkflowRemoveArgs& args, const CommandContext& ctx,
                                           const RemoveConsole& console) {
  auto resolved = resolve_named_file(ctx, args.target, kCommand);
  std::error_code ec;
  if (resolved.ok()) (void)fs::symlink_status(*resolved, ec);
  if (resolved.ok() && !ec) {
    if (!path_text(*resolved).ends_with(kWorkflowSuffix) || fs::is_directory(*resolved, ec))
      return AppError::usage(kCommand, path_text(*resolved) + " is not a workflow file; `workflow rm` removes only " +
                                           "files ending in " + std::string(kWorkflowSuffix) + ".");
    return remove_by_file(args, ctx, console, *resolved, /*file_gone=*/false);
  }
  // A workflow file an interrupted removal took, whose sidecar is left.
  if (resolved.ok() && path_text(*resolved).ends_with(kWorkflowSuffix) &&
      is_regular_file_following(sidecar_path_for(*resolved)))
    return remove_by_file(args, ctx, console, *resolved, /*file_gone=*/true);
  // Only its snapshot is left: the file's name still tells the id.
  if (resolved.ok() && path_text(*resolved).ends_with(kWorkflowSuffix)) {
    if (auto named = id_in_workflow_file_name(resolved->filename().string()); named && !named->empty()) {
      const std::string& id = *named;
      TRY(RepoContext repo, load_repo_context(ctx));
      // What is left is this repository's only when the name lies in its workflow folder.
      CHECK_OK(require_in_folder(ctx, repo, place_of_file(repo, *resolved), kCommand, args.target));
      TRY(std::string alias, resolve_instance_alias(repo, args.remote.instance, kCommand));
      auto snapshot = cache_snapshot_path(repo.root, alias, id);
      if (snapshot.ok() && path_exists(*snapshot)) {
        WorkflowRemoveResult result;
        result.target = path_text(*resolved);
        result.workflow_id = id;
        result.instance = alias;
        if (!args.local_only) {
          TRY(InstanceClient client, open_instance_client(ctx, repo, alias, kCommand));
          CHECK_OK(delete_remote(args, ctx, console, client, alias, id, result));
        }
        CHECK_OK(removed_after_delete(ctx, result,
                                      remove_workflow_leftovers(repo.root, std::nullopt, {*snapshot}, to_instant(ctx.now()))));
        return result;
      }
    }
  }
  if (args.local_only)
    return AppError::not_found(kCommand, "No workflow file at " +
                                             (resolved.ok() ? path_text(*resolved) : args.target) +
                                             "; `--local-only` removes only local files.");
  return remove_by_id(args, ctx, console);
}

Status print_removed(const WorkflowRemoveArgs& args, const CommandContext& ctx, const WorkflowRemoveResult& r) {
  if (ctx.json) return print_json_envelope(ctx, kCommand, r.to_json());
  if (r.remote_already_gone)
    ctx.note("Remote workflow `" + ctx.display(r.workflow_id.value_or(r.target)) + "` was already deleted.");
  else if (r.remote_removed)
    ctx.note("Deleted remote workflow " + ctx.display(r.workflow_id.value_or(r.target)) +
             (r.workflow_name ? " (" + ctx.display(*r.workflow_name) + ")" : std::string()) + ".");
  if (r.local_removed) {
    ctx.note("Removed local artifacts:");
    for (const auto& p : r.removed_paths) ctx.note("  " + p);
  } else if (args.keep_local) {
    ctx.note("Kept local artifacts.");
  }
  // Said also under --quiet: the file is no longer where the user left it.
  if (r.local_backup) ctx.err("Kept your local changes to " + *r.kept_file + " at " + *r.local_backup + ".\n");
  return {};
}

}  // namespace

RemoveConsole system_remove_console(const CommandContext& ctx) {
  RemoveConsole console;
  console.stdin_is_terminal = [&ctx] { return ctx.input().is_terminal(); };
  console.ask = [&ctx](std::string_view question) -> Result<std::string> {
    ctx.err(question);
    return read_answer_line(ctx.input(), kCommand);
  };
  return console;
}

Status run_workflow_rm(const WorkflowRemoveArgs& args, const CommandContext& ctx) {
  return run_workflow_rm_with(args, ctx, system_remove_console(ctx));
}

Status run_workflow_rm_with(const WorkflowRemoveArgs& args, const CommandContext& ctx, const RemoveConsole& console) {
  CHECK_OK(require_identifier(kCommand, args.target));
  if (!args.yes && !console.stdin_is_terminal()) return confirmation_error(args.target);
  TRY(WorkflowRemoveResult result, remove_target(args, ctx, console));
  result.local_removed = !result.removed_paths.empty();
  return print_removed(args, ctx, result);
}
