// Local status of the store's files, and the sync state against a fetched remote copy.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "repo.h"
#include "result.h"

class WorkflowFolder;

enum class LocalState { clean, modified, untracked, invalid, orphaned_meta };
enum class SyncState { clean, modified, drifted, conflict, missing_remote };

std::string_view local_state_text(LocalState s);
std::string_view sync_state_text(SyncState s);

struct LocalStatusEntry {
  LocalState state = LocalState::invalid;
  std::filesystem::path file;
  std::optional<std::filesystem::path> sidecar;
  std::optional<std::string> workflow_id;
  std::optional<std::string> name;
  std::optional<std::string> instance;
  std::optional<std::string> local_hash;
  std::optional<std::string> recorded_hash;
  std::optional<std::string> detail;
  std::optional<SyncState> sync_state;
  std::optional<std::string> remote_hash;
  std::optional<std::string> remote_updated_at;
  std::optional<std::string> remote_detail;
  // The row names a file whose id other files track on the same instance too (see TrackedTwice).
  bool tracked_twice = false;

  // A copy with no remote comparison and `text` as the reason.
  static LocalStatusEntry with_remote_unavailable(const LocalStatusEntry& entry, std::string text);
  // Keys in field order, none left out; fails on a path that is not valid Unicode.
  static Result<Json> to_value(const LocalStatusEntry& entry);
};

// What status needs of the validation of a workflow file: each finding's severity and message,
// in the validator's order. It gets the document status already read from the file, so each
// file is read and parsed once. By default the validation rules of validate.h run; tests
// replace them with set_status_validator (nullptr restores the default), which returns the
// validator it replaced so that a test can put it back.
struct StatusFinding {
  bool is_error = false;
  std::string message;
};
using StatusValidator = std::function<Result<std::vector<StatusFinding>>(const Json& document,
                                                                         const std::filesystem::path& workflow_file)>;
StatusValidator set_status_validator(StatusValidator validator);

// Whether rows get the validator's warnings as their detail. A caller that acts on the state
// alone skips them: the warnings (the secret-literal scan) never change a state.
enum class StatusDetail { with_warnings, states_only };
// Gets each workflow file's row once it is judged, in no set order and from the thread that
// judged it, so a caller can act on the first rows while the rest are still read. A pass that
// may still fail as a whole (a validator put in by a test) hands them only once every file is
// judged.
using StatusRowSink = std::function<void(const LocalStatusEntry& row)>;
// The folders the walk left out as other repositories (see walk_tree) go to `other_repos`. A
// file or sidecar gone between the walk's listing and its read gives no row (see is_gone).
Result<std::vector<LocalStatusEntry>> collect_local_status(const RepoContext& repo,
                                                           const std::vector<std::filesystem::path>& paths,
                                                           StatusDetail detail = StatusDetail::with_warnings,
                                                           const StatusRowSink& on_row = {},
                                                           std::vector<std::filesystem::path>* other_repos = nullptr);
// "`{folder}` is another repository; it was left out."
std::string other_repository_text(const std::filesystem::path& folder);
Result<LocalStatusEntry> build_local_status_entry(const std::filesystem::path& workflow_path,
                                                  StatusDetail detail = StatusDetail::with_warnings);
// The invalid row of a "*.workflow.json" entry that is no regular file (a link, a folder), or
// whose name is not UTF-8: never read as a workflow file, named by what it holds where it can be.
LocalStatusEntry not_regular_status_entry(const std::filesystem::path& entry);
void classify_repo_file(const std::filesystem::path& path, std::vector<std::filesystem::path>& workflow_files,
                        std::vector<std::filesystem::path>& sidecars);
// `remote` is the fetched document, or nullopt when the server has no such workflow.
// Why a tracked row cannot be compared with its remote (no instance alias or no workflow ID);
// none when it can. Rows that are not clean or modified have no remote side at all.
std::optional<std::string> remote_refresh_gap(const LocalStatusEntry& row);
Result<LocalStatusEntry> apply_remote_sync_state(const LocalStatusEntry& entry, const std::optional<Json>& remote,
                                                 std::string_view command);
