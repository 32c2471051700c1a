// The client against a real n8n on 127.0.0.1, started by tests/e2e/run.sh. Skipped without it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "api.h"
#include "support/fake_n8n.h"

namespace {

// The values a test needs to reach the server: the base URL, the API key for the public API, and
// the cookie and browser id for the /rest routes. real_peer() hands one out only with all four
// filled, so the tests use them without checking for empty strings.
struct RealPeer {
  std::string base_url, api_key, cookie, browser_id;
};

std::optional<RealPeer> real_peer() {
  // getenv gives null for an unset variable, and a std::string must not be built from null.
  // Mapping null to "" also makes unset and empty variables count the same below.
  auto get = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  RealPeer p{get("WFLO_E2E_BASE_URL"), get("WFLO_E2E_API_KEY"), get("WFLO_E2E_COOKIE"), get("WFLO_E2E_BROWSER_ID")};
  // One missing value rules out the whole peer, so even a test that uses only the API key skips
  // when the cookie is absent.
  if (p.base_url.empty() || p.api_key.empty() || p.cookie.empty() || p.browser_id.empty()) return std::nullopt;
  // Only ever a server on loopback.
  if (p.base_url.rfind("http://127.0.0.1:", 0) != 0) return std::nullopt;
  return p;
}

// Must stand directly in a test body: GTEST_SKIP returns from the enclosing function, which works
// only where that returns void. The optional is declared beside the reference so that it outlives
// it. The macro is several statements, so it can't be the body of an if without braces, and the
// caller supplies the last semicolon.
#define REQUIRE_PEER(peer)                                                      \
  auto peer##_opt = real_peer();                                                \
  if (!peer##_opt) GTEST_SKIP() << "no real n8n (run tests/e2e/run.sh)";        \
  const RealPeer& peer = *peer##_opt

// The clock count keeps names apart from those an earlier run left on the server; the counter
// separates two calls that fall in the same clock tick. The first call with "hook" gives
// "hook-<ticks>-1".
std::string unique(const std::string& prefix) {
  static int n = 0;
  return prefix + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
         std::to_string(++n);
}

// An empty key means the peer's own key, so this helper can't build a client with an empty one;
// pass a wrong text such as "bogus" to test a refusal. The check is an EXPECT because ASSERT
// macros can't be used in a function that returns a value.
ApiClient client(const RealPeer& p, const std::string& key = "") {
  auto c = ApiClient::create("test", p.base_url, "v1", key.empty() ? p.api_key : key);
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

// Picks the four fields an update sends. A workflow as the server returns it also carries keys
// such as active, which the server refuses as read-only, so it can't be sent back whole. wf is
// expected to hold all four.
Json push_payload(const Json& wf) {
  return {{"name", wf["name"]}, {"nodes", wf["nodes"]}, {"connections", wf["connections"]}, {"settings", wf["settings"]}};
}

// One workflow goes through its whole life, and each step starts from the state the last one left,
// so the order matters. A failed ASSERT returns before the delete and leaves the workflow on the
// server; the unique name keeps it from disturbing later runs.
TEST(RealN8nApi, WorkflowLifecycle) {
  REQUIRE_PEER(peer);
  ApiClient api = client(peer);
  std::string name = unique("wflo e2e hook");
  // The path has to be unique too: the call further down goes to /webhook/ plus this text and must
  // reach this workflow only.
  std::string hook = unique("hook");
  Json doc = FakeN8n::workflow_doc(name, hook);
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
  // Kept to show below that a change of name alone doesn't produce a new version.
  std::string version = (*by_id)["versionId"];

  // Built from the server's copy rather than from doc, so the name is the only thing that differs
  // from what is stored.
  Json payload = push_payload(*by_id);
  payload["name"] = name + " renamed";
  auto renamed = api.update_workflow(id, payload);
  ASSERT_TRUE(renamed.ok()) << renamed.error().message;
  EXPECT_EQ((*renamed)["versionId"], version) << "a rename keeps the version";

  // The payload that was just accepted plus one key, so the refusal can only be about active. The
  // HTTP status ends up in the error code, the server's own text in the message.
  Json read_only = payload;
  read_only["active"] = true;
  auto refused = api.update_workflow(id, read_only);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "api.http_400");
  EXPECT_EQ(refused.error().message, "request/body/active is read-only");

  ASSERT_TRUE(api.activate_workflow(id).ok());
  // Needs the activation above, since n8n serves /webhook/ paths only for active workflows. The
  // request is built by hand and carries no API key, as an outside caller's would.
  HttpRequest call{"POST", peer.base_url + "/webhook/" + hook, {{"Content-Type", "application/json"}}, "{\"m\":1}"};
  HttpResponse resp;
  HttpError err;
  ASSERT_TRUE(api.http().send(call, resp, err)) << err.message;
  EXPECT_EQ(resp.status, 200) << resp.body;

  // The webhook's execution shows up in the list and can be fetched.
  std::optional<Json> execution;
  // The execution may be listed a little after the webhook has answered, so the list is asked up
  // to 50 times with 100 ms between, about 5 seconds of waiting. Filtering by workflow id keeps
  // other workflows' runs out, and a failed request ends the test at once instead of being
  // retried.
  for (int i = 0; i < 50 && !execution; ++i) {
    auto runs = api.list_executions({.limit = 5, .workflow_id = id});
    ASSERT_TRUE(runs.ok()) << runs.error().message;
    if (!runs->items.empty()) execution = runs->items.front();
    else std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(execution);
  EXPECT_EQ((*execution)["mode"], "webhook");
  // The result has two layers: ok() says the request worked, has_value() that the execution
  // exists. Both are checked before the double dereference below.
  auto fetched = api.get_execution((*execution)["id"].get<std::string>(), true);
  ASSERT_TRUE(fetched.ok() && fetched->has_value());
  EXPECT_TRUE((**fetched).contains("data"));

  auto off = api.deactivate_workflow(id);
  ASSERT_TRUE(off.ok()) << off.error().message;
  EXPECT_EQ((*off)["active"], false);

  ASSERT_TRUE(api.archive_workflow(id, peer.cookie, peer.browser_id).ok());
  // The second call must fail, which shows that the server's message reaches the caller unchanged.
  auto twice = api.archive_workflow(id, peer.cookie, peer.browser_id);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().message, "Workflow is already archived.");
  ASSERT_TRUE(api.unarchive_workflow(id, peer.cookie, peer.browser_id).ok());

  ASSERT_TRUE(api.delete_workflow(id).ok());
  // A workflow that is gone is not an error for a read: the call is ok and holds no value.
  // Deleting it again succeeds as well, so a delete can be repeated.
  auto gone = api.get_workflow(id);
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone->has_value());
  EXPECT_TRUE(api.delete_workflow(id).ok());
}

TEST(RealN8nApi, RunThroughInternalRest) {
  REQUIRE_PEER(peer);
  ApiClient api = client(peer);
  // Made without a hook argument, so the workflow has no trigger that activation accepts; the last
  // check depends on that.
  auto created = api.create_workflow(FakeN8n::workflow_doc(unique("wflo e2e manual")));
  ASSERT_TRUE(created.ok()) << created.error().message;
  std::string id = (*created)["id"];
  auto run = api.run_workflow(id, {{"workflowData", *created}, {"triggerToStartFrom", {{"name", "Manual Trigger"}}}},
                              peer.cookie, peer.browser_id);
  ASSERT_TRUE(run.ok()) << run.error().message;
  ASSERT_TRUE(run->has_value());
  EXPECT_TRUE((**run)["data"]["executionId"].is_string()) << compact_json(**run);

  // Same workflow and session, only without triggerToStartFrom, so the server's 500 comes from the
  // missing start node and must surface as an error, not as an empty result.
  auto bad = api.run_workflow(id, {{"workflowData", *created}}, peer.cookie, peer.browser_id);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, "api.http_500");

