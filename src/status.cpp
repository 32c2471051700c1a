/*
 * Works out how workflow files stand against the hash recorded in their sidecars and, once a
 * remote copy is handed in, against that copy too. The collecting function gathers paths, builds
 * one row per file on shared workers, adds rows for entries that are no regular file and for
 * sidecars without a file, then sorts the rows and rewords those of copies and of ids tracked
 * twice. The remote step runs later on a finished row and changes only rows that are clean or
 * modified and hold a recorded hash. The replaceable validator is the one piece of state shared
 * between calls.
 */
#include "status.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "canonical.h"
#include "created_drafts.h"
#include "fsutil.h"
#include "json_file.h"
#include "parallel.h"
#include "store.h"
#include "unicode.h"
#include "validate.h"
#include "workflow_file_name.h"

namespace {

// An empty slot means the default validation. The slot has no lock, and the workers of a running
// collection read it, so it must not be replaced while one runs.
StatusValidator& validator_slot() {
  static StatusValidator v;
  return v;
}

constexpr std::size_t kMaxStatusWorkers = 8;
// Fewer files than this per thread are not worth starting one for.
constexpr std::size_t kFilesPerWorker = 16;

LocalStatusEntry invalid_row(LocalStatusEntry row, std::string detail) {
  row.state = LocalState::invalid;
  row.detail = std::move(detail);
  return row;
}

}  // namespace

// Hands back the validator that was in force, so a caller can put it back by passing it in again.
StatusValidator set_status_validator(StatusValidator validator) {
  return std::exchange(validator_slot(), std::move(validator));
}

namespace {

Result<std::vector<StatusFinding>> run_validation(const Json& document, const fs::path& workflow_file,
                                                  const KnownSidecar& sidecar, StatusDetail detail) {
  // A custom validator takes over completely: it sees neither the sidecar nor the detail level,
  // and it may return an error, which then ends the collection instead of making one invalid row.
  if (const auto& custom = validator_slot()) return custom(document, workflow_file);
  auto diagnostics = detail == StatusDetail::states_only
                         ? validate_workflow_structure(document, workflow_file, sidecar)
                         : validate_workflow_value(document, workflow_file, sidecar);
  std::vector<StatusFinding> findings;
  findings.reserve(diagnostics.size());
  // The order of the diagnostics is kept, because the row shows the first error or, without
  // errors, the first finding.
  for (auto& d : diagnostics) findings.push_back({d.severity == DiagnosticSeverity::Error, std::move(d.message)});
  return findings;
}

}  // namespace

std::string_view local_state_text(LocalState s) {
  switch (s) {
    case LocalState::clean: return "clean";
    case LocalState::modified: return "modified";
    case LocalState::untracked: return "untracked";
    case LocalState::invalid: return "invalid";
    case LocalState::orphaned_meta: return "orphaned_meta";
  }
  return "invalid";
}

std::string_view sync_state_text(SyncState s) {
  switch (s) {
    case SyncState::clean: return "clean";
    case SyncState::modified: return "modified";
    case SyncState::drifted: return "drifted";
    case SyncState::conflict: return "conflict";
    case SyncState::missing_remote: return "missing_remote";
  }
  return "clean";
}

// Clears what an earlier remote check may have left, so the row cannot show an old sync state
// beside the reason that none could be had. The local state and hashes stay as they are.
LocalStatusEntry LocalStatusEntry::with_remote_unavailable(const LocalStatusEntry& entry, std::string text) {
  LocalStatusEntry out = entry;
  out.sync_state.reset();
  out.remote_hash.reset();
  out.remote_updated_at.reset();
  out.remote_detail = std::move(text);
  return out;
}

