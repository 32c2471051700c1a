#include "spill.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

int open_unnamed(const std::filesystem::path& dir) {
#ifdef O_TMPFILE
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  // Filesystems without O_TMPFILE: a named file (mkostemp makes it 0600), unlinked at once.
  std::string pattern = (dir / ".wflo-spill-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named < 0) return -1;
  ::unlink(name.data());
  return named;
}

}  // namespace

std::unique_ptr<SpillFile> SpillFile::open(const std::filesystem::path& dir) {
  // Tests compare what is written with and without the file.
  if (const char* off = std::getenv("WFLO_TEST_NO_SPILL"); off && *off) return nullptr;
  int fd = open_unnamed(dir);
  if (fd < 0) return nullptr;
  return std::unique_ptr<SpillFile>(new SpillFile(fd));
}

SpillFile::~SpillFile() { ::close(fd_); }

std::optional<SpillFile::Range> SpillFile::append(std::string_view text) {
  Range range{end_, text.size()};
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(end_ + done));
    if (n < 0 && errno == EINTR) continue;
    // A short file is never read past: the next append starts where this one began.
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  end_ += text.size();
  return range;
}

std::optional<std::string> SpillFile::read(Range range) const {
  std::string text(range.size, '\0');
  std::size_t done = 0;
  while (done < range.size) {
    ssize_t n = ::pread(fd_, text.data() + done, range.size - done, static_cast<off_t>(range.offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return text;
}
