/*
 * Exercises edits to the connections and expressions of a workflow file. Each editing test writes
 * a small three-node workflow into a fresh temporary folder, calls one edit on its path and reads
 * the file back. Successful edits are judged by the JSON they leave, refused ones by the error
 * fields and by the file staying as it was. Adding and removing share one helper for refusals, and
 * the item matcher is also tested directly, without a file.
 */
#include "connections.h"

#include <gtest/gtest.h>

#include "support/wflo_runner.h"
#include "support/fixtures.h"

namespace connections_test {

namespace {

using fixture::parse;

// Nodes A, B (id "b-id") and C; `connections` as given.
std::string workflow_with(std::string_view connections) {
  // The fragment is pasted in as raw JSON, so it must be a complete value, but it may have a wrong
  // shape such as `{"A":[]}`. B sits at index 1, which the expression test relies on, and it alone
  // has an id, so lookups by id and by name can be told apart.
  return R"({"id":"w1","name":"W","nodes":[{"name":"A","type":"t"},{"name":"B","id":"b-id","type":"t"},)"
         R"({"name":"C","type":"t"}],"connections":)" +
         std::string(connections) + "}";
}

struct Written {
  Json connections;
  bool changed = false;
};

// The layout is source name, then kind, then an array of branches indexed by output, each an array
// of items. Output index 2 on an empty object therefore gives `[[],[],[item]]`, the padding
// keeping the item at its position. The kind picks the bucket, while the item's own type comes
// from the target kind, or from the kind if none is given.
TEST(AddConnection, BuildsBucketsKindsAndBranches) {
  struct Case {
    std::string name, connections, from, to, kind;
    std::optional<std::string> target_kind;
    std::uint64_t output_index, input_index;
    std::string expected;
    bool changed;
  };
  const Case cases[] = {
      {"defaults: branch 0 of main, type main, index 0", "{}", "A", "B", "main", std::nullopt, 0, 0,
       R"({"A":{"main":[[{"node":"B","type":"main","index":0}]]}})", true},
      {"output index 2 pads two empty branches", "{}", "A", "B", "main", std::nullopt, 2, 0,
       R"({"A":{"main":[[],[],[{"node":"B","type":"main","index":0}]]}})", true},
      {"target kind types the item, the branch stays under the kind", "{}", "A", "B", "ai_tool", "ai_languageModel",
       0, 1, R"({"A":{"ai_tool":[[{"node":"B","type":"ai_languageModel","index":1}]]}})", true},
      {"an equal item is not added again",
       R"({"A":{"main":[[{"index":0,"node":"B","type":"main"}]]}})", "A", "B", "main", std::nullopt, 0, 0,
       R"({"A":{"main":[[{"node":"B","type":"main","index":0}]]}})", false},
      {"a different input index is a new item", R"({"A":{"main":[[{"node":"B","type":"main","index":0}]]}})", "A",
       "B", "main", std::nullopt, 0, 1,
       R"({"A":{"main":[[{"node":"B","type":"main","index":0},{"node":"B","type":"main","index":1}]]}})", true},
      {"existing branches stay as they are", R"({"A":{"main":[[{"node":"C","type":"main","index":0}]]}})", "A", "B",
       "main", std::nullopt, 1, 0,
       R"({"A":{"main":[[{"node":"C","type":"main","index":0}],[{"node":"B","type":"main","index":0}]]}})", true},
      {"a node may feed itself", "{}", "A", "A", "main", std::nullopt, 0, 0,
       R"({"A":{"main":[[{"node":"A","type":"main","index":0}]]}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("w.json", workflow_with(c.connections));
    auto outcome = add_connection(dir / "w.json", c.from, c.to, c.kind, c.target_kind, c.output_index, c.input_index);
    ASSERT_TRUE(outcome.ok()) << outcome.error().message;
    EXPECT_EQ(outcome->changed, c.changed);
    // Compares parsed values, so the layout of the written text is left open.
    EXPECT_TRUE(json_equal(parse(dir.read("w.json"))["connections"], parse(c.expected))) << dir.read("w.json");
    // The returned document must describe what is now on disk, even when nothing changed.
    EXPECT_TRUE(json_equal(outcome->document, parse(dir.read("w.json"))));
  }
}

// A missing `output_index` means branch 0 when adding, but every branch when removing.
struct Refusal {
  std::string name, connections, from, to;
  std::optional<std::uint64_t> output_index;
  std::string kind, message;
};

// Runs each case through one of the two edits, always with kind `main` and no target kind. ASSERT
// only leaves this helper, so an edit that wrongly succeeds skips the remaining cases of the list
// but not the calling test.
void expect_refusals(const std::vector<Refusal>& cases, bool add) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Kept as text, so the final comparison also catches a rewrite that changes nothing but
    // formatting.
    const std::string before = workflow_with(c.connections);
    dir.write("w.json", before);
    auto outcome = add ? add_connection(dir / "w.json", c.from, c.to, "main", std::nullopt, c.output_index.value_or(0), 0)
                       : remove_connection(dir / "w.json", c.from, c.to, "main", std::nullopt, c.output_index,
                                           std::nullopt);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind, c.kind);
    EXPECT_EQ(outcome.error().message, c.message);
    EXPECT_FALSE(outcome.error().hint.has_value());
    EXPECT_EQ(outcome.error().command, "conn");
    EXPECT_EQ(dir.read("w.json"), before);  // never written
  }
}