Result<Json> LocalStatusEntry::to_value(const LocalStatusEntry& e) {
  auto bad_path = [] {
    return AppError::api("status", "output.serialize_failed",
                         "Failed to serialize JSON output: path contains invalid UTF-8 characters");
  };
  // A file name that is not UTF-8 is its own invalid row, shown with U+FFFD; a folder is not.
  if (!path_is_utf8(e.file.parent_path()) || (e.sidecar && !path_is_utf8(e.sidecar->parent_path())))
    return bad_path();
  Json j = Json::object();
  j["state"] = local_state_text(e.state);
  j["file"] = lossy_utf8(e.file.lexically_normal().native());
  if (e.sidecar) j["sidecar"] = lossy_utf8(e.sidecar->lexically_normal().native());
  // An absent value leaves its key out of the object rather than writing null.
  auto put = [&](const char* key, const std::optional<std::string>& v) {
    if (v) j[key] = *v;
  };
  put("workflow_id", e.workflow_id);
  put("name", e.name);
  put("instance", e.instance);
  put("local_hash", e.local_hash);
  put("recorded_hash", e.recorded_hash);
  put("detail", e.detail);
  if (e.sync_state) j["sync_state"] = sync_state_text(*e.sync_state);
  put("remote_hash", e.remote_hash);
  put("remote_updated_at", e.remote_updated_at);
  put("remote_detail", e.remote_detail);
  return j;
}

std::string other_repository_text(const fs::path& folder) {
  return "`" + path_text(folder) + "` is another repository; it was left out.";
}

// The instance is checked first, so a row that lacks both is reported for its alias only.
std::optional<std::string> remote_refresh_gap(const LocalStatusEntry& row) {
  if (!row.instance) return "Remote refresh unavailable: tracked workflow is missing an instance alias.";
  if (!row.workflow_id) return "Remote refresh unavailable: tracked workflow is missing a workflow ID.";
  return std::nullopt;
}

void classify_repo_file(const fs::path& path, std::vector<fs::path>& workflow_files, std::vector<fs::path>& sidecars) {
  if (!path.has_filename()) return;
  if (workflow_file_name_kind(path) != WorkflowFileName::other) {
    workflow_files.push_back(path);
    return;
  }
  // A sidecar whose name is not UTF-8 is dropped here, while a workflow file with such a name is
  // kept above and gets an invalid row.
  std::string name = path.filename().native();
  if (is_valid_utf8(name) && name.ends_with(".meta.json")) sidecars.push_back(path);
}

namespace {

// The row of an entry no check may read as a workflow file, named by what it holds where it can
// be read, for the rows that show an id.
LocalStatusEntry unfit_row(const fs::path& workflow_path, bool has_sidecar, std::string why) {
  LocalStatusEntry row;
  row.file = workflow_path;
  // A failed read is no error here: the id and name stay unset and the row is invalid for the
  // reason the caller gave.
  if (auto doc = read_json_file(workflow_path, "status"); doc.ok()) {
    row.workflow_id = json_string_field(*doc, "id");
    row.name = json_string_field(*doc, "name");
  }
  if (has_sidecar) row.sidecar = sidecar_path_for(workflow_path);
  return invalid_row(std::move(row), std::move(why));
}

}  // namespace

LocalStatusEntry not_regular_status_entry(const fs::path& entry) {
  // The name is judged before the kind of entry, so a folder whose name is not UTF-8 is reported
  // for its name.
  const bool has_sidecar = path_exists(sidecar_path_for(entry));
  if (workflow_file_name_kind(entry) == WorkflowFileName::not_utf8)
    return unfit_row(entry, has_sidecar, std::string(kWorkflowFileNameNotUtf8));
  LocalStatusEntry row = unfit_row(entry, has_sidecar, not_regular_file_message(entry));
  // A folder holds no id: its sidecar or its name tells which workflow it stands for.
  if (!row.workflow_id) {
    // The sidecar's id wins over the one in the file name, which is used only when the sidecar
    // cannot be read.
    if (auto meta = read_workflow_meta(sidecar_path_for(entry), "status"); meta.ok()) row.workflow_id = meta->workflow_id;
    else row.workflow_id = id_in_workflow_file_name(entry.filename().native());
  }
  return row;
}

