// The local store of tracked workflows: file names, sidecars, base snapshots, finders and the
// writing of a workflow that came from the server.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fsutil.h"
#include "json.h"
#include "repo.h"
#include "result.h"
#include "instant.h"

// The sidecar record, fields in their written order.
struct WorkflowMeta {
  std::uint32_t schema_version = 1;
  std::uint32_t canonical_version = 2;
  std::string hash_algorithm = "sha256";
  std::string instance;
  std::string workflow_id;
  std::string local_relpath;
  std::string pulled_at;
  std::optional<std::string> remote_updated_at;
  std::string remote_hash;
  bool operator==(const WorkflowMeta&) const = default;
};

// The record as a JSON object in field order (remote_updated_at null when none).
Json workflow_meta_to_json(const WorkflowMeta& meta);
// The strict reader of a sidecar's text: an object (no field twice, the eight required present,
// unknown members ignored) or an array of the nine values. The error names the field.
Result<WorkflowMeta, std::string> parse_workflow_meta(std::string_view text);

// What became of a file since a command read it, judged by one read of it.
enum class SinceRead { unchanged, saved, removed };

// A file written over or removed whose top level held members the canonical form does not keep
// (dropped_workflow_members): the file as it was, kept under .n8n/backup/.
struct DroppedKept {
  std::filesystem::path file;
  std::vector<std::string> members;
  std::filesystem::path backup;
};

struct StoredWorkflow {
  std::filesystem::path workflow_path;
  std::filesystem::path meta_path;
  WorkflowMeta meta;
  // The file read before the request, as the store found it just before it would replace it:
  // saved meanwhile it stays as it is (then `workflow_path`), removed it stays removed; either
  // way only its sidecar and base snapshot took the server's copy.
  SinceRead local = SinceRead::unchanged;
  // False when the store wrote nothing of the workflow because the file changed (see
  // IfSavedMeanwhile::write_nothing); then `workflow_path` is the file as it now is.
  bool written = true;
  // Local changes the store moved under .n8n/backup/ as it replaced or removed them (files in its
  // way, see IfInTheWay, and those the request names), and saves that raced the store, kept there.
  std::vector<std::filesystem::path> backups = {};
  // Files the store wrote over or removed that held members the canonical form drops, each kept
  // as it was (also in `backups` when it held a local change too).
  std::vector<DroppedKept> dropped = {};
  // With IfInTheWay::refuse, the file in the way that holds a local change; nothing was written.
  std::optional<std::filesystem::path> in_the_way = {};
  bool kept_local_edit() const { return local != SinceRead::unchanged; }
};

// A workflow file the store would replace or remove, other than the one read before the request,
// is a local change unless it equals the server's copy in canonical form or, its sidecar
// recording this workflow, what that sidecar records. The store moves it under .n8n/backup/ as it displaces it
// (`backups`), or writes nothing of the workflow and names it (`in_the_way`).
enum class IfInTheWay { back_up, refuse };

// What the store does when the file read before the request was saved or removed meanwhile. After
// a push or a state change the server's copy becomes the base and the file stays a local change;
// a pull, which would have taken the server's copy only over what it read, writes nothing of the
// workflow (a snapshot already written is put back as it was).
enum class IfSavedMeanwhile { keep_as_local_change, write_nothing };

// A workflow file's bytes as a command read them before a request. Handed to the store, it keeps
// an edit saved in between from being replaced by the server's copy.
struct FileAsRead {
  std::filesystem::path path;
  std::string bytes;

  // Reads the file; errors are validation errors naming it, as read_json_file's.
  static Result<FileAsRead> read(const std::filesystem::path& path, std::string_view command);
  // One read of the file now. A file that cannot be read, but is there, counts as saved; `now`
  // gets the bytes of a saved file that could be read.
  SinceRead judge(std::optional<std::string>* now = nullptr) const;
  // The bytes as JSON (the parse error of read_json_file).
  Result<Json> parse(std::string_view command) const;
  // The canonical hash of the bytes; none when they have no canonical form.
  std::optional<std::string> canonical_hash() const;
};

// The text a command adds to its line when the store kept the file: ", but {path} changed while
// {during}: your newer edit is kept as a local change." or ", but {path} was removed while it
// ran: it stays removed." (empty for an unchanged file).
std::string kept_local_file_text(const std::filesystem::path& path, SinceRead local, std::string_view during);

