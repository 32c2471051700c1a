/*
 * Drives single API calls against an in-process fake n8n server and checks results, error codes
 * and the requests that reached the server. A test either lets the fake answer from its stored
 * workflows or queues replies with push_reply to script a failure the store would not give. The
 * client is built from the fake's own URL and key, so the fake has to live as long as the client
 * makes requests. The last tests turn to the fake itself: its webhooks, unknown routes, login and
 * the environment it hands to wflo.
 */
#include <gtest/gtest.h>

#include "api.h"
#include "support/fake_n8n.h"

namespace {

ApiClient client_for(const FakeN8n& n8n) {
  return std::move(ApiClient::create("test", n8n.base_url(), "v1", n8n.api_key())).value();
}

std::string id_of(const Json& wf) { return wf["id"].get<std::string>(); }

// Pins both the match and its price in requests. An id answers on the first fetch; a name costs
// three: the id fetch that misses, the list, and the fetch of the match by its id. No match or
// several matches end after the list, at two. Case and surrounding spaces count, so `alpha` and
// `Spaced` find nothing.
TEST(ResolveWorkflow, ByIdOrExactName) {
  FakeN8n n8n;
  Json a = n8n.add_workflow(FakeN8n::workflow_doc("Alpha"));
  Json twin1 = n8n.add_workflow(FakeN8n::workflow_doc("Twin"));
  Json twin2 = n8n.add_workflow(FakeN8n::workflow_doc("Twin"));
  Json lower = n8n.add_workflow(FakeN8n::workflow_doc("case"));
  Json upper = n8n.add_workflow(FakeN8n::workflow_doc("CASE"));
  Json short_name = n8n.add_workflow(FakeN8n::workflow_doc("a"));
  // These two names contain `a`, so a lookup that accepted part of a name would find several
  // matches for `a` instead of one.
  n8n.add_workflow(FakeN8n::workflow_doc("ab"));
  n8n.add_workflow(FakeN8n::workflow_doc("ba"));
  // A workflow whose display name is another workflow's id.
  Json named_like_id = n8n.add_workflow(FakeN8n::workflow_doc(id_of(a)));
  Json spaced = n8n.add_workflow(FakeN8n::workflow_doc(" Spaced "));

  struct Case { std::string ident; std::optional<std::string> id; std::size_t requests; std::string code, message, hint; };
  // The first row's identifier is both the id of Alpha and the name of another workflow. The id
  // has to win, and the single request shows that the list was not consulted.
  const Case cases[] = {
      {id_of(a), id_of(a), 1, "", "", ""},
      {"Alpha", id_of(a), 3, "", "", ""},
      {"case", id_of(lower), 3, "", "", ""},
      {"CASE", id_of(upper), 3, "", "", ""},
      {"a", id_of(short_name), 3, "", "", ""},
      {" Spaced ", id_of(spaced), 3, "", "", ""},
      {"Spaced", std::nullopt, 2, "not_found", "No workflow matched `Spaced`.", ""},
      {"alpha", std::nullopt, 2, "not_found", "No workflow matched `alpha`.", ""},
      {"Twin", std::nullopt, 2, "workflow.ambiguous", "Multiple workflows matched `Twin`.",
       "Use a workflow ID instead of the display name."},
  };
  ApiClient api = client_for(n8n);
  for (const auto& c : cases) {
    // Requests pile up in the shared fake, so each row starts its count from zero.
    n8n.clear_requests();
    auto got = api.resolve_workflow(c.ident);
    EXPECT_EQ(n8n.request_count(), c.requests) << c.ident;
    if (c.id) {
      ASSERT_TRUE(got.ok()) << c.ident << ": " << got.error().message;
      EXPECT_EQ((*got)["id"], *c.id) << c.ident;
    } else {
      ASSERT_FALSE(got.ok()) << c.ident;
      EXPECT_EQ(got.error().code, c.code) << c.ident;
      // A name without a match exits with 11; the other failure in the table, the ambiguous name,
      // exits with 6.
      EXPECT_EQ(got.error().exit_code, c.code == "not_found" ? 11 : 6) << c.ident;
      EXPECT_EQ(got.error().message, c.message) << c.ident;
      EXPECT_EQ(got.error().hint.value_or(""), c.hint) << c.ident;
    }
  }
  (void)twin1, (void)twin2, (void)named_like_id;
}

// Scripts the lookup of `Solo` reply by reply. The first reply answers the fetch with `Solo` taken
// as an id, the second the list, the third the fetch by the id found there. Only a 404 on the
// first leads on to the list, so the 400 row stops after one request.
TEST(ResolveWorkflow, FailuresOfTheLookup) {
  struct Case {
    std::string label;
    std::vector<FakeReply> replies;
    std::string kind, code, message;
    std::size_t requests;
  };
  Json list_without_id = {{"data", Json::array({{{"name", "Solo"}}})}, {"nextCursor", nullptr}};
  // The list names an id, but the reply queued after it is a 404 or a 500, which stands for a
  // workflow deleted, or a server failing, between the two calls.
  Json list_with_id = {{"data", Json::array({{{"id", "gone1"}, {"name", "Solo"}}})}, {"nextCursor", nullptr}};
  const FakeReply not_found = FakeReply::json(404, {{"message", "Not Found"}});
  const std::vector<Case> cases = {
      {"a 400 on the id does not try the name", {FakeReply::json(400, {{"message", "bad id"}})}, "api", "api.http_400",
       "bad id", 1},
      {"list item without id", {not_found, FakeReply::json(200, list_without_id)}, "api", "api.invalid_response",
       "Workflow list item was missing `id`.", 2},
      {"deleted between list and fetch", {not_found, FakeReply::json(200, list_with_id), not_found}, "not_found",
       "not_found", "Workflow `Solo` disappeared before it could be fetched.", 3},
      {"second fetch fails", {not_found, FakeReply::json(200, list_with_id), FakeReply::json(500, {{"error", "x"}})},
       "api", "api.http_500", "x", 3},
  };
  for (const auto& c : cases) {
    // A new fake for each row keeps replies that were not used from answering the next row's
    // requests.
    FakeN8n n8n;
    for (const auto& r : c.replies) n8n.push_reply(r);
    auto got = client_for(n8n).resolve_workflow("Solo");
    ASSERT_FALSE(got.ok()) << c.label;
    EXPECT_EQ(got.error().kind, c.kind) << c.label;
    EXPECT_EQ(got.error().code, c.code) << c.label;
    EXPECT_EQ(got.error().message, c.message) << c.label;
    EXPECT_EQ(n8n.request_count(), c.requests) << c.label;
  }
  // An envelope around the fetched workflow is taken off.
  FakeN8n n8n;
  n8n.push_reply(FakeReply::json(200, {{"data", {{"id", "w1"}, {"name", "Solo"}}}}));
  auto wrapped = client_for(n8n).resolve_workflow("w1");
  ASSERT_TRUE(wrapped.ok());
  EXPECT_EQ((*wrapped)["name"], "Solo");
}

// Walks one workflow through create, read, update, activate, archive and delete. The steps build
// on each other: the update payload is reused while the workflow is archived, and the workflow is
// unarchived before it is deleted.
TEST(WorkflowEndpoints, LifecycleOnTheFake) {
  FakeN8n n8n;
  ApiClient api = client_for(n8n);
  // The second argument gives the document a webhook path, and with it the trigger that activation
  // needs; a document made without one is refused in ErrorsTheServerGives.
  auto created = api.create_workflow(FakeN8n::workflow_doc("Hook", "hook-path"));
  ASSERT_TRUE(created.ok()) << created.error().message;
  std::string id = id_of(*created);
  EXPECT_EQ((*created)["active"], false);
  EXPECT_EQ((*created)["settings"]["callerPolicy"], "workflowsFromSameOwner");

  auto fetched = api.get_workflow(id);
  ASSERT_TRUE(fetched.ok() && fetched->has_value());
  std::string version = (**fetched)["versionId"];

  // A rename keeps the versionId; settings are merged.
  Json payload = {{"name", "Hook renamed"}, {"nodes", (**fetched)["nodes"]}, {"connections", (**fetched)["connections"]},
                  {"settings", {{"timezone", "UTC"}}}};
  auto updated = api.update_workflow(id, payload);
  ASSERT_TRUE(updated.ok()) << updated.error().message;
  EXPECT_EQ((*updated)["name"], "Hook renamed");
  EXPECT_EQ((*updated)["versionId"], version);
  // The payload held only a timezone, so an executionOrder that is still there shows that the
  // settings were merged and not replaced.
  EXPECT_EQ((*updated)["settings"]["executionOrder"], "v1");
  EXPECT_EQ((*updated)["settings"]["timezone"], "UTC");

  ASSERT_TRUE(api.activate_workflow(id).ok());
  // Read from the fake's store and not from the reply, so the check covers the server's state as
  // well.
  EXPECT_EQ((*n8n.workflow(id))["active"], true);
  auto deactivated = api.deactivate_workflow(id);
  ASSERT_TRUE(deactivated.ok());
  EXPECT_EQ((*deactivated)["active"], false);

  // Archiving and unarchiving take the session cookie and browser id as arguments, unlike the
  // update, activate and delete calls around them.
  ASSERT_TRUE(api.archive_workflow(id, n8n.session_cookie(), n8n.browser_id()).ok());
  EXPECT_EQ((*n8n.workflow(id))["isArchived"], true);
  // Archiving twice is an error, whereas deleting twice, further down, succeeds.
  auto again = api.archive_workflow(id, n8n.session_cookie(), n8n.browser_id());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, "api.http_400");
  EXPECT_EQ(again.error().message, "Workflow is already archived.");
  auto put_archived = api.update_workflow(id, payload);
  ASSERT_FALSE(put_archived.ok());
  EXPECT_EQ(put_archived.error().message, "Cannot update an archived workflow.");
  ASSERT_TRUE(api.unarchive_workflow(id, n8n.session_cookie(), n8n.browser_id()).ok());
  EXPECT_EQ((*n8n.workflow(id))["isArchived"], false);

