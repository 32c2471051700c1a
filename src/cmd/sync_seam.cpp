/*
 * Turns command-line names into things a command can use: an instance name into an API client, and
 * a workflow path, id or slug into one tracked file. Opening a client goes from alias to config
 * entry to token to `ApiClient`, and the first step that fails ends it. The cache in front of it
 * is owned by the caller, so one run can ask for the same alias repeatedly and open it once.
 */
#include "cmd/sync_seam.h"

#include <algorithm>

#include "fsutil.h"
#include "secrets.h"
#include "store.h"

namespace seam {

Result<InstanceClient> open_instance_client(const RepoContext& repo, const std::optional<std::string>& instance,
                                            std::string_view command) {
  TRY(std::string alias, resolve_instance_alias(repo, instance, command));
  // `at` throws on an unknown alias, so this relies on the alias having come from
  // `resolve_instance_alias`.
  const InstanceConfig& cfg = repo.config.instances.at(alias);
  TRY(ResolvedSecret token, resolve_api_token(alias, command, cfg.base_url));
  TRY(ApiClient api, ApiClient::create(command, cfg.base_url, cfg.api_version, token.value));
  return InstanceClient{std::move(api), token.source, cfg.base_url};
}

Result<ApiClient> cached_instance_client(const RepoContext& repo, const std::string& alias, std::string_view command,
                                         InstanceClientCache& cache) {
  auto it = cache.find(alias);
  if (it == cache.end()) {
    auto opened = open_instance_client(repo, alias, command);
    // A failure is stored as well as a client: a second lookup of a broken alias returns the same
    // error without resolving its token again.
    Result<ApiClient> stored = opened.ok() ? Result<ApiClient>(std::move(opened->api))
                                           : Result<ApiClient>(std::move(opened).error());
    it = cache.emplace(alias, std::move(stored)).first;
  }
  return it->second;
}

Result<std::filesystem::path> resolve_workflow_target(const RepoContext& repo, std::string_view command,
                                                      const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  // A relative target is taken from the repository root, not from the current folder.
  fs::path candidate = target.is_absolute() ? target : repo.root / target;
  std::error_code ec;
  if (fs::is_regular_file(candidate, ec)) {
    std::string name = candidate.filename().string();
    if (is_valid_utf8(name) && name.size() >= 14 && name.compare(name.size() - 14, 14, ".workflow.json") == 0)
      return candidate;
    return AppError::usage(command, "`" + path_text(candidate) + "` is not a `.workflow.json` file.");
  }
  std::string text = target.string();
  if (!is_valid_utf8(text)) return AppError::usage(command, "Workflow target must be valid UTF-8.");
  bool ends = text.size() >= 14 && text.compare(text.size() - 14, 14, ".workflow.json") == 0;
  // Text with a slash or the file suffix was meant as a path, so it is reported as a missing file
  // and never looked up as an id.
  if (text.find('/') != std::string::npos || text.find('\\') != std::string::npos || ends)
    return AppError::not_found(command, "Workflow file not found: " + path_text(candidate));
  auto matches = find_tracked_files_by_id(repo, text);
  for (auto& p : find_tracked_files_by_prefix(repo, text)) matches.push_back(p);
  // A file found both by id and by prefix is listed twice; without this it would count as
  // ambiguous.
  sort_unique_paths(matches);
  if (matches.empty())
    return AppError::not_found(command, "No tracked workflow matches `" + text + "`.")
        .with_hint("Pass a `.workflow.json` path, or a tracked workflow id or slug (see `wflo status`).");
  if (matches.size() > 1) {
    std::string names;
    for (std::size_t i = 0; i < matches.size(); ++i) {
      if (i) names += ", ";
      names += path_text(matches[i].filename());
    }
    return AppError::usage(command, "`" + text + "` matches multiple tracked workflows: " + names +
                                        ". Use the workflow id or file path.");
  }
  return matches.front();
}

}  // namespace seam
