#include "validate.h"

#include <gtest/gtest.h>

#include "support/wflo_runner.h"

namespace validate_test {

namespace {

// "code@path" for each finding (path "-" when absent), in list order.
std::vector<std::string> codes(const std::vector<Diagnostic>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) out.push_back(d.code + "@" + d.path.value_or("-"));
  return out;
}

struct ValidateCase {
  std::string name;
  std::string workflow;                     // file text
  std::optional<std::string> sidecar;       // written beside it when set
  std::vector<std::string> expected;        // code@path
  std::string file_name = "w--1.workflow.json";
};

TEST(Validate, EachRuleFiresAndItsNearMissDoesNot) {
  const ValidateCase cases[] = {
      {"array top level: one finding, no scan", R"(["sk-abcdefghijklmnopqrstuvwxyz"])", {}, {"workflow.not_object@$"}},
      {"empty object: rules 2, 3, 4 in order", "{}", {},
       {"workflow.id_missing@$.id", "workflow.nodes_missing@$.nodes", "workflow.connections_missing@$.connections"}},
      {"null id, empty nodes and connections: clean", R"({"id":null,"nodes":[],"connections":{}})", {}, {}},
      {"nodes of the wrong type", R"({"id":"1","nodes":{},"connections":[]})", {},
       {"workflow.nodes_missing@$.nodes", "workflow.connections_missing@$.connections"}},
      {"empty name and a number entry", R"({"id":"1","nodes":[{"name":""},7,{"name":"ok"}],"connections":{}})", {},
       {"workflow.node_name_missing@$.nodes[0].name", "workflow.node_name_missing@$.nodes[1].name"}},
      {"name that is not a string", R"({"id":"1","nodes":[{"name":5}],"connections":{}})", {},
       {"workflow.node_name_missing@$.nodes[0].name"}},
      {"three nodes named A give two duplicates", R"({"id":"1","nodes":[{"name":"A"},{"name":"A"},{"name":"A"}],"connections":{}})",
       {}, {"workflow.duplicate_node_name@$.nodes[1].name", "workflow.duplicate_node_name@$.nodes[2].name"}},
      {"names differing in case are not duplicates", R"({"id":"1","nodes":[{"name":"A"},{"name":"a"}],"connections":{}})", {}, {}},
      {"connection to a missing node",
       R"({"id":"1","nodes":[{"name":"A"}],"connections":{"A":{"main":[[{"node":"B","type":"main","index":0}]]}}})", {},
       {"workflow.connection_target_missing@$.connections.A.main[0][0].node"}},
      {"connection to a present node",
       R"({"id":"1","nodes":[{"name":"A"},{"name":"B"}],"connections":{"A":{"main":[[{"node":"B","type":"main","index":0}]]}}})",
       {}, {}},
      {"unknown source key is not checked", R"({"id":"1","nodes":[{"name":"B"}],"connections":{"Ghost":{"main":[[{"node":"B"}]]}}})",
       {}, {}},
      {"no nodes: every target reported", R"({"id":"1","connections":{"A":{"main":[[{"node":"B"},{"node":"B"}]]}}})", {},
       {"workflow.nodes_missing@$.nodes", "workflow.connection_target_missing@$.connections.A.main[0][0].node",
        "workflow.connection_target_missing@$.connections.A.main[0][1].node"}},
      {"connections as an array are still walked", R"({"id":"1","nodes":[],"connections":[{"node":"X"}]})", {},
       {"workflow.connections_missing@$.connections", "workflow.connection_target_missing@$.connections[0].node"}},
      {"broken sidecar", R"({"id":"a","nodes":[],"connections":{}})", "{", {"workflow.meta_parse_failed@-"}},
      {"sidecar that is not UTF-8", R"({"id":"a","nodes":[],"connections":{}})", "\"\xff\"", {"workflow.meta_parse_failed@-"}},
      {"sidecar with another id", R"({"id":"a","nodes":[],"connections":{}})", R"({"workflow_id":"b"})",
       {"workflow.meta_mismatch@$.workflow_id"}},
      {"sidecar with the same id", R"({"id":"a","nodes":[],"connections":{}})", R"({"workflow_id":"a"})", {}},
      {"numeric id against a string id", R"({"id":7,"nodes":[],"connections":{}})", R"({"workflow_id":"8"})", {}},
      {"sidecar of any JSON type parses", R"({"id":"a","nodes":[],"connections":{}})", "[1]", {}},
      {"plain .json file is never compared with a sidecar", R"({"id":"a","nodes":[],"connections":{}})", "{",
       {}, "w--1.json"},
      {"structural findings first, then secrets",
       R"({"nodes":[{"name":"A","parameters":{"password":"hunter2"}}],"connections":{}})", {},
       {"workflow.id_missing@$.id", "workflow.sensitive_field_literal@$.nodes[0].parameters.password"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write(c.file_name, c.workflow);
    if (c.sidecar) {
      std::string meta = c.file_name;
      auto pos = meta.rfind(".workflow.json");
      meta = pos == std::string::npos ? "w--1.meta.json" : meta.replace(pos, 14, ".meta.json");
      dir.write(meta, *c.sidecar);
    }
    auto result = validate_workflow_file(dir / c.file_name);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(codes(*result), c.expected);
  }
}

TEST(Validate, MessagesSuggestionsAndFilesOfFindings) {
  TempDir dir;
  dir.write("x--1.workflow.json", R"({"id":"a","nodes":[{"name":"A"},{"name":"A"}],"connections":{"A":{"main":[[{"node":"Q"}]]}}})");
  dir.write("x--1.meta.json", R"({"workflow_id":"b"})");
  auto result = validate_workflow_file(dir / "x--1.workflow.json");
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result->size(), 3u);
  const auto& dup = (*result)[0];
  EXPECT_EQ(dup.message, "Duplicate node name `A`.");
  EXPECT_EQ(dup.suggestion, "Rename the node so every node name is unique.");
  EXPECT_EQ(dup.file, (dir / "x--1.workflow.json").string());
  EXPECT_EQ((*result)[1].message, "Connection points to missing node `Q`.");
  EXPECT_EQ((*result)[1].suggestion, "Remove the connection or restore the missing node.");
  const auto& meta = (*result)[2];
  EXPECT_EQ(meta.message, "Metadata sidecar does not match the workflow ID.");
  EXPECT_EQ(meta.file, (dir / "x--1.meta.json").string());
}

TEST(Validate, JsonFormOmitsAbsentMembers) {
  Diagnostic broken{"workflow.meta_parse_failed", DiagnosticSeverity::Error,
                    "Metadata sidecar exists but could not be parsed.", "w.meta.json", std::nullopt,
                    "Re-pull the workflow to recreate the metadata sidecar."};
  EXPECT_EQ(compact_json(diagnostic_to_json(broken)),
            R"({"code":"workflow.meta_parse_failed","severity":"error","message":"Metadata sidecar exists but could not be parsed.","file":"w.meta.json","suggestion":"Re-pull the workflow to recreate the metadata sidecar."})");
  Diagnostic nodes{"workflow.nodes_missing", DiagnosticSeverity::Error, "Workflow payload is missing a `nodes` array.",
                   "w.workflow.json", "$.nodes", std::nullopt};
  EXPECT_EQ(compact_json(diagnostic_to_json(nodes)),
            R"({"code":"workflow.nodes_missing","severity":"error","message":"Workflow payload is missing a `nodes` array.","file":"w.workflow.json","path":"$.nodes"})");
}

TEST(Validate, ReadAndParseFailuresAreErrorsScopedValidate) {
  TempDir dir;
  dir.write("bad.workflow.json", "{\"id\":");
  dir.write("latin1.workflow.json", "{\"id\":\"\xe9\"}");
  struct {
    std::string file, prefix;
  } cases[] = {
      {"bad.workflow.json", "Failed to parse "},
      {"latin1.workflow.json", "Failed to read "},
      {"missing.workflow.json", "Failed to read "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto result = validate_workflow_file(dir / c.file);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, "validation");
    EXPECT_EQ(result.error().exit_code, 10);
    EXPECT_EQ(result.error().command, "validate");
    EXPECT_EQ(result.error().message.rfind(c.prefix + (dir / c.file).string() + ": ", 0), 0u) << result.error().message;
  }
}

}  // namespace

}  // namespace validate_test
