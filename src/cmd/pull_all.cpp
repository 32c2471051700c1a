// pull --all: every workflow of one instance into the repository, one at a time, skipping those
// whose remote copy has not changed, and with --prune dropping the local copies of workflows the
// instance no longer has.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "cmd/pull.h"

#include "api.h"
#include "canonical.h"
#include "secret_scan.h"
#include "cmd/instance.h"
#include "cmd/edit_helpers.h"
#include "fsutil.h"
#include "cmd/progress.h"
#include "repo.h"
#include "../status.h"
#include "store.h"
#include "term.h"


namespace {

constexpr std::string_view kCommand = "pull";

struct BatchPullResult {
  std::string workflow_id;
  std::string name;
  std::string status;
  std::optional<fs::path> workflow_path;
  std::optional<fs::path> meta_path;
  std::size_t warning_count = 0;
  std::optional<Json> diagnostics;
  std::optional<std::string> error;
  std::optional<std::string> hint;

  Json to_json() const {
    Json out = Json::object();
    out["workflow_id"] = workflow_id;
    out["name"] = name;
    out["status"] = status;
    if (workflow_path) out["workflow_path"] = path_text(*workflow_path);
    if (meta_path) out["meta_path"] = path_text(*meta_path);
    if (warning_count > 0) out["warning_count"] = warning_count;
    if (diagnostics) out["diagnostics"] = *diagnostics;
    if (error) out["error"] = *error;
    if (hint) out["hint"] = *hint;
    return out;
  }
};

struct BatchPruneResult {
  std::string workflow_id;
  std::string name;
  std::string instance;
  fs::path workflow_path;

