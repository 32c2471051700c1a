/*
 * Replaces a workflow file's text while the file still holds the bytes a command read, and sorts
 * what the swap displaced into a ReplacedFile. replace_read_workflow_file resolves the path, notes
 * the old file's identity and calls replace_workflow_file, which picks the place for displaced
 * bytes and runs the judged swap. Two searches over the workflow folder find further names of a
 * replaced file and untracked files with a given id. The remaining functions word the messages for
 * these outcomes.
 */
#include "workflow_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include "fsutil.h"
#include "json.h"

namespace fs = std::filesystem;

namespace {

// The state folder's files (backups among them) are no names of a workflow.
bool in_state_folder(const fs::path& below_workflow_dir) {
  // Whole path parts are compared, so a file merely containing ".n8n" in its name does not count.
  for (const auto& part : below_workflow_dir)
    if (part == ".n8n") return true;
  return false;
}

}  // namespace

DisplacedHome displaced_home(const WriteRoom& room, const fs::path& file, bool keep_judged) {
  fs::path folder = room.repo ? backup_folder(*room.repo) : file.parent_path();
  // A bare file name has an empty parent path; "." stands for the current folder it lies in.
  if (folder.empty()) folder = ".";
  return {backup_name(folder, file.filename().native(), room.now), keep_judged};
}

Result<JudgedReplace> replace_workflow_file(const fs::path& path, std::string_view text,
                                            const std::optional<std::string>& before,
                                            const std::function<bool()>& still_wanted, const WriteRoom& room,
                                            bool keep_judged, std::string_view scope, const fs::path& shown) {
  JudgedReplace swap;
  if (auto written =
          replace_judged_text_file(path, text, before, still_wanted, displaced_home(room, path, keep_judged), swap);
      !written)
    return AppError::validation(scope, "Failed to write " + path_text(shown) + ": " + written.error());
  // When the path is really gone, the removed outcome is handed on as a result and not as an
  // error, and the caller decides what to report.
  if (swap.outcome == AtSwap::removed && path_exists(path))
    return AppError::validation(scope, "Failed to write " + path_text(shown) + ": " + std::strerror(ENOENT));
  return swap;
}

Result<ReplacedFile> replace_read_workflow_file(const fs::path& path, std::string_view text, const std::string& before,
                                                const WriteRoom& room, std::string_view scope, bool keep_as_read) {
  // The swap works on the file behind the link, since renaming over the link would put a regular
  // file in its place. Error messages keep the path as the caller gave it.
  const fs::path target = resolve_link_target(path);
  // Taken before the swap: afterwards the name holds the new file.
  const std::optional<FileIdentity> linked = room.repo ? identity_if_linked(target) : std::nullopt;
  ReplacedFile out;
  const FileAsRead as_read{target, before};
  // Each call also records its verdict in out.local, so a swap refused by this check leaves its
  // reason there.
  auto still_wanted = [&] {
    out.local = as_read.judge();
    return out.local == SinceRead::unchanged;
  };
  TRY(JudgedReplace swap,
      replace_workflow_file(target, text, before, still_wanted, room, keep_as_read, scope, path));
  // Replaced as judged, what was displaced is the file as read.
  if (keep_as_read && swap.outcome == AtSwap::replaced && !swap.save_kept && swap.kept) {
    // Given its own field so that the loop below does not list it among the raced saves. With
    // save_kept set, the kept bytes are a newer save and not the file as read, so they stay where
    // they are.
    out.kept_as_read = std::move(swap.kept);
    // A moved-from optional still counts as holding a value; without the reset the loop would add
    // a hollow path.
    swap.kept.reset();
  }
  for (const auto* kept : {&swap.kept, &swap.stray})
    if (*kept) out.kept.push_back(**kept);
  if (swap.save_kept) out.save_kept = swap.kept;
  // The swap's own finding overrides the earlier verdict, because the file can change after the
  // check has passed.
  if (swap.outcome == AtSwap::saved) out.local = SinceRead::saved;
  else if (swap.outcome == AtSwap::removed) out.local = SinceRead::removed;
  // linked is set only when there is a repository, so room.repo can be dereferenced here.
  if (swap.outcome == AtSwap::replaced && linked) out.other_names = names_inside(*room.repo, *linked, target);
  return out;
}

