/*
 * Removes the local files of a workflow and finds ids that local leftovers still hold under a
 * given name. judge_workflow_file reads the file and decides whether it differs from the hash in
 * its sidecar; that judgement is then passed to the removal, which deletes an unchanged file or
 * moves a changed one to a backup. Sidecar and cache snapshot go after the workflow file.
 * leftover_ids_named only reads: it searches the workflow folder first and the snapshot cache
 * second.
 */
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
  // Unset optionals leave their key out, while `removed_paths` is written even when empty.
  if (workflow_id) out["workflow_id"] = *workflow_id;
  if (workflow_name) out["workflow_name"] = *workflow_name;
  if (instance) out["instance"] = *instance;
  out["remote_removed"] = remote_removed;
  out["local_removed"] = local_removed;
  out["removed_paths"] = Json::array();
  for (const auto& p : removed_paths) out["removed_paths"].push_back(p);
  if (local_backup) out["local_backup"] = *local_backup;
  return out;
}

JudgedWorkflowFile judge_workflow_file(const fs::path& path) {
  JudgedWorkflowFile out{path, std::nullopt, false};
  auto bytes = read_text_file(path);
  if (!bytes) return out;
  FileAsRead read{path, std::move(bytes).value()};
  auto meta = read_workflow_meta(sidecar_path_for(path), "workflow");
  // Without a readable sidecar there is no hash to compare with, so the file counts as changed and
  // will be moved to a backup, not deleted. The hash is taken before the bytes are moved out of
  // `read`.
  out.local_change = !meta.ok() || read.canonical_hash() != meta->remote_hash;
  out.bytes = std::move(read.bytes);
  return out;
}

Result<LocalRemoval> remove_local_workflow_files(const std::optional<fs::path>& root, const JudgedWorkflowFile& file,
                                                 const std::optional<std::string>& instance,
                                                 const std::optional<std::string>& workflow_id, Instant now) {
  std::vector<fs::path> others = {sidecar_path_for(file.path)};
  if (root && instance && workflow_id) {
    // An alias or id unfit for a file name has no snapshot to remove.
    if (auto snapshot = cache_snapshot_path(*root, *instance, *workflow_id); snapshot.ok())
      others.push_back(*snapshot);
  }
  return remove_workflow_leftovers(root, file, others, now);
}

namespace {

AppError failed_to_remove(const fs::path& path, const std::string& why) {
  return AppError::validation("workflow", "Failed to remove " + path_text(path) + ": " + why);
}

// The workflow file goes only while it holds the clean bytes it was judged by; a local change,
// and a save that landed since, are moved (never copied) under the backup folder.
Status remove_judged_workflow_file(const std::optional<fs::path>& root, const JudgedWorkflowFile& file, Instant now,
                                   LocalRemoval& out) {
  RepoContext repo;
  if (root) repo.root = *root;
  // Without a root the backup lands beside the file; a bare file name has an empty parent, which
  // becomes "." below.
  const fs::path folder = root ? backup_folder(repo) : file.path.parent_path();
  const DisplacedHome home{backup_name(folder.empty() ? fs::path(".") : folder, file.path.filename().native(), now)};
  JudgedRemoval gone;
  if (!file.local_change) {
    if (auto removed = remove_judged_file(file.path, file.bytes, home, gone); !removed)
      return failed_to_remove(file.path, removed.error());
    if (gone.absent) return {};
  }
  // Reached with none of the three set when the file has a local change, or when
  // remove_judged_file neither removed nor displaced it. Moving it to a numbered name keeps the
  // content.
  if (!gone.removed && !gone.kept && !gone.stray) {
    std::error_code ec;
    // `ec` is not looked at: if the folder could not be made, the move below fails and its error
    // is returned.
    create_private_folder(home.name.parent_path(), ec);
    auto moved = move_to_numbered_name(file.path, home.name);
    if (!moved) {
      // The move also fails when the file has vanished in the meantime; that is what the caller
      // wanted, so it counts as success with nothing listed.
      if (!path_exists(file.path)) return {};
      return failed_to_remove(file.path, moved.error());
    }
    gone.kept = std::move(moved).value();
  }
  // A file kept is not removed: it is named only where it went.
  if (gone.kept || gone.stray) {
    out.local_backup = gone.kept ? *gone.kept : *gone.stray;
    out.kept_file = file.path;
  } else {
    out.removed_paths.push_back(path_text(file.path));
  }
  crash_point("rm-unlink");
  return {};
}

}  // namespace

