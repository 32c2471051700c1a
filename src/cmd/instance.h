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

// The one road from a path typed on the command line to the file a command acts on, and where
// that file lies. A relative path is joined to the repository root (when nothing is there but
// the current folder holds such a file, that one is meant). The workflow folder decides first:
// a file in it, by its entry (its folder resolved, so a link in the folder is the folder's
// entry) or by its real path, is this repository's whatever n8n.toml lies above the folder's
// target, unless a repository inside the folder holds it. Outside it the nearest folder above
// its real path holding an n8n.toml decides, compared by that file's identity, so this
// repository by a second path is no other one (its file then named by this one's path). A name no
// sidecar tracks of a file whose other name in the folder is tracked gives that tracked name.
// `real` is the one resolved form every "same file / inside the folder" question is asked in.
struct FilePlace {
  enum class Where { in_folder, outside_folder, other_repository };
  Where where = Where::outside_folder;
  std::filesystem::path file;
  std::filesystem::path real;
  std::filesystem::path other_root;
};
FilePlace place_of_file(const RepoContext& repo, const std::filesystem::path& typed);
// "`{file}` lies in the repository at {root}.", with the line as typed, the file by its real
// path and `--repo-root {root}`, to run there (`named`: the word of the line that named it).
AppError lies_in_other_repository(const CommandContext& ctx, std::string_view command, const FilePlace& place,
                                  const std::optional<std::string>& named);
// A file that lies in another repository is that repository's to act on.
Status refuse_other_repository(const CommandContext& ctx, const FilePlace& place, std::string_view command,
                               const std::optional<std::string>& named);
// A file whose sidecar or snapshot a command reads, or that it acts on the server through: it
// lies in this repository's workflow folder, or is refused ("… is outside the workflow folder …").
Status require_in_folder(const CommandContext& ctx, const RepoContext& repo, const FilePlace& place,
                         std::string_view command, const std::optional<std::string>& named);
// The files a walk is given (validate, lint, fmt): none may be another repository's.
Status refuse_files_of_other_repositories(const CommandContext& ctx, const std::optional<RepoContext>& repo,
                                          const std::vector<std::filesystem::path>& paths, std::string_view command);
// The file a command that reads or changes only the file itself is given: in a repository
// place_of_file's, another repository's refused; outside one, resolve_user_path's.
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

// A workflow named on the command line: a path (on place_of_file's road), or a tracked
// workflow's id or slug.
// The file the resolver found, when it found one, is taken as it is.
Result<std::filesystem::path> resolve_workflow_target(const CommandContext& ctx, const RepoContext& repo,
                                                      std::string_view command, const std::filesystem::path& target,
                                                      const FoundWorkflow& found = {});
// A path the command line names, in the repository at `repo_root` (or found above the current
// folder) place_of_file's file; outside one joined to --repo-root or the current folder as
// place_of_file joins it. Nothing is refused: a command that takes a workflow file refuses
// through resolve_named_file or place_of_file.
Result<std::filesystem::path> resolve_user_path(const std::optional<std::filesystem::path>& repo_root,
                                                const std::filesystem::path& path);
Result<std::filesystem::path> fallback_repo_root(const std::optional<std::filesystem::path>& repo_root);
