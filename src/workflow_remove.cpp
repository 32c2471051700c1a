#include "workflow_remove.h"

#include <set>
#include <system_error>

#include "crash_point.h"
#include "edit.h"
#include "error.h"
#include "fsutil.h"
#include "json_file.h"
#include "store.h"

Json WorkflowRemoveResult::to_json() const {
  Json out = Json::object();
  out["target"] = target;
  if (workflow_id) out["workflow_id"] = *workflow_id;
  if (workflow_name) out["workflow_name"] = *workflow_name;
  if (instance) out["instance"] = *instance;
  out["remote_removed"] = remote_removed;
  out["local_removed"] = local_removed;
  out["removed_paths"] = Json::array();
  for (const auto& p : removed_paths) out["removed_paths"].push_back(p);
  return out;
}

Result<std::vector<std::string>> remove_local_workflow_files(const std::optional<fs::path>& root,
                                                             const fs::path& workflow_path,
                                                             const std::optional<std::string>& instance,
                                                             const std::optional<std::string>& workflow_id) {
  std::vector<fs::path> candidates = {workflow_path, sidecar_path_for(workflow_path)};
  if (root && instance && workflow_id) {
    // An alias or id unfit for a file name has no snapshot to remove.
    if (auto snapshot = cache_snapshot_path(*root, *instance, *workflow_id); snapshot.ok())
      candidates.push_back(*snapshot);
  }
  return remove_workflow_leftovers(candidates);
}

Result<std::vector<std::string>> remove_workflow_leftovers(const std::vector<fs::path>& candidates) {
  std::vector<std::string> removed;
  for (const auto& path : candidates) {
    if (!path_exists(path)) continue;
    std::error_code ec;
    if (!remove_file(path, ec) && ec)
      return AppError::validation("workflow", "Failed to remove " + path_text(path) + ": " + ec.message());
    if (!ec) removed.push_back(path_text(path));
    crash_point("rm-unlink");
  }
  return removed;
}

std::optional<fs::path> find_orphaned_sidecar(const RepoContext& repo, std::string_view id) {
  std::optional<fs::path> found;
  (void)walk_tree(repo.workflow_dir(), /*strict=*/false, [&](const WalkEntry& e) {
    if (found || !e.is_regular) return;
    auto workflow = workflow_path_for_sidecar(e.path);
    if (!workflow || path_exists(*workflow)) return;
    auto meta = read_workflow_meta(e.path, "workflow");
    if (meta.ok() && meta->workflow_id == id) found = e.path;
  });
  return found;
}

Result<WorkflowMeta> read_sidecar_to_remove(const fs::path& sidecar) {
  TRY(WorkflowMeta meta, read_workflow_meta(sidecar, "workflow"));
  CHECK_OK(check_file_name_part("Workflow id", meta.workflow_id, "workflow"));
  CHECK_OK(check_file_name_part("Instance alias", meta.instance, "workflow"));
  return meta;
}

namespace {

constexpr std::string_view kWorkflowSuffix = ".workflow.json";

bool names(const fs::path& file, std::string_view name) {
  auto doc = read_json_file(file, "workflow");
  return doc.ok() && workflow_name_of(*doc) == name;
}

}  // namespace

std::vector<std::string> leftover_ids_named(const RepoContext& repo, std::string_view alias, std::string_view name) {
  std::set<std::string> named, tracked;
  (void)walk_tree(repo.workflow_dir(), /*strict=*/false, [&](const WalkEntry& e) {
    if (!e.is_regular) return;
    auto workflow = workflow_path_for_sidecar(e.path);
    if (!workflow) return;
    auto meta = read_workflow_meta(e.path, "workflow");
    if (!meta.ok() || meta->instance != alias) return;
    tracked.insert(meta->workflow_id);
    if (path_exists(*workflow)) {
      if (names(*workflow, name)) named.insert(meta->workflow_id);
    } else if (auto snapshot = cache_snapshot_path(repo.root, alias, meta->workflow_id);
               snapshot.ok() && names(*snapshot, name)) {
      named.insert(meta->workflow_id);
    }
  });
  // Snapshots whose file and sidecar are both gone; the name of each tells its alias and id.
  const std::string prefix = std::string(alias) + "--";
  std::error_code ec;
  for (fs::directory_iterator it(repo.root / ".n8n" / "cache", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file_name = it->path().filename().string();
    if (file_name.size() < prefix.size() + kWorkflowSuffix.size() || !file_name.starts_with(prefix) ||
        !file_name.ends_with(kWorkflowSuffix))
      continue;
    std::string id = file_name.substr(prefix.size(), file_name.size() - prefix.size() - kWorkflowSuffix.size());
    if (tracked.contains(id)) continue;
    auto snapshot = cache_snapshot_path(repo.root, alias, id);
    if (!snapshot.ok() || *snapshot != it->path()) continue;
    auto doc = read_json_file(*snapshot, "workflow");
    if (doc.ok() && workflow_id_string(*doc) == id && workflow_name_of(*doc) == name) named.insert(id);
  }
  return {named.begin(), named.end()};
}
