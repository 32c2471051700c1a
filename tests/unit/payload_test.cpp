/*
 * Checks the JSON bodies built for pushing, creating and writing back a workflow, and the
 * comparisons between a local and a remote copy. Push and create both reduce a document to name,
 * settings, nodes and connections and report the settings they left out; push is further checked
 * for default settings and webhook normalisation. The remote update body instead copies fetched
 * sections without filling anything in. Refusals come back as errors in the result, so `ok()` is
 * tested before a payload or an error is read.
 */
#include "payload.h"

#include <gtest/gtest.h>

#include "canonical.h"
#include "support/wflo_runner.h"
#include "support/fixtures.h"

namespace payload_test {

namespace {

using fixture::parse;

using fixture::keys;

// The settings expected when a document supplies none. The keys are not in sorted order, so this
// text has to be sorted before it is compared with a payload.
constexpr const char* kDefaults =
    R"({"executionOrder":"v1","saveDataErrorExecution":"all","saveDataSuccessExecution":"all","saveManualExecutions":true,"saveExecutionProgress":true})";

TEST(Payload, PushBodyHoldsExactlyTheFourPushedMembers) {
  auto p = prepare_push_payload(parse(R"({
    "updatedAt": "t", "id": "W1", "active": true, "tags": [{"id": "t"}], "versionId": "v", "pinData": {},
    "connections": {}, "nodes": [{"type": "x", "b": 1, "a": 2}], "name": "Flow",
    "settings": {"timezone": "UTC", "binaryMode": "separate", "timeSavedMode": "fixed", "executionOrder": "v0"}})"));
  ASSERT_TRUE(p.ok()) << p.error().message;
  // The vectors are compared in order, so this fixes the order of the members too: settings come
  // second here, but last in the remote update body tested further down.
  EXPECT_EQ(keys(p->payload), (std::vector<std::string>{"name", "settings", "nodes", "connections"}));
  // Keys inside a node come out sorted, so the text does not depend on their order in the input.
  EXPECT_EQ(compact_json(p->payload["nodes"]), R"([{"a":2,"b":1,"type":"x"}])");
  // A present default keeps its value; missing ones are added; editor-only ones are gone.
  EXPECT_EQ(compact_json(p->payload["settings"]),
            R"({"executionOrder":"v0","saveDataErrorExecution":"all","saveDataSuccessExecution":"all","saveExecutionProgress":true,"saveManualExecutions":true,"timezone":"UTC"})");
  EXPECT_EQ(p->stripped_settings, (std::vector<std::string>{"binaryMode", "timeSavedMode"}));
}

TEST(Payload, SettingsDefaults) {
  struct Case {
    const char* settings;  // nullptr: no member
    const char* expected;  // nullptr: refused
    std::vector<std::string> stripped;
  };
  // Absent and empty settings both yield the full defaults, but an explicit null is refused just
  // as an array is. Defaults only fill gaps: `saveManualExecutions` set to false stays false.
  const Case cases[] = {
      {nullptr, kDefaults, {}},
      {"{}", kDefaults, {}},
      {"null", nullptr, {}},
      {"[]", nullptr, {}},
      {R"({"timeSavedMode":1})", kDefaults, {"timeSavedMode"}},
      {R"({"saveManualExecutions":false})",
       R"({"executionOrder":"v1","saveDataErrorExecution":"all","saveDataSuccessExecution":"all","saveExecutionProgress":true,"saveManualExecutions":false})",
       {}},
  };
  for (const auto& c : cases) {
    Json doc = parse(R"({"name":"n","nodes":[],"connections":{}})");
    if (c.settings) doc["settings"] = parse(c.settings);
    auto p = prepare_push_payload(doc);
    SCOPED_TRACE(c.settings ? c.settings : "(absent)");
    if (!c.expected) {
      ASSERT_FALSE(p.ok());
      EXPECT_EQ(p.error().message, "Workflow `settings` field must be an object.");
      EXPECT_EQ(p.error().exit_code, 10);
      continue;
    }
    ASSERT_TRUE(p.ok()) << p.error().message;
    EXPECT_EQ(compact_json(p->payload["settings"]), compact_json(sort_json_keys(parse(c.expected))));
    EXPECT_EQ(p->stripped_settings, c.stripped);
  }
}

TEST(Payload, PushAndCreateRefuseIncompleteDocuments) {
  struct Case {
    const char* doc;
    const char* push_message;
    const char* create_message;
  };
  // A name counts as empty when it is not a string or holds nothing but whitespace, the no-break
  // space included. Messages that name no operation are the same for push and create; the others
  // differ in their ending.
  const Case cases[] = {
      {R"([1])", "Workflow payload must be a JSON object.", "Workflow payload must be a JSON object."},
      {R"({"nodes":[],"connections":{}})", "Workflow file must include a non-empty `name` before it can be pushed.",
       "Workflow file must include a non-empty `name` before it can be created remotely."},
      {R"({"name":"   ","nodes":[],"connections":{}})",
       "Workflow file must include a non-empty `name` before it can be pushed.",
       "Workflow file must include a non-empty `name` before it can be created remotely."},
      {"{\"name\":\"\\u00a0\\t\",\"nodes\":[],\"connections\":{}}",
       "Workflow file must include a non-empty `name` before it can be pushed.",
       "Workflow file must include a non-empty `name` before it can be created remotely."},
      {R"({"name":7,"nodes":[],"connections":{}})",
       "Workflow file must include a non-empty `name` before it can be pushed.",
       "Workflow file must include a non-empty `name` before it can be created remotely."},
      {R"({"name":"n","nodes":{},"connections":{}})",
       "Workflow file must include a `nodes` array before it can be pushed.",
       "Workflow file must include a `nodes` array before it can be created remotely."},
      {R"({"name":"n","nodes":[]})", "Workflow file must include a `connections` object before it can be pushed.",
       "Workflow file must include a `connections` object before it can be created remotely."},
      {R"({"name":"n","nodes":[],"connections":[]})",
       "Workflow file must include a `connections` object before it can be pushed.",
       "Workflow file must include a `connections` object before it can be created remotely."},
      // The settings check comes before the name check.
      {R"({"settings":3})", "Workflow `settings` field must be an object.",
       "Workflow `settings` field must be an object."},
      {R"({"name":"n","nodes":[{"type":"n8n-nodes-base.webhook","parameters":"x"}],"connections":{}})",
       "Webhook node `parameters` must be an object.", "Webhook node `parameters` must be an object."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    auto push = prepare_push_payload(parse(c.doc));
    ASSERT_FALSE(push.ok());
    EXPECT_EQ(push.error().message, c.push_message);
    EXPECT_EQ(push.error().kind, "validation");
    auto create = build_create_payload(parse(c.doc));
    ASSERT_FALSE(create.ok());
    EXPECT_EQ(create.error().message, c.create_message);
  }
}

// Trimming serves the emptiness check alone; blanks around an acceptable name stay in the payload.
TEST(Payload, NameIsSentUntrimmed) {
  auto p = prepare_push_payload(parse(R"({"name":"  Flow  ","nodes":[],"connections":{}})"));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->payload["name"], "  Flow  ");
}

TEST(Payload, WebhookNodesAreNormalised) {
  struct Case {
    const char* node;
    const char* expected;
  };
  // Outer slashes go and inner ones stay, so `/orders/new/` becomes `orders/new`, and that value
  // fills a missing or blank `webhookId`. A path of just `/` is left alone and gives no id, unlike
  // an edit through `set_node_path`, which turns it into an empty path and an empty id. A
  // `typeVersion` that is missing, not a number or below 2 becomes 2, so the string 3 does too,
  // while the numbers 2.1 and 3 stay.
  const Case cases[] = {
      {R"({"type":"n8n-nodes-base.webhook","typeVersion":1,"parameters":{"path":"/orders/new/"}})",
       R"({"parameters":{"path":"orders/new"},"type":"n8n-nodes-base.webhook","typeVersion":2,"webhookId":"orders/new"})"},
      {R"({"type":"n8n-nodes-base.webhook","webhookId":"   ","parameters":{"path":"a"}})",
       R"({"parameters":{"path":"a"},"type":"n8n-nodes-base.webhook","typeVersion":2,"webhookId":"a"})"},
      {R"({"type":"n8n-nodes-base.webhook","webhookId":"keep","typeVersion":2,"parameters":{"path":"/a"}})",
       R"({"parameters":{"path":"a"},"type":"n8n-nodes-base.webhook","typeVersion":2,"webhookId":"keep"})"},
      {R"({"type":"n8n-nodes-base.webhook","typeVersion":1.1,"parameters":{"path":"/"}})",
       R"({"parameters":{"path":"/"},"type":"n8n-nodes-base.webhook","typeVersion":2})"},
      {R"({"type":"n8n-nodes-base.webhook","typeVersion":2.1,"parameters":{"path":""}})",
       R"({"parameters":{"path":""},"type":"n8n-nodes-base.webhook","typeVersion":2.1})"},
      {R"({"type":"n8n-nodes-base.webhook","typeVersion":"3"})",
       R"({"parameters":{},"type":"n8n-nodes-base.webhook","typeVersion":2})"},
      {R"({"type":"n8n-nodes-base.webhook","typeVersion":3,"parameters":{"path":5}})",
       R"({"parameters":{"path":5},"type":"n8n-nodes-base.webhook","typeVersion":3})"},
      // Not a webhook node in any byte: untouched.
      {R"({"type":"n8n-nodes-base.Webhook","typeVersion":1,"parameters":{"path":"/a/"}})",
       R"({"parameters":{"path":"/a/"},"type":"n8n-nodes-base.Webhook","typeVersion":1})"},
      {R"({"type":"n8n-nodes-base.webhookx","typeVersion":1})", R"({"type":"n8n-nodes-base.webhookx","typeVersion":1})"},
      {R"("just text")", R"("just text")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    Json doc = parse(R"({"name":"n","connections":{}})");
    doc["nodes"] = Json::array({parse(c.node)});
    auto p = prepare_push_payload(doc);
    ASSERT_TRUE(p.ok()) << p.error().message;
    // An element of `nodes` need not be an object: the plain string has to come through unchanged
    // instead of being refused.
    EXPECT_EQ(compact_json(p->payload["nodes"][0]), c.expected);
  }
}

// Create sends the same four members in the same order as push, so the `id`, `active` and `tags`
// of a copied workflow do not carry over to the new one.
TEST(Payload, CreateBodyDropsReadOnlyMembers) {
  auto p = build_create_payload(parse(R"({"id":"W","active":true,"tags":[{"name":"a","createdAt":"x"}],
    "name":"n","nodes":[],"connections":{},"settings":{"binaryMode":"x"},"pinData":{}})"));
  ASSERT_TRUE(p.ok()) << p.error().message;
  EXPECT_EQ(keys(p->payload), (std::vector<std::string>{"name", "settings", "nodes", "connections"}));
  EXPECT_EQ(p->stripped_settings, (std::vector<std::string>{"binaryMode"}));
}

TEST(Payload, UnsupportedAndEditorOnlyChanges) {
  struct Case {
    const char* local;
    const char* remote;
    std::vector<std::string> fields;
    std::vector<std::string> editor_only;
  };
  // Differences in `id`, name, nodes or connections are not reported as unsupported, but a `tags`
  // array on one side only is, even an empty one. Editor-only values compare by number type as
  // well, so 1 and 1.0 differ. A remote `settings` that is a string counts as lacking the key,
  // whereas a local document that is not an object yields no changes at all.
  const Case cases[] = {
      {R"({"id":"a","active":true})", R"({"id":"b","active":false})", {"active"}, {}},
      {R"({"tags":[]})", R"({})", {"tags"}, {}},
      {R"({"active":true,"tags":[1]})", R"({"active":false,"tags":[2]})", {"active", "tags"}, {}},
      {R"({"name":"a","nodes":[1],"connections":{"x":1}})", R"({"name":"b","nodes":[],"connections":{}})", {}, {}},
      {R"({"settings":{"binaryMode":"x"}})", R"({"settings":{}})", {}, {"binaryMode"}},
      {R"({"settings":{"binaryMode":1,"timeSavedMode":1}})", R"({"settings":{"binaryMode":1.0,"timeSavedMode":1}})",
       {},
       {"binaryMode"}},
      {R"({"settings":{}})", R"({})", {}, {}},
      {R"({})", R"({})", {}, {}},
      {R"({"settings":{"timeSavedMode":"a"}})", R"({"settings":"odd"})", {}, {"timeSavedMode"}},
      {R"([1])", R"({"active":true})", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.local) + " vs " + c.remote);
    EXPECT_EQ(unsupported_field_changes(parse(c.local), parse(c.remote)), c.fields);
    EXPECT_EQ(changed_editor_only_settings(parse(c.local), parse(c.remote)), c.editor_only);
  }
}

TEST(Payload, VerifyDriftSections) {
  struct Case {
    const char* sent;
    const char* refetched;
    std::vector<std::string> drift;
  };
  // Settings are compared one way: a key that was sent must return with the same value. With no
  // keys sent there is nothing to drift, even if the answer has no `settings`. The other sections
  // must match whole, and one that was sent but is missing from the answer is drift, as
  // `connections` is in the last row, where 1 against 1.0 in `nodes` counts too.
  const Case cases[] = {
      {R"({"name":"a","nodes":[],"connections":{},"settings":{"x":1}})",
       R"({"name":"a","nodes":[],"connections":{},"settings":{"x":1}})", {}},
      // Settings the server adds on its own are ignored.
      {R"({"name":"a","settings":{"x":1}})", R"({"name":"a","settings":{"x":1,"callerPolicy":"p"}})", {}},
      {R"({"name":"a","settings":{"x":1}})", R"({"name":"a","settings":{"x":2}})", {"settings"}},
      {R"({"name":"a","settings":{"x":1}})", R"({"name":"a","settings":{}})", {"settings"}},
      {R"({"settings":{"x":1}})", R"({"settings":null})", {"settings"}},
      {R"({"settings":{}})", R"({})", {}},
      {R"({"name":"a","nodes":[1],"connections":{},"settings":{}})", R"({"name":"b","nodes":[1.0]})",
       {"name", "nodes", "connections"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    EXPECT_EQ(verify_drift_sections(parse(c.sent), parse(c.refetched)), c.drift);
  }
}

// The flag picks the ending: true when the server already holds values for the workflow, false
// when the workflow is newly created. With nothing stripped the optional is empty, so callers must
// check it before dereferencing.
TEST(Payload, OmittedSettingsNote) {
  EXPECT_FALSE(omitted_settings_note({}, true).has_value());
  EXPECT_EQ(*omitted_settings_note({"binaryMode"}, true),
            "Note: omitted API-incompatible setting(s): binaryMode (the server keeps its stored values).");
  EXPECT_EQ(*omitted_settings_note({"binaryMode", "timeSavedMode"}, false),
            "Note: omitted API-incompatible setting(s): binaryMode, timeSavedMode (the created workflow will not "
            "have them).");
}

}  // namespace

namespace {

TEST(Payload, CreateFromFileHeedsValidationErrorsOnly) {
  TempDir dir;
  // A secret literal is only a warning; the body is still built.
  auto ok = prepare_create_payload(
      dir / "warn.workflow.json",
      R"({"id":"draft-1","name":"W","nodes":[{"name":"A","type":"x","parameters":{"apiKey":"sk-live-0123456789abcdefghij"}}],"connections":{}})");
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_EQ(ok->payload["name"], "W");

  auto bad = prepare_create_payload(dir / "bad.workflow.json", R"({"id":"draft-2","name":"B","nodes":{},"connections":{}})");
  ASSERT_FALSE(bad.ok());
  // `rfind` from position 0 can match only at the start, which makes this a prefix test; the
  // number of errors that follows is left open.
  EXPECT_EQ(bad.error().message.rfind("Local workflow file has ", 0), 0u) << bad.error().message;
  EXPECT_NE(bad.error().message.find(" validation error(s) and cannot be created remotely."), std::string::npos);
  const Json& d = *bad.error().details;
  EXPECT_EQ(d["files_checked"], 1);
  EXPECT_GE(d["error_count"].get<int>(), 1);
  // Warnings are listed beside the errors, so the list is as long as both counts together.
  EXPECT_EQ(d["diagnostics"].size(), d["error_count"].get<std::size_t>() + d["warning_count"].get<std::size_t>());

  // The text stops right after a colon, so parsing fails before there is a document to validate,
  // and the message names the file instead of counting errors.
  auto cut = prepare_create_payload(dir / "cut.workflow.json", R"({"id":"draft-3","name":)");
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().message.rfind("Failed to parse " + (dir / "cut.workflow.json").string() + ": ", 0), 0u)
      << cut.error().message;
}

}  // namespace

namespace {

// Nodes are copied as fetched and not normalised, so `createdAt` inside a node stays. Of the
// settings, `binaryMode` is dropped while `callerPolicy` is kept.
TEST(Payload, RemoteUpdateBodyCopiesTheFetchedSections) {
  const Json fetched = parse(R"({"updatedAt":"t","id":"w","name":"W","active":true,"tags":[],
    "nodes":[{"name":"A","createdAt":"kept"}],"connections":{"A":{}},
    "settings":{"executionOrder":"v1","binaryMode":"separate","callerPolicy":"any"},"staticData":null})");
  auto body = remote_update_payload(fetched);
  ASSERT_TRUE(body.ok()) << body.error().message;
  EXPECT_EQ(keys(body->payload), (std::vector<std::string>{"name", "nodes", "connections", "settings"}));
  EXPECT_TRUE(json_equal(body->payload["nodes"], fetched["nodes"]));
  EXPECT_TRUE(json_equal(body->payload["settings"], parse(R"({"executionOrder":"v1","callerPolicy":"any"})")));
  EXPECT_EQ(body->stripped_settings, std::vector<std::string>{"binaryMode"});
  // Sections the workflow lacks stay out; nothing is filled in.
  auto bare = remote_update_payload(parse(R"({"name":"W","nodes":[]})"));
  ASSERT_TRUE(bare.ok());
  // Connections and settings are optional here, whereas a push without `connections` is refused;
  // name and nodes are still required, as the refusals below show.
  EXPECT_EQ(keys(bare->payload), (std::vector<std::string>{"name", "nodes"}));

  struct Case {
    std::string doc, message;
  };
  const Case refusals[] = {
      {"[]", "Workflow payload must be a JSON object."},
      {R"({"name":" \u00a0","nodes":[]})", "Remote workflow has no `name`; refusing to write."},
      {R"({"nodes":[]})", "Remote workflow has no `name`; refusing to write."},
      {R"({"name":"W","nodes":{}})", "Remote workflow has no `nodes` array; refusing to write."},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.doc);
    auto out = remote_update_payload(parse(c.doc));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, "validation");
    // The function takes no command argument, so it puts `node` into its errors itself.
    EXPECT_EQ(out.error().command, "node");
    EXPECT_EQ(out.error().message, c.message);
  }
}

}  // namespace

}  // namespace payload_test
