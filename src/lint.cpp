/*
 * Runs a fixed table of rules over a workflow's node list and collects their findings in one
 * vector. `run_lint_rules` settles each rule's severity from its default and the overrides, skips
 * those that are off, and hands the rest the same nodes; the checks read the JSON and append to
 * the vector without changing the workflow. A finding then becomes JSON through
 * `lint_diagnostic_to_json`, and the two counters work on such JSON, matching the severity words
 * written there. The tables are function-local statics, built on first use.
 */
#include "lint.h"

#include <charconv>
#include <functional>

#include "secret_scan.h"
#include "unicode.h"

namespace {

using RuleCheck = std::function<void(const Json& nodes, LintSeverity, std::vector<LintDiagnostic>&)>;

constexpr std::string_view kDash = "\xE2\x80\x94";  // U+2014

// A document without a `nodes` array reads as one with no nodes, so the rules still run and
// `require-error-handler`, when on, reports it. The empty array is static because a reference to
// it is returned.
const Json& nodes_of(const Json& workflow) {
  static const Json kNone = Json::array();
  if (!workflow.is_object()) return kNone;
  auto it = workflow.find("nodes");
  return it != workflow.end() && it->is_array() ? *it : kNone;
}

std::string node_label(const Json& node) {
  return json_string_field(node, "name").value_or("<unnamed>");
}

// A case-sensitive substring test, so the package prefix of the type does not matter:
// `n8n-nodes-base.httpRequest` contains `httpRequest`. A node without a string `type` matches
// nothing.
bool type_contains(const Json& node, std::string_view part) {
  const auto type = json_string_field(node, "type");
  return type && type->find(part) != std::string::npos;
}

void add(std::vector<LintDiagnostic>& out, LintSeverity severity, std::string_view rule,
         std::optional<std::string> node, std::string message) {
  out.push_back(LintDiagnostic{severity, std::string(rule), std::move(node), std::move(message)});
}

// Looks at two places in each HTTP request node, `parameters.url` and `parameters.options.url`, so
// one node can give two findings. The URL passes through `redact_url_password` before it enters a
// message.
void check_hardcoded_urls(const Json& nodes, LintSeverity sev, std::vector<LintDiagnostic>& out) {
  for (const auto& node : nodes) {
    if (!type_contains(node, "httpRequest")) continue;
    const Json* params = json_member(node, "parameters");
    if (!params) continue;
    // `rfind` at position 0 is a prefix test: only a value starting with `={{` counts as an
    // expression. A missing or non-string URL is no finding.
    auto hardcoded = [](const std::optional<std::string>& url) { return url && url->rfind("={{", 0) != 0; };
    if (const auto url = json_string_field(*params, "url"); hardcoded(url))
      add(out, sev, "no-hardcoded-urls", node_label(node),
          "Hardcoded URL `" + redact_url_password(*url) + "` " + std::string(kDash) + " consider using an expression or environment variable.");
    const Json* options = json_member(*params, "options");
    if (const auto url = options ? json_string_field(*options, "url") : std::nullopt; hardcoded(url))
      add(out, sev, "no-hardcoded-urls", node_label(node),
          "Hardcoded URL `" + redact_url_password(*url) + "` in options " + std::string(kDash) +
              " consider using an expression or environment variable.");
  }
}

void check_disabled_nodes(const Json& nodes, LintSeverity sev, std::vector<LintDiagnostic>& out) {
  for (const auto& node : nodes) {
    // The comparison is with an optional, so a missing or non-boolean `disabled` counts as not
    // disabled.
    if (json_bool_field(node, "disabled") == true)
      add(out, sev, "no-disabled-nodes", node_label(node), "Node is disabled.");
  }
}

// One matching node anywhere is enough. The finding concerns the whole workflow, so it carries no
// node name.
void check_error_handler(const Json& nodes, LintSeverity sev, std::vector<LintDiagnostic>& out) {
  for (const auto& node : nodes)
    if (type_contains(node, "errorTrigger")) return;
  add(out, sev, "require-error-handler", std::nullopt, "Workflow has no error-trigger node.");
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Finds names made of the type's display name and a number: `HTTP Request1` on a
// `n8n-nodes-base.httpRequest` node loses its `1`, and the remaining `HTTP Request` equals the
// default name.
void check_default_names(const Json& nodes, LintSeverity sev, std::vector<LintDiagnostic>& out) {
  for (const auto& node : nodes) {
    const auto name = json_string_field(node, "name");
    const auto type = json_string_field(node, "type");
    if (!name || name->empty() || !type) continue;
    std::size_t end = name->size();
    while (end > 0 && is_ascii_digit((*name)[end - 1])) --end;
    // A name without trailing digits is not reported, even when it equals the default name; a name
    // of digits alone has nothing left to compare.
    if (end == name->size() || end == 0) continue;
    // One space before the number is dropped too, so `Code 2` compares as `Code`. A name that is
    // only a space and digits is skipped.
    if ((*name)[end - 1] == ' ') {
      if (end == 1) continue;
      --end;
    }
    if (std::string_view(*name).substr(0, end) == default_node_display_name(*type))
      add(out, sev, "no-default-names", *name,
          "Node uses a default name " + std::string(kDash) + " consider renaming to describe its purpose.");
  }
}

// Five is the length of `={{}}`, the shortest match. For `={{ }}`, six bytes long, the middle part
// is one byte from offset 3, the space, which is blank.
bool is_empty_expression(const std::string& s) {
  if (s.size() < 5 || s.rfind("={{", 0) != 0 || s.compare(s.size() - 2, 2, "}}") != 0) return false;
  return is_blank_unicode(std::string_view(s).substr(3, s.size() - 5));
}

// Goes down through objects and arrays, looking at values and not at keys. Each empty expression
// adds its own finding, all under the name of the node that holds them.
void walk_empty_expressions(const Json& value, const std::string& node, LintSeverity sev,
                            std::vector<LintDiagnostic>& out) {
  if (value.is_string()) {
    if (is_empty_expression(value.get_ref<const std::string&>()))
      add(out, sev, "no-empty-expressions", node, "Empty expression `={{ }}` found.");
  } else if (value.is_structured()) {
    for (const auto& child : value) walk_empty_expressions(child, node, sev, out);
  }
}

void check_empty_expressions(const Json& nodes, LintSeverity sev, std::vector<LintDiagnostic>& out) {
  for (const auto& node : nodes)
    if (const Json* params = json_member(node, "parameters")) walk_empty_expressions(*params, node_label(node), sev, out);
}

// A parameter path and the versions it belongs to: `min` is included, `max` is not, and no `max`
// means every later version.
struct ShapeRule {
  std::string_view path;
  double min;
  std::optional<double> max;
};

const std::vector<ShapeRule> kConditionShapes = {
    {"conditions.conditions", 2, std::nullopt}, {"conditions.boolean", 1, 2}, {"conditions.string", 1, 2},
    {"conditions.number", 1, 2},                {"conditions.dateTime", 1, 2}};
const std::vector<ShapeRule> kSetShapes = {
    {"assignments.assignments", 3, std::nullopt}, {"values.string", 1, 3}, {"values.number", 1, 3},
    {"values.boolean", 1, 3}};

constexpr std::string_view kConditionNote =
    "typeVersion 2 reads `conditions.conditions[]`; the older shape is ignored, so no condition is evaluated and "
    "every item takes the true branch";
constexpr std::string_view kSetNote =
    "Set v3 (Edit Fields) reads `assignments.assignments[]`; earlier versions read `values.*`. The mismatched shape "
    "is ignored and the node assigns nothing";

// Shortest decimal form without a trailing ".0".
std::string number_text(double v) {
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
  // the error code needs no check. 2.0 gives `2`, 3.4 gives `3.4`.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// Follows one member per dotted part: `conditions.string` looks up `conditions`, then `string`
// inside it. Only presence counts, not the value found at the end. A step through something that
// is not an object ends the search with false.
bool path_exists(const Json& params, std::string_view dotted) {
  const Json* cur = &params;
  while (true) {
    const std::size_t dot = dotted.find('.');
    cur = json_member(*cur, dotted.substr(0, dot));
    if (!cur) return false;
    if (dot == std::string_view::npos) return true;
    dotted.remove_prefix(dot + 1);
  }
}

// Compares the shape of the parameters with the declared version, for the exact types listed here
// only. Every known shape is tested, so a node holding both an old and a new one is reported for
// the one outside its version range.
void check_type_versions(const Json& nodes, LintSeverity sev, std::vector<LintDiagnostic>& out) {
  for (const auto& node : nodes) {
    const auto type = json_string_field(node, "type");
    if (!type) continue;
    const bool condition_node = *type == "n8n-nodes-base.if" || *type == "n8n-nodes-base.filter";
    if (!condition_node && *type != "n8n-nodes-base.set") continue;
    const auto& shapes = condition_node ? kConditionShapes : kSetShapes;
    const std::string_view note = condition_node ? kConditionNote : kSetNote;
    const Json* version = json_member(node, "typeVersion");
    // A missing or non-numeric `typeVersion` counts as 1, so such an `if` node with
    // `conditions.conditions` is reported.
    const double v = version && version->is_number() ? version->get<double>() : 1.0;
    const Json* params = json_member(node, "parameters");
    if (!params) continue;
    for (const auto& shape : shapes) {
      if (!path_exists(*params, shape.path)) continue;
      // An `if` node at version 2 with `conditions.string` (1 up to but not including 2) fails `v
      // < max` and is reported; at 1.5 it passes.
      if (v >= shape.min && (!shape.max || v < *shape.max)) continue;
      const std::string range = shape.max ? "typeVersion " + number_text(shape.min) + " to " + number_text(*shape.max)
                                          : "typeVersion " + number_text(shape.min) + " and later";
      add(out, sev, "params-match-type-version", node_label(node),
          "declares typeVersion " + number_text(v) + " but its parameters use `" + std::string(shape.path) +
              "`, which belongs to " + range + ". n8n ignores it silently: " + std::string(note) + ".");
    }
  }
}

struct RuleEntry {
  LintRuleInfo info;
  RuleCheck check;
};

// The single list of rules: an entry added here is both run and shown by `lint_rule_table`. Its
// order is the order of the findings.
const std::vector<RuleEntry>& rules() {
  static const std::vector<RuleEntry> kRules = {
      {{"no-hardcoded-urls", LintSeverity::Warn}, check_hardcoded_urls},
      {{"no-disabled-nodes", LintSeverity::Warn}, check_disabled_nodes},
      {{"require-error-handler", LintSeverity::Off}, check_error_handler},
      {{"no-default-names", LintSeverity::Warn}, check_default_names},
      {{"no-empty-expressions", LintSeverity::Warn}, check_empty_expressions},
      {{"params-match-type-version", LintSeverity::Warn}, check_type_versions},
  };
  return kRules;
}

// Expects an array of results, each with a `diagnostics` array; entries of another form count as
// zero. The comparison adds 0 or 1, and a diagnostic without a severity adds 0.
std::size_t count_severity(const Json& results, std::string_view severity) {
  std::size_t n = 0;
  if (!results.is_array()) return 0;
  for (const auto& result : results) {
    const Json* diagnostics = json_member(result, "diagnostics");
    if (!diagnostics || !diagnostics->is_array()) continue;
    for (const auto& d : *diagnostics) {
      n += json_string_field(d, "severity") == severity;
    }
  }
  return n;
}

// The search resumes after the inserted text, so a replacement containing `from` is not replaced
// again. `from` must not be empty: an empty match would be found without end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

}  // namespace

const std::vector<LintRuleInfo>& lint_rule_table() {
  static const std::vector<LintRuleInfo> kTable = [] {
    std::vector<LintRuleInfo> out;
    for (const auto& r : rules()) out.push_back(r.info);
    return out;
  }();
  return kTable;
}

std::string_view lint_severity_text(LintSeverity severity) {
  switch (severity) {
    case LintSeverity::Off: return "off";
    case LintSeverity::Warn: return "warn";
    case LintSeverity::Error: return "error";
  }
  return "off";
}

// An override wins over the default and is read without regard to ASCII case, so `ERROR` works. An
// unknown word leaves the default in force, and a rule id outside the table defaults to off.
LintSeverity lint_rule_severity(std::string_view rule, const LintOverrides& overrides) {
  LintSeverity fallback = LintSeverity::Off;
  for (const auto& r : rules())
    if (r.info.id == rule) fallback = r.info.default_severity;
  auto it = overrides.find(std::string(rule));
  if (it == overrides.end()) return fallback;
  const std::string value = ascii_lower(it->second);
  if (value == "error") return LintSeverity::Error;
  if (value == "warn") return LintSeverity::Warn;
  if (value == "off") return LintSeverity::Off;
  return fallback;
}

std::vector<LintDiagnostic> run_lint_rules(const Json& workflow, const LintOverrides& overrides,
                                           const std::optional<std::string>& only_rule) {
  std::vector<LintDiagnostic> out;
  const Json& nodes = nodes_of(workflow);
  for (const auto& rule : rules()) {
    if (only_rule && *only_rule != rule.info.id) continue;
    const LintSeverity severity = lint_rule_severity(rule.info.id, overrides);
    // This holds for `only_rule` as well: naming a rule selects it but does not switch it on.
    if (severity == LintSeverity::Off) continue;
    rule.check(nodes, severity, out);
  }
  return out;
}

Json lint_diagnostic_to_json(const LintDiagnostic& d) {
  Json out = Json::object();
  out["severity"] = std::string(lint_severity_text(d.severity));
  out["rule"] = d.rule;
  // The member is left out, not set to null, for findings about the whole workflow.
  if (d.node) out["node"] = *d.node;
  out["message"] = d.message;
  return out;
}

std::size_t count_lint_errors(const Json& results) { return count_severity(results, "error"); }
std::size_t count_lint_warnings(const Json& results) { return count_severity(results, "warn"); }

// Builds the name from the part after the last dot: `httpRequest` becomes `Http Request` by
// raising the first letter and putting a space before each later capital, then `HTTP Request` by
// the replacements. A type without a dot is used whole, and an empty last part gives an empty
// name.
std::string default_node_display_name(std::string_view type) {
  const std::size_t dot = type.rfind('.');
  const std::string_view base = dot == std::string_view::npos ? type : type.substr(dot + 1);
  std::string text;
  bool first = true;
  for (std::size_t i = 0; i < base.size();) {
    std::size_t len = 0;
    const char32_t cp = decode_utf8_at(base, i, len);
    if (first) {
      text += unicode_uppercase_char(cp);
      first = false;
    } else {
      // ASCII capitals are tested directly; the Unicode test is asked only from U+00C0 on.
      if ((cp >= 'A' && cp <= 'Z') || (cp >= 0xC0 && is_unicode_uppercase(cp))) text += ' ';
      text.append(base.substr(i, len));
    }
    // `len` is the byte length of the character just decoded, so a multi-byte character is copied
    // whole and the loop moves past it.
    i += len;
  }
  replace_all(text, "Http Request", "HTTP Request");
  replace_all(text, "Http", "HTTP");
  replace_all(text, "Ftp", "FTP");
  replace_all(text, "Ssh", "SSH");
  replace_all(text, "Xml", "XML");
  replace_all(text, "Csv", "CSV");
  // Compared with the whole text, unlike the replacements above, so a longer name that merely
  // contains `If` keeps its spelling.
  if (text == "If") text = "IF";
  return text;
}
