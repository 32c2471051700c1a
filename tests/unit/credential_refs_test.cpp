/*
 * Checks how workflow JSON becomes credential rows, how rows and usage labels are written, and
 * that trimmed workflows lose nothing the rows need. Table cases hold input and expected rows as
 * JSON text; the input goes through workflows_of and collect_credential_references, and both sides
 * are compared in compact form. References are grouped by type, id and name together, and within a
 * group by workflow. The last test runs the same collection on whole workflows and on those cut by
 * credential_references_only and expects equal rows.
 */
#include <gtest/gtest.h>

#include "credential_refs.h"
#include "json.h"
#include "support/fixtures.h"

namespace credential_refs_test {

namespace {

using fixture::parse;

// Takes the text of a JSON array and keeps its elements as they are, so that a case can include an
// entry that is not an object, such as 7.
std::vector<Json> workflows_of(const std::string& array_text) {
  std::vector<Json> out;
  for (const auto& w : parse(array_text)) out.push_back(w);
  return out;
}

TEST(CredentialRefs, CollectsRowsPerCredential) {
  struct Case {
    std::string name;
    std::string workflows;
    // nullopt means no filter; a text has to equal the credential type exactly.
    std::optional<std::string> filter;
    std::string rows;
  };
  // A use is a distinct node name within a workflow: nodes b, a, a give 2 uses, and two nodes
  // without a usable name share <unnamed> and give 1. Node names come out sorted. In the case with
  // five workflows, the two that have id "a" and name "Same" become one with nodes n and o, which
  // leaves 5 uses in 4 workflows. An absent name sorts before an empty one, and an absent id
  // before "5". A numeric workflow id is dropped from the output, but its workflow still counts.
  const Case cases[] = {
      {"no workflows", "[]", std::nullopt, "[]"},
      {"no nodes array, no credentials object, non-object workflow",
       R"([{"id":"1","nodes":{}},{"id":"2","nodes":[{"name":"a"},{"name":"b","credentials":[]}]},7])",
       std::nullopt, "[]"},
      {"a text credential entry is skipped; a reference without id and name has neither key",
       R"([{"id":"1","name":"W","nodes":[{"name":"n","credentials":{"httpAuth":"x","slackApi":{}}}]}])",
       std::nullopt,
       R"([{"credential_type":"slackApi","usage_count":1,"workflow_count":1,
            "workflows":[{"workflow_id":"1","workflow_name":"W","nodes":["n"]}]}])"},
      {"two nodes share a credential; a repeated node name counts once",
       R"([{"id":"1","name":"W","nodes":[
            {"name":"b","credentials":{"t":{"id":"c1","name":"C"}}},
            {"name":"a","credentials":{"t":{"id":"c1","name":"C"}}},
            {"name":"a","credentials":{"t":{"id":"c1","name":"C"}}}]}])",
       std::nullopt,
       R"([{"credential_type":"t","credential_id":"c1","credential_name":"C","usage_count":2,"workflow_count":1,
            "workflows":[{"workflow_id":"1","workflow_name":"W","nodes":["a","b"]}]}])"},
      {"nodes without a string name are one <unnamed> per workflow",
       R"([{"id":"1","nodes":[{"credentials":{"t":{"id":"c"}}},{"name":5,"credentials":{"t":{"id":"c"}}}]}])",
       std::nullopt,
       R"([{"credential_type":"t","credential_id":"c","usage_count":1,"workflow_count":1,
            "workflows":[{"workflow_id":"1","nodes":["<unnamed>"]}]}])"},
      {"same id under two names is two rows; a numeric workflow id is left out",
       R"([{"id":"1","name":"W1","nodes":[{"name":"n","credentials":{"t":{"id":"c","name":"B"}}}]},
           {"id":2,"name":"W2","nodes":[{"name":"m","credentials":{"t":{"id":"c","name":"A"}}}]}])",
       std::nullopt,
       R"([{"credential_type":"t","credential_id":"c","credential_name":"A","usage_count":1,"workflow_count":1,
            "workflows":[{"workflow_name":"W2","nodes":["m"]}]},
           {"credential_type":"t","credential_id":"c","credential_name":"B","usage_count":1,"workflow_count":1,
            "workflows":[{"workflow_id":"1","workflow_name":"W1","nodes":["n"]}]}])"},
      {"rows by type, then name, then id; with and without id are two credentials",
       R"([{"id":"1","name":"W","nodes":[{"name":"n","credentials":{
            "zeta":{"id":"1","name":"Z"},"t":{"id":"9","name":"A"},"t2":{"name":"X"}}},
            {"name":"m","credentials":{"t":{"id":"1","name":"B"},"t2":{"id":"5","name":"X"}}}]}])",
       std::nullopt,
       R"([{"credential_type":"t","credential_id":"9","credential_name":"A","usage_count":1,"workflow_count":1,"workflows":[{"workflow_id":"1","workflow_name":"W","nodes":["n"]}]},
           {"credential_type":"t","credential_id":"1","credential_name":"B","usage_count":1,"workflow_count":1,"workflows":[{"workflow_id":"1","workflow_name":"W","nodes":["m"]}]},
           {"credential_type":"t2","credential_name":"X","usage_count":1,"workflow_count":1,"workflows":[{"workflow_id":"1","workflow_name":"W","nodes":["n"]}]},
           {"credential_type":"t2","credential_id":"5","credential_name":"X","usage_count":1,"workflow_count":1,"workflows":[{"workflow_id":"1","workflow_name":"W","nodes":["m"]}]},
           {"credential_type":"zeta","credential_id":"1","credential_name":"Z","usage_count":1,"workflow_count":1,"workflows":[{"workflow_id":"1","workflow_name":"W","nodes":["n"]}]}])"},
      {"workflows by name then id; equal id and name are one workflow; absent before text",
       R"([{"id":"b","name":"Same","nodes":[{"name":"n","credentials":{"t":{"id":"c"}}}]},
           {"id":"a","name":"Same","nodes":[{"name":"n","credentials":{"t":{"id":"c"}}}]},
           {"id":"a","name":"Same","nodes":[{"name":"o","credentials":{"t":{"id":"c"}}}]},
           {"id":"x","name":"","nodes":[{"name":"p","credentials":{"t":{"id":"c"}}}]},
           {"id":"x","nodes":[{"name":"q","credentials":{"t":{"id":"c"}}}]}])",
       std::nullopt,
       R"([{"credential_type":"t","credential_id":"c","usage_count":5,"workflow_count":4,"workflows":[
            {"workflow_id":"x","nodes":["q"]},
            {"workflow_id":"x","workflow_name":"","nodes":["p"]},
            {"workflow_id":"a","workflow_name":"Same","nodes":["n","o"]},
            {"workflow_id":"b","workflow_name":"Same","nodes":["n"]}]}])"},
      {"the type filter is exact, case counts",
       R"([{"id":"1","nodes":[{"name":"n","credentials":{"slackApi":{"id":"1"},"SlackApi":{"id":"2"}}}]}])",
       std::string("slackApi"),
       R"([{"credential_type":"slackApi","credential_id":"1","usage_count":1,"workflow_count":1,"workflows":[{"workflow_id":"1","nodes":["n"]}]}])"},
      {"a filter that differs in case matches nothing",
       R"([{"id":"1","nodes":[{"name":"n","credentials":{"slackApi":{"id":"1"}}}]}])", std::string("SLACKAPI"),
       "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = collect_credential_references(workflows_of(c.workflows), c.filter);
    // The expected text is parsed and printed again, so its line breaks and indentation do not
    // matter, while the order of the rows does.
    EXPECT_EQ(compact_json(credential_rows_json(rows)), compact_json(parse(c.rows)));
  }
}

