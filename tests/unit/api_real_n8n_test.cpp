// The API client against a real n8n on 127.0.0.1, started by tests/e2e/run.sh. Skipped without it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "api.h"
#include "support/fake_n8n.h"
#include "support/real_peer.h"

namespace api_real_n8n_test {

namespace {

// An empty `key` means the peer's own valid key; another value is used as given, which is how the
// 401 case gets its client.
ApiClient client(const Peer& p, const std::string& key = "") {
  auto c = ApiClient::create("test", p.base_url, "v1", key.empty() ? p.api_key : key);
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

// Copies just the four fields sent in an update. A fetched workflow holds more, and the server
// refuses read-only ones such as `active`.
Json push_payload(const Json& wf) {
  return {{"name", wf["name"]}, {"nodes", wf["nodes"]}, {"connections", wf["connections"]}, {"settings", wf["settings"]}};
}

TEST(RealN8nApi, WorkflowLifecycle) {
  REQUIRE_PEER(peer);
  ApiClient api = client(peer);
  // Looking up a workflow by name fails when two share it, so this name must belong to no other
  // workflow on the server.
  std::string name = unique("wflo e2e hook");
  std::string hook = unique("hook");
  Json doc = FakeN8n::workflow_doc(name, hook);
  // n8n serves a webhook at its bare path only if the node has a webhookId; otherwise it puts the
  // workflow id and node name in front, and the URL called below would not match.
  doc["nodes"][0]["webhookId"] = "6b3f0c1e-0000-4000-8000-000000000001";

  auto created = api.create_workflow(doc);
  ASSERT_TRUE(created.ok()) << created.error().message;
  std::string id = (*created)["id"];
  EXPECT_EQ((*created)["active"], false);
  EXPECT_EQ((*created)["settings"]["callerPolicy"], "workflowsFromSameOwner");

  auto by_name = api.resolve_workflow(name);
  ASSERT_TRUE(by_name.ok()) << by_name.error().message;
  EXPECT_EQ((*by_name)["id"], id);
  auto by_id = api.resolve_workflow(id);
  ASSERT_TRUE(by_id.ok());
  // Kept from before the rename to compare with the version after it.
  std::string version = (*by_id)["versionId"];

  // Nodes and connections come back unchanged from the server, so the name is the only difference
  // in this update.
  Json payload = push_payload(*by_id);
  payload["name"] = name + " renamed";
  auto renamed = api.update_workflow(id, payload);
  ASSERT_TRUE(renamed.ok()) << renamed.error().message;
  EXPECT_EQ((*renamed)["versionId"], version) << "a rename keeps the version";

  Json read_only = payload;
  // The same payload was accepted a moment ago, so the added field alone causes the 400.
  read_only["active"] = true;
  auto refused = api.update_workflow(id, read_only);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "api.http_400");
  EXPECT_EQ(refused.error().message, "request/body/active is read-only");

  // Has to come before the call: n8n answers a production webhook URL only while the workflow is
  // active.
  ASSERT_TRUE(api.activate_workflow(id).ok());
  // Sent through the client's HTTP layer directly, since webhook URLs lie outside the versioned
  // API path.
  HttpRequest call{"POST", peer.base_url + "/webhook/" + hook, {{"Content-Type", "application/json"}}, "{\"m\":1}"};
  HttpResponse resp;
  HttpError err;
  ASSERT_TRUE(api.http().send(call, resp, err)) << err.message;
  EXPECT_EQ(resp.status, 200) << resp.body;

  // The webhook's execution shows up in the list and can be fetched.
  std::optional<Json> execution;
  // The execution may not be listed yet when the webhook has replied, so this asks up to 50 times,
  // 100 ms apart, about 5 seconds in all.
  for (int i = 0; i < 50 && !execution; ++i) {
    // Filtered by workflow, so a run of some other workflow cannot be picked up.
    auto runs = api.list_executions({.limit = 5, .workflow_id = id});
    ASSERT_TRUE(runs.ok()) << runs.error().message;
    if (!runs->items.empty()) execution = runs->items.front();
    else std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(execution);
  EXPECT_EQ((*execution)["mode"], "webhook");
  auto fetched = api.get_execution((*execution)["id"].get<std::string>(), true);
  ASSERT_TRUE(fetched.ok() && fetched->has_value());
  EXPECT_TRUE((**fetched).contains("data"));

  auto off = api.deactivate_workflow(id);
  ASSERT_TRUE(off.ok()) << off.error().message;
  EXPECT_EQ((*off)["active"], false);

  // Archiving takes the session cookie and browser id, unlike the calls above, which pass no
  // session.
  ASSERT_TRUE(api.archive_workflow(id, peer.cookie, peer.browser_id).ok());
  // The refusal also proves that the first call really archived the workflow.
  auto twice = api.archive_workflow(id, peer.cookie, peer.browser_id);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().message, "Workflow is already archived.");
  ASSERT_TRUE(api.unarchive_workflow(id, peer.cookie, peer.browser_id).ok());

  ASSERT_TRUE(api.delete_workflow(id).ok());
  // A missing workflow is a success without a value, not an error, so both levels are checked.
  auto gone = api.get_workflow(id);
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone->has_value());
  // Deleting a workflow that is already gone counts as success, so a clean-up may be repeated.
  EXPECT_TRUE(api.delete_workflow(id).ok());
}

TEST(RealN8nApi, RunThroughInternalRest) {
  REQUIRE_PEER(peer);
  ApiClient api = client(peer);
  auto created = api.create_workflow(FakeN8n::workflow_doc(unique("wflo e2e manual")));
  ASSERT_TRUE(created.ok()) << created.error().message;
  std::string id = (*created)["id"];
  // The run is given the whole workflow document and the name of the node to start from, which
  // must match a node in that document.
  auto run = api.run_workflow(id, {{"workflowData", *created}, {"triggerToStartFrom", {{"name", "Manual Trigger"}}}},
                              peer.cookie, peer.browser_id);
  ASSERT_TRUE(run.ok()) << run.error().message;
  ASSERT_TRUE(run->has_value());
  EXPECT_TRUE((**run)["data"]["executionId"].is_string()) << compact_json(**run);

  // The same request without the start node, so its absence is what brings the 500.
  auto bad = api.run_workflow(id, {{"workflowData", *created}}, peer.cookie, peer.browser_id);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, "api.http_500");

