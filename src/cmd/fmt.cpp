/*
 * Brings workflow files to canonical form, or with check set counts those that would change.
 * Targets come from the given paths or the repository's workflow folder, and format_files returns
 * the changed ones. Failures do not stop the report: entries that are not regular files and files
 * that could not be formatted gather in one list, and a non-empty list makes the whole command a
 * validation error.
 */
#include "cmd/fmt_cmd.h"
#include "cmd/instance.h"

#include <algorithm>
#include <string>

#include "fmt.h"
#include "canonical.h"
#include "fsutil.h"
#include "repo.h"
#include "store.h"
#include "workflow_file_name.h"

namespace fs = std::filesystem;

Status run_fmt(const FmtArgs& args, const CommandContext& ctx) {
  const auto& paths = args.paths;
  const bool check = args.check;
  TRY(const std::optional<RepoContext> repo, find_repo_context(ctx));
  // Rewriting every JSON file below an arbitrary folder is too easy to do by accident.
  if (paths.empty() && !repo)
    return AppError::usage("fmt", "Provide the files to format, or run inside a repository.");
  std::vector<fs::path> not_regular;
  CHECK_OK(refuse_files_of_other_repositories(ctx, repo, paths, "fmt"));
  // The "." is passed only without a repository, and then paths is not empty, because the check
  // above has already refused that case.
  TRY(auto targets, collect_validation_targets(paths, repo ? repo->workflow_dir() : fs::path("."), &not_regular));
  // Formatting the file behind a link, or leaving it out, would both pass its edits by unseen:
  // each such entry is named, and so is each file that cannot be formatted, beside the rest.
  std::vector<UnformattedFile> unformatted;
  for (const auto& entry : not_regular) {
    if (is_gone(entry)) continue;  // gone since the walk listed it
    unformatted.push_back({entry, "Failed to format " + path_text(entry) + ": " +
                                      (workflow_file_name_kind(entry) == WorkflowFileName::not_utf8
                                           ? std::string(kWorkflowFileNameNotUtf8)
                                           : not_regular_file_message(entry))});
  }
  // Marks where the walk's entries end and those appended by format_files begin, for the merge
  // below.
  const std::size_t entries = unformatted.size();
  const WriteRoom room{repo ? &*repo : nullptr, to_instant(ctx.now())};
  TRY(auto changed, format_files(
                        targets, check,
                        room,
                        [&](const Rewritten& file) {
                          if (!file.dropped.empty()) ctx.err(dropped_members_note(file.dropped, path_text(file.path)));
                          for (const auto& other : file.other_names) ctx.err(other_name_line(other));
                        },
                        &unformatted));
  auto changed_json = [&] {
    Json list = Json::array();
    for (const auto& p : changed) list.push_back(path_text(p));
    return list;
  };
  // Both runs must already be in path_less order. With entries at 2, the list b, d followed by a,
  // c becomes a, b, c, d.
  std::inplace_merge(unformatted.begin(), unformatted.begin() + static_cast<std::ptrdiff_t>(entries), unformatted.end(),
                     [](const UnformattedFile& a, const UnformattedFile& b) { return path_less(a.path, b.path); });
  if (!unformatted.empty()) {
    Json failed = Json::array();
    for (const auto& file : unformatted) {
      if (!ctx.json) ctx.err(ctx.display(file.message) + "\n");
      failed.push_back(Json{{"path", path_text(file.path)}, {"message", file.message}});
    }
    std::string message = "Failed to format " + std::to_string(unformatted.size()) + " file(s).";
    // With 2 failures and 3 pending files, a check says "Failed to format 2 file(s). 3 file(s)
    // would be reformatted." Without check the successes go out as a separate note, since the
    // returned error counts only failures.
    if (check && !changed.empty())
      message += " " + std::to_string(changed.size()) + " file(s) would be reformatted.";
    else if (!check && !changed.empty())
      ctx.note("Formatted " + std::to_string(changed.size()) + " file(s).");
    AppError error = AppError::validation("fmt", std::move(message));
    if (ctx.json) error.reported_details = Json{{"changed", changed_json()}, {"failed", std::move(failed)}};
    return error;
  }
  // Pending changes fail a check, so a successful check reports an empty changed list.
  if (check && !changed.empty())
    return AppError::validation("fmt", std::to_string(changed.size()) + " file(s) would be reformatted.");
  if (ctx.json) return print_json_envelope(ctx, "fmt", Json{{"changed", changed_json()}});
  ctx.note(changed.empty() ? std::string("All files are already formatted.")
                           : "Formatted " + std::to_string(changed.size()) + " file(s).");
  return {};
}