// Compares with literal text that is not parsed first, so the key order of the row and of its
// workflow entry is fixed here independently of the parser.
TEST(CredentialRefs, JsonKeyOrder) {
  CredentialReferenceRow row{"t", "id", "name", 3, 1, {{"w", "W", {"a"}}}};
  EXPECT_EQ(compact_json(row.to_json()),
            R"({"credential_type":"t","credential_id":"id","credential_name":"name","usage_count":3,)"
            R"("workflow_count":1,"workflows":[{"workflow_id":"w","workflow_name":"W","nodes":["a"]}]})");
}

TEST(CredentialRefs, UsageLabels) {
  // The entries have a name, only an id, neither of them, and an empty name.
  std::vector<CredentialWorkflowUsageRow> usages = {
      {"1", "Flow", {"a", "b"}},
      {"2", std::nullopt, {}},
      {std::nullopt, std::nullopt, {"n"}},
      {std::nullopt, "", {}},
  };
  // A label is the name, else the id, else <unknown>. An empty name is still present, so it gives
  // an empty label and not <unknown>. Without nodes the brackets are left out.
  EXPECT_EQ(format_usage_labels(usages),
            (std::vector<std::string>{"Flow [a, b]", "2", "<unknown> [n]", ""}));
  EXPECT_TRUE(format_usage_labels({}).empty());
}

}  // namespace

