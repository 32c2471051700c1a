#include <string>

#include "cmd/checks.h"
#include "fmt.h"
#include "json_file.h"

namespace fs = std::filesystem;

Status run_fmt(const std::vector<fs::path>& paths, bool check, const std::optional<CheckRepo>& repo,
               const CommandContext& ctx) {
  // Rewriting every JSON file below an arbitrary folder is too easy to do by accident.
  if (paths.empty() && !repo)
    return AppError::usage("fmt", "Provide the files to format, or run inside a repository.");
  TRY(auto targets, collect_validation_targets(paths, repo ? repo->workflow_path() : fs::path(".")));
  TRY(auto changed, format_files(targets, check));
  if (check && !changed.empty())
    return AppError::validation("fmt", std::to_string(changed.size()) + " file(s) would be reformatted.");
  if (ctx.json) {
    Json list = Json::array();
    for (const auto& p : changed) list.push_back(lossy_path_text(p));
    return print_json_envelope("fmt", Json{{"changed", std::move(list)}});
  }
  ctx.note(changed.empty() ? std::string("All files are already formatted.")
                           : "Formatted " + std::to_string(changed.size()) + " file(s).");
  return {};
}
