#include "fmt.h"

#include <system_error>

#include "canonical.h"
#include "fsutil.h"
#include "store.h"
#include "unicode.h"

namespace fs = std::filesystem;

namespace {

bool is_json_extension(const fs::path& path) {
  const std::string ext = path.filename().extension().native();
  return ext == ".json";
}

}  // namespace

Result<std::vector<fs::path>> collect_validation_targets(const std::vector<fs::path>& paths,
                                                         const fs::path& default_dir) {
  std::vector<fs::path> starts = paths;
  if (starts.empty()) starts.push_back(default_dir);
  std::vector<fs::path> out;
  for (const auto& start : starts) {
    std::error_code ec;
    if (fs::is_regular_file(start, ec)) {
      out.push_back(start);
      continue;
    }
    auto walked = walk_tree(start, true, [&](const WalkEntry& entry) {
      if (entry.is_regular && is_json_extension(entry.path)) out.push_back(entry.path);
    });
    if (!walked) return AppError::validation("validate", "Failed to walk " + path_text(start) + ": " + walked.error());
  }
  sort_unique_paths(out);
  return out;
}

bool is_workflow_file_name(const fs::path& path) {
  const std::string name = path.filename().native();
  constexpr std::string_view kSuffix = ".workflow.json";
  return is_valid_utf8(name) && name.size() >= kSuffix.size() &&
         std::string_view(name).substr(name.size() - kSuffix.size()) == kSuffix;
}

std::vector<fs::path> workflow_file_targets(const std::vector<fs::path>& targets) {
  std::vector<fs::path> out;
  for (const auto& t : targets)
    if (is_workflow_file_name(t)) out.push_back(t);
  return out;
}

namespace {

// The formatted text, and the members a workflow file loses on the way.
Result<std::string> format_json_file(const fs::path& path, std::vector<std::string>& dropped) {
  TRY(Json value, read_json_file(path, "fmt"));
  Json formatted;
  if (is_workflow_file_name(path)) {
    auto canonical = canonical_workflow(value);
    if (!canonical.ok()) {
      AppError e = std::move(canonical).error();
      e.command = "fmt";
      return e;
    }
    formatted = std::move(canonical).value();
    dropped = dropped_workflow_members(value);
  } else {
    formatted = canonical_json_value(value);
  }
  return pretty_json_text(formatted);
}

}  // namespace

Result<std::string> format_json_file(const fs::path& path) {
  std::vector<std::string> dropped;
  return format_json_file(path, dropped);
}

Result<std::vector<fs::path>> format_files(const std::vector<fs::path>& targets, bool check_only,
                                           const DroppedMembers& on_dropped) {
  std::vector<fs::path> changed;
  for (const auto& path : targets) {
    std::vector<std::string> dropped;
    TRY(std::string formatted, format_json_file(path, dropped));
    auto current = read_text_file(path);
    if (!current) return AppError::validation("fmt", "Failed to read " + path_text(path) + ": " + current.error());
    if (*current == formatted) continue;
    changed.push_back(path);
    if (check_only) continue;
    if (auto written = write_text_file(resolve_link_target(path), formatted); !written)
      return AppError::validation("fmt", "Failed to write " + path_text(path) + ": " + written.error());
    if (!dropped.empty() && on_dropped) on_dropped(path, dropped);
  }
  return changed;
}
