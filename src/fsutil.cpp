#include "fsutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include "crash_point.h"
#include "json.h"
#include "unicode.h"

namespace {

// Why a read refused what it opened: a FIFO, a socket, a folder or a device is no file of the
// store, and a FIFO would make the read wait for a writer.
constexpr std::string_view kNotRegularFile = "not a regular file";
constexpr std::string_view kTooLarge = "larger than 64 MiB";
static_assert(kReadLimitBytes == std::size_t{64} << 20, "the words above name the limit");

ReadFailure system_failure() { return {std::string(std::strerror(errno))}; }

// At most `cap` bytes of an open regular file (`st` its fstat), from where it stands; the
// descriptor stays open. A file over kReadLimitBytes is refused by its size before anything is
// allocated, and one that grows past it meanwhile when the read gets there.
Result<std::string, ReadFailure> read_fd_capped(int fd, std::size_t cap, const struct stat& st) {
  const bool limited = cap > kReadLimitBytes;
  if (limited) {
    if (st.st_size > static_cast<off_t>(kReadLimitBytes)) return fail(ReadFailure{std::string(kTooLarge), true});
    cap = kReadLimitBytes + 1;
  }
  // Read straight into the string, sized from fstat; a file that grows meanwhile still reads whole.
  std::size_t want = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 65536;
  want = std::min(want, cap);
  std::string out;
  std::size_t used = 0;
  while (used < cap) {
    if (used == out.size()) out.resize(std::min(cap, std::max(want, out.size() * 2)));
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_failure());
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (limited && used > kReadLimitBytes) return fail(ReadFailure{std::string(kTooLarge), true});
  out.resize(used);
  return out;
}

// At most `cap` bytes of the file. The open never waits (a FIFO has no writer to wait for), and
// anything but a regular file is refused before a byte is read.
Result<std::string, ReadFailure> read_file_capped(const fs::path& path, std::size_t cap) {
  read_hold_point(path.native());
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(system_failure());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(ReadFailure{std::string(kNotRegularFile)});
  }
  auto out = read_fd_capped(fd, cap, st);
  ::close(fd);
  return out;
}

Result<std::string, ReadFailure> utf8_only(Result<std::string, ReadFailure> text) {
  if (text.ok() && !is_valid_utf8(*text)) return fail(ReadFailure{"stream did not contain valid UTF-8"});
  return text;
}

Result<std::string, std::string> as_text(Result<std::string, ReadFailure> read) {
  if (!read) return fail(std::move(read).error().text);
  return std::move(read).value();
}

}  // namespace

std::string too_large_file_message(const fs::path& path) { return "`" + path_text(path) + "` is larger than 64 MiB."; }

std::string read_failure_message(const fs::path& path, const ReadFailure& failure) {
  if (failure.too_large) return too_large_file_message(path);
  return "Failed to read " + path_text(path) + ": " + failure.text;
}

bool is_too_large_to_read(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > static_cast<off_t>(kReadLimitBytes);
}

Result<std::string, ReadFailure> read_whole_file(const fs::path& path, bool utf8) {
  auto read = read_file_capped(path, std::string().max_size());
  return utf8 ? utf8_only(std::move(read)) : read;
}

Result<std::string, std::string> read_text_file(const fs::path& path) { return as_text(read_whole_file(path, false)); }

Result<std::string, std::string> read_text_file_head(const fs::path& path, std::size_t limit) {
  return as_text(read_file_capped(path, limit + 1));
}

Result<std::string, std::string> read_utf8_text_file(const fs::path& path) { return as_text(read_whole_file(path, true)); }

Result<std::string, ReadFailure> read_utf8_open_file(int fd) {
  // Opened with O_NONBLOCK by the caller; what is no regular file is refused as by path.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail(ReadFailure{std::string(kNotRegularFile)});
  return utf8_only(read_fd_capped(fd, std::string().max_size(), st));
}