  ASSERT_TRUE(api.delete_workflow(id).ok());
  EXPECT_FALSE(n8n.workflow(id));
  EXPECT_TRUE(api.delete_workflow(id).ok()) << "deleting a missing workflow succeeds";
  auto gone = api.get_workflow(id);
  ASSERT_TRUE(gone.ok());
  // A missing workflow is a successful result without a value, so callers have to test both ok()
  // and has_value() before reading it, as the fetch above does.
  EXPECT_FALSE(gone->has_value());
}

// Each row makes one call that has to fail and compares the code and message. An unknown id in the
// public activate, deactivate and update calls comes back as api.empty_response, while a rejected
// body keeps the server's own message under api.http_400.
TEST(WorkflowEndpoints, ErrorsTheServerGives) {
  FakeN8n n8n;
  Json manual = n8n.add_workflow(FakeN8n::workflow_doc("Manual only"));
  Json doc = FakeN8n::workflow_doc("x");
  // Each copy departs from the valid document in one place, so a row can trip one check of the
  // request: `active` is known but read-only, `versionId` is not accepted at all, `nope` is an
  // unknown setting, and the last lacks a required key.
  Json with_active = doc;
  with_active["active"] = true;
  Json with_version = doc;
  with_version["versionId"] = "v";
  Json bad_settings = doc;
  bad_settings["settings"]["nope"] = 1;
  Json missing_nodes = doc;
  missing_nodes.erase("nodes");
  ApiClient api = client_for(n8n);
  // The lambdas read error() without asking ok() first, so a row belongs here only if its call
  // fails.
  struct Case { std::string label; std::function<AppError()> call; std::string code, message; };
  const std::vector<Case> cases = {
      {"activate unknown", [&] { return api.activate_workflow("nope").error(); }, "api.empty_response",
       "The API returned an empty response body."},
      {"activate without trigger", [&] { return api.activate_workflow(id_of(manual)).error(); }, "api.http_400",
       "Workflow cannot be activated because it has no trigger node. At least one trigger, webhook, or polling node is "
       "required."},
      {"deactivate unknown", [&] { return api.deactivate_workflow("nope").error(); }, "api.empty_response",
       "The API returned an empty response body."},
      {"update unknown", [&] { return api.update_workflow("nope", doc).error(); }, "api.empty_response",
       "The API returned an empty response body."},
      {"read-only key", [&] { return api.update_workflow(id_of(manual), with_active).error(); }, "api.http_400",
       "request/body/active is read-only"},
      {"unknown key", [&] { return api.update_workflow(id_of(manual), with_version).error(); }, "api.http_400",
       "request/body must NOT have additional properties"},
      {"whole GET copy", [&] { return api.update_workflow(id_of(manual), *n8n.workflow(id_of(manual))).error(); },
       "api.http_400", "request/body must NOT have additional properties"},
      {"unknown setting", [&] { return api.update_workflow(id_of(manual), bad_settings).error(); }, "api.http_400",
       "request/body/settings must NOT have additional properties"},
      {"missing nodes", [&] { return api.create_workflow(missing_nodes).error(); }, "api.http_400",
       "request/body must have required property 'nodes'"},
      {"execution id not a number", [&] { return api.get_execution("abc", false).error(); }, "api.http_400",
       "request/params/id must be number"},
      {"archive unknown is a session error", [&] {
         // The id is what is wrong here, yet the error asks for a new session: on this endpoint an
         // unknown workflow and an expired session are reported alike.
         return api.archive_workflow("nope", n8n.session_cookie(), n8n.browser_id()).error();
       }, "auth", "Session credentials expired or invalid. Re-run `wflo auth session add` to update."},
      {"schema of unknown type", [&] { return api.get_credential_schema("doesNotExist").error(); },
       "api.empty_response", "The API returned an empty response body."},
      {"credential of unknown type", [&] {
         return api.create_credential({{"name", "n"}, {"type", "nope"}, {"data", Json::object()}}).error();
       }, "api.http_400", "req.body.type is not a known type"},
  };
  for (const auto& c : cases) {
    AppError e = c.call();
    EXPECT_EQ(e.code, c.code) << c.label;
    EXPECT_EQ(e.message, c.message) << c.label;
  }
}

