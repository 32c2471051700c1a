#include "workflow_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "fsutil.h"

namespace fs = std::filesystem;

namespace {

// The state folder's files (backups among them) are no names of a workflow.
bool in_state_folder(const fs::path& below_workflow_dir) {
  for (const auto& part : below_workflow_dir)
    if (part == ".n8n") return true;
  return false;
}

}  // namespace

Result<ReplacedFile> replace_read_workflow_file(const fs::path& path, std::string_view text, const std::string& before,
                                                const WriteRoom& room, std::string_view scope) {
  const fs::path target = resolve_link_target(path);
  // Taken before the swap: afterwards the name holds the new file.
  const std::optional<FileIdentity> linked = room.repo ? identity_if_linked(target) : std::nullopt;
  ReplacedFile out;
  const FileAsRead as_read{target, before};
  auto still_wanted = [&] {
    out.local = as_read.judge();
    return out.local == SinceRead::unchanged;
  };
  JudgedReplace swap;
  if (auto written = replace_judged_text_file(target, text, before, still_wanted, swap); !written)
    return AppError::validation(scope, "Failed to write " + path_text(path) + ": " + written.error());
  if (swap.stray) {
    TRY(fs::path kept, keep_displaced(room, target, *swap.stray, scope));
    out.kept.push_back(std::move(kept));
  }
  if (swap.outcome == AtSwap::saved) out.local = SinceRead::saved;
  // A swap that found nothing to take the place of, while the file is there, lost its own
  // temporary file: that is a failed write, not a removal.
  else if (swap.outcome == AtSwap::removed && path_exists(target))
    return AppError::validation(scope, "Failed to write " + path_text(path) + ": " + std::strerror(ENOENT));
  else if (swap.outcome == AtSwap::removed) out.local = SinceRead::removed;
  if (swap.outcome == AtSwap::replaced && linked) out.other_names = names_inside(*room.repo, *linked, target);
  return out;
}

std::optional<FileIdentity> identity_if_linked(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2) return std::nullopt;
  return FileIdentity{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

std::vector<fs::path> names_inside(const RepoContext& repo, const FileIdentity& file, const fs::path& except) {
  const fs::path left_out = resolved_path(except);
  std::vector<fs::path> out;
  for (const auto& entry : list_tree(repo.workflow_dir())) {
    if (entry.type != ListedEntry::Type::regular) continue;
    const fs::path name(entry.path);
    if (in_state_folder(relative_below(name, repo.workflow_dir()).value_or(name))) continue;
    struct stat st {};
    if (::lstat(entry.path.c_str(), &st) != 0) continue;
    if (static_cast<unsigned long long>(st.st_dev) != file.device ||
        static_cast<unsigned long long>(st.st_ino) != file.inode)
      continue;
    if (resolved_path(name) != left_out) out.push_back(name);
  }
  return out;
}

std::string other_name_line(const fs::path& other, std::string_view what) {
  return "`" + path_text(other) + "` is another name of this file and " + std::string(what) + ".\n";
}

Result<fs::path> keep_displaced(const WriteRoom& room, const fs::path& file, const fs::path& displaced,
                                std::string_view scope) {
  std::string stamp;
  for (char c : format_rfc3339_utc(room.now).substr(0, 19))
    if (c != '-' && c != ':') stamp += c;
  fs::path dir = room.repo ? room.repo->root / ".n8n" / "backup" : file.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return AppError::config(scope, "Failed to create backup directory " + path_text(dir) + ": " + ec.message());
  const fs::path base = dir / (file.filename().native() + "." + stamp + "Z");
  fs::path target = base;
  for (unsigned n = 2;; ++n) {
    int rc = ::renameat2(AT_FDCWD, displaced.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // No rename that never replaces here: a link claims the name, and is the same file.
      rc = ::link(displaced.c_str(), target.c_str());
      if (rc == 0) ::unlink(displaced.c_str());
    }
    if (rc == 0) break;
    if (errno != EEXIST)
      return AppError::validation(scope, "Failed to keep " + path_text(displaced) + " as " + path_text(target) + ": " +
                                             std::strerror(errno));
    target = base;
    target += "-" + std::to_string(n);
  }
  return target;
}

AppError kept_instead_of_written(std::string_view scope, const fs::path& path, SinceRead local,
                                 std::string_view during) {
  const std::string message =
      local == SinceRead::removed
          ? path_text(path) + " was removed while " + std::string(during) + ": it stays removed."
          : path_text(path) + " changed while " + std::string(during) +
                ": your newer edit is kept, and the file was not rewritten.";
  return AppError::api(scope, std::string(scope) + ".local_changes", message);
}

std::string kept_save_text(const fs::path& backup) {
  return "A save made at the same moment is kept at " + path_text(backup) + ".";
}