namespace {

void remember_own_temp(const std::string& name);

std::string temp_name_for(const fs::path& path) {
  static std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string suffix;
  auto bits = rng();
  for (int i = 0; i < 12; ++i) suffix += kHex[(bits >> (i * 4)) & 0xF];
  // Stay within the 255-byte name limit whatever the target's name.
  std::string name = "." + path.filename().string().substr(0, 200) + ".tmp-" + suffix;
  remember_own_temp(name);
  return name;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool is_hex_tail(std::string_view name, std::size_t count) {
  if (name.size() < count) return false;
  for (char c : name.substr(name.size() - count))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

constexpr std::string_view kTempTag = ".tmp-";

// The folders written into by this run, one per file system (for the flush), the folders whose
// leftovers were already looked at, the temporary names listings found, and the stale ones.
struct WrittenFolders {
  std::vector<std::pair<dev_t, fs::path>> file_systems;
  std::atomic<bool> any = false;  // read by the thread that prints while another may write
  std::mutex mutex;  // guards the three below: a listing may run beside a write
  std::vector<fs::path> swept;
  std::vector<std::pair<fs::path, std::vector<fs::path>>> listed;
  std::vector<fs::path> stale;
  std::set<std::string> own_temps;  // every temporary name this run made, which no walk takes back
  std::vector<SetAsideFile> set_aside;
};
WrittenFolders& written_folders() {
  static WrittenFolders folders;
  return folders;
}

// One spelling per folder: "w" and "w/" are one.
fs::path folder_key(const fs::path& dir) {
  fs::path key = dir.lexically_normal();
  if (key.has_parent_path() && !key.has_filename()) key = key.parent_path();
  return key;
}

// A temporary file is ours for a few milliseconds; one older than an hour was left by a run that
// was killed between its write and its rename, or between a swap and the read of what it
// displaced: then it holds the user's save, so it is only ever set aside, never unlinked.
void sweep_stale_temps(const fs::path& dir) {
  auto& folders = written_folders();
  const fs::path key = folder_key(dir);
  std::vector<fs::path> names;
  {
    std::lock_guard lock(folders.mutex);
    if (std::find(folders.swept.begin(), folders.swept.end(), key) != folders.swept.end()) return;
    folders.swept.push_back(key);
    auto listed = std::find_if(folders.listed.begin(), folders.listed.end(),
                               [&](const auto& l) { return l.first == key; });
    if (listed != folders.listed.end()) {
      names = std::move(listed->second);
      folders.listed.erase(listed);
    } else {
      std::error_code ec;
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (is_temp_file_name(it->path().filename().native())) names.push_back(it->path());
    }
  }
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(1);
  std::vector<fs::path> stale;
  for (auto& path : names) {
    std::error_code sec;
    if (fs::symlink_status(path, sec).type() != fs::file_type::regular) continue;
    auto when = fs::last_write_time(path, sec);
    if (!sec && when < cutoff) stale.push_back(std::move(path));
  }
  std::lock_guard lock(folders.mutex);
  folders.stale.insert(folders.stale.end(), stale.begin(), stale.end());
}

void remember_own_temp(const std::string& name) {
  std::lock_guard lock(written_folders().mutex);
  written_folders().own_temps.insert(name);
}

void remember_written(const fs::path& dir) {
  written_folders().any = true;
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return;
  auto& systems = written_folders().file_systems;
  for (const auto& known : systems)
    if (known.first == st.st_dev) return;
  systems.emplace_back(st.st_dev, dir);
}

// Writes `text` to a fresh temporary file beside `path`; `tmp` names it.
TextStatus write_temp(const fs::path& dir, const fs::path& path, std::string_view text, unsigned mode,
                      bool keep_target_mode, fs::path& tmp) {
  sweep_stale_temps(dir);
  tmp = dir / temp_name_for(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(std::string(std::strerror(errno)));
  struct stat st{};
  if (keep_target_mode && ::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
  else if ((mode & 077) == 0) ::fchmod(fd, mode);  // a private file stays private whatever the umask
  bool ok = write_all(fd, text);
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return fail(std::string(std::strerror(saved)));
  }
  crash_point("write-temp");
  return {};
}

}  // namespace

bool is_temp_file_name(std::string_view name) {
  return name.size() > 1 + kTempTag.size() + 12 && name.front() == '.' && is_hex_tail(name, 12) &&
         name.substr(name.size() - 12 - kTempTag.size(), kTempTag.size()) == kTempTag;
}

std::string temp_file_target_name(std::string_view name) {
  if (!is_temp_file_name(name)) return std::string(name);
  return std::string(name.substr(1, name.size() - 1 - kTempTag.size() - 12));
}

std::vector<SetAsideFile> take_set_aside_files() {
  std::lock_guard lock(written_folders().mutex);
  return std::exchange(written_folders().set_aside, {});
}

std::vector<fs::path> take_stale_temps() {
  std::lock_guard lock(written_folders().mutex);
  return std::exchange(written_folders().stale, {});
}

void remember_listed_temps(const fs::path& dir, std::vector<fs::path> temps) {
  auto& folders = written_folders();
  const fs::path key = folder_key(dir);
  std::lock_guard lock(folders.mutex);
  if (std::find(folders.swept.begin(), folders.swept.end(), key) != folders.swept.end()) return;
  for (auto& l : folders.listed)
    if (l.first == key) {
      l.second = std::move(temps);
      return;
    }
  folders.listed.emplace_back(key, std::move(temps));
}

TextStatus write_text_file(const fs::path& path, std::string_view text, unsigned new_mode) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  fs::path tmp;
  CHECK_OK(write_temp(dir, path, text, new_mode, /*keep_target_mode=*/true, tmp));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(tmp.c_str());
    return fail(std::string(std::strerror(saved)));
  }
  remember_written(dir);
  crash_point("write-renamed");
  return {};
}

namespace {

bool swap_refused(int err) { return err == EINVAL || err == ENOSYS; }

// renameat2 with a flag, refused as a file system without flags refuses it when a test asks.
int rename_with(const fs::path& from, const fs::path& to, unsigned flags) {
  if (rename_flags_refused()) {
    errno = EINVAL;
    return -1;
  }
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

// Moves the temporary file to `path` unless something is there already: 0, or the errno. A
// rename that never replaces; where the file system cannot, a hard link claims the name.
int claim_name(const fs::path& tmp, const fs::path& path) {
  int rc = rename_with(tmp, path, RENAME_NOREPLACE);
  if (rc != 0 && swap_refused(errno)) {
    rc = ::link(tmp.c_str(), path.c_str());
    if (rc == 0) ::unlink(tmp.c_str());
  }
  return rc == 0 ? 0 : errno;
}

// `name`, then `name` with "-2", "-3", … appended, until `claim` takes one (0) or fails otherwise.
Result<fs::path, int> first_free_name(const fs::path& name, const std::function<int(const fs::path&)>& claim) {
  fs::path target = name;
  for (unsigned n = 2;; ++n) {
    const int err = claim(target);
    if (err == 0) return target;
    if (err != EEXIST) return fail(err);
    target = name;
    target += "-" + std::to_string(n);
  }
}

// A kept file is its owner's alone, unless it has other names the user made (a hard link keeps
// its mode).
void make_private(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_nlink == 1) ::fchmod(fd, 0600);
  ::close(fd);
}

// Renames `tmp` over `path` where a swap is refused.
TextStatus plain_rename(const fs::path& tmp, const fs::path& path, const fs::path& dir, JudgedReplace& out) {
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(tmp.c_str());
    return fail(std::string(std::strerror(saved)));
  }
  out.outcome = AtSwap::replaced;
  remember_written(dir);
  crash_point("write-renamed");
  return {};
}

// The file at `at` (a temporary name holding what a swap displaced) goes to the home; where it
// cannot be moved there its bytes are copied, and where that fails too it stays at `at`.
void keep_in_home(const fs::path& at, std::string_view bytes, const DisplacedHome& home,
                  std::optional<fs::path>& kept, std::optional<fs::path>& stray) {
  std::error_code ec;
  create_private_folder(home.name.parent_path(), ec);
  if (auto moved = move_to_numbered_name(at, home.name)) {
    kept = std::move(moved).value();
    return;
  }
  if (auto copied = create_numbered_text_file(home.name, bytes, 0600)) {
    ::unlink(at.c_str());
    kept = std::move(copied).value();
    return;
  }
  stray = at;
}

// A path that had nothing when it was judged: the new file takes it only while it is free.
TextStatus claim_judged_path(const fs::path& tmp, const fs::path& path, const fs::path& dir, JudgedReplace& out) {
  int err = claim_name(tmp, path);
  if (err == 0) {
    out.outcome = AtSwap::replaced;
    remember_written(dir);
    crash_point("write-renamed");
    return {};
  }
  if (err != EEXIST && err != ENOENT && err != EISDIR) return plain_rename(tmp, path, dir, out);
  ::unlink(tmp.c_str());
  std::error_code ec;
  if (err == EEXIST && fs::is_directory(path, ec)) return fail(std::string(std::strerror(EISDIR)));
  if (err == EEXIST) {
    out.outcome = AtSwap::saved;
    return {};
  }
  return fail(std::string(std::strerror(err)));
}

// Where the swap is refused: the file is linked into the home first, so whatever lands in it up
// to the rename is still there to be judged after it.
TextStatus linked_rename(const fs::path& tmp, const fs::path& path, const fs::path& dir, const std::string& before,
                         const DisplacedHome& home, JudgedReplace& out) {
  auto link_at = [&](const fs::path& name) { return ::link(path.c_str(), name.c_str()) == 0 ? 0 : errno; };
  auto link = first_free_name(home.name, link_at);
  std::error_code ec;
  if (!link.ok() && link.error() == ENOENT && !fs::is_directory(home.name.parent_path(), ec)) {
    create_private_folder(home.name.parent_path(), ec);
    link = first_free_name(home.name, link_at);
  }
  if (!link.ok() && link.error() == ENOENT) {
    ::unlink(tmp.c_str());
    out.outcome = AtSwap::removed;
    return {};
  }
  if (!link.ok()) {
    // Neither swap nor link: a local change is copied before the plain rename unlinks it.
    if (home.keep_judged) {
      create_private_folder(home.name.parent_path(), ec);
      auto copied = create_numbered_text_file(home.name, before, 0600);
      if (!copied) {
        ::unlink(tmp.c_str());
        return fail(copied.error());
      }
      out.kept = std::move(copied).value();
    }
    return plain_rename(tmp, path, dir, out);
  }
  const fs::path linked = std::move(link).value();
  if (auto renamed = plain_rename(tmp, path, dir, out); !renamed) {
    ::unlink(linked.c_str());
    return renamed;
  }
  auto displaced = read_text_file(linked);
  const bool judged = displaced && *displaced == before;
  if (judged && !home.keep_judged) {
    ::unlink(linked.c_str());
    return {};
  }
  make_private(linked);
  out.kept = linked;
  out.save_kept = !judged;
  return {};
}

TextStatus replace_judged(const fs::path& path, std::string_view text, const std::optional<std::string>& before,
                          const std::function<bool()>& still_wanted, const DisplacedHome& home, JudgedReplace& out) {
  out = {};
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  fs::path tmp;
  CHECK_OK(write_temp(dir, path, text, 0644, /*keep_target_mode=*/true, tmp));
  if (still_wanted && !still_wanted()) {
    ::unlink(tmp.c_str());
    return {};
  }
  // The last read is behind; only the swap is left.
  crash_point("write-swap");
  if (!before) return claim_judged_path(tmp, path, dir, out);
  if (rename_with(tmp, path, RENAME_EXCHANGE) != 0) {
    int err = errno;
    if (swap_refused(err)) return linked_rename(tmp, path, dir, *before, home, out);
    ::unlink(tmp.c_str());
    if (err == ENOENT) {
      out.outcome = AtSwap::removed;
      return {};
    }
    return fail(std::string(std::strerror(err)));
  }
  remember_written(dir);
  // The temporary name now holds what was displaced.
  auto displaced = read_text_file(tmp);
  if (displaced && *displaced == *before) {
    out.outcome = AtSwap::replaced;
    if (home.keep_judged) keep_in_home(tmp, *displaced, home, out.kept, out.stray);
    else ::unlink(tmp.c_str());
    crash_point("write-renamed");
    return {};
  }
  // A save landed after the last read: it goes back into place.
  out.outcome = AtSwap::saved;
  if (rename_with(tmp, path, RENAME_EXCHANGE) != 0) {
    // The path went meanwhile: the save takes it again, unless something else already did.
    if (claim_name(tmp, path) != 0) out.stray = tmp;
  } else if (auto back = read_text_file(tmp); back && *back == text) {
    // Only our own text is unlinked.
    ::unlink(tmp.c_str());
  } else {
    out.stray = tmp;
  }
  if (out.stray) {
    auto bytes = read_text_file(*out.stray);
    fs::path at = *std::exchange(out.stray, std::nullopt);
    keep_in_home(at, bytes ? *bytes : "", home, out.kept, out.stray);
  }
  return {};
}

}  // namespace