// Nearly every problem becomes an invalid row, so one bad file does not stop a listing; only a
// failing validation comes back as an error. The checks run from the file to its sidecar to
// validation, and the first that fails supplies the detail, with the fields filled so far kept in
// the row.
Result<LocalStatusEntry> build_local_status_entry(const fs::path& workflow_path, StatusDetail detail) {
  LocalStatusEntry row;
  row.file = workflow_path;
  fs::path sidecar = sidecar_path_for(workflow_path);
  bool has_sidecar = path_exists(sidecar);
  if (workflow_file_name_kind(workflow_path) == WorkflowFileName::not_utf8)
    return unfit_row(workflow_path, has_sidecar, std::string(kWorkflowFileNameNotUtf8));

  auto doc = read_json_file(workflow_path, "status");
  // The hash is taken over the canonical text written straight from the document: no copy.
  auto canonical = doc.ok() ? canonical_workflow_compact(*doc) : Result<std::string>(doc.error());
  // The row leaves here without a local hash. collect_local_status relies on that to tell a file
  // that could not be read, and may be gone, from one that was read and then found invalid.
  if (!canonical.ok()) {
    if (has_sidecar) row.sidecar = sidecar;
    return invalid_row(std::move(row), canonical.error().message);
  }
  row.local_hash = compact_text_hash(*canonical);
  row.workflow_id = json_string_field(*doc, "id");
  row.name = json_string_field(*doc, "name");
  if (!has_sidecar) {
    row.state = LocalState::untracked;
    row.detail = "No metadata sidecar found.";
    return row;
  }
  row.sidecar = sidecar;
  bool meta_is_object = false;
  auto meta = read_workflow_meta(sidecar, "status", meta_is_object);
  // The sidecar was there a moment ago but can be deleted before it is read. The file then gets
  // the same row as one that never had a sidecar, instead of a read error.
  if (!meta.ok() && is_gone(sidecar)) {
    row.sidecar.reset();
    row.state = LocalState::untracked;
    row.detail = "No metadata sidecar found.";
    return row;
  }
  if (!meta.ok() && is_there_but_not_regular(sidecar)) return invalid_row(std::move(row), not_regular_file_message(sidecar));
  if (!meta.ok()) return invalid_row(std::move(row), meta.error().message);
  row.instance = meta->instance;
  row.recorded_hash = meta->remote_hash;
  // The recorded hash can be compared with the local one only if both were taken over the same
  // canonical form with the same algorithm. Any other version or algorithm would make an untouched
  // file look modified, so it is refused before the comparison.
  if (meta->canonical_version != 2)
    return invalid_row(std::move(row), "Unsupported canonical version " + std::to_string(meta->canonical_version) +
                                           " in metadata sidecar.");
  if (meta->hash_algorithm != "sha256")
    return invalid_row(std::move(row), "Unsupported hash algorithm `" + meta->hash_algorithm + "` in metadata sidecar.");
  KnownSidecar known;
  // The id is passed on only when the sidecar was read as a JSON object; otherwise the validation
  // gets an empty KnownSidecar.
  if (meta_is_object) known.object_workflow_id = meta->workflow_id;
  TRY(std::vector<StatusFinding> findings, run_validation(*doc, workflow_path, known, detail));
  for (const auto& f : findings)
    if (f.is_error) return invalid_row(std::move(row), f.message);
  // Clean means that the file's canonical hash equals the one recorded in the sidecar, so a change
  // that leaves the canonical text alone does not count as an edit. The findings left at this
  // point are not errors, and the first is shown without changing the state.
  row.state = *row.local_hash == meta->remote_hash ? LocalState::clean : LocalState::modified;
  if (!findings.empty()) row.detail = findings.front().message;
  return row;
}