// Covers replies with and without a `data` envelope, then a run and the lookup of its execution.
// The queued replies serve the three updates of `w`, which the fake does not store; from the added
// workflow on, the fake answers by itself.
TEST(WorkflowEndpoints, EnvelopesAndExecutions) {
  FakeN8n n8n;
  ApiClient api = client_for(n8n);
  n8n.push_reply(FakeReply::json(200, {{"data", {{"id", "w"}, {"name", "inner"}}}}));
  auto wrapped = api.update_workflow("w", FakeN8n::workflow_doc("x"));
  ASSERT_TRUE(wrapped.ok());
  EXPECT_EQ((*wrapped)["name"], "inner");
  n8n.push_reply(FakeReply::json(200, {{"id", "w"}, {"name", "plain"}}));
  auto plain = api.update_workflow("w", FakeN8n::workflow_doc("x"));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ((*plain)["name"], "plain");
  // A null `data` is unwrapped like other values: the call succeeds and returns JSON null, which
  // callers have to expect.
  n8n.push_reply(FakeReply::json(200, {{"data", nullptr}}));
  auto null_data = api.update_workflow("w", FakeN8n::workflow_doc("x"));
  ASSERT_TRUE(null_data.ok());
  EXPECT_TRUE(null_data->is_null());
  // A value that is not an envelope passes through unchanged.
  EXPECT_TRUE(json_equal(unwrap_data_envelope(Json::array({1})), Json::array({1})));

  Json wf = n8n.add_workflow(FakeN8n::workflow_doc("runs"));
  auto run = api.run_workflow(id_of(wf), {{"workflowData", wf}, {"triggerToStartFrom", {{"name", "Manual Trigger"}}}},
                              n8n.session_cookie(), n8n.browser_id());
  ASSERT_TRUE(run.ok()) << run.error().message;
  // The reply to a run keeps its `data` envelope, so the execution id is read one level down.
  std::string exec_id = (**run)["data"]["executionId"];
  EXPECT_EQ(n8n.last_request().header("Content-Type"), "application/json");

  auto bare = api.get_execution(exec_id, false);
  ASSERT_TRUE(bare.ok() && bare->has_value());
  EXPECT_EQ((**bare)["workflowId"], wf["id"]);
  // Without the data flag the query is left out altogether; no includeData=false is sent.
  EXPECT_EQ(n8n.last_request().query, "");
  ASSERT_TRUE(api.get_execution(exec_id, true).ok());
  EXPECT_EQ(n8n.last_request().query, "includeData=true");
  // A numeric id without an execution gives an empty success, unlike `abc`, which the server
  // refuses with a 400.
  auto missing = api.get_execution("999", false);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  // The same run without triggerToStartFrom: the server answers with a 500, and its message is
  // handed on as it came.
  auto bad_run = api.run_workflow(id_of(wf), {{"workflowData", wf}}, n8n.session_cookie(), n8n.browser_id());
  ASSERT_FALSE(bad_run.ok());
  EXPECT_EQ(bad_run.error().code, "api.http_500");
  EXPECT_EQ(bad_run.error().message, "Cannot read properties of undefined (reading 'nodeName')");
}