TextStatus replace_judged_text_file(const fs::path& path, std::string_view text,
                                    const std::optional<std::string>& before,
                                    const std::function<bool()>& still_wanted, const DisplacedHome& home,
                                    JudgedReplace& out) {
  return replace_judged(path, text, before, still_wanted, home, out);
}

namespace {

TextStatus remove_judged(const fs::path& path, const std::optional<std::string>& before, const DisplacedHome* home,
                         JudgedRemoval& out, SaveAtRemoval save = SaveAtRemoval::back_in_place) {
  out = {};
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const fs::path aside = dir / temp_name_for(path);
  crash_point("remove-judged");
  if (rename_with(path, aside, RENAME_NOREPLACE) != 0) {
    int err = errno;
    if (err == ENOENT) {
      out.absent = true;
      return {};
    }
    if (!swap_refused(err)) return fail(std::string(std::strerror(err)));
    // The aside name is fresh: a plain rename replaces nothing there.
    if (::rename(path.c_str(), aside.c_str()) != 0) {
      err = errno;
      out.absent = err == ENOENT;
      return err == ENOENT ? TextStatus() : TextStatus(fail(std::string(std::strerror(err))));
    }
  }
  remember_written(dir);
  crash_point("remove-aside");
  auto moved = read_text_file(aside);
  // Gone from the aside name: another command's walk put it back under its name.
  if (!moved && !path_exists(aside)) return {};
  if (moved && before && *moved == *before) {
    out.removed = true;
    if (home && home->keep_judged) keep_in_home(aside, *moved, *home, out.kept, out.stray);
    else ::unlink(aside.c_str());
    return {};
  }
  if (home && save == SaveAtRemoval::kept_in_home) {
    keep_in_home(aside, moved ? *moved : "", *home, out.kept, out.stray);
    out.save_kept = out.kept.has_value();
    if (out.kept) return {};
    // Where the home cannot take it, the save goes back under its name after all.
    out.stray.reset();
  }
  if (claim_name(aside, path) == 0) return {};
  if (home) keep_in_home(aside, moved ? *moved : "", *home, out.kept, out.stray);
  else out.stray = aside;
  return {};
}

}  // namespace

