// The local file checks: fmt, validate, lint and search. They need no instance and no secrets.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lint.h"
#include "output.h"
#include "result.h"
#include "search.h"

// What the checks need of a loaded repository.
struct CheckRepo {
  std::filesystem::path root;
  std::filesystem::path workflow_dir;  // relative to root
  LintOverrides lint;                  // the `lint` table, empty when there is none

  std::filesystem::path workflow_path() const { return root / workflow_dir; }
};

// The repository, or none when it cannot be loaded (fmt, validate and lint then work without).
using CheckRepoLoader = std::function<Result<CheckRepo>()>;

Status run_fmt(const std::vector<std::filesystem::path>& paths, bool check, const std::optional<CheckRepo>& repo,
               const CommandContext& ctx);
Status run_validate(const std::vector<std::filesystem::path>& paths, const std::optional<CheckRepo>& repo,
                    const CommandContext& ctx);
Status run_lint(const std::vector<std::filesystem::path>& paths, const std::optional<std::string>& rule,
                const std::optional<CheckRepo>& repo, const CommandContext& ctx);
// Search needs the repository: the loader's error is the command's error.
Status run_search(const SearchQuery& query, const CheckRepoLoader& load_repo, const CommandContext& ctx);
