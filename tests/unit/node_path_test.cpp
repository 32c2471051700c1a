/*
 * Applies single edits to one node of a two-node workflow document through `set_node_path` and
 * compares the resulting node, or the error's kind and message. A path is routed first: fields
 * such as `notes` and `position` sit on the node itself, other keys land under `parameters`, and
 * `name`, `id` and `credentials` are refused. Malformed paths are reported before the node is
 * looked up, while clashes with existing values come as validation errors. Edits of a webhook's
 * `path` also touch neighbouring fields.
 */
#include "node_path.h"

#include <gtest/gtest.h>
#include "support/fixtures.h"

namespace node_path_test {

namespace {

using fixture::parse;

// Splices the node in as raw JSON text at index 1, behind a decoy, so an edit that landed on the
// first node would fail the comparisons on `nodes[1]`.
Json doc_with_node(std::string_view node) {
  return parse(R"({"nodes":[{"name":"Other","id":"o1"},)" + std::string(node) + R"(],"connections":{}})");
}

TEST(NodePath, SetsFieldsByRoutedPaths) {
  struct Case {
    std::string name, node, path, value, expected;
  };
  // Gaps before an index are filled with null: `position[5]` on `[1,2]` gets nulls in slots 2, 3
  // and 4 before 9 goes into slot 5. Where a step is missing or null, the step after it decides
  // what is created, an object for a key and an array for an index. After a closing bracket the
  // dot may be left out or doubled, whereas `a..b` is refused in the next test.
  const Case cases[] = {
      {"a bare key goes under parameters", R"({"name":"N"})", "url", R"("u")", R"({"name":"N","parameters":{"url":"u"}})"},
      {"parameters.url is the same key", R"({"name":"N","parameters":{"url":"old","x":1}})", "parameters.url", R"("u")",
       R"({"name":"N","parameters":{"url":"u","x":1}})"},
      {"node-level field, spaces around the path", R"({"name":"N"})", "  notes ", R"("n")", R"({"name":"N","notes":"n"})"},
      {"trailing dot tolerated", R"({"name":"N"})", "notes.", R"("n")", R"({"name":"N","notes":"n"})"},
      {"missing object created", R"({"name":"N","parameters":{}})", "options.timeout", "5",
       R"({"name":"N","parameters":{"options":{"timeout":5}}})"},
      {"index pads with nulls and creates an object", R"({"name":"N","parameters":{}})", "rules[2].value", "1",
       R"({"name":"N","parameters":{"rules":[null,null,{"value":1}]}})"},
      {"index replaces x", R"({"name":"N","position":[1,2]})", "position[0]", "9", R"({"name":"N","position":[9,2]})"},
      {"index past the end extends", R"({"name":"N","position":[1,2]})", "position[5]", "9",
       R"({"name":"N","position":[1,2,null,null,null,9]})"},
      {"plus sign in the index", R"({"name":"N","position":[1,2]})", "position[+1]", "9", R"({"name":"N","position":[1,9]})"},
      {"a[0]..b reads like a[0].b", R"({"name":"N","parameters":{}})", "a[0]..b", "1",
       R"({"name":"N","parameters":{"a":[{"b":1}]}})"},
      {"a[0]b reads like a[0].b", R"({"name":"N","parameters":{}})", "a[0]b", "1",
       R"({"name":"N","parameters":{"a":[{"b":1}]}})"},
      {"null replaced by a container", R"({"name":"N","parameters":{"options":null}})", "options.timeout", "1",
       R"({"name":"N","parameters":{"options":{"timeout":1}}})"},
      {"parameters replaced whole", R"({"name":"N","parameters":{"a":1}})", "parameters", "7", R"({"name":"N","parameters":7})"},
      {"found by id", R"({"name":"N","id":"n-id"})", "notes", R"("n")", R"({"name":"N","id":"n-id","notes":"n"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json doc = doc_with_node(c.node);
    // The case name doubles as a switch: renaming that row would look the node up as `N` and no
    // longer cover lookup by id.
    const std::string target = c.name == "found by id" ? "n-id" : "N";
    auto status = set_node_path(doc, "node", target, c.path, parse(c.value));
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_TRUE(json_equal(doc["nodes"][1], parse(c.expected))) << compact_json(doc["nodes"][1]);
  }
}

// `Ghost` matches no node in the document, so getting a path error instead of a lookup error shows
// which check runs first. The credential hint echoes the name without needing the node to exist.
TEST(NodePath, RefusesPathsBeforeLookingUpTheNode) {
  struct Case {
    std::string path, kind, message;
  };
  // Columns start at 1: in `a..b` the second dot is column 3, and an unclosed index is reported at
  // its opening bracket. The index 18446744073709551616 is 2^64, one more than an unsigned 64-bit
  // integer holds, so it counts as a malformed number, while 10001 parses and fails the limit with
  // kind `validation`. In the row with é, the second of the paired dots is character 7, although é
  // takes two bytes in UTF-8.
  const Case cases[] = {
      {"  ", "usage", "Node path must not be empty."},
      {".x", "usage", "Node path must not be empty."},
      {"[0]", "usage", "Node path must not be empty."},
      {"name", "usage", "Node path `name` is not supported. This field is not editable through `node set` yet."},
      {"id.x", "usage", "Node path `id` is not supported. This field is not editable through `node set` yet."},
      {"credentials", "usage",
       "Node path `credentials` is not supported. Use `wflo credential set <file> 'Ghost' --type <credential-type> --id "
       "<credential-id>` for credential references."},
      {"credentials.httpHeaderAuth", "usage",
       "Node path `credentials` is not supported. Use `wflo credential set <file> 'Ghost' --type <credential-type> --id "
       "<credential-id>` for credential references."},
      {"a..b", "usage", "Invalid path at column 3: expected a key or an index before '.'."},
      {"a[0", "usage", "Invalid path at column 2: expected ']' to close the index."},
      {"a[-1]", "usage", "Invalid array index at column 3: expected an unsigned decimal number."},
      {"a[]", "usage", "Invalid array index at column 3: expected an unsigned decimal number."},
      {"a[ 1]", "usage", "Invalid array index at column 3: expected an unsigned decimal number."},
      {"a[x]", "usage", "Invalid array index at column 3: expected an unsigned decimal number."},
      {"a[18446744073709551616]", "usage", "Invalid array index at column 3: expected an unsigned decimal number."},
      {"position[10001]", "validation", "The array index at column 10 is above the limit of 10000."},
      // Columns count characters of the path as typed, blanks in front included.
      {"  é.x..y", "usage", "Invalid path at column 7: expected a key or an index before '.'."},
      {" position[0].b[", "usage", "Invalid path at column 15: expected ']' to close the index."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Json doc = doc_with_node(R"({"name":"N"})");
    auto status = set_node_path(doc, "expr", "Ghost", c.path, Json(1));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind, c.kind);
    EXPECT_EQ(status.error().message, c.message);
    EXPECT_EQ(status.error().command, "expr");
  }
  // The run's printer and the edited file: the line sets the credential of that node there.
  Json doc = doc_with_node(R"({"name":"N"})");
  // The printer appends an option to the command line it is given, so the hint must end in
  // `--repo-root /r`. The space in the file name below checks that the path comes out quoted.
  const CommandLinePrinter line = [](CommandLine words) { return words.option("--repo-root", "/r").text(); };
  auto status = set_node_path(doc, "node", "N", "credentials", Json(1), line, std::filesystem::path("/r/a b.workflow.json"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message,
            "Node path `credentials` is not supported. Use `wflo credential set '/r/a b.workflow.json' 'N' --type "
            "<credential-type> --id <credential-id> --repo-root /r` for credential references.");
}

// An existing value of the wrong kind stops the edit, unlike null, which the first test sees
// replaced by a container. This holds for an object where an array is needed as well as for
// scalars.
TEST(NodePath, RefusesToDescendThroughScalars) {
  struct Case {
    std::string node, path, message;
  };
  // The message names the last step reached: `rules[0].x` gets through `rules` and stops at `[0]`,
  // because 5 cannot hold the key `x`.
  const Case cases[] = {
      {R"({"name":"N","parameters":{"options":"text"}})", "options.timeout",
       "Cannot descend through `options` because it is not an object."},
      {R"({"name":"N","parameters":{"rules":{}}})", "rules[0]", "Cannot descend through `rules` because it is not an array."},
      {R"({"name":"N","parameters":{"rules":[5]}})", "rules[0].x", "Cannot descend through `[0]` because it is not an object."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Json doc = doc_with_node(c.node);
    auto status = set_node_path(doc, "node", "N", c.path, Json(1));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind, "validation");
    EXPECT_EQ(status.error().message, c.message);
  }
}

// A string `path` on a webhook node loses its outer slashes, lifts `typeVersion` to 2 if it is
// lower or missing, and rewrites a `webhookId` that is missing or was derived. Derived means equal
// to the old path or to the slug of the node name, such as `order-hook` for `Order Hook`; an id
// like `orders`, matching neither, stays.
TEST(NodePath, KeepsWebhookNodesInStep) {
  struct Case {
    std::string name, node, value, expected;
  };
  const std::string hook = R"("type":"n8n-nodes-base.webhook")";
  const Case cases[] = {
      {"webhookId followed the old path", R"({"name":"Webhook",)" + hook + R"(,"typeVersion":1,"webhookId":"a","parameters":{"path":"a"}})",
       R"("/b/")", R"({"name":"Webhook",)" + hook + R"(,"typeVersion":2,"webhookId":"b","parameters":{"path":"b"}})"},
      {"an own webhookId stays", R"({"name":"Webhook",)" + hook + R"(,"typeVersion":1,"webhookId":"orders","parameters":{"path":"a"}})",
       R"("/b/")", R"({"name":"Webhook",)" + hook + R"(,"typeVersion":2,"webhookId":"orders","parameters":{"path":"b"}})"},
      {"webhookId equal to the name slug follows", R"({"name":"Order Hook",)" + hook + R"(,"typeVersion":2.1,"webhookId":"order-hook","parameters":{"path":"x"}})",
       R"("c")", R"({"name":"Order Hook",)" + hook + R"(,"typeVersion":2.1,"webhookId":"c","parameters":{"path":"c"}})"},
      {"missing webhookId and version are added", R"({"name":"W",)" + hook + R"(})", R"("/")",
       R"({"name":"W",)" + hook + R"(,"parameters":{"path":""},"webhookId":"","typeVersion":2})"},
      {"a number path leaves the node as set", R"({"name":"W",)" + hook + R"(,"typeVersion":1})", "5",
       R"({"name":"W",)" + hook + R"(,"typeVersion":1,"parameters":{"path":5}})"},
      {"another type changes nothing else", R"({"name":"W","type":"x","typeVersion":1})", R"("/p/")",
       R"({"name":"W","type":"x","typeVersion":1,"parameters":{"path":"/p/"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json doc = doc_with_node(c.node);
    const std::string target = parse(c.node)["name"].get<std::string>();
    auto status = set_node_path(doc, "node", target, "path", parse(c.value));
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_TRUE(json_equal(doc["nodes"][1], parse(c.expected))) << compact_json(doc["nodes"][1]);
  }
}

// The result has `times` + 1 segments when `step` is a single segment: `k` followed by 99 copies
// of `.k` makes 100.
std::string repeated(std::string_view head, std::string_view step, int times) {
  std::string out(head);
  for (int i = 0; i < times; ++i) out += step;
  return out;
}

// A path's length and its padding are bounded per edit: a long path nests the file past what
// the reader takes back, and chained indexes multiply what one edit writes.
TEST(NodePath, BoundsTheSegmentsAndThePaddingOfOneEdit) {
  struct Case {
    std::string name, node, path;
    bool ok;
    std::string message;  // when refused
  };
  const std::string too_long = "The field path has 101 segments, above the limit of 100.";
  const std::string too_wide = "The field path would pad arrays with more than 10000 elements.";
  // Segments count as typed: a hundred bare keys pass although they land under an implied
  // `parameters`, while a written `parameters` uses up one of the hundred. Padding is the sum of
  // nulls added along the whole path: `a[5000][5001]` adds 5000 + 5001 = 10001 and fails.
  // `position[10000]` on two existing elements adds just 9998, and `a[0][10000].b[1]` adds 0 +
  // 10000 + 1, one too many.
  const Case cases[] = {
      {"100 keys under parameters", R"({"name":"N"})", repeated("k", ".k", 99), true, ""},
      {"101 keys", R"({"name":"N"})", repeated("k", ".k", 100), false, too_long},
      {"the routing prefix is not counted", R"({"name":"N"})", repeated("parameters", ".k", 99), true, ""},
      {"parameters plus 100 keys", R"({"name":"N"})", repeated("parameters", ".k", 100), false, too_long},
      {"a node-level field with 99 indexes", R"({"name":"N"})", repeated("position", "[0]", 99), true, ""},
      {"a node-level field with 100 indexes", R"({"name":"N"})", repeated("position", "[0]", 100), false, too_long},
      {"one index at the bound", R"({"name":"N"})", "a[10000]", true, ""},
      {"two indexes that pad 10000 together", R"({"name":"N"})", "a[5000][5000]", true, ""},
      {"two indexes that pad 10001 together", R"({"name":"N"})", "a[5000][5001]", false, too_wide},
      {"an index then a key then an index", R"({"name":"N"})", "a[6000].b[4001]", false, too_wide},
      {"the same index chained", R"({"name":"N"})", repeated("a", "[10000]", 50), false, too_wide},
      {"elements already there are not padding", R"({"name":"N","position":[1,2]})", "position[10000]", true, ""},
      {"padding into an existing array counts", R"({"name":"N","parameters":{"a":[[]]}})", "a[0][10000].b[1]", false,
       too_wide},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json doc = doc_with_node(c.node);
    auto status = set_node_path(doc, "node", "N", c.path, Json(1));
    if (c.ok) {
      ASSERT_TRUE(status.ok()) << status.error().message;
      // What an accepted edit writes reads back.
      auto again = parse_json(compact_json(doc));
      EXPECT_TRUE(again.ok()) << again.error();
      continue;
    }
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind, "validation");
    EXPECT_EQ(status.error().message, c.message);
  }
  // The parser enforces the segment limit by itself, with no document at hand; padding cannot be
  // judged there, since it depends on what the arrays already hold.
  auto steps = parse_node_path("node", repeated("k", ".k", 100));
  ASSERT_FALSE(steps.ok());
  EXPECT_EQ(steps.error().message, too_long);
}

}  // namespace

}  // namespace node_path_test
