#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json.h"
#include "support/fixtures.h"
#include "workflow_tree.h"

namespace workflow_tree_test {

namespace {

using fixture::parse;

TreeNodeEntry node(std::string name, std::string type = "t") { return {std::move(name), std::move(type), {}, {}, false}; }
TreeEdgeEntry link(std::string from, std::string to, std::size_t out = 0, std::string kind = "main") {
  return {std::move(from), std::move(to), std::move(kind), out};
}

TEST(WorkflowTree, RendersFlows) {
  struct Case {
    std::string name;
    std::vector<TreeNodeEntry> nodes;
    std::vector<TreeEdgeEntry> edges;
    std::string text;
  };
  const Case cases[] = {
      {"no nodes", {}, {}, "No nodes in workflow"},
      {"no links: only the unconnected list, after an empty line",
       {node("a"), node("b")}, {}, "\nUnconnected:\n  a (t)\n  b (t)"},
      {"a chain", {node("A"), node("B"), node("T")}, {link("T", "A"), link("A", "B")},
       "T (t)\n└── A (t)\n    └── B (t)"},
      {"an If node labels both outputs",
       {node("If", "n8n-nodes-base.if"), node("N"), node("Y")}, {link("If", "Y", 0), link("If", "N", 1)},
       "If (n8n-nodes-base.if)\n├── true → Y (t)\n└── false → N (t)"},
      {"an If node with only its second output labels it false",
       {node("If", "n8n-nodes-base.if"), node("N")}, {link("If", "N", 1)},
       "If (n8n-nodes-base.if)\n└── false → N (t)"},
      {"an If node with only its first output has no labels",
       {node("If", "n8n-nodes-base.if"), node("Y")}, {link("If", "Y", 0)},
       "If (n8n-nodes-base.if)\n└── Y (t)"},
      {"other nodes with three outputs", {node("S"), node("a"), node("b"), node("c")},
       {link("S", "a", 0), link("S", "b", 1), link("S", "c", 2)},
       "S (t)\n├── output 0 → a (t)\n├── output 1 → b (t)\n└── output 2 → c (t)"},
      {"two parents: in full under the first, see above under the second",
       {node("A"), node("B"), node("C"), node("R")},
       {link("R", "A", 0), link("R", "B", 0), link("A", "C"), link("B", "C")},
       "R (t)\n├── A (t)\n│   └── C (t)\n└── B (t)\n    └── C (see above)"},
      {"a two-node cycle: the first by name is the root", {node("x"), node("y")}, {link("x", "y"), link("y", "x")},
       "x (t)\n└── y (t)\n    └── x (see above)"},
      {"a sub-node fed through another kind is a root; main children come first",
       {node("Agent"), node("Model"), node("Out"), node("Trigger")},
       {link("Model", "Agent", 0, "ai_languageModel"), link("Trigger", "Agent"), link("Agent", "Out"),
        link("Agent", "Model", 0, "ai_tool")},
       "Model (t)\n└── [ai_languageModel] → Agent (t)\n    ├── Out (t)\n    └── [ai_tool] → Model (see above)\n"
       "\nTrigger (t)\n└── Agent (see above)"},
      {"a link to no node draws the plain name; a cycle nothing reaches is unconnected",
       {node("p"), node("q"), node("r"), node("s")},
       {link("p", "ghost"), link("q", "r"), link("r", "q")},
       "p (t)\n└── ghost\n\nUnconnected:\n  q (t)\n  r (t)\n  s (t)"},
      {"an empty type prints as ()", {node("a", ""), node("b", "")}, {link("a", "b")}, "a ()\n└── b ()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_node_tree(c.nodes, c.edges, false), c.text);
  }
}

TEST(WorkflowTree, NodeLineParts) {
  TreeNodeEntry full{"Call", "n8n-nodes-base.httpRequest", {"My cred", "slackApi"}, "GET http://x", true};
  EXPECT_EQ(node_line(full, false),
            "Call (n8n-nodes-base.httpRequest) GET http://x [cred: My cred] [cred: slackApi] [disabled]");
  EXPECT_EQ(node_line(full, true),
            "\x1b[1mCall\x1b[0m \x1b[2m(n8n-nodes-base.httpRequest)\x1b[0m \x1b[2mGET http://x\x1b[0m "
            "[cred: \x1b[36mMy cred\x1b[39m] [cred: \x1b[36mslackApi\x1b[39m] \x1b[33m[disabled]\x1b[39m");
}

TEST(WorkflowTree, ColourOnlyOnNodeTextAndLabels) {
  std::vector<TreeNodeEntry> nodes = {node("If", "n8n-nodes-base.if"), node("N"), node("Y"), node("lone")};
  std::vector<TreeEdgeEntry> edges = {link("If", "Y", 0), link("If", "N", 1), link("N", "If")};
  EXPECT_EQ(render_node_tree(nodes, edges, true),
            "\x1b[1mIf\x1b[0m \x1b[2m(n8n-nodes-base.if)\x1b[0m\n"
            "├── \x1b[32mtrue\x1b[39m → \x1b[1mY\x1b[0m \x1b[2m(t)\x1b[0m\n"
            "└── \x1b[32mfalse\x1b[39m → \x1b[1mN\x1b[0m \x1b[2m(t)\x1b[0m\n"
            "    └── If (see above)\n"
            "\nUnconnected:\n  \x1b[1mlone\x1b[0m \x1b[2m(t)\x1b[0m");
  EXPECT_EQ(render_node_tree(nodes, edges, false).find('\x1b'), std::string::npos);
}

TEST(WorkflowTree, RepeatedNames) {
  // The drawing uses the last node of a name, the edge labels the first one's type.
  std::vector<TreeNodeEntry> nodes = {node("D", "n8n-nodes-base.if"), node("D", "other"), node("x"), node("y")};
  std::vector<TreeEdgeEntry> edges = {link("D", "x", 0), link("D", "y", 1)};
  EXPECT_EQ(render_node_tree(nodes, edges, false),
            "D (other)\n├── output 0 → x (t)\n└── output 1 → y (t)\n\nD (see above)");
  auto data = build_tree_data(nodes, edges);
  EXPECT_EQ(compact_json(data.to_json()),
            compact_json(parse(R"({"roots":["D","D"],"edges":[
              {"from":"D","to":"x","kind":"main","label":"true"},
              {"from":"D","to":"y","kind":"main","label":"false"}],"unconnected":[]})")));
}

TEST(WorkflowTree, TreeData) {
  EXPECT_EQ(compact_json(build_tree_data({}, {}).to_json()), R"({"roots":[],"edges":[],"unconnected":[]})");
  std::vector<TreeNodeEntry> nodes = {node("A"), node("B"), node("C"), node("L"), node("Z")};
  std::vector<TreeEdgeEntry> edges = {link("A", "B"), link("L", "A", 0, "ai_tool"), link("C", "Z"),
                                      link("Z", "C")};
  EXPECT_EQ(compact_json(build_tree_data(nodes, edges).to_json()),
            compact_json(parse(R"({"roots":["A","L"],"edges":[
              {"from":"A","to":"B","kind":"main","label":null},
              {"from":"L","to":"A","kind":"ai_tool","label":null},
              {"from":"C","to":"Z","kind":"main","label":null},
              {"from":"Z","to":"C","kind":"main","label":null}],"unconnected":["C","Z"]})")));
  EXPECT_EQ(tree_roots({}, {link("a", "b")}), std::vector<std::string>{});
}

TEST(WorkflowTree, DeepChainsAndCyclesEnd) {
  // A chain far deeper than a recursive walk would survive, closed into a cycle.
  constexpr int kDepth = 200000;
  std::vector<TreeNodeEntry> nodes;
  std::vector<TreeEdgeEntry> edges;
  for (int i = 0; i < kDepth; ++i) {
    nodes.push_back(node("n" + std::to_string(i)));
    edges.push_back(link("n" + std::to_string(i), "n" + std::to_string((i + 1) % kDepth)));
  }
  auto data = build_tree_data(nodes, edges);
  ASSERT_EQ(data.roots, std::vector<std::string>{"n0"});
  EXPECT_TRUE(data.unconnected.empty());
  // Rendering the same chain costs quadratic prefix text; a shorter one shows it ends.
  nodes.resize(2000);
  edges.resize(1999);
  edges.push_back(link("n1999", "n0"));
  std::string text = render_node_tree(nodes, edges, false);
  EXPECT_NE(text.rfind("n0 (see above)"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2000);
}

}  // namespace

}  // namespace workflow_tree_test
