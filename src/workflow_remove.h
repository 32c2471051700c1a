// The local half of `workflow rm`: deleting a workflow's file, sidecar and base snapshot, and
// the record the command reports.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "repo.h"
#include "result.h"

struct WorkflowRemoveResult {
  std::string target;
  std::optional<std::string> workflow_id;
  std::optional<std::string> workflow_name;
  std::optional<std::string> instance;
  bool remote_removed = false;
  bool local_removed = false;
  std::vector<std::string> removed_paths;  // in removal order
  bool remote_already_gone = false;  // the server had deleted it before this run (not in JSON)

  Json to_json() const;
};

// Deletes the workflow file, its sidecar and, when root, instance and id are all known, the
// base snapshot; each only when it exists. Returns the deleted paths in that order. The first
// failure stops it; files deleted before stay deleted.
Result<std::vector<std::string>> remove_local_workflow_files(const std::optional<std::filesystem::path>& root,
                                                             const std::filesystem::path& workflow_path,
                                                             const std::optional<std::string>& instance,
                                                             const std::optional<std::string>& workflow_id);

// The same over a list of paths: what is left of a workflow (an interrupted removal) goes.
Result<std::vector<std::string>> remove_workflow_leftovers(const std::vector<std::filesystem::path>& candidates);

// A sidecar below the workflow folder that records `id` and has no workflow file beside it.
std::optional<std::filesystem::path> find_orphaned_sidecar(const RepoContext& repo, std::string_view id);
