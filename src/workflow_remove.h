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

// A sidecar as a removal reads it: an id or instance that could not name the base snapshot is a
// validation error, before anything is sent or deleted.
Result<WorkflowMeta> read_sidecar_to_remove(const std::filesystem::path& sidecar);

// The workflows of `alias` whose leftovers hold `name`: a tracked file by its own `name`; a
// sidecar whose file is gone, or a base snapshot left alone, by the snapshot's. Sorted, each
// once: a name that the server no longer lists stands for a workflow only when there is one.
std::vector<std::string> leftover_ids_named(const RepoContext& repo, std::string_view alias, std::string_view name);