namespace {

// A workflow cut down to its credential references gives the same rows as the whole one, odd
// shapes included.
TEST(CredentialRefs, TheReferencesAloneGiveTheSameRows) {
  // The odd shapes are a node without credentials, a credential entry that is text, a node without
  // a name, credentials given as an array, a node that is text, a numeric workflow id, nodes given
  // as an object, and a workflow that is an array. Trimming has to cope with them and must not
  // change what the collection makes of them.
  const std::vector<std::string> workflows = {
      R"({"id":"w1","name":"One","active":true,"nodes":[
           {"name":"A","type":"t","parameters":{"x":1},"credentials":{"httpBasicAuth":{"id":"c1","name":"Basic"}}},
           {"name":"B","type":"t","parameters":{}},
           {"name":"C","credentials":{"slackApi":{"id":"s1"},"odd":"not an object"}},
           {"credentials":{"httpBasicAuth":{"name":"Basic"}}},
           {"name":"D","credentials":[]},
           "not a node"],
         "connections":{},"settings":{}})",
      R"({"id":7,"name":"Numeric id","nodes":[{"name":"E","credentials":{"httpBasicAuth":{"id":"c1","name":"Basic"}}}]})",
      R"({"name":"No id","nodes":{"name":"not a list"}})",
      R"({"id":"w4","nodes":[{"name":"F","credentials":{"httpBasicAuth":{"id":"c2"}}}]})",
      R"(["not an object"])",
  };
  // Both lists are filled in step, so cut[0] is the trimmed form of the first workflow.
  std::vector<Json> whole, cut;
  for (const auto& text : workflows) {
    whole.push_back(fixture::parse(text));
    cut.push_back(credential_references_only(fixture::parse(text)));
  }
  // Runs once without a filter and once with one, since the type names have to survive the
  // trimming for the filter to work.
  for (const std::optional<std::string>& filter : {std::optional<std::string>(), std::optional<std::string>("httpBasicAuth")})
    EXPECT_EQ(credential_rows_json(collect_credential_references(cut, filter)),
              credential_rows_json(collect_credential_references(whole, filter)));
  EXPECT_FALSE(cut[0].contains("connections"));
  // Of six entries A, C and the unnamed node stay. B has no credentials, D has an array in their
  // place, and the last entry is text.
  EXPECT_EQ(cut[0]["nodes"].size(), 3u);  // the nodes with credentials, nothing else of them
  // The first node kept is A, which had parameters in the whole workflow.
  EXPECT_FALSE(cut[0]["nodes"][0].contains("parameters"));
}

}  // namespace

}  // namespace credential_refs_test