namespace {

// The files below `start`; the "*.workflow.json" entries that are no regular file go to
// `not_regular`, to be named rather than passed over, and such "*.meta.json" entries are
// sidecars all the same (one without its workflow file gets a row of its own).
Status gather(const RepoContext& repo, const fs::path& start, std::vector<fs::path>& workflows,
              std::vector<fs::path>& sidecars, std::vector<fs::path>& not_regular, std::vector<fs::path>& other_repos) {
  // A path named inside another repository, or that repository's folder itself, is left out as
  // the walk leaves it out: its files are judged against its own sidecars and instances.
  const fs::path resolved = resolved_path(start);
  if (auto other = other_repository_of(resolved / kRepoConfigName, resolved_path(repo.root))) {
    other_repos.push_back(*other);
    return {};
  }
  // A file named directly goes through the same name check as a walked one, so a named file that
  // is neither a workflow file nor a sidecar adds nothing and raises no error.
  if (is_regular_file_following(start)) {
    classify_repo_file(start, workflows, sidecars);
    return {};
  }
  if (is_neither_file_nor_folder(start)) return AppError::validation("status", named_not_regular_file_message(start));
  auto walked = walk_tree(start, /*strict=*/true, [&](const WalkEntry& e) {
    if (e.is_regular) classify_repo_file(e.path, workflows, sidecars);
    else if (e.path == start) return;
    else if (workflow_file_name_kind(e.path) != WorkflowFileName::other) not_regular.push_back(e.path);
    else classify_repo_file(e.path, workflows, sidecars);
  }, &other_repos);
  if (!walked) return AppError::validation("status", "Failed to walk " + path_text(start) + ": " + walked.error());
  return {};
}

// None for a sidecar gone since the walk listed it.
std::optional<LocalStatusEntry> orphan_row(const fs::path& sidecar) {
  LocalStatusEntry row;
  row.file = sidecar;
  auto meta = read_workflow_meta(sidecar, "status");
  // Looked at only after the read has failed, so a sidecar that vanishes between the walk and the
  // read is skipped rather than reported as invalid.
  if (!meta.ok() && is_gone(sidecar)) return std::nullopt;
  if (!meta.ok() && is_there_but_not_regular(sidecar)) return invalid_row(std::move(row), not_regular_file_message(sidecar));
  if (!meta.ok()) return invalid_row(std::move(row), meta.error().message);
  row.state = LocalState::orphaned_meta;
  row.workflow_id = meta->workflow_id;
  row.instance = meta->instance;
  row.recorded_hash = meta->remote_hash;
  row.detail = "Metadata sidecar has no matching workflow file.";
  return row;
}

}  // namespace

namespace {

// An untracked file that holds a tracked workflow's id is a copy of that file, not a new
// workflow to create.
void name_tracked_copies(const RepoContext& repo, const WorkflowFolder& folder, std::vector<LocalStatusEntry>& rows) {
  for (auto& row : rows) {
    // Only the detail is reworded below; the row stays untracked. The explanations are tried in
    // order and the first that fits is used: another file tracks the id, a sidecar without its
    // file tracks it, or the id is that of a draft from which a tracked workflow was created.
    if (row.state != LocalState::untracked || !row.workflow_id || row.workflow_id->empty()) continue;
    if (auto original = tracked_original_of(folder, *row.workflow_id, row.file))
      row.detail = "No metadata sidecar found: a copy that holds the id of `" + path_text(original->file) + "`.";
    else if (auto moved = orphaned_sidecar_of(folder, *row.workflow_id))
      row.detail = moved_file_text(row.file, *row.workflow_id, *moved);
    else if (auto made = created_original_of(repo, folder, *row.workflow_id, row.file))
      row.detail = "No metadata sidecar found: a copy of the draft that `" + path_text(made->original.file) +
                   "` was created from.";
  }
}

// Every row of a file of an id the folder tracks twice (see TrackedTwice) is invalid and names
// them all.
void name_tracked_twice(const WorkflowFolder& folder, std::vector<LocalStatusEntry>& rows) {
  const std::vector<TrackedTwice> twice = all_tracked_twice(folder);
  if (twice.empty()) return;
  for (auto& row : rows) {
    const TrackedTwice* group = tracked_twice_of(twice, row.file);
    if (!group) continue;
    row = invalid_row(std::move(row), group->text());
    // The flag lets callers tell this case from other invalid rows without reading the detail
    // text.
    row.tracked_twice = true;
  }
}

}  // namespace