  auto no_trigger = api.activate_workflow(id);
  ASSERT_FALSE(no_trigger.ok());
  EXPECT_EQ(no_trigger.error().code, "api.http_400");
  // Only the start of the message is compared, so whatever the server adds after that sentence
  // doesn't matter.
  EXPECT_EQ(no_trigger.error().message.rfind("Workflow cannot be activated because it has no trigger node.", 0), 0u);
  ASSERT_TRUE(api.delete_workflow(id).ok());
}

TEST(RealN8nApi, ErrorMapping) {
  REQUIRE_PEER(peer);
  ApiClient api = client(peer);
  // An empty kind marks a case that must succeed without a value; otherwise kind, code and message
  // must all match exactly.
  struct Case { std::string label; std::function<Result<std::optional<Json>>()> call; std::string kind, code, message; };
  // Three outcomes are told apart: something unknown is none, a refusal on the public API keeps
  // its HTTP status in the code, and a refused session on /rest becomes an auth error that tells
  // the user how to renew it. The limit of 251 is the first value above the allowed 250. The
  // lambdas hold api and peer by reference, so they may run only inside this test.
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
         // Archiving an unknown id gives the same session error as a bad cookie, unlike reading an
         // unknown workflow, which gives none.
         return api.send_rest("POST", ApiPath("workflows").id("nope").then("archive"), {}, std::nullopt, peer.cookie,
                              peer.browser_id);
       }, "auth", "auth", "Session credentials expired or invalid. Re-run `wflo auth session add` to update."},
  };
  for (const auto& c : cases) {
    auto got = c.call();
    if (c.kind.empty()) {
      // An ASSERT here ends the whole table, because got can't be looked into otherwise; the
      // EXPECTs let the remaining cases run.
      ASSERT_TRUE(got.ok()) << c.label << ": " << got.error().message;
      EXPECT_FALSE(got->has_value()) << c.label;
    } else {
      ASSERT_FALSE(got.ok()) << c.label;
      EXPECT_EQ(got.error().kind, c.kind) << c.label;
      EXPECT_EQ(got.error().code, c.code) << c.label;
      EXPECT_EQ(got.error().message, c.message) << c.label;
    }
  }
  // Unlike a read, activating an unknown workflow is an error, and its code names the empty answer
  // rather than an HTTP status.
  auto activate = api.activate_workflow("nope");
  ASSERT_FALSE(activate.ok());
  EXPECT_EQ(activate.error().code, "api.empty_response");
}

