// trigger, conn and expr against a real n8n on loopback (WFLO_E2E_BASE_URL, WFLO_E2E_API_KEY).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "api.h"
#include "payload.h"
#include "support/wflo_runner.h"
#include "support/fixtures.h"

namespace {

using fixture::parse;

const std::string kProductionHint =
    "Production webhook 404s usually mean the path is wrong, the workflow is inactive, or n8n has not registered the "
    "webhook yet. Check `wflo workflow show <file>` for the expected URL and re-activate the workflow if needed.";

// A webhook that answers with the request body once the workflow ran; its connection and
// expression are made by wflo itself.
const char* kDraft = R"({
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
  if (!base || !key) GTEST_SKIP() << "WFLO_E2E_BASE_URL / WFLO_E2E_API_KEY not set";
  ASSERT_EQ(std::string(base).rfind("http://127.0.0.1:", 0), 0u) << "loopback servers only";

  TempDir dir;
  dir.write("n8n.toml", "schema_version = 1\ndefault_instance = \"e2e\"\n\n[instances.e2e]\nbase_url = \"" +
                            std::string(base) + "\"\n");
  dir.write("draft.workflow.json", kDraft);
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

}  // namespace