TextStatus remove_judged_file(const fs::path& path, const std::string& before, bool& removed,
                              std::optional<fs::path>& stray) {
  JudgedRemoval out;
  auto status = remove_judged(path, before, nullptr, out);
  removed = out.removed;
  stray = out.stray;
  return status;
}

TextStatus remove_judged_file(const fs::path& path, const std::optional<std::string>& before,
                              const DisplacedHome& home, JudgedRemoval& out, SaveAtRemoval save) {
  return remove_judged(path, before, &home, out, save);
}

void create_private_folder(const fs::path& dir, std::error_code& ec) {
  ec.clear();
  if (dir.empty() || fs::is_directory(dir, ec)) return;
  if (dir.has_parent_path() && dir.parent_path() != dir) fs::create_directories(dir.parent_path(), ec);
  ec.clear();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) ec = std::error_code(errno, std::generic_category());
}

Result<fs::path, std::string> move_to_numbered_name(const fs::path& from, const fs::path& name) {
  auto moved = first_free_name(name, [&](const fs::path& target) { return claim_name(from, target); });
  if (!moved) return fail(std::string(std::strerror(moved.error())));
  remember_written(moved->parent_path());
  make_private(*moved);
  return std::move(moved).value();
}

TextStatus create_text_file(const fs::path& path, std::string_view text, bool& existed) {
  existed = false;
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  fs::path tmp;
  CHECK_OK(write_temp(dir, path, text, 0644, /*keep_target_mode=*/false, tmp));
  if (int saved = claim_name(tmp, path); saved != 0) {
    ::unlink(tmp.c_str());
    existed = saved == EEXIST;
    return fail(std::string(std::strerror(saved)));
  }
  remember_written(dir);
  crash_point("write-renamed");
  return {};
}

