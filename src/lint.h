// The six lint rules: legal but risky workflow habits, each with a severity that the
// repository's `lint` table can override.
#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"

enum class LintSeverity { Off = 0, Warn = 1, Error = 2 };

struct LintDiagnostic {
  LintSeverity severity = LintSeverity::Warn;
  std::string rule;
  std::optional<std::string> node;  // absent for findings about the whole workflow
  std::string message;
};

// Rule id -> severity text, as the `lint` table of n8n.toml holds it.
using LintOverrides = std::map<std::string, std::string>;

struct LintRuleInfo {
  std::string_view id;
  LintSeverity default_severity;
};
// The rules in the order they run.
const std::vector<LintRuleInfo>& lint_rule_table();

std::string_view lint_severity_text(LintSeverity severity);
// The override when it is "error", "warn" or "off" in any ASCII case, else the default.
LintSeverity lint_rule_severity(std::string_view rule, const LintOverrides& overrides);

// Findings of one workflow value, rule by rule; with `only_rule`, that rule alone (an unknown
// id runs nothing).
std::vector<LintDiagnostic> run_lint_rules(const Json& workflow, const LintOverrides& overrides,
                                           const std::optional<std::string>& only_rule);

// Keys severity, rule, node (when present), message.
Json lint_diagnostic_to_json(const LintDiagnostic& diagnostic);
// Over per-file results {file, diagnostics}: findings whose severity is "error" / "warn".
std::size_t count_lint_errors(const Json& results);
std::size_t count_lint_warnings(const Json& results);

// The display name n8n gives a new node of `type` (n8n-nodes-base.httpRequest -> HTTP Request).
std::string default_node_display_name(std::string_view type);