  Json to_json() const {
    Json out = Json::object();
    out["workflow_id"] = workflow_id;
    out["name"] = name;
    out["instance"] = instance;
    out["workflow_path"] = path_text(workflow_path);
    return out;
  }
};

struct PullCounters {
  std::size_t pulled = 0, unchanged = 0, failed = 0, pruned = 0, warning_count = 0;
};

// What one listed workflow came to, before it is counted and reported.
struct PulledOne {
  bool stored = false;
  fs::path workflow_path;
  std::optional<fs::path> meta_path;
  Json findings = Json::array();
};

// A tracked file of the workflow against the sidecar beside it.
struct TrackedFile {
  fs::path file;
  WorkflowMeta meta;
};

// The files of `files` tracked for `alias`; a file tracked for another instance leaves `files`,
// since the same id there names another workflow.
std::vector<TrackedFile> tracked_files(std::vector<fs::path>& files, const std::string& alias) {
  std::vector<TrackedFile> out;
  std::erase_if(files, [&](const fs::path& f) {
    auto meta = read_workflow_meta(sidecar_path_for(f), kCommand);
    if (!meta.ok()) return false;
    if (meta->instance != alias) return true;
    out.push_back({f, std::move(*meta)});
    return false;
  });
  return out;
}

// Drops `gone` from every id's entry of the index (a file can be listed under two ids).
void forget_files(WorkflowFileIndex& index, const std::vector<fs::path>& gone) {
  if (gone.empty()) return;
  for (auto it = index.begin(); it != index.end();) {
    std::erase_if(it->second, [&](const fs::path& p) { return std::find(gone.begin(), gone.end(), p) != gone.end(); });
    it = it->second.empty() ? index.erase(it) : std::next(it);
  }
}

// The remote copy by id; unchanged when a tracked file's sidecar already records its hash. A
// tracked file with local changes is never overwritten: when the remote copy moved on too, the
// workflow fails and nothing of it is written. Other clean pairs of the id (an interrupted
// rename, pulls that raced) go. `index` holds every file of each id and is kept up to date.
Result<PulledOne> pull_one(const RepoContext& repo, const ApiClient& api, const std::string& alias,
                           const std::string& id, WorkflowFileIndex& index, Instant now) {
  if (id.empty())
    return AppError::api(kCommand, "api.invalid_response", "Workflow list item was missing `id`.");
  TRY(auto reply, api.get_workflow(id));
  if (!reply) return AppError::not_found(kCommand, "Workflow `" + id + "` was not found.");
  Json remote = unwrap_data_envelope(std::move(*reply));
  TRY(CanonicalRemote canonical_copy, canonical_remote(remote));
  const std::string& hash = canonical_copy.hash;

  std::vector<fs::path> files;
  if (auto it = index.find(id); it != index.end()) files = it->second;
  std::vector<TrackedFile> tracked = tracked_files(files, alias);
  auto current = std::find_if(tracked.begin(), tracked.end(), [&](const TrackedFile& t) { return t.meta.remote_hash == hash; });
  if (current != tracked.end()) {
    std::vector<fs::path> stale;
    for (const auto& t : tracked)
      if (t.file != current->file && file_matches_meta(t.file, t.meta)) stale.push_back(t.file);
    for (const auto& f : stale) remove_workflow_pair(f);
    forget_files(index, stale);
    PulledOne out;
    out.workflow_path = current->file;
    return out;
  }
  for (const auto& t : tracked) {
    if (file_matches_meta(t.file, t.meta)) continue;
    return AppError::api(kCommand, "pull.local_changes", "Local changes to `" + id + "` would be overwritten.")
        .with_hint("Push them first, or run `wflo pull " + id + "` to take the server's copy.");
  }
  TRY(StoredWorkflow stored, store_workflow_replacing(repo, alias, canonical_copy, files, now));
  std::erase(files, stored.workflow_path);
  forget_files(index, files);
  index[id] = {stored.workflow_path};
  PulledOne out;
  out.stored = true;
  out.workflow_path = stored.workflow_path;
  out.meta_path = stored.meta_path;
  // The file holds exactly the canonical document, so it is scanned in memory, not read back.
  std::vector<Diagnostic> findings;
  scan_value_for_secrets(canonical_copy.canonical, "$", std::nullopt, path_text(stored.workflow_path), findings);
  out.findings = diagnostics_to_json(findings);
  return out;
}

// The ids the instance has: the listing as given, or a second, unfiltered listing when the
// pull was narrowed by --active/--inactive, so a filtered run never prunes what still exists.
Result<std::set<std::string>> remote_id_set(const ApiClient& api, const PagedList& listed, bool filtered) {
  std::set<std::string> ids;
  const std::vector<Json>* items = &listed.items;
  PagedList all;
  if (filtered) {
    WorkflowListQuery unfiltered;
    unfiltered.keep_members = {"id"};
    TRY(all, api.list_workflows(unfiltered));
    items = &all.items;
  }
  for (const auto& item : *items)
    if (auto id = json_string_field(item, "id")) ids.insert(*id);
  return ids;
}

Result<std::vector<BatchPruneResult>> prune_missing(const RepoContext& repo, const std::string& alias,
                                                    const std::set<std::string>& remote_ids,
                                                    const CommandContext& ctx) {
  TRY(auto rows, collect_local_status(repo, {}));
  std::vector<BatchPruneResult> pruned;
  for (const auto& row : rows) {
    if (row.state == LocalState::untracked || row.state == LocalState::orphaned_meta) continue;
    if (!row.workflow_id || !row.instance || *row.instance != alias) continue;
    if (remote_ids.count(*row.workflow_id)) continue;
    // An id that cannot be a file name never came from the store; such files are left alone
    // rather than letting the id steer a deletion outside the cache.
    auto snapshot = cache_snapshot_path(repo.root, alias, *row.workflow_id);
    if (!snapshot.ok()) continue;
    // A local edit outlives its workflow on the server: the user decides what becomes of it.
    if (row.state == LocalState::modified || row.state == LocalState::invalid) {
      if (!ctx.json)
        ctx.err("Kept " + ctx.display(*row.workflow_id) + " (" + path_text(row.file) +
                "): deleted on the server but changed locally.\n");
      continue;
    }
    remove_workflow_pair(row.file);
    std::error_code ec;
    fs::remove(*snapshot, ec);
    ctx.note("Pruned " + ctx.display(*row.workflow_id) + " (" + path_text(row.file) + ")");
    pruned.push_back({*row.workflow_id, row.name.value_or("<unnamed>"), alias, row.file});
  }
  return pruned;
}

}  // namespace