// Sends raw requests through the client's HTTP layer. send returns true once a response has
// arrived, whatever its status, so a 404 is checked through resp.status and not through the return
// value.
TEST(FakeN8nServer, WebhooksAndUnknownRoutes) {
  FakeN8n n8n;
  ApiClient api = client_for(n8n);
  Json wf = n8n.add_workflow(FakeN8n::workflow_doc("Hook", "peer-hook"));
  HttpRequest post{"POST", n8n.base_url() + "/webhook/peer-hook", {{"Content-Type", "application/json"}}, "{}"};
  HttpResponse resp;
  HttpError err;
  ASSERT_TRUE(api.http().send(post, resp, err)) << err.message;
  EXPECT_EQ(resp.status, 404) << "inactive workflows have no production webhook";
  ASSERT_TRUE(api.activate_workflow(id_of(wf)).ok());
  ASSERT_TRUE(api.http().send(post, resp, err));
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, R"({"message":"Workflow was started"})");
  EXPECT_EQ(n8n.executions().back()["mode"], "webhook");

  // The path is registered for POST by now, so this 404 is about the method and its body suggests
  // the right one.
  HttpRequest get{"GET", n8n.base_url() + "/webhook/peer-hook", {}, std::nullopt};
  ASSERT_TRUE(api.http().send(get, resp, err));
  EXPECT_EQ(resp.status, 404);
  EXPECT_EQ(resp.body, R"({"code":404,"message":"This webhook is not registered for GET requests. Did you mean to make a POST request?"})");

  HttpRequest head{"HEAD", n8n.base_url() + "/rest/nope", {}, std::nullopt};
  ASSERT_TRUE(api.http().send(head, resp, err)) << err.message;
  EXPECT_EQ(resp.status, 404);
  // A HEAD response carries no body, even for an error status.
  EXPECT_EQ(resp.body, "");

  auto html = api.send_rest("GET", "nope", {}, std::nullopt, n8n.session_cookie(), n8n.browser_id());
  ASSERT_TRUE(html.ok());
  // An unknown internal route gives success without a value, not an error.
  EXPECT_FALSE(html->has_value());
  EXPECT_NE(n8n.last_request().path, "");

  // A bad key and a missing key differ, as on the real server.
  auto bad_key = std::move(ApiClient::create("test", n8n.base_url(), "v1", "wrong")).value().send_public("GET", "workflows");
  ASSERT_FALSE(bad_key.ok());
  EXPECT_EQ(bad_key.error().message, "unauthorized");
}

}  // namespace

