#include "search.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/wflo_runner.h"
#include "unicode.h"

namespace search_test {

namespace {

using fixture::parse;

// "node|type|field|value" rows.
std::vector<std::string> rows(const std::vector<SearchMatch>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) out.push_back(m.node_name + "|" + m.node_type + "|" + m.field + "|" + m.value);
  return out;
}

TEST(Search, TextMatchFoldsCaseInEveryScript) {
  struct Case {
    std::string text, query;
    bool case_sensitive, expected;
  };
  const Case cases[] = {
      {"Orders", "ord", false, true},        {"orders", "ORD", false, true},   {"orders", "ORD", true, false},
      {"ÉCOLE", "école", false, true},       {"école", "ÉCOLE", true, false},  {"СТРОКА", "строка", false, true},
      {"ΟΔΟΣ", "οδος", false, true},         {"ΣΑΣ x", "σας", false, true},     {"İstanbul", "i̇stanbul", false, true},
      {"ＡＢＣ", "ａｂｃ", false, true},     {"anything", "", true, true},       {"", "", false, true},
      {"abc", "abcd", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(search_text_matches(c.text, c.query, c.case_sensitive), c.expected) << c.text << " / " << c.query;
  EXPECT_EQ(unicode_lowercase("ΣΑΣ ΣΑΣ"), "σας σας");
  EXPECT_EQ(unicode_lowercase("Σ"), "σ");
}

const char* kNode = R"({"name":"Fetch","type":"n8n-nodes-base.httpRequest","typeVersion":4.2,"disabled":true,
  "notes":null,"position":[100,200],"parameters":{"url":"={{ $json.id }}","rules":{"values":[{"outputKey":"x"}]},
  "empty":{},"list":[],"text":"prefix ={{ $json.other }}"},
  "credentials":{"httpBasicAuth":{"id":"c7","name":"Basic prod"}}})";

TEST(Search, LeafWalkPathsAndTexts) {
  std::vector<std::pair<std::string, std::string>> leaves;
  search_json_path(parse(kNode), "", leaves);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"name", "Fetch"}, {"type", "n8n-nodes-base.httpRequest"}, {"typeVersion", "4.2"}, {"disabled", "true"},
      {"position[0]", "100"}, {"position[1]", "200"}, {"parameters.url", "={{ $json.id }}"},
      {"parameters.rules.values[0].outputKey", "x"}, {"parameters.text", "prefix ={{ $json.other }}"},
      {"credentials.httpBasicAuth.id", "c7"}, {"credentials.httpBasicAuth.name", "Basic prod"}};
  EXPECT_EQ(leaves, expected);
  leaves.clear();
  search_json_path(parse("[2.0]"), "p", leaves);
  EXPECT_EQ(leaves, (std::vector<std::pair<std::string, std::string>>{{"p[0]", "2.0"}}));
}

TEST(Search, NodeMatchers) {
  const Json node = parse(kNode);
  EXPECT_EQ(rows(search_node_fields(node, "true", false)), std::vector<std::string>{"Fetch|n8n-nodes-base.httpRequest|disabled|true"});
  EXPECT_EQ(rows(search_node_fields(node, "4.2", false)), std::vector<std::string>{"Fetch|n8n-nodes-base.httpRequest|typeVersion|4.2"});
  EXPECT_TRUE(search_node_fields(node, "null", false).empty());
  struct Case {
    std::string name;
    bool (*matcher)(const Json&, std::string_view, bool);
    std::string text;
    bool expected;
  };
  const Case cases[] = {
      {"credential type key", search_node_credentials, "basicauth", true},
      {"credential name", search_node_credentials, "PROD", true},
      {"credential id", search_node_credentials, "c7", true},
      {"credential filter ignores other fields", search_node_credentials, "Fetch", false},
      {"whole expression body", search_node_parameters, "json.id", true},
      {"expression after other text", search_node_parameters, "json.other", false},
      {"expression markers are not the body", search_node_parameters, "={{", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.matcher(node, c.text, false), c.expected) << c.name;
  EXPECT_FALSE(search_node_parameters(parse(R"({"name":"A"})"), "", false));
  EXPECT_FALSE(search_node_credentials(parse(R"({"credentials":["x"]})"), "x", false));
}

TEST(Search, WorkflowRowsForQueryAndFilters) {
  const Json wf = parse(R"({"id":"w1","name":"Orders","nodes":[
      {"name":"Order hook","type":"n8n-nodes-base.webhook","parameters":{"path":"orders"}},
      {"name":"Fetch","type":"n8n-nodes-base.httpRequest","parameters":{"url":"https://api/orders"}},
      {"name":7,"type":"n8n-nodes-base.httpRequest"}]})");
  struct Case {
    std::string name;
    SearchQuery query;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"query alone matches the workflow name first", {.query = "ord"},
       {"||name|Orders", "Order hook|n8n-nodes-base.webhook|name|Order hook", "Order hook|n8n-nodes-base.webhook|parameters.path|orders",
        "Fetch|n8n-nodes-base.httpRequest|parameters.url|https://api/orders"}},
      {"case-sensitive query misses", {.query = "ORD", .case_sensitive = true}, {}},
      {"query with a type filter skips the workflow name", {.query = "ord", .node_type = "httpRequest"},
       {"Fetch|n8n-nodes-base.httpRequest|parameters.url|https://api/orders"}},
      {"type filter alone lists one row per node", {.node_type = "HTTPREQUEST"},
       {"Fetch|n8n-nodes-base.httpRequest|type|n8n-nodes-base.httpRequest", "|n8n-nodes-base.httpRequest|type|n8n-nodes-base.httpRequest"}},
      {"filter that nothing passes", {.query = "ord", .credential = "x"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rows(search_workflow(wf, c.query)), c.expected);
  }
}