TEST(RealN8nApi, PagingNamesAndCredentials) {
  REQUIRE_PEER(peer);
  ApiClient api = client(peer);
  std::string name = unique("wflo e2e twin");
  std::vector<std::string> ids;
  // The first two workflows share one name; the third has that name plus " other", so it contains
  // the shared name without being equal to it.
  for (int i = 0; i < 3; ++i) {
    auto wf = api.create_workflow(FakeN8n::workflow_doc(i < 2 ? name : name + " other"));
    ASSERT_TRUE(wf.ok()) << wf.error().message;
    ids.push_back((*wf)["id"]);
  }
  auto ambiguous = api.resolve_workflow(name);
  ASSERT_FALSE(ambiguous.ok());
  EXPECT_EQ(ambiguous.error().code, "workflow.ambiguous");
  // The longer name fits one workflow exactly, so it resolves although the shared name is part of
  // it.
  auto other = api.resolve_workflow(name + " other");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ((*other)["id"], ids[2]);

  // At least three workflows exist by now, so a limit of 2 must cut the list and report that there
  // are more.
  auto two = api.list_workflows({.limit = 2});
  ASSERT_TRUE(two.ok()) << two.error().message;
  EXPECT_EQ(two->items.size(), 2u);
  EXPECT_TRUE(two->more);
  auto all = api.list_workflows({});
  ASSERT_TRUE(all.ok());
  auto filtered = api.list_workflows({.name_filter = name});
  ASSERT_TRUE(filtered.ok());
  // The filter also matches part of a name, so the twins and the " other" one make 3. The full
  // list is only checked for at least 3, because the server may hold other workflows.
  EXPECT_EQ(filtered->items.size(), 3u);
  EXPECT_GE(all->items.size(), 3u);

  auto schema = api.get_credential_schema("httpHeaderAuth");
  ASSERT_TRUE(schema.ok()) << schema.error().message;
  EXPECT_TRUE((*schema)["properties"].contains("value"));
  auto cred = api.create_credential({{"name", unique("wflo e2e cred")}, {"type", "httpHeaderAuth"},
                                     {"data", {{"name", "X-Peer"}, {"value", "s3cret"}}}});
  ASSERT_TRUE(cred.ok()) << cred.error().message;
  auto pub = api.list_credentials();
  ASSERT_TRUE(pub.ok()) << pub.error().message;
  EXPECT_GE(pub->size(), 1u);
  auto rest = api.list_rest_credentials(peer.cookie, peer.browser_id);
  ASSERT_TRUE(rest.ok()) << rest.error().message;
  // Both routes must show the same credentials, so nothing may create or remove one between the
  // two calls.
  EXPECT_EQ(rest->size(), pub->size());
  for (const auto& id : ids) ASSERT_TRUE(api.delete_workflow(id).ok());
}

}  // namespace

