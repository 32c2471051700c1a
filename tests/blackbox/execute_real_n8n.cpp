// workflow execute through the service road against a real n8n on loopback, with the test
// suite's browser session (WFLO_E2E_BASE_URL, WFLO_E2E_API_KEY, WFLO_E2E_COOKIE, WFLO_E2E_BROWSER_ID).
#include <gtest/gtest.h>

#include <cstdlib>

#include "api.h"
#include "support/fixtures.h"
#include "support/real_peer.h"
#include "support/wflo_runner.h"

namespace execute_real_n8n {

namespace {

using fixture::parse;

// Builds a two-node workflow in which a manual trigger named `Start` feeds the given node. The
// connection refers to that node by name, so `second_node` must have a `name`.
Json manual_workflow(const std::string& name, const Json& second_node) {
  Json trigger = {{"id", "t1"}, {"name", "Start"}, {"type", "n8n-nodes-base.manualTrigger"},
                  {"typeVersion", 1}, {"position", {0, 0}}, {"parameters", Json::object()}};
  Json connections = Json::object();
  // The two array levels are the outputs of `Start` and the targets of each output. They are
  // spelled out with `Json::array` because a plain braced list may be read as an object when its
  // elements look like key and value pairs.
  connections["Start"] = {{"main", Json::array({Json::array({{{"node", second_node["name"]}, {"type", "main"}, {"index", 0}}})})}};
  return {{"name", name}, {"nodes", Json::array({trigger, second_node})}, {"connections", connections},
          {"settings", Json::object()}};
}

// Holds what both tests need to drive the command and to check it from outside: the commands go
// through `run`, while `api` talks to the same server directly, creating workflows and reading
// back executions.
struct RealN8nExecute : ::testing::Test {
  std::string base, key, cookie, browser;
  TempDir dir;
  std::optional<ApiClient> api;
  void SetUp() override {
    for (auto [name, slot] : {std::pair{"WFLO_E2E_BASE_URL", &base}, {"WFLO_E2E_API_KEY", &key},
                              {"WFLO_E2E_COOKIE", &cookie}, {"WFLO_E2E_BROWSER_ID", &browser}}) {
      const char* v = std::getenv(name);
      // The macro has to leave `SetUp` here, since the next line would otherwise build a string
      // from a null pointer.
      if (!v) PEER_ABSENT(name << " not set");
      *slot = v;
    }
    ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << "loopback servers only";
    // The alias `e2e` belongs with the `_E2E` ending of the variables that `run` sets, so renaming
    // one means renaming the other. As the default instance it need not be named in the commands.
    dir.write("n8n.toml", "schema_version = 1\ndefault_instance = \"e2e\"\n\n[instances.e2e]\nbase_url = \"" + base + "\"\n");
    auto made = ApiClient::create("test", base, "v1", key);
    ASSERT_TRUE(made.ok()) << made.error().message;
    api = std::move(made).value();
  }
  // Returns an empty id when creation fails. The failure is recorded with `EXPECT` because gtest's
  // `ASSERT` macros cannot be used in a function that returns a value; the caller can stop on the
  // empty id.
  std::string create(const Json& workflow) {
    auto created = api->create_workflow(workflow);
    EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error().message);
    return created.ok() ? (*created)["id"].get<std::string>() : "";
  }
  // The key, cookie and browser id reach the command through its environment, and the config file
  // holds only the address.
  ProcessResult run(std::vector<std::string> args) {
    return run_wflo({std::move(args),
                     {{"WFLO_TOKEN_E2E", key}, {"WFLO_SESSION_COOKIE_E2E", cookie}, {"WFLO_BROWSER_ID_E2E", browser}},
                     "",
                     dir.path()});
  }
};

const char* kSetNode = R"({"id": "s1", "name": "Greet", "type": "n8n-nodes-base.set", "typeVersion": 3.4,
  "position": [220, 0], "parameters": {"mode": "manual", "assignments": {"assignments": [
  {"id": "a1", "name": "greeting", "type": "string", "value": "hello"}]}}})";