std::string workflow_slug(std::string_view name);
// Where a repository keeps its backups: <root>/.n8n/backup.
std::filesystem::path backup_folder(const RepoContext& repo);
std::filesystem::path backup_folder(const std::filesystem::path& root);
// <folder>/<file name>.<UTC time as 20261215T193000Z>: the name every backup of a file made at
// `now` starts from ("-2", "-3", … follow when it is taken).
std::filesystem::path backup_name(const std::filesystem::path& folder, std::string_view file_name, Instant now);
// Refuses a workflow id or alias that cannot be one file-name component (validation error).
Status check_file_name_part(std::string_view what, std::string_view value, std::string_view command);
// "<slug>--<id>.workflow.json" for a checked id, the slug cut so that the name takes at most 200
// bytes (the same cut for the same slug and id).
Result<std::string> workflow_file_name(std::string_view slug, std::string_view id, std::string_view command);
// The sidecar beside a workflow file: ".workflow.json" becomes ".meta.json" at the end of the
// file name only. A name without that ending gets ".meta.json" appended.
std::filesystem::path sidecar_path_for(const std::filesystem::path& workflow_path);
// The id a workflow file's name gives when its slug is free of "--": everything after the first
// "--" of <slug>--<id>.workflow.json; none for a name without the ending or without "--".
std::optional<std::string> id_in_workflow_file_name(std::string_view name);
// The workflow file of a sidecar path (the reverse rule), nullopt when the name has no ".meta.json".
std::optional<std::filesystem::path> workflow_path_for_sidecar(const std::filesystem::path& sidecar_path);
// <root>/.n8n/cache/<alias>--<id>.workflow.json; refuses an alias or id unfit for a file name.
Result<std::filesystem::path> cache_snapshot_path(const std::filesystem::path& root, std::string_view instance,
                                                  std::string_view workflow_id);

// Read errors and parse errors are validation errors naming the file.
Result<WorkflowMeta> read_workflow_meta(const std::filesystem::path& path, std::string_view command);
// The same; `as_object` tells whether the sidecar is written as an object (not as the array form).
Result<WorkflowMeta> read_workflow_meta(const std::filesystem::path& path, std::string_view command, bool& as_object);

// The finder walks the workflow folder in sorted order and skips what it cannot read. A file
// belongs to an id when its name is <slug>--<id>.workflow.json with a slug free of "--", when
// it ends that way and its sidecar records that id, or when its name gives no id at all and its
// sidecar records that id. Every file that belongs to the id, with a sidecar or not, in walk order.
std::vector<std::filesystem::path> workflow_files_of_id(const RepoContext& repo, std::string_view id);

// A "*.workflow.json" entry of the workflow folder that no command reads or replaces as a
// workflow file: one that is no regular file (a link, a folder, …), or whose name is not UTF-8.
// It stands for the workflow its sidecar records, else (a name in UTF-8) the one its name gives.
struct UnfitWorkflowFile {
  enum class Why { not_regular, name_not_utf8 };
  std::filesystem::path path;
  Why why = Why::not_regular;
  std::optional<std::string> id;
  std::optional<std::string> instance;  // none: its sidecar says nothing of one
  // Whether it stands for workflow `id` of instance `alias`.
  bool stands_for(std::string_view id, std::string_view alias) const;
  // Why a pull of its workflow writes nothing: the text of the row that fails.
  std::string refusal() const;
};

