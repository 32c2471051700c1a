#include "cmd/validate_cmd.h"
#include "cmd/instance.h"

#include <string>

#include "fmt.h"
#include "fsutil.h"
#include "repo.h"
#include "status.h"
#include "store.h"
#include "term.h"
#include "validate.h"
#include "workflow_file_name.h"

namespace fs = std::filesystem;

namespace {

// The diagnostics of one target: [begin, end) of the run's list.
struct TargetFindings {
  std::string path;
  std::size_t begin = 0, end = 0;
};

// The error line's own account of what was found: one object per file with a finding, its path
// and every finding about it, warnings too, as text mode prints them, so that a caller reading
// only that line knows what to mend. A finding about another file (its sidecar) keeps that
// file's name.
Json files_with_findings_json(const std::vector<Diagnostic>& all, const std::vector<TargetFindings>& targets) {
  Json out = Json::array();
  for (const auto& t : targets) {
    if (t.begin == t.end) continue;
    Json findings = Json::array();
    for (std::size_t i = t.begin; i < t.end; ++i) {
      Json finding = diagnostic_to_json(all[i]);
      if (all[i].file == t.path) finding.erase("file");
      findings.push_back(std::move(finding));
    }
    out.push_back(Json{{"path", t.path}, {"findings", std::move(findings)}});
  }
  return out;
}

}  // namespace

Status run_validate(const ValidateArgs& args, const CommandContext& ctx) {
  // Outside any repository the current folder is walked.
  TRY(auto repo, find_repo_context(ctx));
  std::vector<fs::path> not_regular;
  CHECK_OK(refuse_files_of_other_repositories(ctx, repo, args.paths, "validate"));
  TRY(auto targets, collect_validation_targets(args.paths, repo ? repo->workflow_dir() : fs::path("."), &not_regular));
  // Files that track one id on one instance together are each named, and checked all the same.
  const std::vector<TrackedTwice> twice = repo ? all_tracked_twice(WorkflowFolder::list(*repo)) : std::vector<TrackedTwice>{};
  std::vector<Diagnostic> all;
  std::vector<TargetFindings> by_target;
  for (const auto& target : workflow_check_targets(targets, not_regular)) {
    // An entry gone since the walk listed it is not checked.
    if (target.kind == CheckTarget::not_regular && is_gone(target.path)) continue;
    by_target.push_back({path_text(target.path), all.size(), all.size()});
    if (const TrackedTwice* group = tracked_twice_of(twice, target.path))
      all.push_back(tracked_twice_diagnostic(target.path, group->text()));
    if (target.kind == CheckTarget::name_not_utf8) {
      all.push_back(workflow_file_name_diagnostic(target.path));
    } else if (target.kind == CheckTarget::not_regular) {
      all.push_back(not_regular_file_diagnostic(target.path));
    } else {
      auto found = validate_workflow_file(target.path);
      if (!found && is_gone(target.path)) {
        by_target.pop_back();
        continue;
      }
      // A file that cannot be read is one finding; the other files are still checked.
      if (!found) all.push_back(unreadable_file_diagnostic(target.path, found.error()));
      else std::move(found->begin(), found->end(), std::back_inserter(all));
    }
    by_target.back().end = all.size();
  }
  const std::size_t checked = by_target.size();
  const std::size_t errors = count_diagnostics(all, DiagnosticSeverity::Error);
  const std::size_t warnings = count_diagnostics(all, DiagnosticSeverity::Warning);
  const std::string failure = "Validation failed with " + std::to_string(errors) + " error(s).";
  if (ctx.json) {
    Json data = Json::object();
    data["files_checked"] = checked;
    data["error_count"] = errors;
    data["warning_count"] = warnings;
    data["diagnostics"] = diagnostics_to_json(all);
    if (errors > 0) {
      AppError error = AppError::validation("validate", failure).with_details(std::move(data));
      error.reported_details = files_with_findings_json(all, by_target);
      return error;
    }
    return print_json_envelope(ctx, "validate", data);
  }
  std::string out;
  for (const auto& d : all) {
    out += "[" + std::string(diagnostic_severity_text(d.severity)) + "] " + ctx.display(d.file) + " " +
           ctx.display(d.path.value_or("-")) + " " + ctx.display(d.message) + "\n";
  }
  out += "Validated " + std::to_string(checked) + " workflow file(s): ";
  out += all.empty() ? std::string("0 errors, 0 warnings.")
                     : std::to_string(errors) + " error(s), " + std::to_string(warnings) + " warning(s).";
  out += "\n";
  ctx.out(out);
  if (errors > 0) return AppError::validation("validate", failure);
  return {};
}
