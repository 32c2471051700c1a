#include "cmd/validate_cmd.h"

#include <string>

#include "fmt.h"
#include "repo.h"
#include "status.h"
#include "term.h"
#include "validate.h"
#include "workflow_file_name.h"

namespace fs = std::filesystem;

Status run_validate(const ValidateArgs& args, const CommandContext& ctx) {
  // A repository that cannot be loaded counts as none: the current folder is walked.
  auto repo = load_repo_context(ctx.repo_root);
  TRY(auto targets, collect_validation_targets(args.paths, repo.ok() ? repo->workflow_dir() : fs::path(".")));
  std::vector<Diagnostic> all;
  std::size_t checked = 0;
  for (const auto& file : targets) {
    const WorkflowFileName kind = workflow_file_name_kind(file);
    if (kind == WorkflowFileName::other) continue;
    ++checked;
    if (kind == WorkflowFileName::not_utf8) {
      all.push_back(workflow_file_name_diagnostic(file));
      continue;
    }
    TRY(auto found, validate_workflow_file(file));
    std::move(found.begin(), found.end(), std::back_inserter(all));
  }
  const std::size_t errors = count_diagnostics(all, DiagnosticSeverity::Error);
  const std::size_t warnings = count_diagnostics(all, DiagnosticSeverity::Warning);
  const std::string failure = "Validation failed with " + std::to_string(errors) + " error(s).";
  if (ctx.json) {
    Json data = Json::object();
    data["files_checked"] = checked;
    data["error_count"] = errors;
    data["warning_count"] = warnings;
    data["diagnostics"] = diagnostics_to_json(all);
    if (errors > 0) return AppError::validation("validate", failure).with_details(std::move(data));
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
