/*
 * Pins how a workflow document is reduced to a canonical form, written as text and hashed. A
 * parsed document goes through canonical_workflow, which gives either the reduced JSON or an
 * error, and the JSON then goes on to compact_json or canonical_workflow_hash. Expected texts and
 * one whole digest are spelled out, so a change in member order, number form or the choice of kept
 * members fails here. The later groups check two shortcuts against the same rules: taking a listed
 * item as whole, and writing the compact text without building the copy first.
 */
#include "canonical.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace canonical_test {

namespace {

using fixture::parse;

// A small workflow as the server sends it, keys in the server's order.
constexpr const char* kFixture = R"({
  "updatedAt": "2026-01-02T03:04:05.000Z", "createdAt": "2026-01-01T00:00:00.000Z",
  "id": "AbC123", "name": "Fixture \u00e9", "active": false, "isArchived": false,
  "nodes": [
    {"parameters": {"path": "hook", "updatedAt": "keep", "z": 1.0, "a": 1},
     "name": "Webhook", "type": "n8n-nodes-base.webhook", "typeVersion": 2, "position": [0, 0], "id": "n1"},
    {"parameters": {}, "name": "Set", "type": "n8n-nodes-base.set", "typeVersion": 3.4, "position": [220, 0], "id": "n2"}
  ],
  "connections": {"Webhook": {"main": [[{"node": "Set", "type": "main", "index": 0}]]}},
  "settings": {"executionOrder": "v1"}, "staticData": null, "versionId": "v-1",
  "tags": [{"id": "t1", "name": "prod", "createdAt": "x", "updatedAt": "y"}]
})";

TEST(Canonical, KeepsSevenMembersSortsBelowAndPinsTheHash) {
  auto c = canonical_workflow(parse(kFixture));
  ASSERT_TRUE(c.ok());
  std::vector<std::string> keys;
  for (const auto& [k, v] : c->items()) keys.push_back(k);
  // The top level has a fixed order of its own, neither alphabetical nor the order of kFixture.
  // Here updatedAt, createdAt, isArchived, staticData and versionId are dropped.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "active", "tags", "settings", "nodes", "connections"}));
  // Tags lose the server's bookkeeping times; node parameters keep theirs.
  EXPECT_EQ(compact_json((*c)["tags"]), R"([{"id":"t1","name":"prod"}])");
  // Below the top level keys are sorted, and 1.0 must not shrink to 1, because the two hash
  // differently.
  EXPECT_EQ(compact_json((*c)["nodes"][0]["parameters"]), R"({"a":1,"path":"hook","updatedAt":"keep","z":1.0})");
  EXPECT_EQ((*c)["nodes"][1]["name"], "Set");  // array order kept
  auto hash = canonical_workflow_hash(*c);
  ASSERT_TRUE(hash.ok());
  // The prefix "sha256:" has 7 characters and the digest 64 hex digits, together 71.
  EXPECT_EQ(hash->size(), 71u);
  // An edit of kFixture that changes a kept member needs a new digest here; one that changes
  // whitespace or a dropped member does not.
  EXPECT_EQ(*hash, "sha256:ec67a7ec1ea64f3da630d3738266756a1995e62acf4abf3e1017407d8c374e99");
}

TEST(Canonical, OrderAndWhitespaceDoNotChangeTheHash) {
  auto a = canonical_workflow(parse(R"({"name":"x","id":"1","nodes":[{"b":1,"a":2}]})"));
  auto b = canonical_workflow(parse("{ \"nodes\" : [ {\"a\":2, \"b\":1} ], \"id\":\"1\",\n\"name\":\"x\" }"));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*canonical_workflow_hash(*a), *canonical_workflow_hash(*b));
  auto one = canonical_workflow(parse(R"({"settings":{"n":1}})"));
  auto one_float = canonical_workflow(parse(R"({"settings":{"n":1.0}})"));
  EXPECT_NE(*canonical_workflow_hash(*one), *canonical_workflow_hash(*one_float));
}

