// Texts a batch holds until it writes them, kept in an unnamed temporary file instead of in
// memory: a whole listing of workflows would otherwise stay in memory until it is in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class SpillFile {
 public:
  struct Range {
    std::uint64_t offset = 0;
    std::size_t size = 0;
  };
  // An unnamed file in `dir` (mode 0600: workflows may hold inline secrets), gone when closed;
  // none when it cannot be made, and callers keep their texts in memory then.
  static std::unique_ptr<SpillFile> open(const std::filesystem::path& dir);
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Where `text` now lies, or none when it could not be written whole.
  std::optional<Range> append(std::string_view text);
  std::optional<std::string> read(Range range) const;

 private:
  explicit SpillFile(int fd) : fd_(fd) {}
  int fd_;
  std::uint64_t end_ = 0;
};
