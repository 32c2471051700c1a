// The repository: its root (the folder holding n8n.toml), its configuration and the chosen
// instance.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "result.h"
#include "shell_words.h"

struct RepoContext {
  RepoConfig config;
  std::filesystem::path root;  // as given by --repo-root, or the absolute folder found

  std::filesystem::path config_path() const { return root / "n8n.toml"; }
  std::filesystem::path workflow_dir() const { return root / config.workflow_dir; }
  // The workflow folder with links, `.` and `..` resolved (resolved_path), the form every "is it
  // inside the workflow folder" question is asked in. Resolved once when the configuration is
  // loaded; a context put together by hand resolves it on each call.
  std::filesystem::path resolved_workflow_dir() const;
  std::filesystem::path resolved_workflow_dir_at_load = {};
};

// `repo_root` is the --repo-root value; without it the search goes up from the current folder.
// When none is found, the hint names the `wflo init` of `alias` (a placeholder without one),
// printed by `line` (plain without one).
Result<RepoContext> load_repo_context(const std::optional<std::filesystem::path>& repo_root,
                                      const CommandLinePrinter& line = {},
                                      const std::optional<std::string>& alias = std::nullopt);
// As above with an explicit starting folder for the search (tests, and callers that know it).
Result<RepoContext> load_repo_context_from(const std::optional<std::filesystem::path>& repo_root,
                                           const std::filesystem::path& current_dir,
                                           const CommandLinePrinter& line = {},
                                           const std::optional<std::string>& alias = std::nullopt);

// "Unknown instance alias `{alias}`.", with the hint that shows the table to add to n8n.toml.
AppError unknown_instance_alias(std::string_view command, const std::string& alias);

// The --instance value or the configured default, when it is a configured alias.
Result<std::string> resolve_instance_alias(const RepoContext& context,
                                           const std::optional<std::string>& requested,
                                           std::string_view command);

// Writes n8n.toml at the root (atomically).
Status write_repo_config(const std::filesystem::path& root, const RepoConfig& config);

// Whether a .gitignore text ignores the state folder: some line, trimmed, is exactly
// "/.n8n/", ".n8n/", "/.n8n" or ".n8n". Comments and negations never count.
bool gitignore_ignores_state_dir(std::string_view gitignore_text);