Result<std::vector<LocalStatusEntry>> collect_local_status(const RepoContext& repo, const std::vector<fs::path>& paths,
                                                           StatusDetail detail, const StatusRowSink& on_row,
                                                           std::vector<fs::path>* other_repos) {
  std::vector<fs::path> starts = paths;
  if (starts.empty()) starts.push_back(repo.workflow_dir());
  std::vector<fs::path> workflows, sidecars, not_regular, others;
  for (const auto& start : starts) CHECK_OK(gather(repo, start, workflows, sidecars, not_regular, others));
  // The sorting is needed for more than tidy output: the sidecar pass below runs binary searches
  // over the workflow and non-regular lists with the same path order. Removing duplicates keeps a
  // file reached from two overlapping starts to a single row.
  sort_unique_paths(workflows);
  sort_unique_paths(sidecars);
  sort_unique_paths(not_regular);
  if (other_repos) {
    sort_unique_paths(others);
    *other_repos = std::move(others);
  }

  // Each file is read, parsed, hashed and validated on its own, so a long list is shared among
  // the CPUs; a validator put in by a test may not be safe to share, so it runs on one thread.
  // A file gone since the walk listed it gets no row (none built here).
  std::vector<std::optional<Result<LocalStatusEntry>>> built(workflows.size());
  // The count grows with the list up to the cap: 40 files allow 40 / 16 = 2 workers, while 1000
  // would allow 62 and are held to 8, or to the CPU count if that is lower.
  const std::size_t workers =
      validator_slot() ? 1 : std::min({usable_cpu_count(), kMaxStatusWorkers, workflows.size() / kFilesPerWorker});
  // Only the default validation never fails, so only then is a row final as soon as it is built.
  const bool hand_at_once = on_row && !validator_slot();
  // Each index writes only its own slot of the presized vector, so the workers need no lock for
  // the results. The sink is called from inside this callback, so it must not count on rows
  // arriving in path order, nor on seeing the rewording done at the end.
  for_each_index(workflows.size(), workers, [&](std::size_t i) {
    auto row = build_local_status_entry(workflows[i], detail);
    if (row.ok() && row->state == LocalState::invalid && !row->local_hash && is_gone(workflows[i])) return;
    built[i].emplace(std::move(row));
    if (hand_at_once && built[i]->ok()) on_row(built[i]->value());
  });
  std::vector<LocalStatusEntry> rows;
  rows.reserve(workflows.size());
  std::vector<fs::path> present;
  present.reserve(workflows.size());
  for (std::size_t i = 0; i < built.size(); ++i) {
    if (!built[i]) continue;
    // The slots are read in index order, so when several files fail, the error returned is that of
    // the first path, whichever worker finished first.
    if (!built[i]->ok()) return std::move(*built[i]).error();
    rows.push_back(std::move(*built[i]).value());
    // Dropping the gone files in index order leaves the list sorted, as the binary searches below
    // require.
    present.push_back(std::move(workflows[i]));
  }
  // Their sidecars are judged as having no file beside them.
  workflows = std::move(present);
  if (on_row && !hand_at_once)
    for (const auto& row : rows) on_row(row);
  for (const auto& entry : not_regular) {
    if (is_gone(entry)) continue;
    rows.push_back(not_regular_status_entry(entry));
    if (on_row) on_row(rows.back());
  }
  for (const auto& sc : sidecars) {
    // A sidecar name that maps to no workflow path skips the search and is treated as an orphan.
    auto wf = workflow_path_for_sidecar(sc);
    // Most sidecars sit beside a file the walk found; only the others need a look at the disk.
    if (wf && (std::binary_search(workflows.begin(), workflows.end(), *wf, path_less) ||
               std::binary_search(not_regular.begin(), not_regular.end(), *wf, path_less) || path_exists(*wf)))
      continue;
    if (auto row = orphan_row(sc)) rows.push_back(std::move(*row));
  }
  std::sort(rows.begin(), rows.end(),
            [](const LocalStatusEntry& a, const LocalStatusEntry& b) { return path_less(a.file, b.file); });
  // The folder is listed from the repository and not from the given paths, so a copy that is named
  // alone can still be matched with its original.
  const WorkflowFolder folder = WorkflowFolder::list(repo);
  name_tracked_copies(repo, folder, rows);
  name_tracked_twice(folder, rows);
  return rows;
}

