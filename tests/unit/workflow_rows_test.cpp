#include <gtest/gtest.h>

#include "json.h"
#include "support/fixtures.h"
#include "support/wflo_runner.h"
#include "workflow_rows.h"

namespace workflow_rows_test {

namespace {

using fixture::parse;

TEST(WorkflowRows, ConnectionRows) {
  struct Case {
    std::string name;
    std::string workflow;
    std::string rows;
  };
  const Case cases[] = {
      {"no connections object", R"({"connections":[]})", "[]"},
      {"two outputs; a non-array output still counts",
       R"({"connections":{"A":{"main":[[{"node":"B","type":"main","index":0}],"x",[{"node":"C","index":-1}]]}}})",
       R"([{"from":"A","kind":"main","output_index":0,"to":"B","target_kind":"main","input_index":0},
           {"from":"A","kind":"main","output_index":2,"to":"C"}])"},
      {"index forms: fraction, exponent and text give no input index; items without a node are skipped",
       R"({"connections":{"A":{"main":[[{"node":"B","index":0.0},{"node":"B","index":1e0},{"node":"B","index":"1"},{"index":3},{"node":"B","index":7}]]}}})",
       R"([{"from":"A","kind":"main","output_index":0,"to":"B","input_index":7},
           {"from":"A","kind":"main","output_index":0,"to":"B"},
           {"from":"A","kind":"main","output_index":0,"to":"B"},
           {"from":"A","kind":"main","output_index":0,"to":"B"}])"},
      {"sorted by from, kind, output, to, input; sources that are no object skipped",
       R"({"connections":{"b":{"main":[[{"node":"z"},{"node":"a","index":2},{"node":"a","index":1}]],"ai":[[{"node":"q"}]]},
                          "B":{"main":[[],[{"node":"x"}]]},"c":5}})",
       R"([{"from":"B","kind":"main","output_index":1,"to":"x"},
           {"from":"b","kind":"ai","output_index":0,"to":"q"},
           {"from":"b","kind":"main","output_index":0,"to":"a","input_index":1},
           {"from":"b","kind":"main","output_index":0,"to":"a","input_index":2},
           {"from":"b","kind":"main","output_index":0,"to":"z"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compact_json(connection_rows_json(workflow_connection_rows(parse(c.workflow)))),
              compact_json(parse(c.rows)));
  }
}

TEST(WorkflowRows, NodeSummaries) {
  struct Case {
    std::string type;
    std::string node;
    std::optional<std::string> summary;
  };
  const Case cases[] = {
      {"n8n-nodes-base.set", R"({})", std::nullopt},
      {"n8n-nodes-base.set", R"({"parameters":{"assignments":{"assignments":[{}]}}})", "1 field"},
      {"n8n-nodes-base.set", R"({"parameters":{"assignments":{"assignments":[]}}})", "0 fields"},
      {"n8n-nodes-base.set", R"({"parameters":{"values":{"string":[1,2],"number":[3],"x":"y"}}})", "3 fields"},
      {"n8n-nodes-base.set", R"({"parameters":{"values":[1]}})", std::nullopt},
      {"n8n-nodes-base.webhook", R"({"parameters":{"path":"/orders/"}})", "path=//orders/"},
      {"n8n-nodes-base.webhook", R"({"parameters":{}})", std::nullopt},
      {"n8n-nodes-base.httpRequest", R"({"parameters":{"method":5,"url":"http://a"}})", "GET http://a"},
      {"n8n-nodes-base.httpRequest", R"({"parameters":{"requestMethod":"PUT"}})", "PUT ?"},
      {"n8n-nodes-base.httpRequest", R"({"parameters":{"method":null,"requestMethod":"PUT"}})", "GET ?"},
      {"n8n-nodes-base.httpRequest", R"({"parameters":{"method":"POST","url":"https://u:secret@h/x"}})",
       "POST https://u:***@h/x"},
      {"n8n-nodes-base.httpRequest", R"({"parameters":"x"})", "GET ?"},
      {"n8n-nodes-base.code", R"({"parameters":{"url":"x"}})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.node);
    EXPECT_EQ(node_summary(c.type, parse(c.node)), c.summary);
  }
}

TEST(WorkflowRows, ConnectionsTable) {
  EXPECT_EQ(connections_table_text({}, false), "Connections: none\n");
  std::vector<WorkflowConnectionRow> rows = {
      {"Webhook", "main", 0, "Set", "main", 0},
      {std::string(30, 'a'), "ai_languageModel", 12, std::string(20, 'b') + "é" + "bbbbb", std::nullopt, std::nullopt},
  };
  EXPECT_EQ(connections_table_text(rows, false),
            "Connections:\n"
            "FROM                     KIND       OUT    TO                       TARGET       IN\n"
            "Webhook                  main       0      Set                      main         0\n"
            "aaaaaaaaaaaaaaaaaaaaa... ai_lang... 12     bbbbbbbbbbbbbbbbbbbb...  -            -\n");
}

TEST(WorkflowRows, CredentialsTable) {
  EXPECT_EQ(credentials_table_text({}, false), "");
  std::vector<CredentialReferenceRow> rows = {
      {"slackApi", "c1", "Team \x1b[31m", 3, 2, {{"1", "Flow", {"a", "b"}}, {"2", std::nullopt, {"c"}}}},
      {"httpBasicAuth", std::nullopt, std::nullopt, 0, 0, {}},
  };
  EXPECT_EQ(credentials_table_text(rows, false),
            "Credentials:\n"
            "TYPE                     ID                 NAME                         USES     WORKFLOWS\n"
            "slackApi                 c1                 Team \x1b[31m                   3        Flow [a, b]; 2 [c]\n"
            "httpBasicAuth            -                  -                            0        \n");
  // On a terminal the control byte becomes U+FFFD; the column after it stays in place.
  EXPECT_NE(credentials_table_text(rows, true).find("Team \xef\xbf\xbd[31m                   3 "), std::string::npos);
}

}  // namespace

}  // namespace workflow_rows_test
