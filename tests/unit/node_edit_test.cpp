#include "node_edit.h"

#include <cmath>
#include <limits>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/wflo_runner.h"

namespace node_edit_test {

namespace {

using fixture::parse;

const auto kNow = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));

std::string pid_text() { return std::to_string(static_cast<long long>(getpid())); }

Json read_doc(const TempDir& dir) { return parse(dir.read("w.workflow.json")); }

TEST(NodeAdd, BuildsTheNode) {
  struct Case {
    std::string name;
    NewNode node;
    std::string expected;  // without the id, which is checked on its own
  };
  const Case cases[] = {
      {"plain node gets version 1", {"Send Mail", "n8n-nodes-base.emailSend"},
       R"({"name":"Send Mail","type":"n8n-nodes-base.emailSend","typeVersion":1,"position":[0,0],"parameters":{}})"},
      {"webhook gets version 2 and a webhookId",
       {"Order Hook", "n8n-nodes-base.webhook"},
       R"({"name":"Order Hook","type":"n8n-nodes-base.webhook","typeVersion":2,"position":[0,0],"parameters":{},"webhookId":"order-hook"})"},
      {"fractional version kept, negative position, disabled",
       {"N", "t", 1.5, -10, 20, true},
       R"({"name":"N","type":"t","typeVersion":1.5,"position":[-10,20],"parameters":{},"disabled":true})"},
      {"integral version stored as an integer", {"N", "t", 2.0},
       R"({"name":"N","type":"t","typeVersion":2,"position":[0,0],"parameters":{}})"},
      {"negative integral version", {"N", "t", -3.0},
       R"({"name":"N","type":"t","typeVersion":-3,"position":[0,0],"parameters":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = build_new_node(c.node, kNow);
    ASSERT_TRUE(node.ok()) << node.error().message;
    Json without_id = *node;
    json_swap_remove(without_id, "id");
    EXPECT_TRUE(json_equal(without_id, parse(c.expected))) << compact_json(*node);
    EXPECT_EQ(fixture::keys(*node).front(), "id");
    const std::string typed = (*node)["typeVersion"].is_number_integer() ? "int" : "float";
    EXPECT_EQ(typed, c.node.type_version && *c.node.type_version == 1.5 ? "float" : "int");
  }
  EXPECT_EQ((*build_new_node({"Send Mail", "t"}, kNow))["id"], "send-mail-1700000000123-" + pid_text());
  EXPECT_EQ((*build_new_node({"!!", "t"}, kNow))["id"], "workflow-1700000000123-" + pid_text());
}

TEST(NodeAdd, AppendsAndRefusesDuplicatesAndBadVersions) {
  TempDir dir;
  dir.write("w.workflow.json", R"({"id":"w1","name":"W","nodes":[{"name":"A"},{"name":7}],"connections":{}})");
  auto added = add_node(dir / "w.workflow.json", {"B", "t"}, kNow);
  ASSERT_TRUE(added.ok()) << added.error().message;
  EXPECT_TRUE(added->changed);
  EXPECT_EQ(read_doc(dir)["nodes"][2]["name"], "B");
  // A number name never counts as a duplicate.
  ASSERT_TRUE(add_node(dir / "w.workflow.json", {"7", "t"}, kNow).ok());

  struct Case {
    std::string name;
    NewNode node;
    std::string kind, message;
    std::optional<std::string> hint;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"duplicate", {"A", "t"}, "validation", "Node `A` already exists.", "Choose a different node name."},
      {"duplicate wins over a bad version", {"A", "t", inf}, "validation", "Node `A` already exists.",
       "Choose a different node name."},
      {"infinite version", {"C", "t", inf}, "usage", "`--type-version` must be a finite number.", std::nullopt},
      {"not a number", {"C", "t", std::nan("")}, "usage", "`--type-version` must be a finite number.", std::nullopt},
      {"beyond 64 bits", {"C", "t", 1e19}, "validation", "`--type-version` is outside the range of a 64-bit integer.",
       std::nullopt},
  };
  const std::string before = dir.read("w.workflow.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = add_node(dir / "w.workflow.json", c.node, kNow);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, c.kind);
    EXPECT_EQ(out.error().command, "node");
    EXPECT_EQ(out.error().message, c.message);
    EXPECT_EQ(out.error().hint, c.hint);
    EXPECT_EQ(dir.read("w.workflow.json"), before);
  }
}

// Nodes A, B (id "b-id") and C; A feeds B and C, B feeds C, C feeds A.
constexpr const char* kWired = R"({"id":"w1","name":"W","nodes":[
  {"name":"A","type":"t"},{"name":"B","id":"b-id","type":"t"},{"name":"C","type":"t"}],
  "connections":{
    "A":{"main":[[{"node":"B","type":"main","index":0},{"node":"C","type":"main","index":0}]]},
    "B":{"main":[[{"node":"C","type":"main","index":0}]]},
    "C":{"main":[[{"node":"A","type":"main","index":0}]]}}})";

