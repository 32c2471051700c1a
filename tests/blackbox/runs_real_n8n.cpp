// runs ls, get, watch and stats against a real n8n on loopback (WFLO_E2E_BASE_URL,
// WFLO_E2E_API_KEY, and the session of WFLO_E2E_COOKIE / WFLO_E2E_BROWSER_ID for the manual run).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "api.h"
#include "support/fixtures.h"
#include "support/real_peer.h"
#include "support/wflo_runner.h"

namespace runs_real_n8n {

namespace {

using fixture::parse;

// A webhook that answers once the run is over; its Code node fails when the body asks it to.
Json hook_workflow(const std::string& name, const std::string& path) {
  // The name and path are spliced into the JSON text unescaped, so neither may hold a quote or a
  // backslash. The path doubles as the webhookId. A good run returns two items, ok 1 and ok 2,
  // which the `runs get --node` checks count and read; changing the jsCode changes those figures.
  return parse(R"({"name": ")" + name + R"(", "settings": {"executionOrder": "v1"},
    "nodes": [
      {"id": "n1", "name": "Hook", "type": "n8n-nodes-base.webhook", "typeVersion": 2, "position": [0, 0],
       "webhookId": ")" + path + R"(", "parameters": {"path": ")" + path + R"(", "httpMethod": "POST", "responseMode": "lastNode"}},
      {"id": "n2", "name": "Check", "type": "n8n-nodes-base.code", "typeVersion": 2, "position": [220, 0],
       "parameters": {"jsCode": "if ($input.first().json.body.fail) { throw new Error('asked to fail'); }\nreturn [{json: {ok: 1}}, {json: {ok: 2}}];"}}
    ],
    "connections": {"Hook": {"main": [[{"node": "Check", "type": "main", "index": 0}]]}}})");
}

// No webhook starts this one: the test starts it through run_workflow, which names the trigger
// node "Start", so that node name must stay the same in both places.
Json manual_workflow(const std::string& name) {
  return parse(R"({"name": ")" + name + R"(", "settings": {"executionOrder": "v1"},
    "nodes": [
      {"id": "m1", "name": "Start", "type": "n8n-nodes-base.manualTrigger", "typeVersion": 1, "position": [0, 0], "parameters": {}},
      {"id": "m2", "name": "Shape", "type": "n8n-nodes-base.set", "typeVersion": 3.4, "position": [220, 0],
       "parameters": {"mode": "manual", "assignments": {"assignments": [{"id": "a1", "name": "greeting", "type": "string", "value": "hello"}]}}}
    ],
    "connections": {"Start": {"main": [[{"node": "Shape", "type": "main", "index": 0}]]}}})");
}

// Each test gets its own directory with an n8n.toml for the command under test, and a direct API
// client to the same server. The client sets things up and supplies the expected values, so the
// command's output is checked against what the server itself lists.
class RealN8nRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("WFLO_E2E_BASE_URL");
    const char* key = std::getenv("WFLO_E2E_API_KEY");
    if (!base || !key) PEER_ABSENT("WFLO_E2E_BASE_URL / WFLO_E2E_API_KEY not set");
    ASSERT_EQ(std::string(base).rfind("http://127.0.0.1:", 0), 0u) << "loopback servers only";
    key_ = key;
    // The file names the instance and its URL but not the key, which run() hands over in the
    // environment.
    dir_.write("n8n.toml", "schema_version = 1\ndefault_instance = \"e2e\"\n\n[instances.e2e]\nbase_url = \"" +
                               std::string(base) + "\"\n");
    auto made = ApiClient::create("test", base, "v1", key_);
    ASSERT_TRUE(made.ok()) << made.error().message;
    // ApiClient comes out of a factory that can fail, so the fixture holds an optional and fills
    // it only once creation has succeeded.
    api_.emplace(std::move(made).value());
  }
  // gtest calls this even when SetUp stopped early or an assertion ended the test. After an early
  // stop created_ is empty, so the unset api_ is not touched.
  void TearDown() override {
    // Deleting a workflow deletes its executions too.
    for (const auto& id : created_) (void)api_->delete_workflow(id);
  }

  // Works in dir_, where the n8n.toml is, and passes the key as WFLO_TOKEN_E2E, the variable for
  // the instance e2e.
  ProcessResult run(std::vector<std::string> args) {
    return run_wflo({std::move(args), {{"WFLO_TOKEN_E2E", key_}}, "", dir_.path()});
  }
  std::string create(const Json& workflow, bool activate) {
    auto created = api_->create_workflow(workflow);
    EXPECT_TRUE(created.ok()) << created.error().message;
    std::string id = (*created)["id"].get<std::string>();
    // Recorded before activation, so a workflow that fails to activate is still deleted in
    // TearDown.
    created_.push_back(id);
    if (activate) {
      EXPECT_TRUE(api_->activate_workflow(id).ok());
    }
    return id;
  }
  // The workflow's executions, newest first, once none is still running.
  std::vector<Json> settled_executions(const std::string& workflow_id, std::size_t want) {
    // Polls up to 80 times, 250 ms apart, so about 20 seconds plus the requests. When time runs
    // out the last list is returned as it stands, possibly short or with a run still going, so a
    // caller that needs an exact count has to check it.
    std::vector<Json> items;
    for (int attempt = 0; attempt < 80; ++attempt) {
      auto list = api_->list_executions({.workflow_id = workflow_id});
      EXPECT_TRUE(list.ok());
      items = list->items;
      // Having enough rows is not sufficient: one row still "running" or "new" keeps the loop
      // going, because statuses and durations are compared later.
      bool settled = items.size() >= want;
      for (const auto& e : items) settled = settled && e["status"] != "running" && e["status"] != "new";
      if (settled) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return items;
  }
  // The webhook answers from its last node, so the call comes back after the run is over, and
  // calls made one after another give executions in that same order.
  ProcessResult call_hook(const std::string& path, bool fail) {
    return run({"trigger", "webhook/" + path, "--data", fail ? R"({"fail":true})" : R"({"fail":false})", "--json"});
  }

  std::string key_;
  TempDir dir_;
  std::optional<ApiClient> api_;
  // Ids of the workflows made through create(), for TearDown to delete.
  std::vector<std::string> created_;
};