  // A manual trigger is enough to run a workflow by hand but not to activate it.
  auto no_trigger = api.activate_workflow(id);
  ASSERT_FALSE(no_trigger.ok());
  EXPECT_EQ(no_trigger.error().code, "api.http_400");
  EXPECT_EQ(no_trigger.error().message.rfind("Workflow cannot be activated because it has no trigger node.", 0), 0u);
  ASSERT_TRUE(api.delete_workflow(id).ok());
}

TEST(RealN8nApi, ErrorMapping) {
  REQUIRE_PEER(peer);
  ApiClient api = client(peer);
  // An empty `kind` marks a case that must succeed without a value; otherwise kind, code and
  // message must all match exactly. The calls are stored as functions and run in the loop below,
  // so they use `api` and `peer` by reference while both are still alive.
  struct Case { std::string label; std::function<Result<std::optional<Json>>()> call; std::string kind, code, message; };
  const std::vector<Case> cases = {
      {"unknown workflow is none", [&] { return api.get_workflow("nope"); }, "", "", ""},
      {"unknown public route is none", [&] { return api.send_public("GET", "nope"); }, "", "", ""},
      {"unknown REST route is none", [&] { return api.send_rest("GET", "nope", {}, std::nullopt, peer.cookie, peer.browser_id); }, "", "", ""},
      {"bad key", [&] { return client(peer, "bogus").send_public("GET", "workflows"); }, "api", "api.http_401", "unauthorized"},
      {"bad cookie", [&] { return api.send_rest("GET", "workflows", {}, std::nullopt, "n8n-auth=bogus", peer.browser_id); },
       "auth", "auth", "Session credentials expired or invalid. Re-run `wflo auth session add` to update."},
      {"other browser id", [&] { return api.send_rest("GET", "workflows", {}, std::nullopt, peer.cookie, "another"); },
       "auth", "auth", "Session credentials expired or invalid. Re-run `wflo auth session add` to update."},
      {"invalid cursor", [&] { return api.send_public("GET", "workflows", {{"cursor", "garbage"}}); }, "api",
       "api.http_400", "An invalid cursor was provided"},
      {"limit too big", [&] { return api.send_public("GET", "workflows", {{"limit", "251"}}); }, "api", "api.http_400",
       "request/query/limit must be <= 250"},
      {"execution id not a number", [&] { return api.get_execution("abc", false); }, "api", "api.http_400",
       "request/params/id must be number"},
      {"archive unknown", [&] {
         // The cookie and browser id are the valid ones, yet the outcome is the session error. An
         // unknown workflow is thus not "none" on this route, as it is when fetched.
         return api.send_rest("POST", ApiPath("workflows").id("nope").then("archive"), {}, std::nullopt, peer.cookie,
                              peer.browser_id);
       }, "auth", "auth", "Session credentials expired or invalid. Re-run `wflo auth session add` to update."},
  };
  for (const auto& c : cases) {
    auto got = c.call();
    if (c.kind.empty()) {
      ASSERT_TRUE(got.ok()) << c.label << ": " << got.error().message;
      EXPECT_FALSE(got->has_value()) << c.label;
    } else {
      ASSERT_FALSE(got.ok()) << c.label;
      EXPECT_EQ(got.error().kind, c.kind) << c.label;
      EXPECT_EQ(got.error().code, c.code) << c.label;
      EXPECT_EQ(got.error().message, c.message) << c.label;
    }
  }
  // Here an unknown id is an error, while `get_workflow` with the same id gives an empty success.
  auto activate = api.activate_workflow("nope");
  ASSERT_FALSE(activate.ok());
  EXPECT_EQ(activate.error().code, "api.empty_response");
}

