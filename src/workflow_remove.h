// The local half of `workflow rm`: deleting a workflow's file, sidecar and base snapshot, and
// the record the command reports.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "instant.h"
#include "json.h"
#include "repo.h"
#include "result.h"
#include "store.h"

struct WorkflowRemoveResult {
  std::string target;
  std::optional<std::string> workflow_id;
  std::optional<std::string> workflow_name;
  std::optional<std::string> instance;
  bool remote_removed = false;
  bool local_removed = false;
  std::vector<std::string> removed_paths;  // in removal order
  bool remote_already_gone = false;  // the server had deleted it before this run (not in JSON)
  std::optional<std::string> local_backup;  // where the workflow file's local changes are kept
  std::optional<std::string> kept_file;     // that workflow file (not in JSON)

  Json to_json() const;
};

// A workflow file as the removal found it before anything was deleted: the bytes its removal is
// judged by, and whether they hold a local change (their hash differs from the sidecar's, they
// do not parse, or no sidecar tracks the file).
struct JudgedWorkflowFile {
  std::filesystem::path path;
  std::optional<std::string> bytes;  // none: nothing could be read there
  bool local_change = false;
};
JudgedWorkflowFile judge_workflow_file(const std::filesystem::path& path);

// What a local removal did: the paths deleted, in removal order, and where the workflow file
// went when it was kept instead (then it is not among the deleted).
struct LocalRemoval {
  std::vector<std::string> removed_paths;
  std::optional<std::filesystem::path> local_backup;
  std::optional<std::filesystem::path> kept_file;  // the workflow file that went there
};

// Removes the workflow file, its sidecar and, when root, instance and id are all known, the
// base snapshot; each only when it exists. The workflow file goes through the judged removal:
// one with a local change, or saved since it was judged, is moved under <root>/.n8n/backup/
// (beside the file outside a repository) instead of deleted. The first failure stops it; files
// deleted before stay deleted.
Result<LocalRemoval> remove_local_workflow_files(const std::optional<std::filesystem::path>& root,
                                                 const JudgedWorkflowFile& file,
                                                 const std::optional<std::string>& instance,
                                                 const std::optional<std::string>& workflow_id, Instant now);

// The same over a list of paths: what is left of a workflow (an interrupted removal) goes, its
// workflow file (if any is left) judged as above.
Result<LocalRemoval> remove_workflow_leftovers(const std::optional<std::filesystem::path>& root,
                                               const std::optional<JudgedWorkflowFile>& file,
                                               const std::vector<std::filesystem::path>& others, Instant now);


// A sidecar as a removal reads it: an id or instance that could not name the base snapshot is a
// validation error, before anything is sent or deleted.
Result<WorkflowMeta> read_sidecar_to_remove(const std::filesystem::path& sidecar);

// The workflows of `alias` whose leftovers hold `name`: a tracked file by its own `name`; a
// sidecar whose file is gone, or a base snapshot left alone, by the snapshot's. Sorted, each
// once: a name that the server no longer lists stands for a workflow only when there is one.
std::vector<std::string> leftover_ids_named(const RepoContext& repo, std::string_view alias, std::string_view name);
