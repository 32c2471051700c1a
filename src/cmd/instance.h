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
// is tracked on two instances is refused before any request, naming each file and instance. The
// context learns the instance, for the lines it prints.
Result<std::optional<std::string>> resolve_acting_instance(const CommandContext& ctx, const NamedOnLine& line);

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

// A file below the workflow folder that lies in another repository inside it is that
// repository's to act on.
Status refuse_other_repository(const RepoContext& repo, const std::filesystem::path& file, std::string_view command);

// A workflow named on the command line: a path (absolute, or relative as resolve_user_path
// takes it), or a tracked workflow's id or slug.
Result<std::filesystem::path> resolve_workflow_target(const CommandContext& ctx, const RepoContext& repo,
                                                      std::string_view command, const std::filesystem::path& target);
// Relative paths are joined to the repository root; outside a repository to --repo-root or
// the current folder. When that names no file but the path does from the current folder, the
// current folder's file is meant. In a repository, a name that no sidecar tracks of a file whose
// other name inside the workflow folder is tracked gives that tracked name (both resolvers).
Result<std::filesystem::path> resolve_user_path(const std::optional<std::filesystem::path>& repo_root,
                                                const std::filesystem::path& path);
Result<std::filesystem::path> fallback_repo_root(const std::optional<std::filesystem::path>& repo_root);
// resolve_user_path, kept only when it names an existing regular file.
std::optional<std::filesystem::path> existing_user_path(const std::optional<std::filesystem::path>& repo_root,
                                                        const std::filesystem::path& path);