TEST(RealN8nApi, PagingNamesAndCredentials) {
  REQUIRE_PEER(peer);
  ApiClient api = client(peer);
  std::string name = unique("wflo e2e twin");
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    // The first two share a name and the third only starts with it, giving one ambiguous lookup
    // and one that must find a single match.
    auto wf = api.create_workflow(FakeN8n::workflow_doc(i < 2 ? name : name + " other"));
    ASSERT_TRUE(wf.ok()) << wf.error().message;
    ids.push_back((*wf)["id"]);
  }
  auto ambiguous = api.resolve_workflow(name);
  ASSERT_FALSE(ambiguous.ok());
  EXPECT_EQ(ambiguous.error().code, "workflow.ambiguous");
  auto other = api.resolve_workflow(name + " other");
  ASSERT_TRUE(other.ok());
  // The longer name resolves to the third workflow alone, so the twins' shorter name does not
  // count as a match for it.
  EXPECT_EQ((*other)["id"], ids[2]);

  // At least the three workflows made above exist, so a limit of 2 must leave some over and set
  // `more`.
  auto two = api.list_workflows({.limit = 2});
  ASSERT_TRUE(two.ok()) << two.error().message;
  EXPECT_EQ(two->items.size(), 2u);
  EXPECT_TRUE(two->more);
  auto all = api.list_workflows({});
  ASSERT_TRUE(all.ok());
  auto filtered = api.list_workflows({.name_filter = name});
  ASSERT_TRUE(filtered.ok());
  // The filter matches part of a name: it finds the twins and the " other" one, where resolving
  // the same text saw only a clash.
  EXPECT_EQ(filtered->items.size(), 3u);
  // Only a lower bound, as the server may hold workflows from elsewhere.
  EXPECT_GE(all->items.size(), 3u);

  auto schema = api.get_credential_schema("httpHeaderAuth");
  ASSERT_TRUE(schema.ok()) << schema.error().message;
  EXPECT_TRUE((*schema)["properties"].contains("value"));
  // Created before the lists are read, so each has at least one entry. The data includes the
  // `value` property that the schema check just looked for.
  auto cred = api.create_credential({{"name", unique("wflo e2e cred")}, {"type", "httpHeaderAuth"},
                                     {"data", {{"name", "X-Peer"}, {"value", "s3cret"}}}});
  ASSERT_TRUE(cred.ok()) << cred.error().message;
  auto pub = api.list_credentials();
  ASSERT_TRUE(pub.ok()) << pub.error().message;
  EXPECT_GE(pub->items.size(), 1u);
  auto rest = api.list_rest_credentials(peer.cookie, peer.browser_id);
  ASSERT_TRUE(rest.ok()) << rest.error().message;
  // The API key and the session must see the same number of credentials, so nothing may add or
  // remove one between the two calls.
  EXPECT_EQ(rest->items.size(), pub->items.size());
  for (const auto& id : ids) ASSERT_TRUE(api.delete_workflow(id).ok());
}

}  // namespace

}  // namespace api_real_n8n_test