// The workflow files of the repository from one listing of the workflow folder (names and
// entry types only; no stat per entry): a command lists it once and asks it at every later
// step. A sidecar is read only where a file name alone cannot tell the id: beside a file whose
// name gives none (a pair renamed by hand, read once as the folder is listed), and beside one
// whose slug holds "--" for the id asked about; whether a file has a sidecar the listing itself
// tells. A file whose name gives another id is never taken for this one, whatever its sidecar
// records. The rule of belonging is the finder's above; only regular files belong to an id, the
// other "*.workflow.json" entries are `unfit`.
class WorkflowFolder {
 public:
  static WorkflowFolder list(const RepoContext& repo);
  // Every file that belongs to the id, with a sidecar or not, in walk order.
  std::vector<std::filesystem::path> files_of(std::string_view id) const;
  // Those of them with a sidecar.
  std::vector<std::filesystem::path> tracked_files_of(std::string_view id) const;
  // The files with a sidecar whose names begin with "<prefix>--".
  std::vector<std::filesystem::path> tracked_files_by_prefix(std::string_view prefix) const;
  // Every file by each id it belongs to (see index_all_workflow_files_by_id).
  std::map<std::string, std::vector<std::filesystem::path>> by_id() const;
  // Whether the listing holds a sidecar (a regular file, or a link to one) beside the file.
  bool has_sidecar(const std::filesystem::path& file) const;
  // The "*.workflow.json" entries that belong to no id, in walk order.
  const std::vector<UnfitWorkflowFile>& unfit() const { return unfit_; }
  // The first of them that stands for workflow `id` of instance `alias`.
  const UnfitWorkflowFile* unfit_of(std::string_view id, std::string_view alias) const;
  // A sidecar that ties a workflow to an instance, and the workflow file beside it (there or not).
  struct Tie {
    std::filesystem::path file;
    std::filesystem::path sidecar;
    std::string instance;
    bool orphaned = false;  // no workflow file beside it: the file was moved or removed
  };
  // The one finder of what tracks `id`: every sidecar of the folder that records it, those beside
  // a file of the id first (walk order), then those with no file beside them, whatever their
  // names. Orphaned sidecars are few, so they are read as the folder is listed.
  std::vector<Tie> ties_of(std::string_view id) const;
  // The sidecars that record `id` and have no workflow file beside them.
  std::vector<std::filesystem::path> orphaned_sidecars_of(std::string_view id) const;
  // The files with no sidecar that hold `id` (their name gives it or gives none): where the
  // workflow file of an orphaned sidecar went. Only those files are read.
  std::vector<std::filesystem::path> untracked_files_holding(std::string_view id) const;

 private:
  struct File {
    std::string path;        // native text
    std::string name_id;     // everything after the first "--" of the name; empty when none
    std::string sidecar_id;  // a file whose name gives no id: the id its sidecar records, if any
  };
  std::vector<File> files_;  // *.workflow.json names in walk order
  std::map<std::string, std::vector<std::size_t>, std::less<>> by_name_id_;
  std::vector<std::size_t> two_dashes_;  // files whose name_id holds "--"
  std::vector<std::size_t> renamed_;     // files whose name gives no id and whose sidecar gives one
  std::map<std::string, ListedEntry::Type> sidecars_;  // by native path
  struct Orphan {
    std::string id;
    Tie tie;
  };
  std::vector<Orphan> orphans_;  // in walk order
  std::vector<UnfitWorkflowFile> unfit_;
  std::vector<std::size_t> of_id(std::string_view id) const;
};

std::optional<std::string> remote_updated_at_of(const Json& document);
std::optional<std::string> workflow_name_of(const Json& document);

// Every workflow file below the workflow folder by each id it belongs to, by the rule of
// workflow_files_of_id, in walk order (never an empty list): one walk for a batch instead of one
// walk per workflow.
// The entries that belong to no id (see WorkflowFolder::unfit) go to `unfit`.
using WorkflowFileIndex = std::map<std::string, std::vector<std::filesystem::path>>;
WorkflowFileIndex index_all_workflow_files_by_id(const RepoContext& repo,
                                                 std::vector<UnfitWorkflowFile>* unfit = nullptr);
// The workflows of the index tracked for `alias` (by their sidecars) whose ids `listed` does not
// hold, in id order, each with its first tracked file. Only the sidecars of those ids are read.
struct TrackedWorkflow {
  std::string id;
  std::filesystem::path file;
};
std::vector<TrackedWorkflow> tracked_unlisted(const WorkflowFileIndex& index, std::string_view alias,
                                              const std::function<bool(const std::string&)>& listed);

// Writes the base snapshot, the workflow file and last its sidecar from a server document. A
// renamed workflow gets its new pair written before the old pair is removed; every other file
// of the same id goes with it, so one id keeps one pair. `now` becomes the sidecar's `pulled_at`
// (bodies pass the context's clock). With `as_read`, that file is read again just before it would
// be replaced or removed; when it changed it stays as it is, its sidecar records the server's
// copy, and the result says `kept_local_edit` (with IfSavedMeanwhile::write_nothing, nothing of
// the workflow is written and the result says so).
Result<StoredWorkflow> store_workflow(const RepoContext& repo, std::string_view instance, const Json& document,
                                      Instant now, const FileAsRead* as_read = nullptr,
                                      IfSavedMeanwhile if_saved = IfSavedMeanwhile::keep_as_local_change,
                                      IfInTheWay in_the_way = IfInTheWay::back_up);