namespace {

// The row against the canonical form of its remote copy (or the reason it has none).
Result<LocalStatusEntry> sync_against(const LocalStatusEntry& entry, Result<Json> canonical,
                                      std::optional<std::string> updated_at, std::string_view command) {
  // Compares the remote hash with the recorded one, not with the local file. An unchanged remote
  // gives clean or modified after the local state; a changed one gives drifted for a clean file
  // and conflict for a modified one. A local edit that happens to equal the new remote is
  // therefore still a conflict.
  LocalStatusEntry row = entry;
  if (!canonical.ok())
    return AppError::api(command, "api.invalid_response",
                         "Remote workflow payload could not be canonicalized: " + canonical.error().message);
  TRY(std::string hash, canonical_workflow_hash(*canonical));
  // The recorded hash is read without a check, so callers must have tested the row with
  // has_remote_side first.
  bool same = hash == *row.recorded_hash;
  row.remote_hash = std::move(hash);
  row.remote_updated_at = std::move(updated_at);
  row.remote_detail.reset();
  if (row.state == LocalState::clean) row.sync_state = same ? SyncState::clean : SyncState::drifted;
  else row.sync_state = same ? SyncState::modified : SyncState::conflict;
  return row;
}

bool has_remote_side(const LocalStatusEntry& row) {
  return (row.state == LocalState::clean || row.state == LocalState::modified) && row.recorded_hash;
}

}  // namespace

// An empty remote means the workflow was looked for and not found. When it could not be asked for
// at all, with_remote_unavailable is the one to use, as it leaves the sync state unset.
Result<LocalStatusEntry> apply_remote_sync_state(const LocalStatusEntry& entry, const std::optional<Json>& remote,
                                                 std::string_view command) {
  if (!has_remote_side(entry)) return entry;
  if (!remote) {
    LocalStatusEntry row = entry;
    row.sync_state = SyncState::missing_remote;
    row.remote_hash.reset();
    row.remote_updated_at.reset();
    row.remote_detail = "Remote workflow was not found.";
    return row;
  }
  return sync_against(entry, canonical_workflow(*remote), remote_updated_at_of(*remote), command);
}

Result<LocalStatusEntry> apply_remote_sync_state(const LocalStatusEntry& entry, Json&& remote, std::string_view command) {
  if (!has_remote_side(entry)) return entry;
  // Read before the document is moved into the canonical form. Within a single call the order of
  // the arguments is not fixed, so the move could come first.
  auto updated_at = remote_updated_at_of(remote);
  return sync_against(entry, canonical_workflow(std::move(remote)), std::move(updated_at), command);
}

// Ties whose workflow file is missing are left out; orphaned_sidecar_of searches those instead.
std::vector<TrackedOriginal> files_tracking_id(const WorkflowFolder& folder, std::string_view id) {
  std::vector<TrackedOriginal> out;
  for (auto& tie : folder.ties_of(id))
    if (!tie.orphaned) out.push_back({std::move(tie.file), std::move(tie.instance)});
  return out;
}

std::string TrackedTwice::text() const {
  std::string names;
  for (const auto& file : files) names += (names.empty() ? "" : ", ") + path_text(file);
  return "`" + id + "` on `" + instance + "` is tracked by " + std::to_string(files.size()) + " files: " + names +
         "; keep one and move the others out of the workflow folder.";
}

AppError TrackedTwice::refusal(std::string_view command) const { return AppError::validation(command, text()); }

namespace {

// The group when two or more of its files hold an edit.
std::optional<TrackedTwice> when_edited_twice(TrackedTwice group) {
  // Several files may share an id as long as at most one of them was edited: three files with one
  // edit give a count of 1 and no group.
  if (group.files.size() < 2) return std::nullopt;
  std::size_t edited = 0;
  for (const auto& file : group.files) {
    auto meta = read_workflow_meta(sidecar_path_for(file), "status");
    // A sidecar that cannot be read counts as an edit, since nothing then shows that the file is
    // unchanged.
    edited += !meta.ok() || !file_matches_meta(file, *meta);
  }
  if (edited < 2) return std::nullopt;
  return group;
}

}  // namespace

std::optional<TrackedTwice> tracked_twice(const WorkflowFolder& folder, std::string_view id, std::string_view alias,
                                          const fs::path* self) {
  TrackedTwice group{std::string(id), std::string(alias), {}};
  // With no file of its own to add, this starts true, which also keeps the loop below from
  // dereferencing the null pointer.
  bool self_listed = !self;
  for (auto& tracked : files_tracking_id(folder, id)) {
    if (tracked.instance != alias) continue;
    self_listed = self_listed || same_resolved_path(tracked.file, *self);
    group.files.push_back(std::move(tracked.file));
  }
  // A file that does not track the id yet is counted as if it did, so the clash is found before
  // its sidecar is written.
  if (!self_listed) group.files.insert(group.files.begin(), *self);
  return when_edited_twice(std::move(group));
}

