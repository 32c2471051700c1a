// Line diff (Myers) with GNU-style unified rendering, and the diff of one tracked workflow
// against its base snapshot and a fetched remote copy.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "repo.h"
#include "result.h"
#include "status.h"

enum class DiffOp { keep, remove, insert };
struct DiffLine {
  DiffOp op;
  std::string_view text;  // without its line feed
};
// A shortest edit script turning `old_lines` into `new_lines`.
std::vector<DiffLine> diff_lines(const std::vector<std::string_view>& old_lines,
                                 const std::vector<std::string_view>& new_lines);
// The unified patch between two texts, with 3 lines of context; empty when they are equal.
std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view old_label,
                         std::string_view new_label);

struct WorkflowDiff {
  LocalStatusEntry status;
  std::optional<std::string> base_hash;
  bool base_snapshot_available = false;
  std::vector<std::string> changed_sections;
  std::optional<std::string> patch;
  bool remote_comparison_available = false;
  std::vector<std::string> remote_changed_sections;
  std::optional<std::string> remote_patch;

  static Result<Json> to_value(const WorkflowDiff& diff);
};

std::vector<std::string> compute_changed_sections(const Json& old_doc, const Json& new_doc);
Result<WorkflowDiff> diff_against_base(const RepoContext& repo, const std::filesystem::path& workflow_path);
Result<WorkflowDiff> diff_against_remote(std::string_view command, const RepoContext& repo,
                                         const std::filesystem::path& workflow_path, const std::optional<Json>& remote);
WorkflowDiff mark_remote_unavailable(WorkflowDiff diff, std::string text);
WorkflowDiff mark_remote_unavailable_from_error(WorkflowDiff diff, const std::optional<std::string>& alias,
                                                AppError error);