// Connections refer to nodes by name, so an id is refused even though a node has it. An output
// index decides how many branches are padded; 10000 is the highest allowed, and 10001 is refused
// before anything is written.
TEST(AddConnection, RefusesUnknownNodesAndWrongShapes) {
  expect_refusals(
      {
          {"unknown source", "{}", "Ghost", "B", std::nullopt, "not_found", "Node `Ghost` was not found."},
          {"target named by its id", "{}", "A", "b-id", std::nullopt, "not_found", "Node `b-id` was not found."},
          {"bucket not an object", R"({"A":[]})", "A", "B", std::nullopt, "validation",
           "Connection bucket for node `A` must be an object."},
          {"kind not an array", R"({"A":{"main":{}}})", "A", "B", std::nullopt, "validation",
           "Connection output `main` for node `A` must be an array."},
          {"branch not an array", R"({"A":{"main":[[],"x"]}})", "A", "B", 1, "validation",
           "Connection branch `main[1]` for node `A` must be an array."},
          {"output index above the bound", "{}", "A", "B", 10001, "validation",
           "The output index must be at most 10000."},
      },
      true);
}

TEST(RemoveConnection, RemovesMatchingItemsAndKeepsEmptyContainers) {
  // Branch 0 holds B and C. Branch 1 holds B twice, once with another type and the integer index
  // 1, once with type main and the float 1.0, so each filter picks a different subset.
  const std::string two_branches =
      R"({"A":{"main":[[{"node":"B","type":"main","index":0},{"node":"C","type":"main","index":0}],)"
      R"([{"node":"B","type":"other","index":1},{"node":"B","type":"main","index":1.0}]]}})";
  struct Case {
    std::string name, connections;
    std::optional<std::string> target_kind;
    std::optional<std::uint64_t> output_index, input_index;
    std::string expected;
  };
  // Filters left empty match everything, so the first case takes all three B items, the float one
  // included. Asking for index 1 takes only the integer item. An emptied branch stays as `[]`,
  // because dropping it would shift later branches to another output.
  const Case cases[] = {
      {"every branch, any type and index", two_branches, std::nullopt, std::nullopt, std::nullopt,
       R"({"A":{"main":[[{"node":"C","type":"main","index":0}],[]]}})"},
      {"only the given branch", two_branches, std::nullopt, 1, std::nullopt,
       R"({"A":{"main":[[{"node":"B","type":"main","index":0},{"node":"C","type":"main","index":0}],[]]}})"},
      {"narrowed by type", two_branches, "other", std::nullopt, std::nullopt,
       R"({"A":{"main":[[{"node":"B","type":"main","index":0},{"node":"C","type":"main","index":0}],)"
       R"([{"node":"B","type":"main","index":1.0}]]}})"},
      {"an index stored as a float never matches", two_branches, std::nullopt, std::nullopt, 1,
       R"({"A":{"main":[[{"node":"B","type":"main","index":0},{"node":"C","type":"main","index":0}],)"
       R"([{"node":"B","type":"main","index":1.0}]]}})"},
      {"the only item leaves [] with bucket and kind in place", R"({"A":{"main":[[{"node":"B","type":"main","index":0}]]}})",
       std::nullopt, std::nullopt, std::nullopt, R"({"A":{"main":[[]]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("w.json", workflow_with(c.connections));
    auto outcome = remove_connection(dir / "w.json", "A", "B", "main", c.target_kind, c.output_index, c.input_index);
    ASSERT_TRUE(outcome.ok()) << outcome.error().message;
    EXPECT_TRUE(outcome->changed);
    EXPECT_TRUE(json_equal(parse(dir.read("w.json"))["connections"], parse(c.expected))) << dir.read("w.json");
  }
}

// An output index past the last branch counts as no match, not as invalid input. A container of
// the wrong shape is a validation error, even where a matching item came before it.
TEST(RemoveConnection, RefusesWhatIsNotThere) {
  expect_refusals(
      {
          {"no bucket", "{}", "A", "B", std::nullopt, "not_found", "Node `A` has no recorded outbound connections."},
          {"no kind", R"({"A":{"ai_tool":[]}})", "A", "B", std::nullopt, "not_found",
           "Node `A` has no `main` connections."},
          {"nothing matched", R"({"A":{"main":[[{"node":"C","type":"main","index":0}]]}})", "A", "B", std::nullopt,
           "not_found", "No connection matched `A` -> `B`."},
          {"output index past the last branch", R"({"A":{"main":[[{"node":"B","type":"main","index":0}]]}})", "A",
           "B", 3, "not_found", "No connection matched `A` -> `B`."},
          {"bucket not an object", R"({"A":7})", "A", "B", std::nullopt, "validation",
           "Connection bucket for node `A` must be an object."},
          {"kind not an array", R"({"A":{"main":"x"}})", "A", "B", std::nullopt, "validation",
           "Connection output `main` for node `A` must be an array."},
          // The first branch's removal is discarded with the rest of the edit.
          {"bad branch after a removal", R"({"A":{"main":[[{"node":"B","type":"main","index":0}],{}]}})", "A", "B",
           std::nullopt, "validation", "Connection branch `main[1]` for node `A` must be an array."},
      },
      false);
}

// A filter that is not given accepts whatever the item holds, and one that is given must match
// exactly, including letter case. An index matches only as a stored integer: neither 2.0 nor -2
// equals 2, and a missing index is not read as 0.
TEST(ConnectionItem, MatchesExactly) {
  struct Case {
    std::string name, item;
    std::optional<std::string> type;
    std::optional<std::uint64_t> index;
    bool matches;
  };
  const Case cases[] = {
      {"node only", R"({"node":"B","type":"x","index":4})", std::nullopt, std::nullopt, true},
      {"case differs", R"({"node":"b"})", std::nullopt, std::nullopt, false},
      {"not an object", R"("B")", std::nullopt, std::nullopt, false},
      {"type must match when given", R"({"node":"B","type":"main"})", "Main", std::nullopt, false},
      {"integer index", R"({"node":"B","index":2})", std::nullopt, 2, true},
      {"negative index", R"({"node":"B","index":-2})", std::nullopt, 2, false},
      {"float index", R"({"node":"B","index":2.0})", std::nullopt, 2, false},
      {"missing index", R"({"node":"B"})", std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(connection_item_matches(parse(c.item), "B", c.type, c.index), c.matches);
  }
}

// Text already in `{{ }}` only gains the leading `=`, and text with both is kept. Anything else is
// wrapped whole, which is why `=$json.a` becomes `={{=$json.a}}` and the unclosed `={{ open` ends
// up with two openings. Blanks around a template are dropped first.
TEST(Expression, NormalisesAndStoresAsText) {
  struct Case {
    std::string input, stored;
  };
  const Case cases[] = {
      {"{{ $json.a }}", "={{ $json.a }}"},
      {"={{ $json.a }}", "={{ $json.a }}"},
      {"$json.a", "={{$json.a}}"},
      {"", "={{}}"},
      {"  \t{{ 1 }} \n", "={{ 1 }}"},
      {"=$json.a", "={{=$json.a}}"},
      {"={{ open", "={{={{ open}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(normalize_expression(c.input), c.stored);
    TempDir dir;
    dir.write("w.json", workflow_with("{}"));
    // Here the node is found by its id, which the connection edits refuse. B has no `parameters`
    // at all, so the dotted path must also create the objects on the way to `value`.
    auto outcome = set_expression(dir / "w.json", "b-id", "options.value", c.input);
    ASSERT_TRUE(outcome.ok()) << outcome.error().message;
    EXPECT_EQ(parse(dir.read("w.json"))["nodes"][1]["parameters"]["options"]["value"], c.stored);
  }
}

// Errors must carry the command `expr`, not the `conn` of the connection edits, and an unknown
// node brings a hint listing the known names.
TEST(Expression, ErrorsCarryTheExprScope) {
  TempDir dir;
  const std::string before = workflow_with("{}");
  dir.write("w.json", before);
  auto missing = set_expression(dir / "w.json", "Ghost", "url", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().command, "expr");
  EXPECT_EQ(missing.error().message, "Node `Ghost` was not found.");
  EXPECT_EQ(missing.error().hint, "Known nodes: `A`, `B`, `C`.");
  // Both the node and the path are bad here. The expected kind is `usage`, so the refusal of the
  // `credentials` path takes precedence over the unknown node.
  auto refused = set_expression(dir / "w.json", "Ghost", "credentials.x", "x");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, "usage");
  // Covers both failed calls at once, since neither may touch the file.
  EXPECT_EQ(dir.read("w.json"), before);
}

}  // namespace

}  // namespace connections_test
