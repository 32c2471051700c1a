// Helpers that command bodies share: reading a workflow back after a remote change, waiting for
// the server to show an activation, table cells and plain JSON output.
#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api.h"
#include "cli.h"
#include "edit.h"
#include "json.h"
#include "output.h"
#include "repo.h"
#include "result.h"

// The client of the selected instance, with where its token came from.
struct InstanceClient {
  ApiClient api;
  std::string token_source;  // "env" or "keychain"
  std::string base_url;      // as configured, not normalised
};

// Alias (the --instance value or the default), then its token, then the client; nothing is
// sent. `command` names the command in every error.
Result<InstanceClient> open_instance_client(const RepoContext& repo, const std::optional<std::string>& instance,
                                            std::string_view command);

// One opening per alias and run, failures included: a later request for the alias gets the
// same client or the same error.
using InstanceClientCache = std::map<std::string, Result<ApiClient>>;
Result<ApiClient> cached_instance_client(const RepoContext& repo, const std::string& alias, std::string_view command,
                                         InstanceClientCache& cache);

// A workflow named on the command line: a path (absolute, or relative to the repository
// root), or a tracked workflow's id or slug.
Result<std::filesystem::path> resolve_workflow_target(const RepoContext& repo, std::string_view command,
                                                      const std::filesystem::path& target);
// Relative paths are joined to the repository root; outside a repository to --repo-root or
// the current folder.
Result<std::filesystem::path> resolve_user_path(const std::optional<std::filesystem::path>& repo_root,
                                                const std::filesystem::path& path);
Result<std::filesystem::path> fallback_repo_root(const std::optional<std::filesystem::path>& repo_root);
// resolve_user_path, kept only when it names an existing regular file.
std::optional<std::filesystem::path> existing_user_path(const std::optional<std::filesystem::path>& repo_root,
                                                        const std::filesystem::path& path);

// One `GET workflows/{id}`: the reply, or none for a 404 or a blank body.
using WorkflowFetch = std::function<Result<std::optional<Json>>(std::string_view id)>;
// Blocks the calling thread; tests pass a recorder instead.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
void blocking_sleep(std::chrono::milliseconds duration);

inline constexpr int kActiveStateAttempts = 8;
inline constexpr std::chrono::milliseconds kActiveStatePause{250};

// Reads a workflow back after a change; a workflow that is gone is a not-found error in the
// caller's words ("Workflow `{id}` {phrase}."). A `data` envelope is unwrapped.
Result<Json> refetch_workflow_with(const WorkflowFetch& fetch, std::string_view workflow_id,
                                   std::string_view command, std::string_view phrase);
// Reads the workflow until it reports `active == want_active`, at most eight times with a
// pause between reads; then "workflow.state_not_converged" with the last reply as details.
Result<Json> wait_for_active_state_with(const WorkflowFetch& fetch, std::string_view workflow_id,
                                        std::string_view command, bool want_active,
                                        const Sleeper& sleep = blocking_sleep);

// The same over any client with `get_workflow(id)` (the instance's ApiClient).
template <class Client>
Result<Json> refetch_workflow(Client& client, std::string_view workflow_id, std::string_view command,
                              std::string_view phrase) {
  return refetch_workflow_with([&](std::string_view id) { return client.get_workflow(id); }, workflow_id,
                               command, phrase);
}
template <class Client>
Result<Json> wait_for_active_state(Client& client, std::string_view workflow_id, std::string_view command,
                                   bool want_active) {
  return wait_for_active_state_with([&](std::string_view id) { return client.get_workflow(id); }, workflow_id,
                                    command, want_active);
}

// A table cell cut to `width` bytes with "..." at the end; never splits a UTF-8 character.
std::string truncate_cell(std::string_view text, std::size_t width);
// The string member `key` of an object; none for anything else.
std::optional<std::string> json_string_field(const Json& value, std::string_view key);
// A string as a line of its own (nothing for an empty one), any other value as pretty JSON.
Status print_json_value_text(const Json& value);

// --- Helpers of the commands that edit or read local workflow files ---

// VALUE as the typing options say: null, parsed JSON, a number, a boolean, or the text itself.
Result<Json> parse_value_arg(std::string_view command, const ValueModeArgs& mode,
                             const std::optional<std::string>& value);
// The inline value, else the file's bytes, else standard input when asked; none otherwise.
Result<std::optional<std::string>> read_input_text(std::string_view command,
                                                   const std::optional<std::string>& inline_value,
                                                   const std::optional<std::filesystem::path>& input_file,
                                                   bool read_stdin);
// The input of `workflow execute`: blank is none, JSON is parsed, other text stays text.
Result<std::optional<Json>> parse_execute_input(const std::optional<std::string>& bytes);
// The two warning lines after a pull or push found secret literals; nothing for zero.
void warn_sensitive_findings(const std::filesystem::path& workflow_path, std::size_t count);

// The result of a local edit: the scan's warning count and findings, as an envelope or as the
// line "{message} {path}." with the warning lines. `extra` goes into the JSON before the findings.
Status emit_local_edit_result(const CommandContext& ctx, std::string_view command, std::string_view message,
                              const EditOutcome& outcome, std::vector<std::pair<std::string, Json>> extra = {});

// Where a new draft goes: the explicit path, else <workflow_dir>/<slug>--<id>.workflow.json in
// the repository, else the fallback root itself.
Result<std::filesystem::path> draft_workflow_path(const CommandContext& ctx,
                                                  const std::optional<std::filesystem::path>& output,
                                                  std::string_view workflow_name,
                                                  const std::optional<std::string>& workflow_id);
std::string new_draft_id();

struct DraftCleanup {
  bool source_removed = false;
  std::optional<std::string> cleanup_warning;
};
// Deletes the draft a workflow was created from, when it is inside the workflow folder and is
// not the newly tracked file itself. A failure is a warning, never an error.
DraftCleanup remove_original_draft(const RepoContext& repo, const std::filesystem::path& source,
                                   const std::filesystem::path& tracked);
