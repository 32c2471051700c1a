// The fake n8n itself: the routes and helpers the other tests lean on.
#include <gtest/gtest.h>

#include "api.h"
#include "http.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/real_peer.h"

namespace fake_n8n_test {

namespace {

using fixture::client_for;

using fixture::id_of;

// The same POST object goes out before and after activation, so the workflow's active state alone
// turns the 404 into a 200.
TEST(FakeN8nServer, WebhooksAndUnknownRoutes) {
  FakeN8n n8n;
  ApiClient api = client_for(n8n);
  Json wf = n8n.add_workflow(FakeN8n::workflow_doc("Hook", "peer-hook"));
  // The path ends in the second argument given to workflow_doc above; the two texts have to stay
  // equal or the later 200 cannot come.
  HttpRequest post{"POST", n8n.base_url() + "/webhook/peer-hook", {{"Content-Type", "application/json"}}, "{}"};
  HttpResponse resp;
  HttpError err;
  // send returns true for a 404 too: its result says that a reply arrived, and the status is
  // judged separately. That is why the two checks stand apart here.
  ASSERT_TRUE(api.http().send(post, resp, err)) << err.message;
  EXPECT_EQ(resp.status, 404) << "inactive workflows have no production webhook";
  ASSERT_TRUE(api.activate_workflow(id_of(wf)).ok());
  ASSERT_TRUE(api.http().send(post, resp, err));
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, R"({"message":"Workflow was started"})");
  // The webhook call has to come first: back() needs a non-empty list, and the run just started is
  // expected as its last entry.
  EXPECT_EQ(n8n.executions().back()["mode"], "webhook");

  // The workflow is still active here, so this 404 comes from the method alone, and the message
  // names the method that is registered.
  HttpRequest get{"GET", n8n.base_url() + "/webhook/peer-hook", {}, std::nullopt};
  ASSERT_TRUE(api.http().send(get, resp, err));
  EXPECT_EQ(resp.status, 404);
  EXPECT_EQ(resp.body, R"({"code":404,"message":"This webhook is not registered for GET requests. Did you mean to make a POST request?"})");

  // A reply to HEAD carries no body even when it is an error, so the client has to finish without
  // waiting for one.
  HttpRequest head{"HEAD", n8n.base_url() + "/rest/nope", {}, std::nullopt};
  ASSERT_TRUE(api.http().send(head, resp, err)) << err.message;
  EXPECT_EQ(resp.status, 404);
  EXPECT_EQ(resp.body, "");

  // Success and content are separate answers of send_rest: ok() holds here while the optional
  // inside is empty. A caller has to test both before it reads any JSON.
  auto html = api.send_rest("GET", "nope", {}, std::nullopt, n8n.session_cookie(), n8n.browser_id());
  ASSERT_TRUE(html.ok());
  EXPECT_FALSE(html->has_value());
  EXPECT_NE(n8n.last_request().path, "");

