#include "fsutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "crash_point.h"
#include "json.h"

Result<std::string, std::string> read_text_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::string(std::strerror(errno)));
  // Read straight into the string, sized from fstat; a file that grows meanwhile still reads whole.
  struct stat st {};
  std::size_t want = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 65536;
  std::string out;
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(std::max(want, out.size() * 2));
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string error = std::strerror(errno);
      ::close(fd);
      return fail(std::move(error));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(used);
  return out;
}

Result<std::string, std::string> read_utf8_text_file(const fs::path& path) {
  auto text = read_text_file(path);
  if (text.ok() && !is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  return text;
}

namespace {

std::string temp_name_for(const fs::path& path) {
  static std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string suffix;
  auto bits = rng();
  for (int i = 0; i < 12; ++i) suffix += kHex[(bits >> (i * 4)) & 0xF];
  // Stay within the 255-byte name limit whatever the target's name.
  return "." + path.filename().string().substr(0, 200) + ".tmp-" + suffix;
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

bool& deferred_sync() {
  static bool on = false;
  return on;
}

}  // namespace

DeferredFileSync::DeferredFileSync(fs::path dir) : dir_(std::move(dir)) { deferred_sync() = true; }

DeferredFileSync::~DeferredFileSync() {
  deferred_sync() = false;
  int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

TextStatus write_text_file(const fs::path& path, std::string_view text) {
  fs::path dir = path.parent_path();
  fs::path tmp = (dir.empty() ? fs::path(".") : dir) / temp_name_for(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(std::string(std::strerror(errno)));
  // Keep the mode of a file being replaced.
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
  bool ok = write_all(fd, text) && (deferred_sync() || ::fsync(fd) == 0);
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok) crash_point("write-temp");
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return fail(std::string(std::strerror(saved)));
  }
  crash_point("write-renamed");
  return {};
}

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }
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

TextStatus walk_dir(const fs::path& dir, bool strict, const std::function<void(const WalkEntry&)>& visit,
                    int depth) {
  if (depth > 256) return strict ? TextStatus(fail("directory nesting too deep")) : TextStatus();
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return strict ? TextStatus(fail(ec.message())) : TextStatus();
  std::vector<fs::path> children;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    children.push_back(it->path());
  }
  if (ec && strict) return fail(ec.message());
  std::sort(children.begin(), children.end(), path_less);
  for (const auto& child : children) {
    std::error_code sec;
    auto st = fs::symlink_status(child, sec);
    if (sec) {
      if (strict) return fail(sec.message());
      continue;
    }
    WalkEntry entry{child, fs::is_directory(st), fs::is_regular_file(st)};
    visit(entry);
    if (entry.is_dir) CHECK_OK(walk_dir(child, strict, visit, depth + 1));
  }
  return {};
}

}  // namespace

TextStatus walk_tree(const fs::path& start, bool strict, const std::function<void(const WalkEntry&)>& visit) {
  std::error_code ec;
  // The start itself is followed when it is a link, like any walk that is given a folder.
  auto st = fs::status(start, ec);
  if (ec) return strict ? TextStatus(fail(ec.message())) : TextStatus();
  WalkEntry entry{start, fs::is_directory(st), fs::is_regular_file(fs::symlink_status(start, ec))};
  visit(entry);
  if (!entry.is_dir) return {};
  return walk_dir(start, strict, visit, 0);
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