// The same against a copy that is not needed afterwards (it is left hollow).
Result<LocalStatusEntry> apply_remote_sync_state(const LocalStatusEntry& entry, Json&& remote, std::string_view command);

// A file that holds a tracked workflow's id without being tracked itself (left under a name a
// pull moved the workflow from, or copied by hand) is a copy of that workflow: the tracked file
// whose sidecar records `id`, other than `self`, on `instance` when one is named. Creating the
// copy would make a second workflow; pushing it reads a sidecar it does not have.
struct TrackedOriginal {
  std::filesystem::path file;
  std::string instance;
};
// The files whose sidecar records `id`, each with the instance it names: those whose name gives
// the id and those whose name gives none (see WorkflowFolder). A pair renamed to a name that
// gives another id is not among them.
std::vector<TrackedOriginal> files_tracking_id(const WorkflowFolder& folder, std::string_view id);

// An id that two or more files track on one instance, two or more of them holding an edit (not
// what their sidecars record): whichever a command acted through, another's edit would be lost,
// so none acts on it until one is left. A file that holds just what its sidecar records (a pair
// an interrupted rename or a race left, a copy never edited) loses nothing when it goes: the
// store removes it through the judged removal, so such files alone stop nothing.
struct TrackedTwice {
  std::string id;
  std::string instance;
  std::vector<std::filesystem::path> files;  // in walk order
  // "`{id}` on `{alias}` is tracked by {n} files: {file}, {file}; keep one and move the others
  // out of the workflow folder."
  std::string text() const;
  // The same as a validation error of `command`.
  AppError refusal(std::string_view command) const;
};
// The files tracking `id` on `alias`, when they are tracked twice. `self`, the file a command acts
// through, counts even where the folder does not hold it.
std::optional<TrackedTwice> tracked_twice(const WorkflowFolder& folder, std::string_view id, std::string_view alias,
                                          const std::filesystem::path* self = nullptr);
// Every id and instance the folder tracks twice. Only the sidecars and files of ids that more
// than one file belongs to are read.
std::vector<TrackedTwice> all_tracked_twice(const WorkflowFolder& folder);
// The group that names `file` (spelled any way), if any.
const TrackedTwice* tracked_twice_of(const std::vector<TrackedTwice>& groups, const std::filesystem::path& file);
std::optional<TrackedOriginal> tracked_original_of(const WorkflowFolder& folder, std::string_view id,
                                                   const std::filesystem::path& self,
                                                   const std::optional<std::string>& instance = std::nullopt);
// A sidecar that ties `id` to its instance (`instance`, when one is named) with no workflow file
// beside it: a file that holds that id is the sidecar's workflow file, moved.
struct OrphanedSidecar {
  std::filesystem::path sidecar;
  std::string instance;
};
std::optional<OrphanedSidecar> orphaned_sidecar_of(const WorkflowFolder& folder, std::string_view id,
                                                   const std::optional<std::string>& instance = std::nullopt);
// "`{file}` holds the id `{id}` that `{sidecar}` tracks on `{alias}`: it is that sidecar's
// workflow file, moved."
std::string moved_file_text(const std::filesystem::path& file, std::string_view id, const OrphanedSidecar& owner);
// "Rename it to `{the sidecar's workflow file}` to go on tracking it, or set its `id` to null to
// create it as a new workflow."
std::string moved_file_hint(const OrphanedSidecar& owner);
// The tracked file of a workflow created from the draft `draft_id` (on `instance`, when one is
// named), other than `self`, with the workflow's id: a file that still holds the draft id is a
// copy of it.
struct CreatedOriginal {
  TrackedOriginal original;
  std::string workflow_id;
};
std::optional<CreatedOriginal> created_original_of(const RepoContext& repo, const WorkflowFolder& folder,
                                                   std::string_view draft_id, const std::filesystem::path& self,
                                                   const std::optional<std::string>& instance = std::nullopt);
// The `id` a workflow document names; none when it names none.
std::optional<std::string> document_id_of(std::string_view bytes);