  // A bad key and a missing key differ, as on the real server.
  auto bad_key = std::move(ApiClient::create("test", n8n.base_url(), "v1", "wrong")).value().send_public("GET", "workflows");
  ASSERT_FALSE(bad_key.ok());
  EXPECT_EQ(bad_key.error().message, "unauthorized");
}

// The instance name becomes the end of each variable name, in upper case and with '-' and '.'
// turned into '_': prod-eu.1 gives PROD_EU_1.
TEST(FakeN8nServer, EnvironmentForWflo) {
  FakeN8n n8n;
  auto env = n8n.wflo_env("prod-eu.1");
  EXPECT_EQ(env.at("WFLO_TOKEN_PROD_EU_1"), n8n.api_key());
  EXPECT_EQ(env.at("WFLO_SESSION_COOKIE_PROD_EU_1"), n8n.session_cookie());
  EXPECT_EQ(env.at("WFLO_BROWSER_ID_PROD_EU_1"), n8n.browser_id());
  // The searched text spans two lines, so base_url has to come directly after the table header;
  // another key between them would fail this check.
  EXPECT_NE(n8n.n8n_toml().find("[instances.local]\nbase_url = \"" + n8n.base_url() + "\""), std::string::npos);
  // The session follows the browser id of the last login.
  HttpRequest login{"POST", n8n.base_url() + "/rest/login", {{"Content-Type", "application/json"}, {"browser-id", "b2"}},
                    R"({"emailOrLdapLoginId":"owner@example.com","password":"PeerPass123"})"};
  ApiClient api = client_for(n8n);
  HttpResponse resp;
  HttpError err;
  ASSERT_TRUE(api.http().send(login, resp, err));
  EXPECT_EQ(resp.status, 200);
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
  // semicolon closes the cookie pair before its attributes, which keeps a longer value from
  // passing. A missing header gives an empty string and fails the check without a crash.
  EXPECT_EQ(find_header(resp.headers, "Set-Cookie").value_or("").rfind(n8n.session_cookie() + ";", 0), 0u);
  // Both calls send the same cookie, so the browser id alone decides: after the login as b2 the id
  // that browser_id() returns is refused and b2 is accepted.
  EXPECT_FALSE(api.list_rest_credentials(n8n.session_cookie(), n8n.browser_id()).ok());
  EXPECT_TRUE(api.list_rest_credentials(n8n.session_cookie(), "b2").ok());
}

// ---------------------------------------------------------------- the fake beside a real n8n (tests/e2e/run.sh)

struct Exchange {
  long status = 0;
  std::string content_type;
  // Absent when the body does not parse as JSON, as with an HTML page, so two servers can also be
  // compared on whether they sent JSON at all.
  std::optional<Json> json;
};

// Sends one request and keeps the parts of the reply that the comparisons use. A failed send is
// recorded with EXPECT because gtest's ASSERT macros need a function returning void; the function
// then goes on and returns whatever resp holds, with the test already marked as failed.
Exchange exchange(HttpClient& http, const std::string& base, const std::string& method, const std::string& target,
                  const std::vector<HttpHeader>& headers, const std::optional<std::string>& body) {
  HttpRequest r{method, base + target, headers, body};
  HttpResponse resp;
  HttpError err;
  EXPECT_TRUE(http.send(r, resp, err)) << target << ": " << err.message;
  Exchange out;
  out.status = resp.status;
  out.content_type = find_header(resp.headers, "Content-Type").value_or("");
  if (auto parsed = parse_json(resp.body)) out.json = std::move(parsed).value();
  return out;
}

// The fake answers the requests whose answer does not depend on stored ids exactly as n8n does.
TEST(RealN8nFidelity, FakeAnswersLikeTheRealServer) {
  // Brings peer into scope with the address and credentials of the real server, so it has to stand
  // before the first use of them.
  REQUIRE_PEER(peer);
  FakeN8n fake;
  auto http = HttpClient::create().value();
  // The client is held through a pointer that each exchange below dereferences, so a null one has
  // to end the test here.
  ASSERT_TRUE(http);
  // rest selects the session cookie and browser id in place of the API key. json_type = false
  // sends a body without a Content-Type, as the second PUT row does with {doc, false, false}; it
  // has no effect on a row without a body.
  struct Case { std::string method, target; std::optional<std::string> body; bool rest = false; bool json_type = true; };
  // Serialised once, so both servers receive the same bytes.
  const std::string doc = compact_json(FakeN8n::workflow_doc("fidelity"));
  // This document and the next each differ from the plain one in a single member, one added and
  // one removed, so a difference in the replies points at that member.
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
    // Each server knows only its own credentials, so the headers are built twice; method, target
    // and body are shared.
    std::vector<HttpHeader> real_headers, fake_headers;
    if (c.rest) {
      real_headers = {{"Cookie", peer.cookie}, {"browser-id", peer.browser_id}};
      fake_headers = {{"Cookie", fake.session_cookie()}, {"browser-id", fake.browser_id()}};
    } else {
      real_headers = {{"X-N8N-API-KEY", peer.api_key}};
      fake_headers = {{"X-N8N-API-KEY", fake.api_key()}};
    }
    // The type is added to both lists or to neither, so the servers always see the same kind of
    // request.
    if (c.body && c.json_type) {
      real_headers.push_back({"Content-Type", "application/json"});
      fake_headers.push_back({"Content-Type", "application/json"});
    }
    Exchange real = exchange(*http, peer.base_url, c.method, c.target, real_headers, c.body);
    Exchange fake_reply = exchange(*http, fake.base_url(), c.method, c.target, fake_headers, c.body);
    std::string label = c.method + " " + c.target;
    EXPECT_EQ(fake_reply.status, real.status) << label;
    EXPECT_EQ(fake_reply.json.has_value(), real.json.has_value()) << label;
    // The line above already fails when just one side sent JSON; this guard keeps an empty
    // optional from being dereferenced.
    if (real.json && fake_reply.json) {
      EXPECT_EQ(compact_json(*fake_reply.json), compact_json(*real.json)) << label;
    }
    // Nine characters are enough to tell text/html from application/json ("applicati") and leave
    // out the charset, which may be written differently. An absent header is an empty string, for
    // which substr(0, 9) is valid.
    EXPECT_EQ(fake_reply.content_type.substr(0, 9), real.content_type.substr(0, 9)) << label;
  }
}

}  // namespace