std::vector<TrackedTwice> all_tracked_twice(const WorkflowFolder& folder) {
  std::vector<TrackedTwice> out;
  for (const auto& [id, files] : folder.by_id()) {
    if (files.size() < 2) continue;
    // The same id on two instances is no clash, so files are grouped by alias first. Two files on
    // `dev` and one on `prod` can give a group for `dev` only, and only if both of its files are
    // edited.
    std::map<std::string, TrackedTwice> by_instance;
    for (auto& tracked : files_tracking_id(folder, id)) {
      auto& group = by_instance.try_emplace(tracked.instance, TrackedTwice{id, tracked.instance, {}}).first->second;
      group.files.push_back(std::move(tracked.file));
    }
    for (auto& [instance, group] : by_instance)
      if (auto twice = when_edited_twice(std::move(group))) out.push_back(std::move(*twice));
  }
  return out;
}

// The file names are compared first because resolving paths touches the disk. The pointer returned
// points into the given vector and is valid only while that vector is left unchanged.
const TrackedTwice* tracked_twice_of(const std::vector<TrackedTwice>& groups, const fs::path& file) {
  for (const auto& group : groups)
    for (const auto& tracked : group.files)
      if (tracked.filename() == file.filename() && (tracked == file || same_resolved_path(tracked, file)))
        return &group;
  return nullptr;
}

std::optional<TrackedOriginal> tracked_original_of(const WorkflowFolder& folder, std::string_view id,
                                                   const fs::path& self, const std::optional<std::string>& instance) {
  for (auto& tracked : files_tracking_id(folder, id)) {
    std::error_code ec;
    // The second test also recognises a hard link to the same file under another path. With an
    // error code it does not throw: if either file cannot be examined, the two count as different.
    if (same_resolved_path(tracked.file, self) || fs::equivalent(tracked.file, self, ec)) continue;
    if (instance && tracked.instance != *instance) continue;
    return std::move(tracked);
  }
  return std::nullopt;
}

std::optional<std::string> document_id_of(std::string_view bytes) {
  auto doc = parse_json(bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  return json_string_field(*doc, "id");
}

// Without an instance, the first orphaned sidecar of the id is taken, whatever its alias.
std::optional<OrphanedSidecar> orphaned_sidecar_of(const WorkflowFolder& folder, std::string_view id,
                                                   const std::optional<std::string>& instance) {
  for (auto& tie : folder.ties_of(id))
    if (tie.orphaned && (!instance || tie.instance == *instance))
      return OrphanedSidecar{std::move(tie.sidecar), std::move(tie.instance)};
  return std::nullopt;
}

std::string moved_file_text(const fs::path& file, std::string_view id, const OrphanedSidecar& owner) {
  return "`" + path_text(file) + "` holds the id `" + std::string(id) + "` that `" + path_text(owner.sidecar) +
         "` tracks on `" + owner.instance + "`: it is that sidecar's workflow file, moved.";
}

std::string moved_file_hint(const OrphanedSidecar& owner) {
  // When no workflow name can be derived from the sidecar's, the hint falls back to the sidecar's
  // own path.
  auto named = workflow_path_for_sidecar(owner.sidecar);
  return "Rename it to `" + path_text(named ? *named : owner.sidecar) +
         "` to go on tracking it, or set its `id` to null to create it as a new workflow.";
}

std::optional<CreatedOriginal> created_original_of(const RepoContext& repo, const WorkflowFolder& folder,
                                                   std::string_view draft_id, const fs::path& self,
                                                   const std::optional<std::string>& instance) {
  // A draft can have been created on more than one alias. Each record is matched only with files
  // tracked on its own alias, and one that has no such file left is passed over in favour of the
  // next.
  for (auto& [alias, id] : workflows_created_from(repo.root, draft_id)) {
    if (instance && alias != *instance) continue;
    if (auto original = tracked_original_of(folder, id, self, alias))
      return CreatedOriginal{std::move(*original), id};
  }
  return std::nullopt;
}