TEST(NodeRename, MovesTheNameThroughTheConnections) {
  struct Case {
    std::string name, before, from, to, nodes, connections;
  };
  const Case cases[] = {
      {"bucket and items follow", kWired, "B", "  Bee ",
       R"([{"name":"A","type":"t"},{"name":"Bee","id":"b-id","type":"t"},{"name":"C","type":"t"}])",
       R"({"A":{"main":[[{"node":"Bee","type":"main","index":0},{"node":"C","type":"main","index":0}]]},
           "Bee":{"main":[[{"node":"C","type":"main","index":0}]]},
           "C":{"main":[[{"node":"A","type":"main","index":0}]]}})"},
      {"an orphan bucket under the new name is replaced",
       R"({"nodes":[{"name":"A"}],"connections":{"A":{"main":[[]]},"Z":{"x":1}}})", "A", "Z", R"([{"name":"Z"}])",
       R"({"Z":{"main":[[]]}})"},
      {"an orphan bucket is kept when the node had none",
       R"({"nodes":[{"name":"A"}],"connections":{"Z":{"x":1}}})", "A", "Z", R"([{"name":"Z"}])",
       R"({"Z":{"x":1}})"},
      {"items of other shapes are passed over",
       R"({"nodes":[{"name":"A"}],"connections":{"X":{"main":[["A",{"node":"A"}],7],"k":"s"},"Y":3}})", "A", "B",
       R"([{"name":"B"}])", R"({"X":{"main":[["A",{"node":"B"}],7],"k":"s"},"Y":3})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("w.workflow.json", c.before);
    auto out = rename_node(dir / "w.workflow.json", c.from, c.to);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_TRUE(out->changed);
    const Json doc = read_doc(dir);
    EXPECT_TRUE(json_equal(doc["nodes"], parse(c.nodes))) << compact_json(doc["nodes"]);
    EXPECT_TRUE(json_equal(doc["connections"], parse(c.connections))) << compact_json(doc["connections"]);
  }
}

TEST(NodeRename, Refusals) {
  struct Case {
    std::string name, from, to, kind, message;
  };
  const Case cases[] = {
      {"to its own name", "A", "A", "validation", "Node `A` already exists."},
      {"to a taken name, trimmed", "A", " C ", "validation", "Node `C` already exists."},
      {"by id", "b-id", "X", "not_found", "Node `b-id` was not found."},
      {"spaces only, before the file is read", "A", " \t ", "usage", "New node name must not be empty."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("w.workflow.json", kWired);
    auto out = rename_node(dir / "w.workflow.json", c.from, c.to);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, c.kind);
    EXPECT_EQ(out.error().message, c.message);
    EXPECT_FALSE(out.error().hint.has_value());
    EXPECT_EQ(dir.read("w.workflow.json"), kWired);
  }
  // The empty name is refused before the file is read: a missing file does not matter.
  TempDir empty;
  EXPECT_EQ(rename_node(empty / "none.json", "A", " ").error().kind, "usage");
}

TEST(NodeRemove, DropsNodesBucketAndItems) {
  struct Case {
    std::string name, before, ident, nodes, connections;
  };
  const Case cases[] = {
      {"by name: feeders keep emptied branches", kWired, "C",
       R"([{"name":"A","type":"t"},{"name":"B","id":"b-id","type":"t"}])",
       R"({"A":{"main":[[{"node":"B","type":"main","index":0}]]},"B":{"main":[[]]}})"},
      {"by id", kWired, "b-id", R"([{"name":"A","type":"t"},{"name":"C","type":"t"}])",
       R"({"A":{"main":[[{"node":"C","type":"main","index":0}]]},"C":{"main":[[{"node":"A","type":"main","index":0}]]}})"},
      {"two nodes of one name both go", R"({"nodes":[{"name":"A","id":"1"},{"name":"B"},{"name":"A","id":"2"}],"connections":{}})",
       "2", R"([{"name":"B"}])", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("w.workflow.json", c.before);
    auto out = remove_node(dir / "w.workflow.json", c.ident);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_TRUE(out->changed);
    const Json doc = read_doc(dir);
    EXPECT_TRUE(json_equal(doc["nodes"], parse(c.nodes))) << compact_json(doc["nodes"]);
    EXPECT_TRUE(json_equal(doc["connections"], parse(c.connections))) << compact_json(doc["connections"]);
  }
}

TEST(NodeRemove, UnknownNodeListsTheKnownOnes) {
  const std::string before = R"({"nodes":[{"name":"A"},{"id":"nameless"}],"connections":{}})";
  TempDir dir;
  dir.write("w.workflow.json", before);
  for (const char* ident : {"Z", "nameless"}) {
    SCOPED_TRACE(ident);
    auto out = remove_node(dir / "w.workflow.json", ident);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().exit_code, 11);
    EXPECT_EQ(out.error().message, "Node `" + std::string(ident) + "` was not found.");
    EXPECT_EQ(out.error().hint, "Known nodes: `A`, `nameless`.");
    EXPECT_EQ(dir.read("w.workflow.json"), before);
  }
}

TEST(NodeRename, FindsExpressionsThatStillNameTheNode) {
  const Json doc = parse(R"j({"nodes":[
    {"name":"Q1","parameters":{"a":"={{ $('Old').item.json.x }}"}},
    {"name":"Q2","parameters":{"deep":[{"v":"={{ $node[\"Old\"].json }}"}]}},
    {"name":"Q3","parameters":{"code":"return $node.Old.json;"}},
    {"id":"q4","parameters":{"a":"={{ $(\"Old\").first() }}","b":"={{ $node['Old'] }}"}},
    {"name":"Miss1","parameters":{"a":"={{ $node.Older.json }}"}},
    {"name":"Miss2","parameters":{"a":"={{ $('Old2') }}","b":7}},
    {"name":"Miss3","notes":"$('Old')"}]})j");
  const std::vector<std::string> expected = {"Q1", "Q2", "Q3", "q4"};
  EXPECT_EQ(nodes_referencing_in_expressions(doc, "Old"), expected);
  EXPECT_TRUE(nodes_referencing_in_expressions(parse("{}"), "Old").empty());
}

}  // namespace

}  // namespace node_edit_test