Result<fs::path, std::string> create_numbered_text_file(const fs::path& path, std::string_view text,
                                                        unsigned new_mode) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  fs::path tmp;
  CHECK_OK(write_temp(dir, path, text, new_mode, /*keep_target_mode=*/false, tmp));
  auto target = first_free_name(path, [&](const fs::path& name) { return claim_name(tmp, name); });
  if (!target) {
    ::unlink(tmp.c_str());
    return fail(std::string(std::strerror(target.error())));
  }
  remember_written(dir);
  crash_point("write-renamed");
  return std::move(target).value();
}

bool remove_file(const fs::path& path, std::error_code& ec) {
  const bool removed = fs::remove(path, ec);
  if (removed) remember_written(path.parent_path());
  return removed;
}

TextStatus flush_written_files() {
  auto systems = std::move(written_folders().file_systems);
  written_folders().file_systems.clear();
  written_folders().any = false;
  if (systems.empty()) return {};
  if (auto injected = injected_flush_failure()) return fail(std::move(*injected));
  for (const auto& [dev, dir] : systems) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      // The folder went away after the write (a removed draft folder): a parent is on the same file system.
      fs::path up = dir.parent_path();
      while (fd < 0 && !up.empty() && up != up.parent_path()) {
        fd = ::open(up.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        up = up.parent_path();
      }
      if (fd < 0) fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return fail(std::string(std::strerror(errno)));
    }
    int rc = ::syncfs(fd);
    int saved = errno;
    ::close(fd);
    if (rc != 0) return fail(std::string(std::strerror(saved)));
  }
  return {};
}