TEST(Canonical, EdgeCases) {
  EXPECT_EQ(compact_json(*canonical_workflow(Json::object())), "{}");
  // A kept member whose value is null stays, so null and absent remain different; members that are
  // absent are not filled in.
  EXPECT_EQ(compact_json(*canonical_workflow(parse(R"({"active":null,"extra":1})"))), R"({"active":null})");
  // Keys sort by their bytes, without regard to language: Z is 0x5A, a is 0x61, and é starts with
  // 0xC3 in UTF-8, so it comes last.
  EXPECT_EQ(compact_json(canonical_json_value(parse(R"({"Zeta":1,"éclair":2,"alpha":3})"))),
            R"({"Zeta":1,"alpha":3,"éclair":2})");
  // Outside tags the timestamps are user data.
  EXPECT_EQ(compact_json(canonical_json_value(parse(R"({"updatedAt":1,"createdAt":2})"))),
            R"({"createdAt":2,"updatedAt":1})");
  for (const char* bad : {"[]", "\"s\"", "1", "null", "true"}) {
    auto r = canonical_workflow(parse(bad));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Workflow payload must be a JSON object.");
    EXPECT_EQ(r.error().exit_code, 10);
  }
}

TEST(Canonical, PrettyTextEndsWithOneLineFeed) {
  // Empty containers stay on one line as [] and {}, while filled ones are indented by two blanks a
  // level.
  EXPECT_EQ(*pretty_json_text(parse(R"({"a":[],"b":{}})")), "{\n  \"a\": [],\n  \"b\": {}\n}\n");
}

}  // namespace

namespace {

TEST(Canonical, AListedItemStandsForTheFetchedCopyOnlyWhenWhole) {
  // This base item must pass, or the failures below would prove nothing. Its extra member "shared"
  // does no harm, unlike "data" in the last case.
  const Json whole = fixture::parse(
      R"({"id":"w1","name":"Flow","active":false,"tags":[],"settings":{},"nodes":[],"connections":{},"shared":[]})");
  EXPECT_TRUE(holds_canonical_members(whole));
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
  };
  const Case cases[] = {
      {"no nodes", [](Json& j) { j.erase("nodes"); }},
      {"no id", [](Json& j) { j.erase("id"); }},
      {"no name", [](Json& j) { j.erase("name"); }},
      {"no active", [](Json& j) { j.erase("active"); }},
      {"no tags", [](Json& j) { j.erase("tags"); }},
      {"tags not a list", [](Json& j) { j["tags"] = "x"; }},
      {"settings not an object", [](Json& j) { j["settings"] = Json::array(); }},
      {"nodes not a list", [](Json& j) { j["nodes"] = Json::object(); }},
      {"connections not an object", [](Json& j) { j["connections"] = nullptr; }},
      {"a data member, which a fetch would unwrap", [](Json& j) { j["data"] = Json::object(); }},
  };
  for (const auto& c : cases) {
    // Starting from a fresh copy means a case fails for its own change and not for one left by the
    // case before.
    Json item = whole;
    c.change(item);
    EXPECT_FALSE(holds_canonical_members(item)) << c.name;
  }
  EXPECT_FALSE(holds_canonical_members(Json::array()));
}

}  // namespace

namespace {

// The text written straight from a document is the compact text of its canonical copy, and a
// copy made by moving out of the document is the same copy.
TEST(Canonical, CompactTextFromTheDocumentEqualsTheCanonicalCopy) {
  const char* cases[] = {
      kFixture,
      R"({})",
      R"({"extra":1,"connections":{"b":{"z":[1,{"y":2,"x":3}]},"a":{}},"id":7})",
      R"({"tags":[{"updatedAt":"u","z":1,"createdAt":"c","a":{"createdAt":"kept"}},"plain",["createdAt"]]})",
      R"({"tags":{"createdAt":"not a list: kept"},"settings":{"b":1,"a":1.5,"c":null}})",
      R"({"name":"\u00e9\n\"q\"","nodes":[{"b":true,"B":false,"a":-1}],"active":true})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    Json doc = parse(text);
    auto copy = canonical_workflow(doc);
    auto direct = canonical_workflow_compact(doc);
    ASSERT_TRUE(copy.ok() && direct.ok());
    EXPECT_EQ(*direct, compact_json(*copy));
    // The moving form gets a copy of its own, since a moved-from value may be left empty.
    Json hollowed = doc;
    auto moved = canonical_workflow(std::move(hollowed));
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(compact_json(*moved), *direct);
  }
  for (const char* bad : {"[]", "\"s\"", "null"}) {
    auto direct = canonical_workflow_compact(parse(bad));
    ASSERT_FALSE(direct.ok());
    // The three ways in must also fail alike, so a caller can switch between them without changing
    // the message.
    EXPECT_EQ(direct.error().message, canonical_workflow(parse(bad)).error().message);
    Json moved = parse(bad);
    EXPECT_EQ(canonical_workflow(std::move(moved)).error().message, direct.error().message);
  }
}

}  // namespace

}  // namespace canonical_test
