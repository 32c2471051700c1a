// File-system helpers shared by the store, the status scan and the configuration writer.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace fs = std::filesystem;

// Reads a whole file. The error is the system's error text.
Result<std::string, std::string> read_text_file(const fs::path& path);
// The same, and text that is not valid UTF-8 is a failure too.
Result<std::string, std::string> read_utf8_text_file(const fs::path& path);

// Writes a whole file atomically: a temporary file in the same folder, flushed, then renamed
// over the target, so a reader never sees half a file.
TextStatus write_text_file(const fs::path& path, std::string_view text);

// While one lives, write_text_file leaves flushing to the end: the batch is flushed with one
// syncfs of the file system holding `dir` instead of one fsync per file. Each file still
// appears by rename, whole or not at all.
class DeferredFileSync {
 public:
  explicit DeferredFileSync(fs::path dir);
  ~DeferredFileSync();
  DeferredFileSync(const DeferredFileSync&) = delete;
  DeferredFileSync& operator=(const DeferredFileSync&) = delete;

 private:
  fs::path dir_;
};

// The path's text for messages and JSON; bytes that are not UTF-8 become U+FFFD.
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

// A depth-first walk that yields the start and everything below it, entries of each folder in
// sorted order, symbolic links reported but never followed. `strict` makes the first error end
// the walk (returned as text); otherwise unreadable entries are skipped silently.
struct WalkEntry {
  fs::path path;
  bool is_dir = false;
  bool is_regular = false;  // a regular file, not a link
};
TextStatus walk_tree(const fs::path& start, bool strict, const std::function<void(const WalkEntry&)>& visit);

// `path` with `root` removed from its front when `root` is a component-wise prefix.
std::optional<fs::path> relative_below(const fs::path& path, const fs::path& root);

// The file that `path` names once symbolic links are followed, so an atomic replace updates
// the file behind a link instead of replacing the link; `path` itself when it is no link or
// the link cannot be resolved.
fs::path resolve_link_target(const fs::path& path);
