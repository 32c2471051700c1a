// Replacing a workflow file that a command read and changed (the edits, `fmt`, `secret extract`,
// a kept edit, create's adopted draft): the store's judged replace, so that a save made after the
// command's last read is never written over, and what a file with more than one name means for
// the names that were not replaced.
//
// Calling sequence: read the file's bytes (FileAsRead), build the new text from them, then
// replace_read_workflow_file with those bytes. Only a file that still holds them is replaced;
// `local` tells what else was found. A replaced file's other names inside the workflow folder
// still hold the old bytes: they are handed back for the command to name.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fsutil.h"
#include "instant.h"
#include "repo.h"
#include "result.h"
#include "store.h"

// Where a command writes: the file, and the repository it runs in (none outside one), whose
// workflow folder holds the file's other names and whose .n8n/backup/ keeps raced bytes.
struct WriteRoom {
  const RepoContext* repo = nullptr;
  Instant now = {};
};

// Where what a replace or removal of `file` displaces is kept: a name under .n8n/backup/ in a
// repository (beside the file outside one) made from the file's name and `room.now`.
// `keep_judged`: what was judged is a local change, kept even when it is all that was displaced.
DisplacedHome displaced_home(const WriteRoom& room, const std::filesystem::path& file, bool keep_judged = false);

// The one door through which a workflow file is replaced: the judged replace of fsutil.h
// (replace_judged_text_file) of the file at `path` itself (no link is followed), what it
// displaces kept in displaced_home. A swap that found nothing to take the place of while the file
// is there lost its own temporary file, and fails. Errors are validation errors of `scope`
// ("Failed to write {shown}: …").
Result<JudgedReplace> replace_workflow_file(const std::filesystem::path& path, std::string_view text,
                                            const std::optional<std::string>& before,
                                            const std::function<bool()>& still_wanted, const WriteRoom& room,
                                            bool keep_judged, std::string_view scope,
                                            const std::filesystem::path& shown);

struct ReplacedFile {
  // `saved` or `removed`: the file was left as it now is and nothing was written.
  SinceRead local = SinceRead::unchanged;
  // Replaced: the other names of the old file inside the workflow folder, which keep its bytes.
  std::vector<std::filesystem::path> other_names;
  // Bytes of a save that raced the swap and could not go back under the file's name, moved (not
  // copied: a program still writing them writes there) under .n8n/backup/, or beside the file
  // outside a repository.
  std::vector<std::filesystem::path> kept;
  // Replaced where the swap was refused: a save made while the file was renamed over, kept
  // under .n8n/backup/ (it is in `kept` too). The new text is in place.
  std::optional<std::filesystem::path> save_kept;
  // Replaced with `keep_as_read`: the file as it was read, kept under .n8n/backup/.
  std::optional<std::filesystem::path> kept_as_read;
  bool replaced() const { return local == SinceRead::unchanged; }
};

// Replaces the file at `path` (through a symbolic link, the file behind it) with `text` while it
// holds `before`. Errors are validation errors of `scope` ("Failed to write {path}: …").
// `keep_as_read`: what it held is kept under .n8n/backup/ rather than let go.
Result<ReplacedFile> replace_read_workflow_file(const std::filesystem::path& path, std::string_view text,
                                                const std::string& before, const WriteRoom& room,
                                                std::string_view scope, bool keep_as_read = false);

// A file's identity on its file system, taken before it is replaced; none for a file with one
// name (the usual case, which costs a single stat).
struct FileIdentity {
  unsigned long long device = 0, inode = 0;
};
std::optional<FileIdentity> identity_if_linked(const std::filesystem::path& path);
// The regular files inside the workflow folder that are this file, `except` (spelled any way)
// left out. Only then is each entry stat-ed.
std::vector<std::filesystem::path> names_inside(const RepoContext& repo, const FileIdentity& file,
                                                const std::filesystem::path& except);

// The regular "*.workflow.json" files inside the workflow folder that no sidecar tracks and whose
// document holds `id`, `except` (spelled any way) left out: a draft known by its own id under a
// name it was given, whatever file now stands there.
std::vector<std::filesystem::path> untracked_files_holding_id(const RepoContext& repo, std::string_view id,
                                                              const std::filesystem::path& except);

// "`{other}` is another name of this file and keeps its old content." (`what` replaces "keeps its
// old content" where the command knows more, as `secret extract` does).
std::string other_name_line(const std::filesystem::path& other, std::string_view what = "keeps its old content");

// A writer that found the file saved or removed after its last read, and so wrote nothing:
// "{path} changed while {during}: your newer edit is kept, and the file was not rewritten." (or
// "{path} was removed while {during}: it stays removed."). Kind and exit code of a pull that
// refuses to overwrite a local change, as this is one.
AppError kept_instead_of_written(std::string_view scope, const std::filesystem::path& path, SinceRead local,
                                 std::string_view during);
// An edit command's file replaced where the swap was refused while a save landed in the rename:
// "Kept a save made while `{path}` was edited at {backup}." (ReplacedFile::save_kept). Kind and
// exit code of kept_instead_of_written, as the swap's road ends the same save.
AppError save_kept_while_edited(std::string_view scope, const std::filesystem::path& path,
                                const std::filesystem::path& backup);
// "A save made at the same moment is kept at {backup}." (ReplacedFile::kept).
std::string kept_save_text(const std::filesystem::path& backup);
