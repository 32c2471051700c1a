#include "workflow_remove.h"

#include <system_error>

#include "crash_point.h"
#include "error.h"
#include "fsutil.h"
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
    if (!fs::remove(path, ec) && ec)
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