namespace {

TEST(FakeN8nServer, EnvironmentForWflo) {
  FakeN8n n8n;
  // The alias becomes a variable suffix in upper case, with the dash and the dot turned into
  // underscores: `prod-eu.1` gives PROD_EU_1.
  auto env = n8n.wflo_env("prod-eu.1");
  EXPECT_EQ(env.at("WFLO_TOKEN_PROD_EU_1"), n8n.api_key());
  EXPECT_EQ(env.at("WFLO_SESSION_COOKIE_PROD_EU_1"), n8n.session_cookie());
  EXPECT_EQ(env.at("WFLO_BROWSER_ID_PROD_EU_1"), n8n.browser_id());
  EXPECT_NE(n8n.n8n_toml().find("[instances.local]\nbase_url = \"" + n8n.base_url() + "\""), std::string::npos);
  // The session follows the browser id of the last login.
  HttpRequest login{"POST", n8n.base_url() + "/rest/login", {{"Content-Type", "application/json"}, {"browser-id", "b2"}},
                    R"({"emailOrLdapLoginId":"owner@example.com","password":"PeerPass123"})"};
  ApiClient api = client_for(n8n);
  HttpResponse resp;
  HttpError err;
  ASSERT_TRUE(api.http().send(login, resp, err));
  EXPECT_EQ(resp.status, 200);
  // rfind with position 0 tests the start of the header; the added `;` makes sure the cookie
  // matches in full and not as the beginning of a longer one.
  EXPECT_EQ(find_header(resp.headers, "Set-Cookie").value_or("").rfind(n8n.session_cookie() + ";", 0), 0u);
  // The login above came from browser `b2`, so the same cookie is refused with the earlier browser
  // id and accepted with the new one.
  EXPECT_FALSE(api.list_rest_credentials(n8n.session_cookie(), n8n.browser_id()).ok());
  EXPECT_TRUE(api.list_rest_credentials(n8n.session_cookie(), "b2").ok());
}

}  // namespace