Result<LocalRemoval> remove_workflow_leftovers(const std::optional<fs::path>& root,
                                               const std::optional<JudgedWorkflowFile>& file,
                                               const std::vector<fs::path>& others, Instant now) {
  LocalRemoval out;
  // The workflow file goes first. Should that fail, its sidecar is still there, and a later run
  // can judge the file against the recorded hash again.
  if (file) CHECK_OK(remove_judged_workflow_file(root, *file, now, out));
  for (const auto& path : others) {
    if (!path_exists(path)) continue;
    std::error_code ec;
    if (!remove_file(path, ec) && ec) return failed_to_remove(path, ec.message());
    if (!ec) out.removed_paths.push_back(path_text(path));
    crash_point("rm-unlink");
  }
  return out;
}

Result<WorkflowMeta> read_sidecar_to_remove(const fs::path& sidecar) {
  TRY(WorkflowMeta meta, read_workflow_meta(sidecar, "workflow"));
  // Id and alias both become parts of the snapshot's file name, so an unfit one is an error here,
  // whereas remove_local_workflow_files merely skips the snapshot.
  CHECK_OK(check_file_name_part("Workflow id", meta.workflow_id, "workflow"));
  CHECK_OK(check_file_name_part("Instance alias", meta.instance, "workflow"));
  return meta;
}

namespace {

constexpr std::string_view kWorkflowSuffix = ".workflow.json";

bool names(const fs::path& file, std::string_view name) {
  auto doc = read_json_file(file, "workflow");
  // A document that cannot be read or parsed matches no name.
  return doc.ok() && workflow_name_of(*doc) == name;
}

}  // namespace

std::vector<std::string> leftover_ids_named(const RepoContext& repo, std::string_view alias, std::string_view name) {
  // `named` is the result, sorted and free of duplicates by being a set. `tracked` holds the ids
  // that have a sidecar for this alias, whatever their name, and keeps the second pass off them.
  std::set<std::string> named, tracked;
  (void)walk_tree(repo.workflow_dir(), /*strict=*/false, [&](const WalkEntry& e) {
    if (!e.is_regular) return;
    auto workflow = workflow_path_for_sidecar(e.path);
    if (!workflow) return;
    auto meta = read_workflow_meta(e.path, "workflow");
    if (!meta.ok() || meta->instance != alias) return;
    // Recorded before the name is compared. If the file of id 42 is now called "B" while its
    // snapshot still says "A", a search for "A" must not find 42 through the old snapshot.
    tracked.insert(meta->workflow_id);
    // The workflow file decides the name while it exists; the snapshot is asked only when the file
    // is gone.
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
  // A missing cache folder sets `ec`, so the loop does not run and the ids found so far are
  // returned.
  for (fs::directory_iterator it(repo.root / ".n8n" / "cache", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file_name = it->path().filename().string();
    // The length test keeps prefix and suffix from overlapping, which would make the subtraction
    // below wrap around. With alias "prod", "prod--42.workflow.json" has 22 characters; less 6 and
    // 14, the 2 left are the id "42".
    if (file_name.size() < prefix.size() + kWorkflowSuffix.size() || !file_name.starts_with(prefix) ||
        !file_name.ends_with(kWorkflowSuffix))
      continue;
    std::string id = file_name.substr(prefix.size(), file_name.size() - prefix.size() - kWorkflowSuffix.size());
    if (tracked.contains(id)) continue;
    auto snapshot = cache_snapshot_path(repo.root, alias, id);
    // Only a name that cache_snapshot_path itself would build from this alias and id is accepted.
    if (!snapshot.ok() || *snapshot != it->path()) continue;
    auto doc = read_json_file(*snapshot, "workflow");
    // The id inside the document must match too, as the name alone can be split wrongly: for alias
    // "prod", "prod--eu--42.workflow.json" yields "eu--42", which is dropped if the document says
    // "42".
    if (doc.ok() && workflow_id_string(*doc) == id && workflow_name_of(*doc) == name) named.insert(id);
  }
  return {named.begin(), named.end()};
}