std::optional<FileIdentity> identity_if_linked(const fs::path& path) {
  struct stat st {};
  // A link count below 2 means the file has no other name. A failed stat also gives none, so the
  // caller then reports no other names instead of failing.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2) return std::nullopt;
  return FileIdentity{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

std::vector<fs::path> names_inside(const RepoContext& repo, const FileIdentity& file, const fs::path& except) {
  // This path and each match are resolved before they are compared, so different spellings of one
  // path count as equal.
  const fs::path left_out = resolved_path(except);
  std::vector<fs::path> out;
  for (const auto& entry : list_tree(repo.workflow_dir())) {
    if (entry.type != ListedEntry::Type::regular) continue;
    const fs::path name(entry.path);
    if (in_state_folder(relative_below(name, repo.workflow_dir()).value_or(name))) continue;
    struct stat st {};
    // lstat does not follow links, so a symbolic link is not mistaken for a further name of the
    // file. An entry that vanished after the listing is skipped.
    if (::lstat(entry.path.c_str(), &st) != 0) continue;
    // Inode numbers are unique only within one device, so both halves must match.
    if (static_cast<unsigned long long>(st.st_dev) != file.device ||
        static_cast<unsigned long long>(st.st_ino) != file.inode)
      continue;
    if (resolved_path(name) != left_out) out.push_back(name);
  }
  return out;
}

std::vector<fs::path> untracked_files_holding_id(const RepoContext& repo, std::string_view id,
                                                 const fs::path& except) {
  std::vector<fs::path> out;
  // An empty id would be found in every text, so it matches no file.
  if (id.empty()) return out;
  // Which file has a sidecar the listing itself tells: no file is stat-ed, and only those
  // without one are read, so the look costs the listing and the untracked files, whatever the
  // number of tracked ones.
  const std::vector<ListedEntry> listed = list_tree(repo.workflow_dir());
  // The views point into the listing, which must stay unchanged until the second loop is done.
  std::set<std::string_view> sidecars;
  for (const auto& entry : listed)
    if (entry.type != ListedEntry::Type::dir && entry.name().ends_with(".meta.json")) sidecars.insert(entry.path);
  const fs::path left_out = resolved_path(except);
  for (const auto& entry : listed) {
    if (entry.type != ListedEntry::Type::regular || !entry.name().ends_with(".workflow.json") ||
        is_temp_file_name(entry.name()))
      continue;
    const fs::path name(entry.path);
    if (in_state_folder(relative_below(name, repo.workflow_dir()).value_or(name))) continue;
    if (sidecars.contains(sidecar_path_for(name).native())) continue;
    // Only a file that holds the id's text at all is parsed.
    auto text = read_text_file(name);
    if (!text || text->find(id) == std::string::npos) continue;
    auto document = parse_json(*text);
    // The text search can hit the id anywhere, for instance inside a node, so the document's own
    // top-level id decides. Files that cannot be read or parsed are passed over without an error.
    if (!document || !document->is_object() || json_string_field(*document, "id") != id) continue;
    if (resolved_path(name) != left_out) out.push_back(name);
  }
  return out;
}

std::string other_name_line(const fs::path& other, std::string_view what) {
  return "`" + path_text(other) + "` is another name of this file and " + std::string(what) + ".\n";
}

// Every verdict other than removed gets the "changed" wording, even unchanged, so call this only
// when nothing was replaced.
AppError kept_instead_of_written(std::string_view scope, const fs::path& path, SinceRead local,
                                 std::string_view during) {
  const std::string message =
      local == SinceRead::removed
          ? path_text(path) + " was removed while " + std::string(during) + ": it stays removed."
          : path_text(path) + " changed while " + std::string(during) +
                ": your newer edit is kept, and the file was not rewritten.";
  // The error code is built from the scope: "fmt" would give "fmt.local_changes".
  return AppError::api(scope, std::string(scope) + ".local_changes", message);
}

AppError save_kept_while_edited(std::string_view scope, const fs::path& path, const fs::path& backup) {
  return AppError::api(scope, std::string(scope) + ".local_changes",
                       "Kept a save made while `" + path_text(path) + "` was edited at " + path_text(backup) + ".");
}

// Ends without a newline, unlike other_name_line, so the caller adds its own.
std::string kept_save_text(const fs::path& backup) {
  return "A save made at the same moment is kept at " + path_text(backup) + ".";
}