namespace {

// Requests on a stored workflow: status and message agree (ids and times differ by nature).
TEST(RealN8nFidelity, WorkflowStateChangesLikeTheRealServer) {
  REQUIRE_PEER(peer);
  FakeN8n fake;
  auto http = HttpClient::create().value();
  ASSERT_TRUE(http);
  // Everything that differs between the two servers. id starts empty and is filled once the
  // workflow has been created on that side.
  struct Side { std::string base; std::vector<HttpHeader> pub, rest; std::string id; };
  Side real{peer.base_url, {{"X-N8N-API-KEY", peer.api_key}}, {{"Cookie", peer.cookie}, {"browser-id", peer.browser_id}}, ""};
  Side fk{fake.base_url(), {{"X-N8N-API-KEY", fake.api_key()}},
          {{"Cookie", fake.session_cookie()}, {"browser-id", fake.browser_id()}}, ""};
  // The name goes through unique() because the workflow is really stored on the peer until the
  // DELETE near the end of the cases.
  const std::string doc = compact_json(FakeN8n::workflow_doc(unique("wflo fidelity")));
  for (Side* side : {&real, &fk}) {
    // A copy, so that the Content-Type does not stay in side->pub and go out later with requests
    // that have no body.
    auto headers = side->pub;
    headers.push_back({"Content-Type", "application/json"});
    Exchange made = exchange(*http, side->base, "POST", "/api/v1/workflows", headers, doc);
    // Has to end the test on failure: the next line dereferences the JSON, and each case below
    // needs a real id in its path.
    ASSERT_EQ(made.status, 200);
    side->id = (*made.json)["id"];
  }
  // The two faulty documents carry their unknown member at different depths, one inside settings
  // and one at the top level.
  Json bad_settings = FakeN8n::workflow_doc("x");
  bad_settings["settings"]["nope"] = 1;
  Json unknown_key = FakeN8n::workflow_doc("x");
  unknown_key["versionId"] = "v";
  struct Case { std::string method, route; std::optional<std::string> body; bool rest = false; };
  // The order matters, since all rows act on one workflow per server and each meets the state left
  // by those above it. The REST DELETE comes before any archive, archive is sent twice running,
  // PUT and activate follow on the archived workflow, and the last DELETE repeats the one before
  // it.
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
    for (Side* side : {&real, &fk}) {
      std::string target = c.route;
      // 4 is the length of "{id}": with id abc, /api/v1/workflows/{id}/activate becomes
      // /api/v1/workflows/abc/activate. Every route in the table has to contain the mark, because
      // replace throws when find returns npos.
      target.replace(target.find("{id}"), 4, side->id);
      auto headers = c.rest ? side->rest : side->pub;
      if (c.body) headers.push_back({"Content-Type", "application/json"});
      got.push_back(exchange(*http, side->base, c.method, target, headers, c.body));
    }
    std::string label = c.method + " " + c.route;
    // The loop visits the real server first, so got[0] is the expected reply and got[1] the
    // fake's.
    EXPECT_EQ(got[1].status, got[0].status) << label;
    // The tests run from left to right and guard the lookup, since reading a missing key of a
    // const Json is undefined. A message that is present keeps its JSON quotes, so even an empty
    // one differs from having none.
    auto message = [](const Exchange& e) {
      return e.json && e.json->is_object() && e.json->contains("message") ? compact_json((*e.json)["message"]) : "";
    };
    // Two replies without a message count as equal, so those rows are compared by status alone.
    EXPECT_EQ(message(got[1]), message(got[0])) << label;
  }
}

}  // namespace

