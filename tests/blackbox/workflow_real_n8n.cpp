// workflow new, create, show and rm through the wflo binary against a real n8n on 127.0.0.1
// (started by tests/e2e/run.sh; skipped without it).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "api.h"
#include "json.h"
#include "support/fixtures.h"
#include "support/real_peer.h"
#include "support/text.h"
#include "support/wflo_runner.h"

namespace fs = std::filesystem;

namespace {

using fixture::parse;

// Gives each test a temporary repository, bound to a running server named by two environment
// variables, and two ways to that server: the wflo binary through run(), and an ApiClient of its
// own in api_. Tests act through the binary and ask api_ what the server really holds, so a wrong
// claim in wflo's output does not go unnoticed. The repository goes with each test but the
// workflows on the server do not, so each test ends by removing those it created.
class RealN8nWorkflow : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("WFLO_E2E_BASE_URL");
    const char* key = std::getenv("WFLO_E2E_API_KEY");
    if (!base || !key) GTEST_SKIP() << "WFLO_E2E_BASE_URL / WFLO_E2E_API_KEY not set";
    base_ = base;
    key_ = key;
    ASSERT_EQ(base_.rfind("http://127.0.0.1:", 0), 0u) << "loopback servers only";
    // The instance name is tied to the rest of the tests: run() passes its token as
    // WFLO_TOKEN_E2E, and snapshots are expected as e2e--<id>.workflow.json. The key itself is not
    // written to the file.
    dir_.write("n8n.toml", "schema_version = 1\ndefault_instance = \"e2e\"\n\n[instances.e2e]\nbase_url = \"" + base_ +
                               "\"\n");
    auto made = ApiClient::create("test", base_, "v1", key_);
    ASSERT_TRUE(made.ok()) << made.error().message;
    api_.emplace(std::move(made).value());
  }

  ProcessResult run(std::vector<std::string> args) {
    return run_wflo({std::move(args), {{"WFLO_TOKEN_E2E", key_}}, "", dir_.path()});
  }
  // Uses EXPECT because a fatal gtest assertion can only stand in a function returning void. After
  // a failed run it therefore goes on to parse standard output, and the caller's next step may
  // fail as well; the first failure, with the run's error text, is the one to read.
  Json data_of(const ProcessResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return parse(r.out)["data"];
  }
  // A draft made by `workflow new`, its nodes written in, then linked with `conn add`.
  std::string draft_with(const std::string& name, const Json& nodes,
                         const std::vector<std::vector<std::string>>& links) {
    // wflo reports an absolute path while dir_ reads and writes by paths relative to itself, hence
    // the fs::relative around each access. Only the nodes are replaced; the id and name that
    // `workflow new` chose stay.
    Json made = data_of(run({"workflow", "new", name, "--json"}));
    const std::string path = made["workflow_path"].get<std::string>();
    Json doc = parse(dir_.read(fs::relative(path, dir_.path()).string()));
    doc["nodes"] = nodes;
    dir_.write(fs::relative(path, dir_.path()).string(), pretty_json(doc) + "\n");
    // A link is the source node, the target node, then any further flags for `conn add`, so it
    // needs at least two elements. {"Check", "No", "--output-index", "1"} becomes --from Check
    // --to No --output-index 1.
    for (const auto& l : links) {
      std::vector<std::string> args = {"conn", "add", path, "--from", l[0], "--to", l[1]};
      args.insert(args.end(), l.begin() + 2, l.end());
      auto linked = run(args);
      EXPECT_EQ(linked.exit_code, 0) << linked.err;
    }
    return path;
  }

  // One webhook node on `hook`'s production URL (it has a webhookId), the nodes of a draft.
  static Json webhook_nodes(const std::string& hook, const std::string& webhook_id) {
    // Both arguments are pasted into the JSON text unescaped, so they must hold no quotes or
    // backslashes. Two workflows given the same hook but different webhook ids clash on the path
    // alone.
    return parse(R"([{"id":"h","name":"Hook","type":"n8n-nodes-base.webhook","typeVersion":2,"position":[0,0],
                      "webhookId":")" + webhook_id + R"(","parameters":{"path":")" + hook +
                 R"(","httpMethod":"POST","responseMode":"onReceived"}}])");
  }

  TempDir dir_;
  std::string base_, key_;
  // Empty until the last step of SetUp, as the client can be built only once the address and key
  // are known.
  std::optional<ApiClient> api_;
};