Status run_pull_all(const PullArgs& args, const CommandContext& ctx) {
  TRY(RepoContext repo, load_repo_context(ctx.repo_root));
  TRY(std::string alias, resolve_instance_alias(repo, args.remote.instance, kCommand));
  TRY(InstanceClient client, open_instance_client(repo, alias, kCommand));

  WorkflowListQuery query;
  if (args.active) query.active = true;
  else if (args.inactive) query.active = false;
  query.keep_members = {"id", "name"};
  TRY(PagedList listed, client.api.list_workflows(query));
  auto index = index_all_workflow_files_by_id(repo);
  DeferredFileSync flush_once(repo.root);

  PullCounters count;
  std::vector<BatchPullResult> results;
  results.reserve(listed.items.size());
  BatchProgress progress(ctx, "Pulling", listed.items.size());
  for (std::size_t i = 0; i < listed.items.size(); ++i) {
    const Json& item = listed.items[i];
    BatchPullResult row;
    row.workflow_id = json_string_field(item, "id").value_or("");
    row.name = json_string_field(item, "name").value_or("<unnamed>");
    progress.step(i + 1, row.name);
    auto outcome = pull_one(repo, client.api, alias, row.workflow_id, index, to_instant(ctx.now()));
    const std::string shown_id = ctx.display(row.workflow_id);
    if (!outcome.ok()) {
      ++count.failed;
      row.status = "failed";
      row.error = outcome.error().message;
      row.hint = outcome.error().hint;
      progress.note("Failed " + shown_id + ": " + ctx.display(*row.error));
      if (row.hint) progress.note("  " + ctx.display(*row.hint));
    } else if (!outcome->stored) {
      ++count.unchanged;
      row.status = "unchanged";
      row.workflow_path = outcome->workflow_path;
      progress.note("Unchanged " + shown_id + " (" + path_text(outcome->workflow_path) + ")");
    } else {
      ++count.pulled;
      row.status = "pulled";
      row.workflow_path = outcome->workflow_path;
      row.meta_path = outcome->meta_path;
      row.warning_count = outcome->findings.size();
      count.warning_count += row.warning_count;
      if (row.warning_count > 0) row.diagnostics = outcome->findings;
      progress.note("Pulled " + shown_id + " -> " + path_text(outcome->workflow_path));
      if (!ctx.json) {
        progress.clear();
        warn_sensitive_findings(ctx, outcome->workflow_path, row.warning_count);
      }
    }
    results.push_back(std::move(row));
  }
  progress.clear();

  std::vector<BatchPruneResult> pruned;
  if (args.prune) {
    TRY(auto remote_ids, remote_id_set(client.api, listed, args.active || args.inactive));
    TRY(pruned, prune_missing(repo, alias, remote_ids, ctx));
    count.pruned = pruned.size();
  }

  if (ctx.notes_enabled()) {
    ctx.err("---\nPulled: " + std::to_string(count.pulled) + ", Unchanged: " + std::to_string(count.unchanged) +
                 ", Failed: " + std::to_string(count.failed) + ", Pruned: " + std::to_string(count.pruned) + "\n");
  }

  Json data = Json::object();
  data["instance"] = alias;
  data["total"] = results.size();
  data["pulled"] = count.pulled;
  data["unchanged"] = count.unchanged;
  data["failed"] = count.failed;
  data["pruned"] = count.pruned;
  data["warning_count"] = count.warning_count;
  data["results"] = Json::array();
  for (const auto& r : results) data["results"].push_back(r.to_json());
  data["pruned_results"] = Json::array();
  for (const auto& p : pruned) data["pruned_results"].push_back(p.to_json());

  if (count.failed > 0) {
    if (ctx.json) (void)print_json_envelope(ctx, kCommand, data);
    return AppError::api(kCommand, "pull.partial_failure",
                         std::to_string(count.failed) + " of " + std::to_string(results.size()) +
                             " workflow(s) failed to pull.");
  }
  if (ctx.json) return print_json_envelope(ctx, kCommand, data);
  return {};
}