namespace {

// A legacy credential reference (a bare name) is stored as sent on the first node naming it and
// as {id: null, name} on every later one; the fake stores it as the real server does.
TEST(RealN8nFidelity, LegacyCredentialReferencesAreStoredLikeTheRealServer) {
  REQUIRE_PEER(peer);
  FakeN8n fake;
  auto http = HttpClient::create().value();
  ASSERT_TRUE(http);
  using Refs = std::vector<std::pair<std::string, Json>>;  // of each node: its type and its credentials
  // No expected value is written down: what the real server stores is the expectation. The rows
  // vary how many nodes share a name, whether the credential type differs under one name, and
  // whether the first node gives a full reference.
  const std::pair<const char*, Refs> cases[] = {
      {"one node", {{"n8n-nodes-base.cortex", {{"cortexApi", "cortex"}}}}},
      {"two nodes, one name",
       {{"n8n-nodes-base.cortex", {{"cortexApi", "cortex"}}}, {"n8n-nodes-base.cortex", {{"cortexApi", "cortex"}}}}},
      {"three nodes, one name",
       {{"n8n-nodes-base.strapi", {{"strapiApi", "s"}}},
        {"n8n-nodes-base.strapi", {{"strapiApi", "s"}}},
        {"n8n-nodes-base.strapi", {{"strapiApi", "s"}}}}},
      {"two names",
       {{"n8n-nodes-base.cortex", {{"cortexApi", "one"}}}, {"n8n-nodes-base.cortex", {{"cortexApi", "two"}}}}},
      {"one name, two types",
       {{"n8n-nodes-base.cortex", {{"cortexApi", "same"}}}, {"n8n-nodes-base.humanticAi", {{"humanticAiApi", "same"}}}}},
      {"a reference by id beside it",
       {{"n8n-nodes-base.cortex", {{"cortexApi", {{"id", "abc"}, {"name", "cortex"}}}}},
        {"n8n-nodes-base.cortex", {{"cortexApi", "cortex"}}}}},
  };
  for (const auto& [name, refs] : cases) {
    SCOPED_TRACE(name);
    Json doc = {{"name", unique("wflo legacy refs")}, {"nodes", Json::array()}, {"connections", Json::object()},
                {"settings", Json::object()}};
    // Nodes get distinct names and stand side by side, at x = 0, 220 and 440 for a row of three.
    for (std::size_t i = 0; i < refs.size(); ++i)
      doc["nodes"].push_back({{"name", "Node " + std::to_string(i)}, {"type", refs[i].first}, {"typeVersion", 1},
                              {"position", {220 * i, 0}}, {"parameters", Json::object()},
                              {"credentials", refs[i].second}});
    std::vector<Json> stored;
    for (const auto& [base, key] : {std::pair(peer.base_url, peer.api_key), std::pair(fake.base_url(), fake.api_key())}) {
      std::vector<HttpHeader> headers = {{"X-N8N-API-KEY", key}, {"Content-Type", "application/json"}};
      Exchange made = exchange(*http, base, "POST", "/api/v1/workflows", headers, compact_json(doc));
      ASSERT_EQ(made.status, 200) << (made.json ? compact_json(*made.json) : "");
      const std::string id = (*made.json)["id"];
      // Read back with a second request because the stored form is what matters, not the reply to
      // the POST. headers[0] is the key alone, as a GET without a body needs no Content-Type, so
      // the key has to stay first in the list.
      Exchange got = exchange(*http, base, "GET", "/api/v1/workflows/" + id, {headers[0]}, std::nullopt);
      ASSERT_EQ(got.status, 200);
      Json credentials = Json::array();
      // A node without credentials adds a null instead of being skipped, so entry i still belongs
      // to node i.
      for (const auto& node : (*got.json)["nodes"]) credentials.push_back(node.value("credentials", Json()));
      stored.push_back(credentials);
      (void)exchange(*http, base, "DELETE", "/api/v1/workflows/" + id, {headers[0]}, std::nullopt);
    }
    // The real server comes first in the pair list, so stored[0] is the expectation. One
    // comparison covers all nodes of the row.
    EXPECT_EQ(compact_json(stored[1]), compact_json(stored[0]));
  }
}

}  // namespace

}  // namespace fake_n8n_test