TEST_F(RealN8nExecute, ManualRunMatchesTheExecutionRecord) {
  std::string id = create(manual_workflow("Execute E2E ok", parse(kSetNode)));
  ASSERT_FALSE(id.empty());
  auto r = run({"--json", "workflow", "execute", id, "--timeout", "60"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Json data = parse(r.out)["data"];
  EXPECT_EQ(data["backend"], "rest-session");
  EXPECT_EQ(data["trigger_node"], "Start");
  EXPECT_EQ(data["status"], "success");
  EXPECT_EQ(data["finished"], true);
  std::string exec_id = data["execution_id"];

  // What the command printed is what the server recorded for that execution.
  auto record = api->get_execution(exec_id, false);
  // There are two things to check: that the request succeeded, and that it found a record. The
  // double dereference below relies on both.
  ASSERT_TRUE(record.ok() && *record) << "execution " << exec_id;
  const Json& e = **record;
  EXPECT_EQ(e["id"], exec_id);
  EXPECT_EQ(e["workflowId"], id);
  EXPECT_EQ(e["status"], data["status"]);
  EXPECT_EQ(e["finished"], true);
  // Compares the full list of member names, so an added member fails the test as well as a missing
  // one.
  EXPECT_EQ(fixture::keys(data), (std::vector<std::string>{"backend", "workflow_id", "trigger_node", "execution_id",
                                                          "status", "finished"}));

  // `workflow run` is accepted in place of `workflow execute`. This starts a second execution, so
  // its id is new and only the text around it is compared.
  auto text = run({"--output", "text", "workflow", "run", id});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out.rfind("Started execution ", 0), 0u) << text.out;
  EXPECT_TRUE(text.out.ends_with(" from `Start`\nStatus: success\n")) << text.out;
}

TEST_F(RealN8nExecute, FailingNodeAndNoWait) {
  // This node type ends the execution with an error by design, giving a run that starts properly
  // and then fails.
  Json stop = {{"id", "x1"}, {"name", "Boom"}, {"type", "n8n-nodes-base.stopAndError"}, {"typeVersion", 1},
               {"position", {220, 0}}, {"parameters", {{"errorMessage", "boom"}}}};
  std::string failing = create(manual_workflow("Execute E2E fails", stop));
  ASSERT_FALSE(failing.empty());
  auto r = run({"workflow", "execute", failing, "--timeout", "60"});
  EXPECT_EQ(r.exit_code, 6) << r.err;
  // A failed run prints no result on standard output; the error goes to standard error as JSON,
  // even though `--json` is not given.
  EXPECT_EQ(r.out, "");
  Json error = parse(r.err)["error"];
  std::string message = error["message"];
  // The run was started on the server: the failure says so first.
  EXPECT_EQ(message.rfind("Started execution `", 0), 0u) << message;
  EXPECT_NE(message.find(", but execution "), std::string::npos) << message;
  EXPECT_NE(message.find(" did not complete successfully (status `error`)."), std::string::npos) << message;
  EXPECT_EQ(error["hint"].get<std::string>().rfind("Inspect it with `wflo runs get ", 0), 0u);

  std::string ok = create(manual_workflow("Execute E2E no wait", parse(kSetNode)));
  auto started = run({"--json", "workflow", "execute", ok, "--no-wait"});
  ASSERT_EQ(started.exit_code, 0) << started.err;
  Json data = parse(started.out)["data"];
  // With `--no-wait` the outcome is not known when the command returns, so the status is null
  // rather than a guess, and `finished` is false.
  EXPECT_TRUE(data["status"].is_null());
  EXPECT_EQ(data["finished"], false);
  std::string exec_id = data["execution_id"];
  EXPECT_FALSE(exec_id.empty());
  // The id names a real execution of that workflow.
  std::optional<Json> record;
  // The execution may not be readable yet just after the start. An empty answer is tried again, up
  // to 40 times, while a failed request ends the test at once.
  for (int i = 0; i < 40 && !record; ++i) {
    auto got = api->get_execution(exec_id, false);
    ASSERT_TRUE(got.ok());
    record = *got;
  }
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["workflowId"], ok);
}

}  // namespace

}  // namespace execute_real_n8n