// A match shows a URL's password masked, whatever leaf holds the URL and whatever matched (a URL
// after other text loses its user name too: the mask takes more, never less); a text without a
// scheme that reads "a:b@c" is masked as the URL it may be, and text without one is shown as it is.
TEST(Search, MatchedValuesMaskAUrlPassword) {
  const Json wf = parse(R"({"id":"w1","name":"Sync https://ops:N4me-pw@hooks.test","nodes":[
      {"name":"Fetch","type":"n8n-nodes-base.httpRequest","parameters":{"url":"https://u:PASSWORD@api.test/orders",
       "options":{"proxy":"http://p:s3cret@proxy.test:3128"},"note":"a:b@c, no URL","plain":"https://api.test/x"}}]})");
  EXPECT_EQ(rows(search_workflow(wf, {.query = "test"})),
            (std::vector<std::string>{"||name|Sync https:***@hooks.test",
                                      "Fetch|n8n-nodes-base.httpRequest|parameters.url|https://u:***@api.test/orders",
                                      "Fetch|n8n-nodes-base.httpRequest|parameters.options.proxy|http://p:***@proxy.test:3128",
                                      "Fetch|n8n-nodes-base.httpRequest|parameters.plain|https://api.test/x"}));
  EXPECT_EQ(rows(search_workflow(wf, {.query = "PASSWORD", .case_sensitive = true})),
            std::vector<std::string>{"Fetch|n8n-nodes-base.httpRequest|parameters.url|https://u:***@api.test/orders"});
  EXPECT_EQ(rows(search_workflow(wf, {.query = "no URL"})),
            std::vector<std::string>{"Fetch|n8n-nodes-base.httpRequest|parameters.note|a:***@c, no URL"});
}

TEST(Search, DirectoryScanIsOneLevelAndSorted) {
  TempDir dir;
  dir.write("b--2.workflow.json", "{}");
  dir.write("a--1.workflow.json", "{}");
  dir.write("a--1.meta.json", "{}");
  dir.write("other.json", "{}");
  dir.write("sub/c--3.workflow.json", "{}");
  auto files = search_workflow_dir(dir.path());
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(*files, (std::vector<std::filesystem::path>{dir / "a--1.workflow.json", dir / "b--2.workflow.json"}));
  auto missing = search_workflow_dir(dir / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, "config");
  EXPECT_EQ(missing.error().exit_code, 3);
  EXPECT_EQ(missing.error().message.rfind("Failed to read workflow directory: ", 0), 0u);
}

TEST(Search, JsonFormLeavesOutAbsentId) {
  SearchOutput out{1, 1, {{"workflows/a.workflow.json", "A", std::nullopt, {{"", "", "name", "A \"q\""}}}}};
  EXPECT_EQ(compact_json(search_output_to_json(out)),
            R"({"total_matches":1,"workflows_matched":1,"results":[{"workflow_path":"workflows/a.workflow.json","workflow_name":"A","matches":[{"node_name":"","node_type":"","field":"name","value":"A \"q\""}]}]})");
}

}  // namespace

}  // namespace search_test
