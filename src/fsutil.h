// File-system helpers shared by the store, the status scan and the configuration writer.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "result.h"

namespace fs = std::filesystem;

// The largest file any read below takes in; n8n's own body limit is far smaller. A larger one is
// refused once it is open, before anything is allocated for it, so whatever the reader (a walk,
// a sidecar, a base snapshot, n8n.toml) a huge file costs no memory.
inline constexpr std::size_t kReadLimitBytes = std::size_t{64} << 20;

// Why a read failed: the system's error text, or why the file was refused unread.
struct ReadFailure {
  std::string text;
  bool too_large = false;  // larger than kReadLimitBytes
};
// "`{path}` is larger than 64 MiB."
std::string too_large_file_message(const fs::path& path);
// too_large_file_message for a file refused for its size, else "Failed to read {path}: {text}".
std::string read_failure_message(const fs::path& path, const ReadFailure& failure);
// Whether `path`, links followed, is a regular file larger than kReadLimitBytes.
bool is_too_large_to_read(const fs::path& path);
// Reads a whole file (`utf8`: text that is not valid UTF-8 is a failure too).
Result<std::string, ReadFailure> read_whole_file(const fs::path& path, bool utf8);

// The same with the failure as text: the system's error text.
Result<std::string, std::string> read_text_file(const fs::path& path);
// At most `limit` + 1 bytes of a file: a text longer than `limit` is told without being held.
Result<std::string, std::string> read_text_file_head(const fs::path& path, std::size_t limit);
// The same, and text that is not valid UTF-8 is a failure too.
Result<std::string, std::string> read_utf8_text_file(const fs::path& path);
// The same from an open file, from where it stands; the descriptor stays open.
Result<std::string, ReadFailure> read_utf8_open_file(int fd);

// Writes a whole file atomically: a temporary file in the same folder, then renamed over the
// target, so a reader never sees half a file. A file being replaced keeps its mode; a new one
// gets `new_mode` (before the umask). Nothing is flushed here: the command flushes everything it
// wrote once at its end (flush_written_files). The first write into a folder also looks for our
// own temporary files there that an interrupted run left behind more than an hour ago (see
// take_stale_temps): they are never unlinked.
TextStatus write_text_file(const fs::path& path, std::string_view text, unsigned new_mode = 0644);

// What a judged replace found when it came to put the new text in place.
enum class AtSwap { replaced, not_wanted, saved, removed };
struct JudgedReplace {
  AtSwap outcome = AtSwap::not_wanted;
  // A temporary file left holding bytes that are neither the new text nor back at the path (a
  // second save raced the swap back): the caller keeps them somewhere and names them.
  std::optional<fs::path> stray;
  // With a DisplacedHome: the file that was displaced, kept there (the local change it held, or
  // a save that landed after the last read and could not go back into place).
  std::optional<fs::path> kept;
  // Where the swap was refused: `kept` holds bytes other than those judged, a save that landed
  // while the plain rename replaced the file (the new text is in place all the same).
  bool save_kept = false;
};

// Where a judged replace or removal puts the file it displaces instead of unlinking it: the first
// free name of `name` ("-2", "-3", … appended), readable by its owner only. The file itself is
// moved there, never copied, so a writer that still holds it open writes into the kept file.
struct DisplacedHome {
  fs::path name;
  // What was judged is a local change: it is kept even when the displaced bytes are what was
  // judged. Otherwise only bytes other than those are kept.
  bool keep_judged = false;
};

// write_text_file for a file whose bytes the caller judged (every workflow file, through the one
// door workflow_write.h keeps): `before` is what was at `path` when it was last read (none:
// nothing was there). `still_wanted` is asked once the new text lies beside the target: when it
// says no, nothing is replaced (outcome `not_wanted`). The new text is swapped into place, and
// what the swap displaced is read: bytes other than `before` are a save that landed after the
// last read, and are swapped back (outcome `saved`); a file gone by then stays gone (`removed`);
// a file that appeared at a path that had none stays (`saved`). What is displaced and kept goes
// to `home` (`kept` names it). Where the file system cannot swap, the file is first linked into
// the home, a plain rename done, and the linked bytes judged: kept when they are not `before` (a
// save that landed in the rename: `save_kept`), else let go. Only where it cannot link either is
// a local change copied there before the rename.
TextStatus replace_judged_text_file(const fs::path& path, std::string_view text,
                                    const std::optional<std::string>& before,
                                    const std::function<bool()>& still_wanted, const DisplacedHome& home,
                                    JudgedReplace& out);