namespace {

// What is compared between the two servers. json stays empty when the body doesn't parse, an empty
// body included, so "no JSON" is itself a result that can be compared.
struct Exchange {
  long status = 0;
  std::string content_type;
  std::optional<Json> json;
};

// Sends a request without ApiClient, so that the servers' raw answers are compared and not the
// client's mapping of them. The target is appended as it stands, query included.
Exchange exchange(HttpClient& http, const std::string& base, const std::string& method, const std::string& target,
                  const std::vector<HttpHeader>& headers, const std::optional<std::string>& body) {
  HttpRequest r{method, base + target, headers, body};
  HttpResponse resp;
  HttpError err;
  EXPECT_TRUE(http.send(r, resp, err)) << target << ": " << err.message;
  Exchange out;
  out.status = resp.status;
  out.content_type = find_header(resp.headers, "Content-Type").value_or("");
  Json parsed;
  std::string perr;
  // A body that isn't JSON is no failure here, so the parse error is dropped.
  if (parse_json(resp.body, parsed, perr)) out.json = parsed;
  return out;
}

// The fake answers the requests whose answer does not depend on stored ids exactly as n8n does.
TEST(RealN8nFidelity, FakeAnswersLikeTheRealServer) {
  REQUIRE_PEER(peer);
  FakeN8n fake;
  std::string err;
  auto http = HttpClient::create(err);
  ASSERT_TRUE(http);
  // rest chooses session headers over the API key. With json_type false the body goes out without
  // a Content-Type, to compare how both servers treat that.
  struct Case { std::string method, target; std::optional<std::string> body; bool rest = false; bool json_type = true; };
  const std::string doc = compact_json(FakeN8n::workflow_doc("fidelity"));
  // Two faulty documents, each one step from a good one: a read-only key added, and a required key
  // removed.
  Json with_active = FakeN8n::workflow_doc("fidelity");
  with_active["active"] = true;
  Json no_nodes = FakeN8n::workflow_doc("fidelity");
  no_nodes.erase("nodes");
  const Case cases[] = {
      {"GET", "/api/v1/workflows?limit=251", std::nullopt},
      {"GET", "/api/v1/workflows?limit=abc", std::nullopt},
      {"GET", "/api/v1/workflows?cursor=garbage", std::nullopt},
      {"GET", "/api/v1/workflows?bogus=1", std::nullopt},
      {"GET", "/api/v1/workflows/nope", std::nullopt},
      {"PUT", "/api/v1/workflows/nope", doc},
      {"PUT", "/api/v1/workflows/nope", doc, false, false},
      {"DELETE", "/api/v1/workflows/nope", std::nullopt},
      {"POST", "/api/v1/workflows/nope/activate", std::nullopt},
      {"POST", "/api/v1/workflows/nope/deactivate", std::nullopt},
      {"POST", "/api/v1/workflows", compact_json(no_nodes)},
      {"POST", "/api/v1/workflows", compact_json(with_active)},
      {"GET", "/api/v1/executions?status=bogus", std::nullopt},
      {"GET", "/api/v1/executions?limit=251", std::nullopt},
      {"GET", "/api/v1/executions/abc", std::nullopt},
      {"GET", "/api/v1/executions/999999", std::nullopt},
      {"GET", "/api/v1/executions/1?includeData=maybe", std::nullopt},
      {"GET", "/api/v1/credentials/schema/doesNotExist", std::nullopt},
      {"POST", "/api/v1/credentials", R"({"name":"n","type":"nope","data":{}})"},
      {"POST", "/api/v1/credentials", R"({"name":"n","type":"httpHeaderAuth","data":{"nope":1}})"},
      {"GET", "/api/v1/nope", std::nullopt},
      {"GET", "/rest/workflows/nope", std::nullopt, true},
      {"POST", "/rest/workflows/nope/archive", std::nullopt, true},
      {"POST", "/rest/workflows/nope/unarchive", std::nullopt, true},
      {"DELETE", "/rest/workflows/nope", std::nullopt, true},
      {"GET", "/rest/credentials/nope", std::nullopt, true},
      {"GET", "/rest/nope", std::nullopt, true},
      {"POST", "/webhook/wflo-nope", "{}"},
      {"POST", "/webhook-test/wflo-nope", "{}"},
  };
  for (const auto& c : cases) {
    std::vector<HttpHeader> real_headers, fake_headers;
    // Each server gets its own credentials, since one side's key or session means nothing to the
    // other and the answers would then differ only in the login.
    if (c.rest) {
      real_headers = {{"Cookie", peer.cookie}, {"browser-id", peer.browser_id}};
      fake_headers = {{"Cookie", fake.session_cookie()}, {"browser-id", fake.browser_id()}};
    } else {
      real_headers = {{"X-N8N-API-KEY", peer.api_key}};
      fake_headers = {{"X-N8N-API-KEY", fake.api_key()}};
    }
    if (c.body && c.json_type) {
      real_headers.push_back({"Content-Type", "application/json"});
      fake_headers.push_back({"Content-Type", "application/json"});
    }
    Exchange real = exchange(*http, peer.base_url, c.method, c.target, real_headers, c.body);
    Exchange fake_reply = exchange(*http, fake.base_url(), c.method, c.target, fake_headers, c.body);
    std::string label = c.method + " " + c.target;
    EXPECT_EQ(fake_reply.status, real.status) << label;
    EXPECT_EQ(fake_reply.json.has_value(), real.json.has_value()) << label;
    // Bodies are compared only when both parsed; if just one did, the check above has already
    // reported it.
    if (real.json && fake_reply.json) {
      EXPECT_EQ(compact_json(*fake_reply.json), compact_json(*real.json)) << label;
    }
    // Nine characters cover "text/html" and cut "application/json; charset=utf-8" to "applicati",
    // so a differing charset doesn't count. An empty type stays empty.
    EXPECT_EQ(fake_reply.content_type.substr(0, 9), real.content_type.substr(0, 9)) << label;
  }
}

}  // namespace

