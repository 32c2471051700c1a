#include "fmt.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "canonical.h"
#include "json_file.h"

namespace fs = std::filesystem;

namespace {

bool is_json_extension(const fs::path& path) {
  const std::string ext = path.filename().extension().native();
  return ext == ".json";
}

Status walk_json_files(const fs::path& start, const fs::path& dir, std::vector<fs::path>& out) {
  auto fail = [&](const std::error_code& ec) {
    std::string why = ec.message();
    if (dir != start) why += " (" + lossy_path_text(dir) + ")";
    return AppError::validation("validate", "Failed to walk " + lossy_path_text(start) + ": " + why);
  };
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(ec);
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
  if (ec) return fail(ec);
  for (const auto& entry : entries) {
    const fs::file_status st = entry.symlink_status(ec);
    if (ec) return fail(ec);
    if (fs::is_directory(st)) {
      CHECK_OK(walk_json_files(start, entry.path(), out));
    } else if (fs::is_regular_file(st) && is_json_extension(entry.path())) {
      out.push_back(entry.path());
    }
  }
  return {};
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
    CHECK_OK(walk_json_files(start, start, out));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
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

Result<std::string> format_json_file(const fs::path& path) {
  TRY(Json value, load_json_file(path, "fmt"));
  Json formatted;
  if (is_workflow_file_name(path)) {
    auto canonical = canonical_workflow(value);
    if (!canonical.ok()) {
      AppError e = std::move(canonical).error();
      e.command = "fmt";
      return e;
    }
    formatted = std::move(canonical).value();
  } else {
    formatted = canonical_json_value(value);
  }
  return pretty_json_text(formatted);
}

Result<std::vector<fs::path>> format_files(const std::vector<fs::path>& targets, bool check_only) {
  std::vector<fs::path> changed;
  for (const auto& path : targets) {
    TRY(std::string formatted, format_json_file(path));
    std::ifstream in(path, std::ios::binary);
    std::ostringstream current;
    if (in) current << in.rdbuf();
    if (!in || in.bad())
      return AppError::validation("fmt", "Failed to read " + lossy_path_text(path) + ": " + std::strerror(errno));
    if (current.str() == formatted) continue;
    changed.push_back(path);
    if (!check_only) CHECK_OK(write_file_atomically(path, formatted, "fmt"));
  }
  return changed;
}
