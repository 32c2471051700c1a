#include "cmd/lint_cmd.h"
#include "cmd/instance.h"

#include <algorithm>
#include <string>

#include "fmt.h"
#include "json_file.h"
#include "lint.h"
#include "repo.h"
#include "fsutil.h"
#include "status.h"
#include "store.h"
#include "term.h"
#include "workflow_file_name.h"

namespace fs = std::filesystem;

namespace {

std::string severity_tag(std::string_view severity, bool terminal) {
  std::string word(severity);
  if (terminal && severity == "warn") word = ColourText(Colour::Yellow, severity).str();
  if (terminal && severity == "error") word = BoldRedText(severity).str();
  return "[" + word + "]";
}

std::string finding_lines(const Json& results, const CommandContext& ctx) {
  const bool terminal = ctx.out_is_terminal;
  std::string out;
  for (const auto& result : results) {
    const std::string file = ctx.display(result["file"].get<std::string>());
    for (const auto& d : result["diagnostics"]) {
      out += severity_tag(d["severity"].get<std::string>(), terminal) + " " + file + " ";
      if (d.contains("node")) out += "node=" + ctx.display(d["node"].get<std::string>()) + " ";
      out += "(" + d["rule"].get<std::string>() + ") " + ctx.display(d["message"].get<std::string>()) + "\n";
    }
  }
  return out;
}

// The error line's own account of what was found: one object per file with a finding, its path
// and every finding about it, warnings too, as text mode prints them.
Json files_with_findings_json(const Json& results) {
  Json out = Json::array();
  for (const auto& result : results) out.push_back(Json{{"path", result["file"]}, {"findings", result["diagnostics"]}});
  return out;
}

// A misspelt rule would otherwise run nothing and report every file clean.
Status check_rule_name(const std::optional<std::string>& rule) {
  if (!rule) return {};
  std::string names;
  for (const auto& info : lint_rule_table()) {
    if (info.id == *rule) return {};
    if (!names.empty()) names += ", ";
    names += info.id;
  }
  return AppError::usage("lint", "Unknown lint rule `" + *rule + "`. Known rules: " + names + ".");
}

}  // namespace

Status run_lint(const LintArgs& args, const CommandContext& ctx) {
  const auto& rule = args.rule;
  CHECK_OK(check_rule_name(rule));
  // Outside any repository: no overrides, the current folder walked.
  TRY(auto repo, find_repo_context(ctx));
  LintOverrides overrides;
  if (repo && repo->config.lint) overrides = *repo->config.lint;
  std::vector<fs::path> not_regular;
  CHECK_OK(refuse_files_of_other_repositories(ctx, repo, args.paths, "lint"));
  TRY(auto targets, collect_validation_targets(args.paths, repo ? repo->workflow_dir() : fs::path("."), &not_regular));
  Json results = Json::array();
  std::size_t checked = 0;
  // Whatever rule is asked for: a file left out would read as one without findings.
  auto name_file = [&](const fs::path& file, std::string_view rule_id, std::string message) {
    const LintDiagnostic named{LintSeverity::Error, std::string(rule_id), std::nullopt, std::move(message)};
    results.push_back(Json{{"file", path_text(file)}, {"diagnostics", Json::array({lint_diagnostic_to_json(named)})}});
  };
  // Files that track one id on one instance together are each named, whatever rule is asked for.
  const std::vector<TrackedTwice> twice = repo ? all_tracked_twice(WorkflowFolder::list(*repo)) : std::vector<TrackedTwice>{};
  for (const auto& target : workflow_check_targets(targets, not_regular)) {
    const fs::path& file = target.path;
    // An entry gone since the walk listed it is not checked.
    if (target.kind == CheckTarget::not_regular && is_gone(file)) continue;
    ++checked;
    if (const TrackedTwice* group = tracked_twice_of(twice, file)) {
      name_file(file, "tracking", group->text());
      continue;
    }
    if (target.kind != CheckTarget::workflow) {
      name_file(file, "file-name",
                target.kind == CheckTarget::name_not_utf8 ? std::string(kWorkflowFileNameNotUtf8)
                                                          : not_regular_file_message(file));
      continue;
    }
    auto document = read_json_file(file, "lint");
    if (!document && is_gone(file)) {
      --checked;
      continue;
    }
    if (!document && is_there_but_not_regular(file)) {
      name_file(file, "file-name", not_regular_file_message(file));
      continue;
    }
    if (!document) {
      name_file(file, "parse", std::move(document).error().message);
      continue;
    }
    const auto findings = run_lint_rules(*document, overrides, rule);
    if (findings.empty()) continue;
    Json list = Json::array();
    for (const auto& f : findings) list.push_back(lint_diagnostic_to_json(f));
    results.push_back(Json{{"file", path_text(file)}, {"diagnostics", std::move(list)}});
  }
  const std::size_t errors = count_lint_errors(results);
  const std::size_t warnings = count_lint_warnings(results);
  // Taken before the results go into the envelope.
  Json failing = errors > 0 && ctx.json ? files_with_findings_json(results) : Json();
  Status shown;
  if (ctx.json) {
    Json data = Json::object();
    data["files_checked"] = checked;
    data["error_count"] = errors;
    data["warning_count"] = warnings;
    data["results"] = std::move(results);
    shown = print_json_envelope(ctx, "lint", data);
  } else {
    ctx.out(finding_lines(results, ctx));
    ctx.note(std::to_string(checked) + " file(s), " + std::to_string(warnings) + " warning(s), " +
             std::to_string(errors) + " error(s).");
  }
  if (errors == 0) return shown;
  AppError error = AppError::validation("lint", "Lint failed with " + std::to_string(errors) + " error(s).");
  if (ctx.json) error.reported_details = std::move(failing);
  return error;
}
