// trigger, conn and expr against a real n8n on loopback (WFLO_E2E_BASE_URL, WFLO_E2E_API_KEY).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "api.h"
#include "payload.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/real_peer.h"
#include "support/sync_repo.h"
#include "support/wflo_runner.h"

namespace trigger_real_n8n {

namespace {

using fixture::parse;

using fixture::kProductionHint;

// A webhook that answers with the request body once the workflow ran; its connection and
// expression are made by wflo itself.
const char* kTriggerDraft = R"({
  "name": "Trigger E2E",
  "nodes": [
    {"id": "n1", "name": "Hook", "type": "n8n-nodes-base.webhook", "typeVersion": 2, "position": [0, 0],
     "webhookId": "trigger-e2e", "parameters": {"path": "trigger-e2e", "httpMethod": "POST", "responseMode": "lastNode"}},
    {"id": "n2", "name": "Shape", "type": "n8n-nodes-base.set", "typeVersion": 3.4, "position": [220, 0],
     "parameters": {"mode": "manual", "assignments": {"assignments": [{"id": "a1", "name": "echo", "type": "string", "value": ""}]}}}
  ],
  "connections": {}
})";

TEST(RealN8nTrigger, WebhookOfAWorkflowBuiltWithConnAndExpr) {
  const char* base = std::getenv("WFLO_E2E_BASE_URL");
  const char* key = std::getenv("WFLO_E2E_API_KEY");
  if (!base || !key) PEER_ABSENT("WFLO_E2E_BASE_URL / WFLO_E2E_API_KEY not set");
  ASSERT_EQ(std::string(base).rfind("http://127.0.0.1:", 0), 0u) << "loopback servers only";

  TempDir dir;
  dir.write("n8n.toml", "schema_version = 1\ndefault_instance = \"e2e\"\n\n[instances.e2e]\nbase_url = \"" +
                            std::string(base) + "\"\n");
  dir.write("draft.workflow.json", kTriggerDraft);
  auto run = [&](std::vector<std::string> args) {
    return run_wflo({std::move(args), {{"WFLO_TOKEN_E2E", key}}, "", dir.path()});
  };
  ASSERT_EQ(run({"conn", "add", "draft.workflow.json", "--from", "Hook", "--to", "Shape"}).exit_code, 0);
  auto expr = run({"expr", "set", "draft.workflow.json", "Shape", "assignments.assignments[0].value",
                   "{{ $json.body.word }}"});
  ASSERT_EQ(expr.exit_code, 0) << expr.err;

  auto made = ApiClient::create("test", base, "v1", key);
  ASSERT_TRUE(made.ok()) << made.error().message;
  ApiClient api = std::move(made).value();
  auto old = api.list_workflows({.name_filter = "Trigger E2E"});
  if (old.ok())
    for (const auto& wf : old->items) (void)api.delete_workflow(wf["id"].get<std::string>());
  auto body = build_create_payload(parse(dir.read("draft.workflow.json")));
  ASSERT_TRUE(body.ok()) << body.error().message;
  auto created = api.create_workflow(body->payload);
  ASSERT_TRUE(created.ok()) << created.error().message;
  const std::string id = (*created)["id"].get<std::string>();
  ASSERT_TRUE(api.activate_workflow(id).ok());

  // Registration of a production webhook can trail the activation a little.
  ProcessResult called;
  for (int attempt = 0; attempt < 20; ++attempt) {
    called = run({"trigger", "webhook/trigger-e2e", "--data", R"({"word":"hello"})", "--json"});
    if (called.exit_code == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_EQ(called.exit_code, 0) << called.err;
  Json data = parse(called.out)["data"];
  EXPECT_EQ(data["status"], 200);
  EXPECT_EQ(data["body"]["echo"], "hello") << called.out;
  EXPECT_NE(data["headers"]["content-type"].get<std::string>().find("application/json"), std::string::npos);

  auto missing = run({"trigger", "/webhook/trigger-e2e-none", "--data", "x"});
  EXPECT_EQ(missing.exit_code, 6);
  Json error = parse(missing.err)["error"];
  EXPECT_EQ(error["kind"], "api");
  EXPECT_EQ(error["message"].get<std::string>().rfind("Webhook returned HTTP 404 for `/webhook/trigger-e2e-none`.", 0),
            0u);
  EXPECT_EQ(error["hint"], kProductionHint);

  auto test_mode = run({"trigger", "webhook-test/trigger-e2e"});
  EXPECT_EQ(test_mode.exit_code, 6);
  EXPECT_EQ(parse(test_mode.err)["error"]["hint"].get<std::string>().rfind("Test webhook URLs only work", 0), 0u);

  (void)api.deactivate_workflow(id);
  EXPECT_TRUE(api.delete_workflow(id).ok());
}

// A webhook whose answer is cut after its status line, or never comes, through a forwarder in
// front of the real server: the workflow ran either way, and the error says so, warning that a
// second call runs it again (as it does).
TEST(RealN8nTrigger, ACutOrLostAnswerSaysTheWebhookWasCalled) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  auto made = ApiClient::create("test", p->base_url, "v1", p->api_key);
  ASSERT_TRUE(made.ok()) << made.error().message;
  const ApiClient api = std::move(made).value();
  const std::string hook = unique("cut-hook");
  auto created = api.create_workflow(FakeN8n::workflow_doc(unique("wflo trigger cut"), hook));
  ASSERT_TRUE(created.ok()) << created.error().message;
  const std::string id = (*created)["id"];
  ASSERT_TRUE(api.activate_workflow(id).ok());
  // The runs a webhook call made, once the server has stored them.
  auto runs_reach = [&](std::size_t want) {
    std::size_t n = 0;
    for (int attempt = 0; attempt < 40 && n < want; ++attempt) {
      if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(250));
      auto list = api.list_executions({.workflow_id = id});
      n = list.ok() ? list->items.size() : 0;
    }
    return n;
  };

  FakeN8n front;
  SyncRepo repo(front.base_url(), p->api_key);
  const std::string url = front.base_url() + "/webhook/" + hook;
  enum class Fault { none, cut, lost };
  auto fault = std::make_shared<std::atomic<Fault>>(Fault::none);
  front.set_interceptor([&, fault](const FakeRequest& r) -> std::optional<FakeReply> {
    FakeReply reply = forward_to(p->base_url, r);
    if (r.path != "/webhook/" + hook) return reply;
    switch (fault->exchange(Fault::none)) {
      case Fault::cut: reply.cut = true; break;
      case Fault::lost: reply.unanswered = true; break;
      case Fault::none: break;
    }
    return reply;
  });
  // Registration of a production webhook can trail the activation a little.
  ProcessResult ready;
  for (int attempt = 0; attempt < 20; ++attempt) {
    ready = repo.run({"trigger", "/webhook/" + hook});
    if (ready.exit_code == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_EQ(ready.exit_code, 0) << ready.err;
  std::size_t runs = runs_reach(1);
  ASSERT_GE(runs, 1u);

  struct Case {
    Fault fault;
    std::string message;  // how the error line's message begins
    std::string hint;
  };
  const Case cases[] = {
      {Fault::cut, "Called `" + url + "` (HTTP 200), but its answer could not be read: ",
       "The webhook ran; calling it again runs its workflow again."},
      {Fault::lost, "`" + url + "` may have been called: ",
       "The webhook may have run; calling it again may run its workflow a second time."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    fault->store(c.fault);
    auto r = repo.run({"trigger", "/webhook/" + hook});
    EXPECT_EQ(r.exit_code, 5) << r.err;
    Json error = parse(r.err)["error"];
    EXPECT_EQ(error["message"].get<std::string>().rfind(c.message, 0), 0u) << r.err;
    EXPECT_EQ(error["hint"], c.hint);
    EXPECT_EQ(runs_reach(runs + 1), runs + 1) << "the workflow ran";
    // As the hint warns, a second call runs it once more.
    auto again = repo.run({"trigger", "/webhook/" + hook});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    runs += 2;
    EXPECT_EQ(runs_reach(runs), runs);
  }
  (void)api.deactivate_workflow(id);
  (void)api.delete_workflow(id);
}

}  // namespace

}  // namespace trigger_real_n8n