// A server document brought into canonical form and hashed once, for callers that compare the
// hash before they store.
struct CanonicalRemote {
  Json canonical;
  std::string hash;
  std::optional<std::string> remote_updated_at;
  // When set, the compact text of the canonical form, and `canonical` keeps only its `id` and
  // `name`: a batch that holds many workflows holds each as text, not as a document.
  std::string compact;
};
Result<CanonicalRemote> canonical_remote(const Json& document);
// The compact form of an already canonical document (see `compact` above).
CanonicalRemote compact_canonical_remote(Json canonical, std::optional<std::string> remote_updated_at);
// One request to the store; the entry points around fill it in.
struct StoreRequest {
  const RepoContext& repo;
  std::string_view instance;
  const CanonicalRemote& remote;
  Instant now;
  // Every file of the workflow's id, when the caller already knows them (none: the folder is listed).
  const std::vector<std::filesystem::path>* known_files = nullptr;
  const FileAsRead* as_read = nullptr;
  IfSavedMeanwhile if_saved = IfSavedMeanwhile::keep_as_local_change;
  IfInTheWay in_the_way = IfInTheWay::back_up;
  // Files the caller found holding a local change: each is kept under .n8n/backup/ as the store
  // displaces it (`backups`), the very file, so that a writer still holding it open writes there.
  std::vector<std::filesystem::path> local_changes = {};
};
Result<StoredWorkflow> store_requested(const StoreRequest& request);
// As store_workflow, from an already canonical document and with the current file of the
// workflow's id already known (batch callers that keep an index).
Result<StoredWorkflow> store_workflow_replacing(const RepoContext& repo, std::string_view instance,
                                                const CanonicalRemote& remote,
                                                const std::optional<std::filesystem::path>& current, Instant now);
// The same with every file of the id known (an entry of index_all_workflow_files_by_id).
Result<StoredWorkflow> store_workflow_replacing(const RepoContext& repo, std::string_view instance,
                                                const CanonicalRemote& remote,
                                                const std::vector<std::filesystem::path>& files, Instant now,
                                                const FileAsRead* as_read = nullptr,
                                                IfSavedMeanwhile if_saved = IfSavedMeanwhile::keep_as_local_change,
                                                IfInTheWay in_the_way = IfInTheWay::back_up);
// Moves the base snapshot and then the sidecar of a tracked file to a new remote copy and leaves
// the file itself alone: its edits now read as changes against that copy, and a file that
// already equals the copy reads as in sync. Errors carry `command`.
Status refresh_stored_base(const RepoContext& repo, const std::string& alias, const std::filesystem::path& file,
                           const WorkflowMeta& old_meta, const Json& workflow, std::string_view command, Instant now);
// Whether a tracked file still holds what its sidecar records (its canonical hash is the
// sidecar's remote_hash). A file that cannot be read or hashed does not: its changes are the
// user's to sort out.
bool file_matches_meta(const std::filesystem::path& workflow_file, const WorkflowMeta& meta);
// The canonical hash of a workflow file; none when it cannot be read or has no canonical form.
std::optional<std::string> local_file_hash(const std::filesystem::path& workflow_file);
// Our temporary files an interrupted write left (take_stale_temps), each moved to
// <root>/.n8n/backup/<the file it was written for>.<UTC time as 20261215T193000Z>: one may hold a
// save that a swap displaced. Those that could not be moved stay where they are.
struct KeptStaleTemp {
  std::filesystem::path found;
  std::filesystem::path kept;
};
std::vector<KeptStaleTemp> keep_stale_temps(const RepoContext& repo, const std::vector<std::filesystem::path>& stale,
                                            Instant now);
// Whether the sidecar beside `file` can be read and records this workflow.
bool sidecar_records(const std::filesystem::path& file, std::string_view instance, std::string_view id);
// Removes a workflow file and its sidecar through the judged removal: the file goes only while it
// holds `judged` (none: nothing was there when it was judged). One that holds anything else, a
// save made since, stays with its sidecar back under its name, or where that was taken meanwhile
// goes to `home` (`kept`); with SaveAtRemoval::kept_in_home it goes to `home` at once and its
// sidecar goes too. A file already gone takes its sidecar with it. The removals are flushed with
// the run's written files.
TextStatus remove_workflow_pair(const std::filesystem::path& workflow_file, const std::optional<std::string>& judged,
                                const DisplacedHome& home, JudgedRemoval& out,
                                SaveAtRemoval save = SaveAtRemoval::back_in_place);