bool wrote_files() { return written_folders().any; }

std::string path_text(const fs::path& path) { return lossy_utf8(path.lexically_normal().native()); }
bool path_is_utf8(const fs::path& path) { return is_valid_utf8(path.native()); }

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

bool is_regular_file_following(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && !ec;
}

bool path_less(const fs::path& a, const fs::path& b) { return a.compare(b) < 0; }

void sort_unique_paths(std::vector<fs::path>& paths) {
  std::sort(paths.begin(), paths.end(), path_less);
  paths.erase(std::unique(paths.begin(), paths.end(),
                          [](const fs::path& a, const fs::path& b) { return a == b; }),
              paths.end());
}

std::optional<fs::path> replace_file_name_suffix(const fs::path& path, std::string_view from,
                                                 std::string_view to) {
  std::string name = path.filename().native();
  if (name.size() < from.size() || name.compare(name.size() - from.size(), from.size(), from) != 0)
    return std::nullopt;
  name.replace(name.size() - from.size(), from.size(), to);
  return path.parent_path() / name;
}

namespace {

// An editor's own entry (Emacs's lock ".#name", a link to nowhere while a buffer holds unsaved
// changes) is no file of the user's: every listing here passes it over, so that no walk or finder
// takes it for a workflow file or a sidecar. Our temporary names are not such.
bool is_editor_entry_name(std::string_view name) { return name.starts_with(".#") && !is_temp_file_name(name); }

// Whether the folder holds an entry named n8n.toml, whatever it is (a link too): it is another
// repository's root.
bool holds_repo_config(int dir_fd, const char* name) {
  const std::string config = std::string(name) + "/" + std::string(kRepoConfigName);
  struct stat st {};
  return ::fstatat(dir_fd, config.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool holds_repo_config(const fs::path& dir) { return holds_repo_config(AT_FDCWD, dir.c_str()); }

// A removal killed between setting a workflow file aside and reading it back leaves the file
// under our temporary name, hidden from every reader. The walk puts it back while its name is
// free and its sidecar still stands beside it (the pair was not removed); otherwise it stays, to
// be named. A temporary name this run made is in use, and left alone. The name put back, if any.
std::optional<std::string> take_back_set_aside(const fs::path& dir, std::string_view name) {
  constexpr std::string_view kWorkflowSuffix = ".workflow.json", kSidecarSuffix = ".meta.json";
  if (!is_temp_file_name(name)) return std::nullopt;
  const std::string target = temp_file_target_name(name);
  if (!std::string_view(target).ends_with(kWorkflowSuffix)) return std::nullopt;
  auto& folders = written_folders();
  {
    std::lock_guard lock(folders.mutex);
    if (folders.own_temps.contains(std::string(name))) return std::nullopt;
  }
  const fs::path found = dir / name;
  std::error_code ec;
  if (fs::symlink_status(found, ec).type() != fs::file_type::regular) return std::nullopt;
  const fs::path sidecar =
      dir / (target.substr(0, target.size() - kWorkflowSuffix.size()) + std::string(kSidecarSuffix));
  SetAsideFile record{found, dir / target, false};
  if (is_regular_file_following(sidecar) && claim_name(found, record.name) == 0) {
    record.put_back = true;
    remember_written(dir);
  }
  std::lock_guard lock(folders.mutex);
  if (std::none_of(folders.set_aside.begin(), folders.set_aside.end(),
                   [&](const SetAsideFile& known) { return known.found == found; }))
    folders.set_aside.push_back(record);
  if (!record.put_back) return std::nullopt;
  return target;
}

bool is_gone_error(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// A link to a folder that lies in another repository than the walk's own (`own`: the one the
// walk's start lies in) is that repository's, as a folder holding its n8n.toml is. Only links
// cost the look.
bool links_to_other_repository(const fs::path& link, const std::optional<fs::path>& own) {
  std::error_code ec;
  if (!fs::is_directory(fs::status(link, ec)) || ec) return false;
  const auto theirs = repository_at_or_above(resolved_path(link));
  return theirs && (!own || !same_repository(*theirs, *own));
}

std::optional<fs::path> own_repository_of(const fs::path& start) {
  return repository_at_or_above(resolved_path(start));
}

TextStatus walk_dir(const fs::path& dir, bool strict, const std::function<void(const WalkEntry&)>& visit,
                    std::vector<fs::path>* other_repos, int depth, const std::optional<fs::path>& own) {
  if (depth > 256) return strict ? TextStatus(fail("directory nesting too deep")) : TextStatus();
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A folder below the start that went since its own folder was listed is gone, like a file.
  if (ec && depth > 0 && is_gone_error(ec)) return {};
  if (ec) return strict ? TextStatus(fail(ec.message())) : TextStatus();
  std::vector<fs::path> children;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    children.push_back(it->path());
  }
  if (ec && strict) return fail(ec.message());
  for (auto& child : children) {
    listed_entry_point(dir.native(), child.filename().native());
    if (auto back = take_back_set_aside(dir, child.filename().native())) child = dir / *back;
  }
  // A name put back during the listing may be listed again.
  sort_unique_paths(children);
  for (const auto& child : children) {
    if (is_editor_entry_name(child.filename().native())) continue;
    std::error_code sec;
    auto st = fs::symlink_status(child, sec);
    // An entry renamed or removed since the listing (an editor's temporary file) gives nothing.
    if (sec && is_gone_error(sec)) continue;
    if (sec) {
      if (strict) return fail(sec.message());
      continue;
    }
    WalkEntry entry{child, fs::is_directory(st), fs::is_regular_file(st)};
    if (entry.is_dir && child.filename() == kStateFolderName) continue;
    if ((entry.is_dir && holds_repo_config(child)) ||
        (fs::is_symlink(st) && links_to_other_repository(child, own))) {
      if (other_repos) other_repos->push_back(child);
      continue;
    }
    visit(entry);
    if (entry.is_dir) CHECK_OK(walk_dir(child, strict, visit, other_repos, depth + 1, own));
  }
  return {};
}

}  // namespace

TextStatus walk_tree(const fs::path& start, bool strict, const std::function<void(const WalkEntry&)>& visit,
                     std::vector<fs::path>* other_repos) {
  std::error_code ec;
  // The start itself is followed when it is a link, like any walk that is given a folder.
  auto st = fs::status(start, ec);
  if (ec) return strict ? TextStatus(fail(ec.message())) : TextStatus();
  WalkEntry entry{start, fs::is_directory(st), fs::is_regular_file(fs::symlink_status(start, ec))};
  visit(entry);
  if (!entry.is_dir) return {};
  return walk_dir(start, strict, visit, other_repos, 0, own_repository_of(start));
}

namespace {

// The entry's type as the listing gives it, asked of the disk only where it gives none;
// DT_UNKNOWN for an entry gone since the listing.
unsigned char listed_type(int dfd, const dirent& e) {
  if (e.d_type != DT_UNKNOWN) return e.d_type;
  struct stat st {};
  if (::fstatat(dfd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  return S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
}

ListedEntry::Type listed_entry_type(unsigned char t) {
  using T = ListedEntry::Type;
  return t == DT_DIR ? T::dir : t == DT_REG ? T::regular : t == DT_LNK ? T::link : T::other;
}

void list_dir(const fs::path& dir, std::vector<ListedEntry>& out, std::vector<fs::path>* other_repos, int depth,
              const std::optional<fs::path>& own) {
  if (depth > 256) return;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::pair<std::string, ListedEntry::Type>> children;
  const int dfd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    listed_entry_point(dir.native(), name);
    const unsigned char t = listed_type(dfd, *e);
    if (t == DT_UNKNOWN) continue;  // gone since the listing
    if (t == DT_DIR && name == kStateFolderName) continue;
    if ((t == DT_DIR && holds_repo_config(dfd, e->d_name)) ||
        (t == DT_LNK && links_to_other_repository(dir / e->d_name, own))) {
      if (other_repos) other_repos->push_back(dir / e->d_name);
      continue;
    }
    using T = ListedEntry::Type;
    if (t == DT_REG) {
      if (auto back = take_back_set_aside(dir, name)) {
        children.emplace_back(std::move(*back), T::regular);
        continue;
      }
    }
    children.emplace_back(std::string(name), listed_entry_type(t));
  }
  ::closedir(d);
  std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // A name put back during the listing may be listed again.
  children.erase(std::unique(children.begin(), children.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first; }),
                 children.end());
  std::string prefix = dir.native();
  if (!prefix.ends_with('/')) prefix += '/';
  for (auto& [name, type] : children) {
    if (is_editor_entry_name(name)) continue;
    out.push_back({prefix + name, prefix.size(), type});
    if (type == ListedEntry::Type::dir) list_dir(fs::path(out.back().path), out, other_repos, depth + 1, own);
  }
}

}  // namespace

Result<std::vector<ListedEntry>, std::string> list_folder(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return fail(std::string(std::strerror(errno)));
  std::string prefix = dir.native();
  if (!prefix.ends_with('/')) prefix += '/';
  std::vector<ListedEntry> out;
  const int dfd = ::dirfd(d);
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    listed_entry_point(dir.native(), name);
    const unsigned char t = listed_type(dfd, *e);
    if (t == DT_UNKNOWN) continue;  // gone since the listing: nothing to give
    if (is_editor_entry_name(name)) continue;
    out.push_back({prefix + std::string(name), prefix.size(), listed_entry_type(t)});
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return fail(std::string(std::strerror(err)));
  std::sort(out.begin(), out.end(), [](const ListedEntry& a, const ListedEntry& b) { return a.path < b.path; });
  return out;
}

bool is_gone(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

std::vector<ListedEntry> list_tree(const fs::path& start, std::vector<fs::path>* other_repos) {
  std::vector<ListedEntry> out;
  list_dir(start, out, other_repos, 0, own_repository_of(start));
  if (other_repos) sort_unique_paths(*other_repos);
  return out;
}

fs::path resolved_path(const fs::path& path) {
  std::error_code ec;
  const fs::path whole = path.is_absolute() ? path : fs::current_path(ec) / path;
  std::vector<fs::path> rest(whole.begin(), whole.end());
  std::reverse(rest.begin(), rest.end());
  fs::path out = "/";
  for (int links = 0; !rest.empty();) {
    const fs::path part = std::move(rest.back());
    rest.pop_back();
    if (part.empty() || part == "." || part == "/") continue;
    if (part == "..") {
      out = out.parent_path();
      continue;
    }
    fs::path next = out / part;
    if (links < 40 && fs::is_symlink(fs::symlink_status(next, ec))) {
      fs::path target = fs::read_symlink(next, ec);
      if (!ec) {
        ++links;
        if (target.is_absolute()) out = "/";
        std::vector<fs::path> parts(target.begin(), target.end());
        rest.insert(rest.end(), parts.rbegin(), parts.rend());
        continue;
      }
    }
    out = std::move(next);
  }
  return out;
}

bool same_resolved_path(const fs::path& a, const fs::path& b) { return resolved_path(a) == resolved_path(b); }

bool resolves_below(const fs::path& path, const fs::path& resolved_dir) {
  auto rel = relative_below(resolved_path(path), resolved_dir);
  return rel && !rel->empty();
}

std::optional<fs::path> other_repository_of(const fs::path& path, const fs::path& root) {
  auto rel = relative_below(path, root);
  if (!rel || rel->empty()) return std::nullopt;
  std::vector<fs::path> dirs;
  fs::path dir = root;
  for (auto part = rel->begin(); std::next(part) != rel->end(); ++part) dirs.push_back(dir /= *part);
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
    if (holds_repo_config(*it)) return *it;
  return std::nullopt;
}

std::optional<fs::path> repository_at_or_above(const fs::path& dir) {
  for (fs::path at = dir;; at = at.parent_path()) {
    if (holds_repo_config(at)) return at;
    if (at == at.parent_path()) return std::nullopt;
  }
}

bool same_repository(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  if (::stat((a / kRepoConfigName).c_str(), &sa) == 0 && ::stat((b / kRepoConfigName).c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return resolved_path(a) == resolved_path(b);
}

std::optional<fs::path> relative_below(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // trailing separator of the root
    if (p == path.end() || *p != *r) return std::nullopt;
  }
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return rest;
}

fs::path resolve_link_target(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec)) || ec) return path;
  fs::path target = fs::canonical(path, ec);
  return ec ? path : target;
}