// Removes the file at `path` when it still holds `before`: it is moved aside first and read, so
// a save that landed after the last read goes back under its name (false) instead of being
// unlinked. `stray` names a file that could not go back. Nothing there is no error.
TextStatus remove_judged_file(const fs::path& path, const std::string& before, bool& removed,
                              std::optional<fs::path>& stray);
// The same with a home: a removed local change, and a save that could not go back, are moved
// there (`kept`) instead of unlinked or left aside. `before` none: nothing was there when it was
// judged, so whatever is there now is a save and is not removed.
struct JudgedRemoval {
  bool removed = false;
  bool absent = false;  // nothing was at the path
  bool save_kept = false;  // a save found there went to the home (SaveAtRemoval::kept_in_home)
  std::optional<fs::path> kept;
  std::optional<fs::path> stray;  // left aside where the home could not take it
};
// Where a save found at the removal goes: back under its name, or (a name the command retires,
// which must not go on tracking the workflow beside its new one) to the home.
enum class SaveAtRemoval { back_in_place, kept_in_home };
TextStatus remove_judged_file(const fs::path& path, const std::optional<std::string>& before,
                              const DisplacedHome& home, JudgedRemoval& out,
                              SaveAtRemoval save = SaveAtRemoval::back_in_place);

// Makes `dir` and the folders above it that are missing; `dir` itself, when made here, is its
// owner's alone (0700), as the backups kept in it are.
void create_private_folder(const fs::path& dir, std::error_code& ec);

// Moves the file at `from` to the first free name of `name` ("-2", "-3", … appended), readable
// by its owner only, and returns that name; the error is the system's text.
Result<fs::path, std::string> move_to_numbered_name(const fs::path& from, const fs::path& name);

// Our temporary files ("." + a file name + ".tmp-" + 12 hex digits) older than an hour that the
// first write into a folder found there this run, each once: an interrupted write left them, and
// one may hold a save the write displaced. The run keeps them somewhere and names them.
std::vector<fs::path> take_stale_temps();
// The temporary files a listing of `dir` made this run found there, so that the first write into
// `dir` looks at those instead of listing the folder again.
void remember_listed_temps(const fs::path& dir, std::vector<fs::path> temps);
// A workflow file that an interrupted command set aside under one of our temporary names (a
// removal killed between moving it aside and reading it), as the walks found it: put back under
// its name where that was free and its sidecar still stood beside it, else left where it is. The
// walks of this run found them, each once; the run names them.
struct SetAsideFile {
  fs::path found;
  fs::path name;  // the name it was set aside from
  bool put_back = false;
};
std::vector<SetAsideFile> take_set_aside_files();
// Whether a file name is one of our temporary names, and the name of the file it was written for.
bool is_temp_file_name(std::string_view name);
std::string temp_file_target_name(std::string_view name);

// The same for a file that must not exist yet: when something is already at `path` nothing is
// written and `existed` is set. The file appears whole or not at all.
TextStatus create_text_file(const fs::path& path, std::string_view text, bool& existed);

// The same for a file that must replace nothing: when `path` is taken, the first free name of
// `path` with "-2", "-3", … appended is used, and returned. A new file gets `new_mode`.
Result<fs::path, std::string> create_numbered_text_file(const fs::path& path, std::string_view text,
                                                        unsigned new_mode);

// Removes what is at `path` as fs::remove does (false with `ec` clear when nothing was there);
// its folder is flushed with the run's written files, so a removal is on disk once reported.
bool remove_file(const fs::path& path, std::error_code& ec);

// Flushes the file systems this run wrote files to (one syncfs each) and forgets them; a run that
// wrote nothing flushes nothing. The error is the system's text.
TextStatus flush_written_files();
// Whether a file was put in place since the last flush.
bool wrote_files();

// The path's text for messages and JSON, lexically normal (no `/./`, no `dir/../`), so that a
// path joined from the user's spelling reads as one path; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const fs::path& path);
bool path_is_utf8(const fs::path& path);

// Exists after following links; an error counts as absent.
bool path_exists(const fs::path& path);
// A regular file after following links.
bool is_regular_file_following(const fs::path& path);

// Component-wise, bytewise order of paths, and sort + dedupe by it.
bool path_less(const fs::path& a, const fs::path& b);
void sort_unique_paths(std::vector<fs::path>& paths);

