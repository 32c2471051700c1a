#include "json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

std::string lossy_path_text(const fs::path& path) { return lossy_utf8(path.native()); }

Result<std::string> read_utf8_file(const fs::path& path, std::string_view command) {
  auto fail = [&](std::string_view why) {
    return AppError::validation(command,
                                "Failed to read " + lossy_path_text(path) + ": " + std::string(why));
  };
  std::error_code ec;
  if (fs::is_directory(path, ec)) return fail("Is a directory (os error 21)");
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    return fail(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return fail("read error");
  std::string text = std::move(buffer).str();
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

Result<Json> load_json_file(const fs::path& path, std::string_view command) {
  TRY(std::string text, read_utf8_file(path, command));
  Json value;
  std::string error;
  if (!parse_json(text, value, error))
    return AppError::validation(command, "Failed to parse " + lossy_path_text(path) + ": " + error);
  return value;
}

namespace {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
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

}  // namespace

Status write_file_atomically(const fs::path& path, std::string_view text, std::string_view command) {
  static std::atomic<unsigned> counter{0};
  auto fail = [&](int err) {
    return AppError::validation(command, "Failed to write " + lossy_path_text(path) + ": " + os_error_text(err));
  };
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const fs::path tmp = dir / ("." + path.filename().native() + ".tmp-" + std::to_string(::getpid()) + "-" +
                              std::to_string(counter++));
  mode_t mode = 0666;
  struct stat st {};
  bool existed = ::stat(path.c_str(), &st) == 0;
  if (existed) mode = st.st_mode & 07777;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existed ? 0600 : 0666);
  if (fd < 0) return fail(errno);
  bool ok = write_all(fd, text) && (!existed || ::fchmod(fd, mode) == 0) && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return fail(err);
  }
  return {};
}
