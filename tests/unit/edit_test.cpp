/*
 * Runs workflow files on disk through apply_local_edit and looks nodes and ids up in parsed
 * documents. Two tables drive the edit path: a case writes its text into a fresh temporary folder,
 * applies a change function and reads the file back, so the returned outcome and the bytes on disk
 * are both checked. The first table holds edits that succeed, the second refusals. The remaining
 * tests check file mode and leftovers after a write, and call find_node_index and
 * workflow_id_string directly.
 */
#include "edit.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/wflo_runner.h"

namespace edit_test {

namespace {

using fixture::parse;

// Reports success without touching the document, so whatever differs in the written file comes
// from the frame around the change.
Status no_change(Json&) { return {}; }

TEST(EditFrame, CanonicalisesAndReportsChange) {
  struct Case {
    std::string name, before;
    EditChange change;
    bool changed;
    std::string written;
  };
  // The written keys come out as id, name, settings, nodes, connections whatever their order in
  // the input: the first case has `name` before `id`. That case also loses `isArchived` while
  // `changed` stays false, so a rewritten file and a reported change are two different things.
  const Case cases[] = {
      {"extra top-level keys dropped even without a change",
       R"({"isArchived":false,"name":"W","id":"1","nodes":[],"connections":{}})", no_change, false,
       "{\n  \"id\": \"1\",\n  \"name\": \"W\",\n  \"nodes\": [],\n  \"connections\": {}\n}\n"},
      {"missing collections are added but are no change", R"({"id":"1"})", no_change, false,
       "{\n  \"id\": \"1\",\n  \"nodes\": [],\n  \"connections\": {}\n}\n"},
      {"1 replaced by 1.0 is a change", R"({"id":"1","nodes":[],"connections":{},"settings":{"n":1}})",
       [](Json& d) -> Status {
         // 1 and 1.0 are equal as numbers, so a comparison by numeric value alone would report no
         // change here although the written text differs.
         d["settings"]["n"] = 1.0;
         return {};
       },
       true, "{\n  \"id\": \"1\",\n  \"settings\": {\n    \"n\": 1.0\n  },\n  \"nodes\": [],\n  \"connections\": {}\n}\n"},
      {"key order inside a change does not count", R"({"id":"1","nodes":[],"connections":{},"settings":{"a":1,"b":2}})",
       [](Json& d) -> Status {
         // Taking `a` out and putting the same value back leaves equal content, possibly in
         // another order. `changed` must stay false and `a` must still be written before `b`.
         json_swap_remove(d["settings"], "a");
         d["settings"]["a"] = 1;
         return {};
       },
       false, "{\n  \"id\": \"1\",\n  \"settings\": {\n    \"a\": 1,\n    \"b\": 2\n  },\n  \"nodes\": [],\n  \"connections\": {}\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("w.workflow.json", c.before);
    auto outcome = apply_local_edit(dir / "w.workflow.json", "node", c.change);
    ASSERT_TRUE(outcome.ok()) << outcome.error().message;
    EXPECT_EQ(outcome->changed, c.changed);
    EXPECT_EQ(outcome->workflow_path, dir / "w.workflow.json");
    EXPECT_EQ(dir.read("w.workflow.json"), c.written);
  }
}

TEST(EditFrame, RefusalsLeaveTheFileUntouched) {
  struct Case {
    std::string name, before;
    EditChange change;
    std::string kind, message;
  };
  const Case cases[] = {
      {"nodes holding a text", R"({"nodes":"x","connections":{}})", no_change, "validation",
       "Workflow `nodes` field must be an array."},
      {"connections holding an array", R"({"nodes":[],"connections":[]})", no_change, "validation",
       "Workflow `connections` field must be an object."},
      {"not an object", "[1]", no_change, "validation", "Workflow payload must be a JSON object."},
      {"unparsable", "{", no_change, "validation", "Failed to parse "},
      {"failing change", R"({"nodes":[],"connections":{}})",
       [](Json& d) -> Status {
         // The document is altered before the lookup fails (its `nodes` array is empty), so this
         // case proves that a failed change is dropped whole and its half-made edit never reaches
         // the file.
         d["name"] = "half done";
         return find_node_index(d, "Ghost", "conn").error();
       },
       "not_found", "Node `Ghost` was not found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("w.workflow.json", c.before);
    auto outcome = apply_local_edit(dir / "w.workflow.json", "conn", c.change);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind, c.kind);
    EXPECT_EQ(outcome.error().command, "conn");
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test. The parse case needs it, because it gives just the beginning of its message.
    EXPECT_EQ(outcome.error().message.rfind(c.message, 0), 0u) << outcome.error().message;
    // The parsable inputs are compact, so even a harmless rewrite in the indented form would fail
    // here.
    EXPECT_EQ(dir.read("w.workflow.json"), c.before);
  }
}

TEST(EditFrame, NodeLookupAndKnownNodesHint) {
  // Node 0 has the id `B` and node 1 the name `B`. A single pass testing name or id per node would
  // stop at 0; the expected 1 needs names to be tried over the whole array before ids.
  const Json doc = parse(R"({"nodes":[{"name":"A","id":"B"},{"name":"B","id":"x"},{"name":"A","id":"second"},{"id":"only-id"},{"type":"t"}]})");
  EXPECT_EQ(*find_node_index(doc, "B", "node"), 1u);  // a name wins over another node's id
  EXPECT_EQ(*find_node_index(doc, "A", "node"), 0u);  // the first of two equal names
  EXPECT_EQ(*find_node_index(doc, "only-id", "node"), 3u);
  auto miss = find_node_index(doc, "Z", "node");
  ASSERT_FALSE(miss.ok());
  EXPECT_EQ(miss.error().exit_code, 11);
  EXPECT_EQ(miss.error().message, "Node `Z` was not found.");
  // Nodes are listed in array order with duplicates kept. An id stands in where the name is
  // missing, and the last node, having neither, is left out.
  EXPECT_EQ(miss.error().hint, "Known nodes: `A`, `B`, `A`, `only-id`.");
  // A name that is not a string does not count, so no node can be listed and the hint is absent
  // rather than empty.
  auto bare = find_node_index(parse(R"({"nodes":[{"name":1},{}]})"), "Z", "node");
  ASSERT_FALSE(bare.ok());
  EXPECT_FALSE(bare.error().hint.has_value());
  auto no_nodes = find_node_index(parse(R"({"nodes":{}})"), "Z", "node");
  ASSERT_FALSE(no_nodes.ok());
  EXPECT_EQ(no_nodes.error().message, "Workflow is missing a `nodes` array.");
}

TEST(EditFrame, AnEditKeepsPermissionsAndLeavesNothingBeside) {
  TempDir dir;
  dir.write("deeper/w.workflow.json", R"({"id":"1"})");
  ::chmod((dir / "deeper/w.workflow.json").c_str(), 0640);
  auto edited = apply_local_edit(dir / "deeper/w.workflow.json", "workflow", [](Json& doc) -> Status {
    doc["name"] = "N";
    return {};
  });
  ASSERT_TRUE(edited.ok()) << edited.error().message;
  EXPECT_EQ(parse(dir.read("deeper/w.workflow.json"))["name"], "N");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "deeper/w.workflow.json").c_str(), &st), 0);
  // The mask drops the file type bits. A newly created replacement file would commonly get 0644 or
  // 0600, so 0640 shows that the mode was carried over.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Nothing but the file itself is left in the folder.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "deeper")) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(EditFrame, WorkflowIdString) {
  EXPECT_EQ(workflow_id_string(parse(R"({"id":"abc"})")), "abc");
  // A numeric id is not converted to text, and a document that is not an object gives no value
  // instead of failing.
  EXPECT_FALSE(workflow_id_string(parse(R"({"id":7})")).has_value());
  EXPECT_FALSE(workflow_id_string(parse("[]")).has_value());
}

}  // namespace

}  // namespace edit_test