// Replaces `from` by `to` at the end of the file name only; other components stay as they are.
// Returns nullopt when the file name does not end with `from`.
std::optional<fs::path> replace_file_name_suffix(const fs::path& path, std::string_view from,
                                                 std::string_view to);

// The repository's own state folder (base snapshots, backups, records): whatever folder a walk
// starts from, it never enters one, so a snapshot never reads as a workflow file.
inline constexpr std::string_view kStateFolderName = ".n8n";

// What marks a folder as the root of a repository. A folder below the start of a walk that holds
// an entry of this name is another repository: its files are its own, so no walk enters it.
inline constexpr std::string_view kRepoConfigName = "n8n.toml";

// A depth-first walk that yields the start and everything below it, entries of each folder in
// sorted order, symbolic links reported but never followed, editors' own entries (an Emacs
// lock ".#name"), state folders and other repositories left out (the latter go to
// `other_repos`, in walk order, when given). `strict`
// makes the first error end the walk (returned as text); otherwise unreadable entries are
// skipped silently. An entry gone since its folder was listed is no error (see is_gone). A workflow file an interrupted removal set aside is put back as the walk
// meets it, where it can be (see SetAsideFile), and yielded under its name.
struct WalkEntry {
  fs::path path;
  bool is_dir = false;
  bool is_regular = false;  // a regular file, not a link
};
TextStatus walk_tree(const fs::path& start, bool strict, const std::function<void(const WalkEntry&)>& visit,
                     std::vector<fs::path>* other_repos = nullptr);

// The same tree from one listing per folder: the entry types the folder listing gives (no stat
// per entry; only where the file system leaves the type unknown), symbolic links reported but
// never followed, editors' entries, state folders and other repositories left out, in
// walk_tree's order, set-aside files put back as walk_tree puts them. Unreadable folders are
// skipped. The start is not listed.
struct ListedEntry {
  enum class Type { regular, dir, link, other };
  std::string path;  // native text: a large folder's listing holds no path objects
  std::size_t name_at = 0;  // where the file name begins in `path`
  Type type = Type::other;
  std::string_view name() const { return std::string_view(path).substr(name_at); }
};
std::vector<ListedEntry> list_tree(const fs::path& start, std::vector<fs::path>* other_repos = nullptr);
// The entries of one folder from its listing, as list_tree gives them but without descent and
// with nothing left out but editors' entries, sorted. The error is the system's text.
Result<std::vector<ListedEntry>, std::string> list_folder(const fs::path& dir);

// Whether nothing stands at `path` any more. Every walk takes an entry that went between its
// listing and its open or stat (an editor renames its temporary file away) as gone: it gives no
// row and never fails the walk. The same holds for a folder below the start of a walk.
bool is_gone(const fs::path& path);

// The innermost folder strictly between `root` and `path` (both resolved) that holds an entry
// named n8n.toml: the other repository `path` lies in, which the walks below `root` leave out.
std::optional<fs::path> other_repository_of(const fs::path& path, const fs::path& root);
// The nearest folder at or above `dir` (resolved) that holds an entry named n8n.toml: the
// repository a resolved path lies in; none in no repository.
std::optional<fs::path> repository_at_or_above(const fs::path& dir);
// Whether two repository roots are one repository: their n8n.toml is one file (device and inode),
// so a bind mount or a second path to the root is no other repository. Without a readable
// n8n.toml, their resolved paths decide.
bool same_repository(const fs::path& a, const fs::path& b);

// `path` with `root` removed from its front when `root` is a component-wise prefix.
std::optional<fs::path> relative_below(const fs::path& path, const fs::path& root);

// `path` made absolute with every symbolic link followed (a dangling one too) and `.` and `..`
// taken as the kernel walks them, so `a/link/..` is the link target's folder. This is the one
// form in which "is it inside that folder" and "is it the same path" are asked.
fs::path resolved_path(const fs::path& path);
// Whether two spellings name one path once resolved.
bool same_resolved_path(const fs::path& a, const fs::path& b);
// Whether `path` resolves to something strictly below the already resolved folder `dir`.
bool resolves_below(const fs::path& path, const fs::path& resolved_dir);

// The file that `path` names once symbolic links are followed, so an atomic replace updates
// the file behind a link instead of replacing the link; `path` itself when it is no link or
// the link cannot be resolved.
fs::path resolve_link_target(const fs::path& path);