TEST_F(RealN8nWorkflow, NewCreateTriggerShowRemove) {
  // Active workflows on one server compete for webhook paths, so the path is made unique. The
  // workflow name stays fixed, since the file names expected below are derived from it: "Hello
  // hook" gives hello-hook--<id>.
  const std::string hook = unique("hello-hook");
  Json made = data_of(run({"workflow", "new", "Hello hook", "--json"}));
  const std::string draft_id = made["workflow_id"].get<std::string>();
  EXPECT_EQ(draft_id.rfind("draft-", 0), 0u);
  EXPECT_EQ(made["workflow_path"], (dir_ / ("workflows/hello-hook--" + draft_id + ".workflow.json")).string());
  EXPECT_EQ(made["changed"], true);

  const std::string draft = made["workflow_path"].get<std::string>();
  // The order matters: a node is added before its parameters are set, and both nodes exist before
  // they are connected. With responseMode lastNode the webhook answers with the output of Reply,
  // which is what lets the trigger further down find the greeting in the response body.
  const std::vector<std::vector<std::string>> edits = {
      {"node", "add", draft, "--name", "Hook", "--type", "n8n-nodes-base.webhook", "--type-version", "2"},
      {"node", "set", draft, "Hook", "path", hook},
      {"node", "set", draft, "Hook", "httpMethod", "POST"},
      {"node", "set", draft, "Hook", "responseMode", "lastNode"},
      {"node", "add", draft, "--name", "Reply", "--type", "n8n-nodes-base.set", "--type-version", "3.4", "--x", "220"},
      {"node", "set", draft, "Reply", "mode", "manual"},
      {"node", "set", draft, "Reply", "assignments", "--json-value",
       R"({"assignments":[{"id":"a1","name":"greeting","type":"string","value":"hello"}]})"},
      {"conn", "add", draft, "--from", "Hook", "--to", "Reply"},
  };
  for (const auto& e : edits) {
    auto edited = run(e);
    // Stops at the first failed edit, since later ones build on it. Each edit has at least five
    // arguments, so e[4] exists: it is the node name for an add, the parameter for a set and the
    // source node for a connection.
    ASSERT_EQ(edited.exit_code, 0) << e[1] << " " << e[4] << ": " << edited.err;
  }
  // The draft cannot be pushed, but `workflow show` reads it like any file.
  auto shown_draft = run({"workflow", "show", draft, "--tree", "--output", "text"});
  EXPECT_EQ(shown_draft.exit_code, 0) << shown_draft.err;
  EXPECT_TRUE(has(shown_draft.out, "Hook (n8n-nodes-base.webhook) path=/" + hook + "\n└── Reply (n8n-nodes-base.set) 1 field\n"))
      << shown_draft.out;

  // Creating swaps the draft for a tracked file: the server's id takes the place of the draft id
  // in the file name, a sidecar and a snapshot are written, and the draft itself is removed.
  Json created = data_of(run({"workflow", "create", draft, "--activate", "--json"}));
  const std::string id = created["workflow_id"].get<std::string>();
  const std::string tracked = created["workflow_path"].get<std::string>();
  EXPECT_EQ(created["instance"], "e2e");
  EXPECT_EQ(created["source_removed"], true);
  EXPECT_EQ(created["active"], true);
  EXPECT_EQ(tracked, (dir_ / ("workflows/hello-hook--" + id + ".workflow.json")).string());
  EXPECT_FALSE(fs::exists(draft));
  EXPECT_TRUE(fs::exists(created["meta_path"].get<std::string>()));
  const fs::path snapshot = dir_ / (".n8n/cache/e2e--" + id + ".workflow.json");
  EXPECT_TRUE(fs::exists(snapshot));
  ASSERT_EQ(created["webhooks"].size(), 1u);
  // Trailing slashes are cut so that a base address ending in one does not make the expected URL
  // contain "//webhook/".
  std::string base = base_;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = created["webhooks"][0]["production_url"].get<std::string>();
  EXPECT_EQ(url, base + "/webhook/" + hook);

  // n8n registers a production webhook a moment after activation.
  ProcessResult called;
  // Up to 20 tries with a 250 ms pause after each failure, so about five seconds of waiting plus
  // the calls themselves. The last result is kept and asserted after the loop, which shows the
  // final error if none succeeded.
  for (int attempt = 0; attempt < 20; ++attempt) {
    called = run({"trigger", url, "--data", "{}", "--json"});
    if (called.exit_code == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_EQ(called.exit_code, 0) << called.err;
  EXPECT_EQ(parse(called.out)["data"]["body"]["greeting"], "hello") << called.out;

  auto text = run({"workflow", "show", tracked, "--output", "text"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_TRUE(has(text.out, "Workflow: Hello hook\nFile: " + tracked + "\nID: " + id +
                                "\nActive: true\nInstance: e2e\nNodes:\n")) << text.out;
  EXPECT_TRUE(has(text.out, "Connections:\n")) << text.out;
  EXPECT_TRUE(has(text.out, "  production: " + url + "\n")) << text.out;
  Json show = data_of(run({"workflow", "show", tracked, "--json"}));
  EXPECT_EQ(show["webhooks"][0]["production_url"], url);
  EXPECT_EQ(show["node_count"], 2);

  // Without --yes, and with no terminal to ask on, the removal must be refused before it touches
  // either side; the server's copy and the local file are both looked up to prove it.
  auto piped = run({"workflow", "rm", id});
  EXPECT_EQ(piped.exit_code, 2);
  EXPECT_EQ(parse(piped.err)["error"]["kind"], "confirmation_required");
  EXPECT_TRUE(api_->get_workflow(id).value().has_value());
  EXPECT_TRUE(fs::exists(tracked));

  Json removed = data_of(run({"workflow", "rm", id, "--yes", "--json"}));
  EXPECT_EQ(removed["remote_removed"], true);
  EXPECT_EQ(removed["local_removed"], true);
  // Compared as an array, so the order counts too: workflow file, sidecar, snapshot.
  EXPECT_EQ(removed["removed_paths"],
            parse(Json(std::vector<std::string>{tracked, created["meta_path"].get<std::string>(), snapshot.string()})
                      .dump()));
  // Two layers are checked apart: ok() says the request itself worked, and the empty optional
  // inside says the server has no such workflow. A failed request must not pass for a removal.
  auto gone = api_->get_workflow(id);
  ASSERT_TRUE(gone.ok()) << gone.error().message;
  EXPECT_FALSE(gone->has_value());
  EXPECT_FALSE(fs::exists(tracked));
  EXPECT_FALSE(fs::exists(snapshot));
}

TEST_F(RealN8nWorkflow, ShowTreeOfABranchAndACycle) {
  // Check leads to Yes from its first output and to No from its second, and No leads back to
  // Check. The last link closes the cycle that the tree has to cut.
  const std::string draft = draft_with(
      "Branch and loop",
      parse(R"([{"id":"t","name":"Start","type":"n8n-nodes-base.manualTrigger","typeVersion":1,"position":[0,0],"parameters":{}},
                {"id":"i","name":"Check","type":"n8n-nodes-base.if","typeVersion":2,"position":[200,0],"parameters":{}},
                {"id":"y","name":"Yes","type":"n8n-nodes-base.noOp","typeVersion":1,"position":[400,-100],"parameters":{}},
                {"id":"n","name":"No","type":"n8n-nodes-base.wait","typeVersion":1,"position":[400,100],"parameters":{}}])"),
      {{"Start", "Check"}, {"Check", "Yes"}, {"Check", "No", "--output-index", "1"}, {"No", "Check"}});
  Json created = data_of(run({"workflow", "create", draft, "--json"}));
  const std::string id = created["workflow_id"].get<std::string>();
  const std::string tracked = created["workflow_path"].get<std::string>();
  EXPECT_EQ(created["active"], false);

  auto tree = run({"workflow", "show", tracked, "--tree", "--output", "text"});
  EXPECT_EQ(tree.exit_code, 0) << tree.err;
  // Outputs 0 and 1 of the if node are labelled true and false. When the walk comes back to Check
  // through No, it prints a reference instead of descending again; without that the cycle would
  // never end.
  EXPECT_TRUE(has(tree.out,
                  "\nStart (n8n-nodes-base.manualTrigger)\n"
                  "└── Check (n8n-nodes-base.if)\n"
                  "    ├── true → Yes (n8n-nodes-base.noOp)\n"
                  "    └── false → No (n8n-nodes-base.wait)\n"
                  "        └── Check (see above)\n"))
      << tree.out;
  Json data = data_of(run({"workflow", "show", tracked, "--tree", "--json"}));
  // Start is the one node without an incoming link, and every other node is reached from it, so
  // nothing is left over as unconnected.
  EXPECT_EQ(data["tree"]["roots"], parse(R"(["Start"])"));
  EXPECT_EQ(data["tree"]["unconnected"], parse("[]"));

  Json removed = data_of(run({"workflow", "rm", tracked, "--yes", "--json"}));
  EXPECT_EQ(removed["remote_removed"], true);
  EXPECT_EQ(removed["workflow_id"], id);
  EXPECT_FALSE(api_->get_workflow(id).value().has_value());
}

// A tracked file that no longer parses is removed on the server all the same, and the file is
// kept under .n8n/backup/, named there only.
TEST_F(RealN8nWorkflow, RemovingAFileThatDoesNotParseKeepsIt) {
  const std::string draft = draft_with(
      unique("Broken later"),
      parse(R"([{"id":"t","name":"Start","type":"n8n-nodes-base.manualTrigger","typeVersion":1,"position":[0,0],"parameters":{}}])"),
      {});
  Json created = data_of(run({"workflow", "create", draft, "--json"}));
  const std::string id = created["workflow_id"].get<std::string>();
  const std::string tracked = created["workflow_path"].get<std::string>();
  // JSON cut off in the middle, so the workflow id expected from the removal below cannot have
  // been read from the file's contents.
  const std::string broken = "{\"nodes\": [unpushed";
  dir_.write(fs::relative(tracked, dir_.path()).string(), broken);

  Json removed = data_of(run({"workflow", "rm", tracked, "--yes", "--json"}));
  EXPECT_EQ(removed["remote_removed"], true);
  EXPECT_EQ(removed["workflow_id"], id);
  EXPECT_FALSE(api_->get_workflow(id).value().has_value());
  // The tracked path does disappear, but as a move into the backup, so it must not be listed among
  // the removed paths. The backup has to hold the broken text unchanged.
  EXPECT_FALSE(has(removed["removed_paths"].dump(), tracked)) << removed.dump();
  ASSERT_TRUE(removed.contains("local_backup")) << removed.dump();
  const std::string backup = removed["local_backup"].get<std::string>();
  EXPECT_TRUE(has(backup, "/.n8n/backup/")) << backup;
  EXPECT_EQ(dir_.read(fs::relative(backup, dir_.path()).string()), broken);
  EXPECT_FALSE(fs::exists(tracked));
}

// Two workflows that listen on one webhook path: the server refuses to activate the second, which
// it has created by then. The created one is stored, the error says so, and activating it once
// the path is free finishes the job without a second create.
TEST_F(RealN8nWorkflow, CreateWhoseActivationFailsKeepsTheCreatedWorkflow) {
  const std::string hook = unique("shared-hook");
  auto hook_nodes = [&](const std::string& webhook_id) { return webhook_nodes(hook, webhook_id); };
  Json first = data_of(run({"workflow", "create", draft_with(unique("First hook"), hook_nodes(unique("w1")), {}),
                            "--activate", "--json"}));
  const std::string first_id = first["workflow_id"].get<std::string>();
  EXPECT_EQ(first["active"], true);

  const std::string second_name = unique("Second hook");
  const std::string second_draft = draft_with(second_name, hook_nodes(unique("w2")), {});
  auto refused = run({"workflow", "create", second_draft, "--activate", "--json"});
  EXPECT_EQ(refused.exit_code, 6) << refused.err;
  Json error = parse(refused.err)["error"];
  const std::string message = error["message"].get<std::string>();
  const std::string lead = "Created workflow `";
  ASSERT_EQ(message.rfind(lead, 0), 0u) << message;
  // The id and the path are cut out of the message itself, as a refused create prints no data. In
  // "Created workflow `abc` and stored it at /r/workflows/x.workflow.json, but activation failed:
  // ..." the id runs from the end of the lead to the next backtick, giving abc, and the path lies
  // between the two fixed phrases. The whole message is then rebuilt from these parts and compared
  // exactly.
  const std::string second_id = message.substr(lead.size(), message.find('`', lead.size()) - lead.size());
  const std::string stored_at = "` and stored it at ", but = ", but activation failed: ";
  const std::size_t path_at = message.find(stored_at) + stored_at.size();
  const fs::path stored = message.substr(path_at, message.find(but) - path_at);
  EXPECT_EQ(stored.parent_path(), dir_ / "workflows");
  EXPECT_EQ(message, lead + second_id + stored_at + stored.string() + but +
                         "There is a conflict with one of the webhooks.");
  EXPECT_EQ(error["hint"], "Run `wflo activate " + second_id + "` once the cause is fixed.");
  EXPECT_EQ(parse(dir_.read(fs::relative(stored, dir_.path()).string()))["id"], second_id);
  // Two steps because the file has a double extension: x.workflow.json becomes x.workflow, then
  // x.meta.json.
  EXPECT_TRUE(fs::exists(fs::path(stored).replace_extension("").replace_extension(".meta.json")));
  EXPECT_FALSE(fs::exists(second_draft));
  auto second = api_->get_workflow(second_id);
  ASSERT_TRUE(second.ok() && second->has_value());
  EXPECT_EQ((**second)["active"], false);

  // The record is gone with the store: the create run again finds no draft and makes nothing.
  EXPECT_NE(run({"workflow", "create", second_draft, "--activate"}).exit_code, 0);
  EXPECT_TRUE(!fs::exists(dir_ / ".n8n/pending") || fs::is_empty(dir_ / ".n8n/pending"));
  // Once the path is free, the hint's command works.
  Json rm_first = data_of(run({"workflow", "rm", first_id, "--yes", "--json"}));
  EXPECT_EQ(rm_first["remote_removed"], true);
  auto activated = run({"activate", second_id, "--json"});
  EXPECT_EQ(activated.exit_code, 0) << activated.err;
  EXPECT_EQ(data_of(activated)["workflow_id"], second_id);
  EXPECT_EQ(data_of(activated)["active"], true);
  // The name is unique to this run, so exactly one match proves that neither the repeated create
  // nor the activation made a second copy.
  WorkflowListQuery query;
  query.name_filter = second_name;
  auto named = api_->list_workflows(query);
  ASSERT_TRUE(named.ok()) << named.error().message;
  EXPECT_EQ(named->items.size(), 1u);

  Json rm_second = data_of(run({"workflow", "rm", second_id, "--yes", "--json"}));
  EXPECT_EQ(rm_second["remote_removed"], true);
}

// n8n refuses an activation whose production webhook another active workflow holds; a path
// changed in the tracked file is not on the server until it is pushed, and the hint says so.
TEST_F(RealN8nWorkflow, AFixInTheFileIsPushedBeforeTheActivation) {
  const std::string hook = unique("clashing-hook");
  auto hook_nodes = [&](const std::string& webhook_id) { return webhook_nodes(hook, webhook_id); };
  Json first = data_of(run({"workflow", "create", draft_with(unique("Holding hook"), hook_nodes(unique("w1")), {}),
                            "--activate", "--json"}));
  const std::string first_id = first["workflow_id"].get<std::string>();
  // Created without --activate, so the clash on the path does not show until the separate
  // activation below.
  Json second = data_of(run({"workflow", "create", draft_with(unique("Clashing hook"), hook_nodes(unique("w2")), {}),
                             "--json"}));
  const std::string id = second["workflow_id"].get<std::string>();
  const std::string file = second["workflow_path"].get<std::string>();
  const std::string once_fixed = "Run `wflo activate " + id + "` once the cause is fixed.";

  auto refused = run({"activate", id, "--json"});
  EXPECT_EQ(refused.exit_code, 6) << refused.err;
  Json error = parse(refused.err)["error"];
  EXPECT_EQ(error["message"], "There is a conflict with one of the webhooks.");
  EXPECT_EQ(error["hint"], once_fixed) << "nothing in the file to push";

  auto fixed = run({"node", "set", file, "Hook", "path", unique("free-hook")});
  EXPECT_EQ(fixed.exit_code, 0) << fixed.err;
  // The edit changed only the local file; the server still holds the clashing path and refuses as
  // before. What differs is the hint, which now adds that the file has unpushed changes.
  refused = run({"activate", id, "--json"});
  EXPECT_EQ(refused.exit_code, 6) << refused.err;
  EXPECT_EQ(parse(refused.err)["error"]["hint"],
            once_fixed + " `" + file + "` has changes not on the server; run `wflo push " + file +
                "` first if they fix the cause.");

  // Pushed first, the fix lets the activation through.
  auto pushed = run({"push", file});
  EXPECT_EQ(pushed.exit_code, 0) << pushed.err;
  Json activated = data_of(run({"activate", id, "--json"}));
  EXPECT_EQ(activated["active"], true);

  // Both workflows are active by now, so removing them also frees their webhook paths on the
  // server.
  for (const auto& made : {first_id, id}) EXPECT_EQ(data_of(run({"workflow", "rm", made, "--yes", "--json"}))["remote_removed"], true);
}

}  // namespace
