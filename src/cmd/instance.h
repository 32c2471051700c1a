// The instance a command talks to and the names it is given: the selected instance's client,
// workflow targets and user paths, and the checks of identifiers from the command line.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "api.h"
#include "cli_table.h"
#include "cmd/context.h"
#include "repo.h"
#include "result.h"
#include "store.h"

// The client of the selected instance, with where its token came from.
struct InstanceClient {
  ApiClient api;
  std::string token_source;  // "env" or "keychain"
  std::string base_url;      // as configured, not normalised
};

// Alias (the --instance value or the default), then its token (from the context's environment
// or its credential store), then the client; nothing is sent. `command` names the command in
// every error.
Result<InstanceClient> open_instance_client(const CommandContext& ctx, const RepoContext& repo,
                                            const std::optional<std::string>& instance, std::string_view command);

// The instance the sidecar beside a workflow file names; none without a sidecar that reads.
std::optional<std::string> sidecar_instance_of(const std::filesystem::path& workflow_file);

// The one decision of the instance a command acts on, made before its body runs (the command
// table's rows point at it): --instance when given; else the instance the sidecar names of the
// file the line names, of the file that tracks the id it names, or of the tracked files whose
// workflow has the name or slug it names; else none, which leaves the repository's default. What
// is tracked on two instances is refused before any request, naming each file and instance; so
// is an id tracked by two files on one instance, a file of another repository, and a workflow
// file given where an id or a name belongs. The file a line names takes the one file road (its
// real path decides whose it is). What it found goes to the body, with the repository it loaded
// and the folder it listed; the context learns the instance, for the lines it prints.
Result<Resolution> resolve_acting_instance(const CommandContext& ctx, const NamedOnLine& line);

// Where a file named on the command line lies, by its real path (links followed): in this
// repository's workflow folder, outside it, or in another repository (the nearest folder above
// it holding an n8n.toml, when that is not this repository's root).
struct FilePlace {
  enum class Where { in_folder, outside_folder, other_repository };
  Where where = Where::outside_folder;
  std::filesystem::path real;
  std::filesystem::path other_root;
};
FilePlace place_of_file(const RepoContext& repo, const std::filesystem::path& file);
// "`{file}` lies in the repository at {root}.", with the line as typed, the file by its real
// path and `--repo-root {root}`, to run there (`named`: the word of the line that named it).
AppError lies_in_other_repository(const CommandContext& ctx, std::string_view command,
                                  const std::filesystem::path& file, const FilePlace& place,
                                  const std::optional<std::string>& named);
// A file that lies in another repository is that repository's to act on.
Status refuse_other_repository(const CommandContext& ctx, const RepoContext& repo, const std::filesystem::path& file,
                               std::string_view command, const std::optional<std::string>& named);
// A file whose sidecar or snapshot a command reads, or that it acts on the server through: it
// lies in this repository's workflow folder, or is refused ("… is outside the workflow folder …").
Status require_in_folder(const CommandContext& ctx, const RepoContext& repo, const std::filesystem::path& file,
                         std::string_view command, const std::optional<std::string>& named);
// The files a walk is given (validate, lint, fmt): none may be another repository's.
Status refuse_files_of_other_repositories(const CommandContext& ctx, const std::optional<RepoContext>& repo,
                                          const std::vector<std::filesystem::path>& paths, std::string_view command);
// The file a command that reads or changes only the file itself is given: resolve_user_path,
// and in a repository another repository's file is refused.
Result<std::filesystem::path> resolve_named_file(const CommandContext& ctx, const std::filesystem::path& path,
                                                 std::string_view command);

// An id tracked by two or more files on one instance: no command acts on it through any of them.
Status refuse_tracked_twice(const WorkflowFolder& folder, const std::string& id, const std::string& alias,
                            std::string_view command);
// The workflow folder's listing: the resolver's when it listed it for this command (taken
// once), else a new one.
WorkflowFolder folder_listing(const CommandContext& ctx, const RepoContext& repo);
void keep_listing(const CommandContext& ctx, const RepoContext& repo, WorkflowFolder folder);
// The one file that tracks workflow `id` on `alias`: the one the resolver found for that id,
// else the one the folder's sidecars name (an untracked copy is none); two are refused.
Result<std::optional<std::filesystem::path>> file_tracking(const CommandContext& ctx, const RepoContext& repo,
                                                           const FoundWorkflow& found, const std::string& id,
                                                           const std::string& alias, std::string_view command);

// The alias the body acts on (the decided one, or the default) once checked against the
// configuration; the context learns it.
Result<std::string> acting_instance_alias(const CommandContext& ctx, const RepoContext& repo,
                                          const std::optional<std::string>& instance, std::string_view command);

// One opening per alias and run, failures included: a later request for the alias gets the
// same client or the same error.
using InstanceClientCache = std::map<std::string, Result<ApiClient>>;
Result<ApiClient> cached_instance_client(const CommandContext& ctx, const RepoContext& repo, const std::string& alias,
                                         std::string_view command, InstanceClientCache& cache);

// Identifiers become URL path segments; an empty one would name the collection instead.
Status require_identifier(std::string_view command, const std::string& id);
Status require_optional_identifier(std::string_view command, const std::optional<std::string>& id);

// A workflow named on the command line: a path (absolute, or relative as resolve_user_path
// takes it), or a tracked workflow's id or slug.
// The file the resolver found, when it found one, is taken as it is.
Result<std::filesystem::path> resolve_workflow_target(const CommandContext& ctx, const RepoContext& repo,
                                                      std::string_view command, const std::filesystem::path& target,
                                                      const FoundWorkflow& found = {});
// Relative paths are joined to the repository root; outside a repository to --repo-root or
// the current folder. When that names no file but the path does from the current folder, the
// current folder's file is meant. In a repository, a name that no sidecar tracks of a file whose
// other name inside the workflow folder is tracked gives that tracked name (both resolvers).
Result<std::filesystem::path> resolve_user_path(const std::optional<std::filesystem::path>& repo_root,
                                                const std::filesystem::path& path);
// The same in the repository a command already loaded.
std::filesystem::path resolve_user_path(const RepoContext& repo, const std::filesystem::path& path);
Result<std::filesystem::path> fallback_repo_root(const std::optional<std::filesystem::path>& repo_root);
// resolve_user_path, kept only when it names an existing regular file.
std::optional<std::filesystem::path> existing_user_path(const std::optional<std::filesystem::path>& repo_root,
                                                        const std::filesystem::path& path);
