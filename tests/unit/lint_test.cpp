#include "lint.h"
#include "support/fixtures.h"
#include "support/text.h"

#include <gtest/gtest.h>

namespace lint_test {

namespace {

using fixture::parse;

Json workflow_of(const std::string& nodes) { return parse(R"({"id":"1","nodes":[)" + nodes + R"(],"connections":{}})"); }

// "rule|node|message" rows, node "-" when absent.
std::vector<std::string> rows(const std::vector<LintDiagnostic>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) out.push_back(d.rule + "|" + d.node.value_or("-") + "|" + d.message);
  return out;
}

const std::string kIfNote =
    "typeVersion 2 reads `conditions.conditions[]`; the older shape is ignored, so no condition is evaluated and "
    "every item takes the true branch";
const std::string kSetNote =
    "Set v3 (Edit Fields) reads `assignments.assignments[]`; earlier versions read `values.*`. The mismatched shape "
    "is ignored and the node assigns nothing";

TEST(Lint, EachRuleFiresAndItsNearMissDoesNot) {
  struct Case {
    std::string name, nodes;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"hard-coded URL", R"({"name":"Fetch","type":"n8n-nodes-base.httpRequest","parameters":{"url":"https://x.test"}})",
       {"no-hardcoded-urls|Fetch|Hardcoded URL `https://x.test` " + kDash + " consider using an expression or environment variable."}},
      {"empty URL counts", R"({"name":"Fetch","type":"n8n-nodes-base.httpRequest","parameters":{"url":""}})",
       {"no-hardcoded-urls|Fetch|Hardcoded URL `` " + kDash + " consider using an expression or environment variable."}},
      {"URL in options", R"({"name":"F","type":"x.httpRequest","parameters":{"url":"={{$env.U}}","options":{"url":"{{ $env.U }}"}}})",
       {"no-hardcoded-urls|F|Hardcoded URL `{{ $env.U }}` in options " + kDash +
        " consider using an expression or environment variable."}},
      {"embedded password is never shown", R"({"name":"F","type":"x.httpRequest","parameters":{"url":"https://bob:hunter2@api.test/x"}})",
       {"no-hardcoded-urls|F|Hardcoded URL `https://bob:***@api.test/x` " + kDash +
        " consider using an expression or environment variable."}},
      {"URL expression", R"({"name":"F","type":"n8n-nodes-base.httpRequest","parameters":{"url":"={{ $env.URL }}"}})", {}},
      {"URL on another node type", R"({"name":"F","type":"n8n-nodes-base.webhook","parameters":{"url":"https://x"}})", {}},
      {"type match is case-sensitive", R"({"name":"F","type":"x.HttpRequest","parameters":{"url":"https://x"}})", {}},
      {"disabled node", R"({"name":"Old","type":"x.noOp","disabled":true})", {"no-disabled-nodes|Old|Node is disabled."}},
      {"disabled as a string", R"({"name":"Old","type":"x.noOp","disabled":"true"})", {}},
      {"disabled node without a name", R"({"type":"x.noOp","disabled":true})", {"no-disabled-nodes|<unnamed>|Node is disabled."}},
      {"default name with a number", R"({"name":"HTTP Request1","type":"n8n-nodes-base.httpRequest"})",
       {"no-default-names|HTTP Request1|Node uses a default name " + kDash + " consider renaming to describe its purpose."}},
      {"default name, blank and number", R"({"name":"Schedule Trigger 2","type":"n8n-nodes-base.scheduleTrigger"})",
       {"no-default-names|Schedule Trigger 2|Node uses a default name " + kDash + " consider renaming to describe its purpose."}},
      {"bare default name", R"({"name":"HTTP Request","type":"n8n-nodes-base.httpRequest"})", {}},
      {"IF1 for an If node", R"({"name":"IF1","type":"n8n-nodes-base.if"})",
       {"no-default-names|IF1|Node uses a default name " + kDash + " consider renaming to describe its purpose."}},
      {"If1 for an If node", R"({"name":"If1","type":"n8n-nodes-base.if"})", {}},
      {"digits only", R"({"name":"12","type":"n8n-nodes-base.set"})", {}},
      {"blank then digits only", R"({"name":" 1","type":"n8n-nodes-base.set"})", {}},
      {"empty expression", R"({"name":"S","type":"x.set","parameters":{"a":"={{ }}","b":["={{}}"],"c":"={{\u3000}}"}})",
       {"no-empty-expressions|S|Empty expression `={{ }}` found.", "no-empty-expressions|S|Empty expression `={{ }}` found.",
        "no-empty-expressions|S|Empty expression `={{ }}` found."}},
      {"expression near misses", R"({"name":"S","type":"x.set","parameters":{"a":"{{ }}","b":"={{ x }}","c":"={{"}})", {}},
      {"If v2 with the old shape",
       R"({"name":"Check","type":"n8n-nodes-base.if","typeVersion":2,"parameters":{"conditions":{"string":[]}}})",
       {"params-match-type-version|Check|declares typeVersion 2 but its parameters use `conditions.string`, which belongs "
        "to typeVersion 1 to 2. n8n ignores it silently: " + kIfNote + "."}},
      {"If without typeVersion reads as v1",
       R"({"name":"Check","type":"n8n-nodes-base.if","parameters":{"conditions":{"conditions":[]}}})",
       {"params-match-type-version|Check|declares typeVersion 1 but its parameters use `conditions.conditions`, which "
        "belongs to typeVersion 2 and later. n8n ignores it silently: " + kIfNote + "."}},
      {"If v2 with the new shape",
       R"({"name":"Check","type":"n8n-nodes-base.if","typeVersion":2,"parameters":{"conditions":{"conditions":[]}}})", {}},
      {"filter v2.5 with the old shape",
       R"({"name":"Keep","type":"n8n-nodes-base.filter","typeVersion":2.5,"parameters":{"conditions":{"number":[]}}})",
       {"params-match-type-version|Keep|declares typeVersion 2.5 but its parameters use `conditions.number`, which "
        "belongs to typeVersion 1 to 2. n8n ignores it silently: " + kIfNote + "."}},
      {"Set v3.4 with values",
       R"({"name":"Edit","type":"n8n-nodes-base.set","typeVersion":3.4,"parameters":{"values":{"string":[]}}})",
       {"params-match-type-version|Edit|declares typeVersion 3.4 but its parameters use `values.string`, which "
        "belongs to typeVersion 1 to 3. n8n ignores it silently: " + kSetNote + "."}},
      {"Set v2 with values", R"({"name":"Edit","type":"n8n-nodes-base.set","typeVersion":2,"parameters":{"values":{"number":[]}}})", {}},
      {"typeVersion as a string reads as v1",
       R"({"name":"Edit","type":"n8n-nodes-base.set","typeVersion":"3","parameters":{"assignments":{"assignments":[]}}})",
       {"params-match-type-version|Edit|declares typeVersion 1 but its parameters use `assignments.assignments`, which "
        "belongs to typeVersion 3 and later. n8n ignores it silently: " + kSetNote + "."}},
      {"other type with the same shape", R"({"name":"X","type":"n8n-nodes-base.switch","parameters":{"conditions":{"string":[]}}})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rows(run_lint_rules(workflow_of(c.nodes), {}, std::nullopt)), c.expected);
  }
}

TEST(Lint, SeverityOverridesAndTheRuleFilter) {
  const Json wf = workflow_of(R"({"name":"Old","type":"x.noOp","disabled":true},{"name":"Set1","type":"n8n-nodes-base.set"})");
  struct Case {
    std::string name;
    LintOverrides overrides;
    std::optional<std::string> rule;
    std::vector<std::string> expected;  // rule:severity
  };
  const Case cases[] = {
      {"defaults", {}, std::nullopt, {"no-disabled-nodes:warn", "no-default-names:warn"}},
      {"ERROR in capitals", {{"no-disabled-nodes", "ERROR"}}, std::nullopt, {"no-disabled-nodes:error", "no-default-names:warn"}},
      {"Error mixed case turns the error handler on", {{"require-error-handler", "Error"}}, std::nullopt,
       {"no-disabled-nodes:warn", "require-error-handler:error", "no-default-names:warn"}},
      {"off", {{"no-default-names", "off"}}, std::nullopt, {"no-disabled-nodes:warn"}},
      {"leading blank keeps the default", {{"no-disabled-nodes", " error"}}, std::nullopt,
       {"no-disabled-nodes:warn", "no-default-names:warn"}},
      {"warning is not a severity", {{"require-error-handler", "warning"}}, std::nullopt,
       {"no-disabled-nodes:warn", "no-default-names:warn"}},
      {"filter runs one rule", {}, "no-default-names", {"no-default-names:warn"}},
      {"filter with an unknown id", {}, "no-such-rule", {}},
      {"filter naming an off rule", {}, "require-error-handler", {}},
      {"filter is case-sensitive", {}, "No-Default-Names", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (const auto& d : run_lint_rules(wf, c.overrides, c.rule))
      got.push_back(d.rule + ":" + std::string(lint_severity_text(d.severity)));
    EXPECT_EQ(got, c.expected);
  }
}

TEST(Lint, ErrorHandlerRuleAndNoNodes) {
  const LintOverrides on = {{"require-error-handler", "warn"}};
  EXPECT_TRUE(run_lint_rules(parse(R"({"nodes":[]})"), {}, std::nullopt).empty());
  EXPECT_EQ(rows(run_lint_rules(parse(R"({"nodes":[]})"), on, std::nullopt)),
            std::vector<std::string>{"require-error-handler|-|Workflow has no error-trigger node."});
  EXPECT_EQ(rows(run_lint_rules(parse("[]"), on, std::nullopt)).size(), 1u);
  EXPECT_TRUE(run_lint_rules(workflow_of(R"({"name":"On error","type":"n8n-nodes-base.errorTrigger"})"), on, std::nullopt).empty());
}

TEST(Lint, JsonFormAndCounts) {
  LintDiagnostic whole{LintSeverity::Error, "require-error-handler", std::nullopt, "Workflow has no error-trigger node."};
  EXPECT_EQ(compact_json(lint_diagnostic_to_json(whole)),
            R"({"severity":"error","rule":"require-error-handler","message":"Workflow has no error-trigger node."})");
  LintDiagnostic node{LintSeverity::Warn, "no-disabled-nodes", "", "Node is disabled."};
  EXPECT_EQ(compact_json(lint_diagnostic_to_json(node)),
            R"({"severity":"warn","rule":"no-disabled-nodes","node":"","message":"Node is disabled."})");
  const Json results = parse(R"([{"file":"a","diagnostics":[{"severity":"warn"},{"severity":"error"},{"severity":"warn"}]},
      {"file":"b"},{"file":"c","diagnostics":[{"severity":3},{}]}])");
  EXPECT_EQ(count_lint_errors(results), 1u);
  EXPECT_EQ(count_lint_warnings(results), 2u);
  EXPECT_EQ(count_lint_errors(parse(R"([{"diagnostics":[{"severity":"warn"}]}])")), 0u);
}

TEST(Lint, DefaultDisplayNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"n8n-nodes-base.httpRequest", "HTTP Request"}, {"n8n-nodes-base.scheduleTrigger", "Schedule Trigger"},
      {"n8n-nodes-base.set", "Set"},                   {"n8n-nodes-base.if", "IF"},
      {"n8n-nodes-base.xml", "XML"},                   {"n8n-nodes-base.ftp", "FTP"},
      {"n8n-nodes-base.ssh", "SSH"},                   {"n8n-nodes-base.convertToCsv", "Convert To CSV"},
      {"httpRequestTool", "HTTP Request Tool"},        {"@n8n/n8n-nodes-langchain.lmChatOpenAi", "Lm Chat Open Ai"},
      {"x.ßtraße", "SStraße"},                          {"x.éclairÉtoile", "Éclair Étoile"},
      {"x.straßeⅣ", "Straße Ⅳ"},                       {"", ""},
  };
  for (const auto& [type, name] : cases) EXPECT_EQ(default_node_display_name(type), name) << type;
}

}  // namespace

}  // namespace lint_test