// A row without the key gives "-", so the result keeps one entry per row and a gap shows up in the
// comparison. A null list gives an empty vector.
std::vector<std::string> member_texts(const Json& items, const char* key) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.value(key, std::string("-")));
  return out;
}

TEST_F(RealN8nRuns, ListGetWatchAndStatsOfRealExecutions) {
  // Process id plus clock digits keep names and the webhook path apart from those of other runs on
  // the same server. Lookup by workflow name further down depends on the name being unique.
  const std::string suffix = std::to_string(getpid()) + "-" +
                             std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 1000000);
  const std::string path = "runs-e2e-" + suffix;
  const std::string hook_name = "Runs E2E hook " + suffix;
  const std::string hook = create(hook_workflow(hook_name, path), true);
  const std::string manual = create(manual_workflow("Runs E2E manual " + suffix), false);

  // Production webhooks register a moment after activation.
  ProcessResult first;
  // Up to 20 tries with 250 ms between them, about five seconds. Only the call that succeeds may
  // leave an execution, since exactly five are expected below.
  for (int attempt = 0; attempt < 20; ++attempt) {
    first = call_hook(path, false);
    if (first.exit_code == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_EQ(first.exit_code, 0) << first.err;
  // With the first call this makes success, error, success, error, success. Listed newest first,
  // ids[0], ids[2] and ids[4] are the good runs, ids[1] and ids[3] the failed ones; later checks
  // rely on these positions.
  for (bool fail : {true, false, true, false}) call_hook(path, fail);

  // Starting a manual run takes a browser session, not just the API key. Without one the flag
  // stays false and the later checks expect no manual execution.
  bool manual_run = false;
  const char* cookie = std::getenv("WFLO_E2E_COOKIE");
  const char* browser = std::getenv("WFLO_E2E_BROWSER_ID");
  if (cookie && browser) {
    Json wf = manual_workflow("Runs E2E manual " + suffix);
    wf["id"] = manual;
    auto started = api_->run_workflow(manual, {{"workflowData", wf}, {"triggerToStartFrom", {{"name", "Start"}}}},
                                      cookie, browser);
    ASSERT_TRUE(started.ok()) << started.error().message;
    manual_run = true;
  }
  std::vector<Json> server = settled_executions(hook, 5);
  ASSERT_EQ(server.size(), 5u);
  std::vector<std::string> ids = member_texts(server, "id");

  // runs ls: the workflow's five, newest first, with statuses, durations and the workflow name.
  auto ls = run({"runs", "ls", "--workflow", hook, "--json"});
  ASSERT_EQ(ls.exit_code, 0) << ls.err;
  Json data = parse(ls.out)["data"];
  // The statuses read the same in both directions, so it is this comparison of ids that proves the
  // order.
  EXPECT_EQ(member_texts(data["items"], "id"), ids);
  EXPECT_EQ(member_texts(data["items"], "status"),
            (std::vector<std::string>{"success", "error", "success", "error", "success"}));
  for (const auto& item : data["items"]) {
    EXPECT_EQ(item["workflow_name"], hook_name);
    EXPECT_EQ(item["mode"], "webhook");
    ASSERT_TRUE(item.contains("duration_ms")) << item.dump();
    EXPECT_GE(item["duration_ms"].get<std::int64_t>(), 0);
  }
  EXPECT_EQ(data["total"], 5);
  EXPECT_EQ(data["truncated"], false);

  // Selects the workflow by name where the call above used its id.
  auto errors = run({"runs", "ls", "--workflow", hook_name, "--status", "error", "--last", "1h", "--json"});
  ASSERT_EQ(errors.exit_code, 0) << errors.err;
  EXPECT_EQ(member_texts(parse(errors.out)["data"]["items"], "id"), (std::vector<std::string>{ids[1], ids[3]}));

  // Offset 1 skips ids[0] and limit 2 takes ids[1] and ids[2]. The total is what has been seen so
  // far, 1 + 2 = 3, not the server's five, and truncated says that more remain.
  auto page = run({"runs", "ls", "--workflow", hook, "--limit", "2", "--offset", "1", "--json"});
  ASSERT_EQ(page.exit_code, 0) << page.err;
  Json paged = parse(page.out)["data"];
  EXPECT_EQ(member_texts(paged["items"], "id"), (std::vector<std::string>{ids[1], ids[2]}));
  EXPECT_EQ(paged["total"], 3);
  EXPECT_EQ(paged["truncated"], true);

  auto text = run({"runs", "ls", "--workflow", hook, "--limit", "2", "--offset", "1", "--output", "text"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // The table goes to stdout and the paging notes to stderr, so each is looked for in its own
  // stream.
  EXPECT_EQ(text.out.rfind("ID         STATUS     MODE       DURATION   STARTED                  WORKFLOW\n", 0), 0u);
  EXPECT_NE(text.out.find(hook_name + " (" + hook + ")"), std::string::npos);
  EXPECT_NE(text.err.find("Showing 1-3 of 3 results. Use --offset and --limit to paginate."), std::string::npos);
  EXPECT_NE(text.err.find("More executions exist beyond --limit 2. Raise it to see them."), std::string::npos);

  if (manual_run) {
    // Only waited for here; the size check on the command's own list catches a run that never
    // appeared.
    settled_executions(manual, 1);
    auto manual_ls = run({"runs", "ls", "--workflow", manual, "--json"});
    ASSERT_EQ(manual_ls.exit_code, 0) << manual_ls.err;
    Json items = parse(manual_ls.out)["data"]["items"];
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["mode"], "manual");
    EXPECT_EQ(items[0]["status"], "success");
  }

  // runs get: the node rows of a failed run, and the items of one node of a good one.
  auto summary = run({"runs", "get", ids[1], "--summary", "--json"});
  ASSERT_EQ(summary.exit_code, 0) << summary.err;
  Json nodes = parse(summary.out)["data"]["node_executions"];
  EXPECT_EQ(member_texts(nodes, "name"), (std::vector<std::string>{"Hook", "Check"}));
  EXPECT_EQ(member_texts(nodes, "status"), (std::vector<std::string>{"success", "error"}));
  auto details = run({"runs", "get", ids[1], "--details", "--json"});
  ASSERT_EQ(details.exit_code, 0) << details.err;
  EXPECT_EQ(parse(details.out)["data"]["last_node_executed"], "Check");
  // Compared as a prefix, which leaves room for text after the thrown message.
  EXPECT_EQ(parse(details.out)["data"]["error"].get<std::string>().rfind("asked to fail", 0), 0u);

  auto node = run({"runs", "get", ids[0], "--node", "Check", "--json"});
  ASSERT_EQ(node.exit_code, 0) << node.err;
  Json output = parse(node.out)["data"]["node"];
  EXPECT_EQ(output["status"], "success");
  EXPECT_EQ(output["output_items"], 2);
  EXPECT_EQ(output["items"][1]["json"]["ok"], 2);

  auto shown = run({"runs", "get", ids[0], "--summary", "--output", "text"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_NE(shown.out.find("Execution: " + ids[0] + "\nStatus: success\nMode: webhook\nWorkflow: " + hook_name +
                           " (" + hook + ")\n"),
            std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("\nNODE                             STATUS     TIME       OUTPUTS\n"), std::string::npos);
  EXPECT_NE(shown.out.find("\nCheck                            success    "), std::string::npos) << shown.out;

  // runs watch: an execution made between the polls is reported once, in an update.
  std::thread caller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    call_hook(path, false);
  });
  auto watch = run({"runs", "watch", "--workflow", hook, "--iterations", "3", "--interval", "1", "--json"});
  // Joined before any assertion can leave the test, since destroying a thread that is still
  // joinable ends the process.
  caller.join();
  ASSERT_EQ(watch.exit_code, 0) << watch.err;
  std::vector<Json> events;
  std::size_t start = 0;
  // The output is one JSON document per line, one for each of the three polls.
  while (start < watch.out.size()) {
    std::size_t end = watch.out.find('\n', start);
    events.push_back(parse(watch.out.substr(start, end - start)));
    start = end + 1;
  }
  ASSERT_EQ(events.size(), 3u) << watch.out;
  std::vector<Json> after = settled_executions(hook, 6);
  ASSERT_EQ(after.size(), 6u);
  const std::string made = after[0]["id"];
  EXPECT_EQ(events[0]["data"]["event"], "snapshot");
  EXPECT_EQ(member_texts(events[0]["data"]["new_executions"], "id"), ids);
  // Which later poll catches the new run depends on timing, so the sightings are summed over both
  // updates and must come to one. Polls count from 1, so events[1] carries poll 2.
  int reported = 0;
  for (std::size_t i = 1; i < events.size(); ++i) {
    for (const auto& e : events[i]["data"]["new_executions"]) reported += e["id"] == made ? 1 : 0;
    EXPECT_EQ(events[i]["data"]["poll"], i + 1);
    EXPECT_EQ(events[i]["data"]["interval_seconds"], 1);
  }
  EXPECT_EQ(reported, 1) << watch.out;

  // runs stats: the counts of the server's own list.
  auto stats = run({"runs", "stats", hook, "--last", "1h", "--json"});
  ASSERT_EQ(stats.exit_code, 0) << stats.err;
  Json figures = parse(stats.out)["data"];
  EXPECT_EQ(figures["workflow_id"], hook);
  EXPECT_EQ(figures["workflow_name"], hook_name);
  EXPECT_EQ(figures["period"], "last 1h");
  // Six runs: the five from before plus the one made during the watch, so 3 + 1 succeeded and 2
  // failed. The list is newest first, so `first` is its back and `last` its front.
  EXPECT_EQ(figures["total"], after.size());
  EXPECT_EQ(figures["succeeded"], 4);
  EXPECT_EQ(figures["failed"], 2);
  EXPECT_EQ(figures["first"], after.back()["startedAt"]);
  EXPECT_EQ(figures["last"], after.front()["startedAt"]);

  auto by = run({"runs", "stats", "--by", "workflow", "--last", "1h", "--json"});
  ASSERT_EQ(by.exit_code, 0) << by.err;
  Json all = parse(by.out)["data"];
  // Grouping by workflow covers the whole server, other workflows included, so the total is
  // compared with the server's list for the same hour and not with a fixed number.
  auto everything = api_->list_executions({.since = wide_instant(std::chrono::system_clock::now() - std::chrono::hours(1))});
  ASSERT_TRUE(everything.ok());
  EXPECT_EQ(all["total"], everything->items.size());
  bool seen_hook = false, seen_manual = false;
  for (const auto& g : all["groups"]) {
    if (g.value("workflow_id", "") == hook) {
      seen_hook = true;
      EXPECT_EQ(g["total"], 6);
      EXPECT_EQ(g["failed"], 2);
      EXPECT_EQ(g["workflow_name"], hook_name);
    }
    if (g.value("workflow_id", "") == manual) seen_manual = true;
  }
  EXPECT_TRUE(seen_hook);
  EXPECT_EQ(seen_manual, manual_run);
}

TEST_F(RealN8nRuns, BadInputIsRefusedWithClearErrors) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  // Malformed flag values exit with 2, an unknown execution with 11 and an id that is not a number
  // with 6. The watch case has `--iterations 1` so that it would end by itself if the value were
  // accepted.
  const std::vector<Case> cases = {
      {{"runs", "ls", "--last", "0h"}, 2, "`--last` must be greater than zero."},
      {{"runs", "stats", "--last", "5y"}, 2, "`--last` must use one of these units: `s`, `m`, `h`, `d`."},
      {{"runs", "watch", "--since", "yesterday", "--iterations", "1"}, 2,
       "`--since` must be an RFC3339 timestamp: input contains invalid characters"},
      {{"runs", "get", "99999999"}, 11, "Execution `99999999` was not found."},
      {{"runs", "get", "a/b"}, 6, "request/params/id must be number"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1] << " " << r.err;
    // The error is read as JSON from stderr although none of these cases pass `--json`.
    EXPECT_EQ(parse(r.err)["error"]["message"], c.message) << r.err;
  }
  auto interval = run({"runs", "watch", "--interval", "0", "--iterations", "1"});
  EXPECT_EQ(interval.exit_code, 2);
  EXPECT_EQ(parse(interval.err)["error"]["kind"], "usage");
}

}  // namespace

}  // namespace runs_real_n8n