namespace {

// Requests on a stored workflow: status and message agree (ids and times differ by nature).
TEST(RealN8nFidelity, WorkflowStateChangesLikeTheRealServer) {
  REQUIRE_PEER(peer);
  FakeN8n fake;
  std::string err;
  auto http = HttpClient::create(err);
  ASSERT_TRUE(http);
  // id is the one that server gave its own copy of the workflow; it is filled in after the create.
  struct Side { std::string base; std::vector<HttpHeader> pub, rest; std::string id; };
  Side real{peer.base_url, {{"X-N8N-API-KEY", peer.api_key}}, {{"Cookie", peer.cookie}, {"browser-id", peer.browser_id}}, ""};
  Side fk{fake.base_url(), {{"X-N8N-API-KEY", fake.api_key()}},
          {{"Cookie", fake.session_cookie()}, {"browser-id", fake.browser_id()}}, ""};
  const std::string doc = compact_json(FakeN8n::workflow_doc(unique("wflo fidelity")));
  for (Side* side : {&real, &fk}) {
    auto headers = side->pub;
    headers.push_back({"Content-Type", "application/json"});
    Exchange made = exchange(*http, side->base, "POST", "/api/v1/workflows", headers, doc);
    ASSERT_EQ(made.status, 200);
    side->id = (*made.json)["id"];
  }
  // Each has one key too many, one inside settings and one at the top level, so both places are
  // tried.
  Json bad_settings = FakeN8n::workflow_doc("x");
  bad_settings["settings"]["nope"] = 1;
  Json unknown_key = FakeN8n::workflow_doc("x");
  unknown_key["versionId"] = "v";
  struct Case { std::string method, route; std::optional<std::string> body; bool rest = false; };
  // The order is part of the test: every request acts on the state the earlier ones left. The REST
  // delete comes before the archive, the second archive meets an archived workflow, PUT and
  // activate are tried in that state, and the last delete finds the id already gone.
  const Case cases[] = {
      {"POST", "/api/v1/workflows/{id}/activate", std::nullopt},
      {"PUT", "/api/v1/workflows/{id}", compact_json(bad_settings)},
      {"PUT", "/api/v1/workflows/{id}", compact_json(unknown_key)},
      {"PATCH", "/api/v1/workflows/{id}", doc},
      {"POST", "/api/v1/workflows/{id}/deactivate", std::nullopt},
      {"DELETE", "/rest/workflows/{id}", std::nullopt, true},
      {"POST", "/rest/workflows/{id}/unarchive", std::nullopt, true},
      {"POST", "/rest/workflows/{id}/archive", std::nullopt, true},
      {"POST", "/rest/workflows/{id}/archive", std::nullopt, true},
      {"PUT", "/api/v1/workflows/{id}", doc},
      {"POST", "/api/v1/workflows/{id}/activate", std::nullopt},
      {"POST", "/rest/workflows/{id}/unarchive", std::nullopt, true},
      {"POST", "/rest/workflows/{id}/run", "{}", true},
      {"DELETE", "/api/v1/workflows/{id}", std::nullopt},
      {"DELETE", "/api/v1/workflows/{id}", std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<Exchange> got;
    // The real server goes first, so got[0] is the real answer and got[1] the fake's.
    for (Side* side : {&real, &fk}) {
      std::string target = c.route;
      // Every route must contain "{id}", because replace throws when find has no match. With id
      // "abc", "/rest/workflows/{id}/run" becomes "/rest/workflows/abc/run".
      target.replace(target.find("{id}"), 4, side->id);
      // A copy, so that the Content-Type added for one case doesn't stay on the side's headers for
      // the next.
      auto headers = c.rest ? side->rest : side->pub;
      if (c.body) headers.push_back({"Content-Type", "application/json"});
      got.push_back(exchange(*http, side->base, c.method, target, headers, c.body));
    }
    std::string label = c.method + " " + c.route;
    EXPECT_EQ(got[1].status, got[0].status) << label;
    // Gives "" when the body is no object or has no message, so two answers without one count as
    // equal. The type check comes before the lookup because the body may be an array or a plain
    // value.
    auto message = [](const Exchange& e) {
      return e.json && e.json->is_object() && e.json->contains("message") ? compact_json((*e.json)["message"]) : "";
    };
    EXPECT_EQ(message(got[1]), message(got[0])) << label;
  }
}

}  // namespace
