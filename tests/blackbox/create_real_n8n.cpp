// An interrupted `workflow create` finished against a real n8n on 127.0.0.1 (started by
// tests/e2e/run.sh; skipped without it), reached directly or through a forwarder in front of it
// that changes one answer. The real server's create reply lacks members its GET has (`tags`), so
// a kept edit must take those from the stored base to push.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "api.h"
#include "json.h"
#include "store.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/real_peer.h"
#include "support/wflo_runner.h"

namespace create_real_n8n {

namespace fs = std::filesystem;

namespace {

using fixture::parse;

class RealN8nCreate : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = peer();
    if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
    peer_ = *p;
    // Every request goes through the forwarder; it passes each one on unless told otherwise.
    front_.set_interceptor([this](const FakeRequest& r) -> std::optional<FakeReply> {
      FakeRequest sent = r;
      if (alter_ && r.method == "POST" && r.path == "/api/v1/workflows") {
        auto alter = std::move(alter_);
        alter_ = nullptr;
        alter(sent);
      }
      FakeReply reply = forward_to(peer_.base_url, sent);
      if (change_ && r.method == "POST" && r.path == "/api/v1/workflows") {
        auto change = std::move(change_);
        change_ = nullptr;
        change(reply);
      }
      return reply;
    });
    dir_.write("n8n.toml", "schema_version = 1\ndefault_instance = \"e2e\"\n\n[instances.e2e]\nbase_url = \"" +
                               front_.base_url() + "\"\n");
    auto made = ApiClient::create("test", peer_.base_url, "v1", peer_.api_key);
    ASSERT_TRUE(made.ok()) << made.error().message;
    api_.emplace(std::move(made).value());
    name_ = unique("Interrupted create");
    hook_ = unique("interrupted-hook");
    draft_ = dir_ / "workflows" / "d.workflow.json";
    write_draft("as posted");
  }
  void TearDown() override {
    if (!api_) return;
    for (const auto& id : ids_named()) (void)api_->delete_workflow(id);
  }

  void write_draft(const std::string& note) {
    Json doc = parse(R"({"id":"draft-interrupted","name":"","nodes":[
      {"id":"h","name":"Hook","type":"n8n-nodes-base.webhook","typeVersion":2,"position":[0,0],"webhookId":"",
       "parameters":{"path":"","httpMethod":"POST","responseMode":"onReceived"}},
      {"id":"s","name":"Set","type":"n8n-nodes-base.set","typeVersion":3.4,"position":[220,0],
       "parameters":{"assignments":{"assignments":[]},"note":""}}],
      "connections":{"Hook":{"main":[[{"node":"Set","type":"main","index":0}]]}},"settings":{}})");
    doc["name"] = name_;
    doc["nodes"][0]["webhookId"] = hook_;
    doc["nodes"][0]["parameters"]["path"] = hook_;
    doc["nodes"][1]["parameters"]["note"] = note;
    dir_.write("workflows/d.workflow.json", pretty_json(doc) + "\n");
  }

  ProcessResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    env["WFLO_TOKEN_E2E"] = peer_.api_key;
    return run_wflo({std::move(args), std::move(env), "", dir_.path()});
  }

  // The workflows the real server holds under this test's name.
  std::vector<std::string> ids_named() {
    WorkflowListQuery query;
    query.name_filter = name_;
    auto listed = api_->list_workflows(query);
    std::vector<std::string> ids;
    if (listed.ok())
      for (const auto& item : listed->items)
        if (item.value("name", "") == name_) ids.push_back(item["id"]);
    return ids;
  }

  std::string server_note(const std::string& id) {
    auto got = api_->get_workflow(id);
    if (!got.ok() || !*got) return "";
    for (const auto& node : (**got)["nodes"])
      if (node["name"] == "Set") return node["parameters"].value("note", "");
    return "";
  }

  fs::path stored(const std::string& id) const {
    return dir_ / "workflows" / (workflow_slug(name_) + "--" + id + ".workflow.json");
  }

  Peer peer_;
  FakeN8n front_;
  std::function<void(FakeReply&)> change_;
  std::function<void(FakeRequest&)> alter_;  // the create request as the real server gets it
  TempDir dir_;
  std::optional<ApiClient> api_;
  std::string name_, hook_;
  fs::path draft_;
};

// A draft saved while the server makes the workflow becomes the tracked file as a local change;
// pushed, the server takes it.
TEST_F(RealN8nCreate, AnEditSavedDuringTheCreatePushes) {
  change_ = [this](FakeReply&) { write_draft("saved during the create"); };
  auto created = run({"workflow", "create", draft_.string(), "--json"});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  Json data = parse(created.out)["data"];
  EXPECT_EQ(data["kept_local_edit"], true);
  const std::string id = data["workflow_id"];
  EXPECT_EQ(server_note(id), "as posted");
  auto pushed = run({"push", stored(id).string()});
  EXPECT_EQ(pushed.exit_code, 0) << pushed.err;
  EXPECT_EQ(server_note(id), "saved during the create");
}

// Killed after the draft was removed, before its activation; the tracked file edited; the same
// command activates, keeps the edit, and the edit pushes.
TEST_F(RealN8nCreate, AResumedActivateKeepsAnEditThatPushes) {
  auto killed = run({"workflow", "create", draft_.string(), "--activate"}, {{"WFLO_TEST_CRASH_AT", "create-draft-removed"}});
  ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
  auto ids = ids_named();
  ASSERT_EQ(ids.size(), 1u);
  const std::string id = ids[0];
  Json file = parse(dir_.read(fs::relative(stored(id), dir_.path()).string()));
  file["nodes"][1]["parameters"]["note"] = "edited after the kill";
  dir_.write(fs::relative(stored(id), dir_.path()).string(), pretty_json(file) + "\n");

  auto again = run({"workflow", "create", draft_.string(), "--activate", "--json"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  Json data = parse(again.out)["data"];
  EXPECT_EQ(data["kept_local_edit"], true);
  EXPECT_EQ(data["active"], true);
  EXPECT_EQ(ids_named().size(), 1u);
  auto pushed = run({"push", stored(id).string()});
  EXPECT_EQ(pushed.exit_code, 0) << pushed.err;
  EXPECT_EQ(server_note(id), "edited after the kill");
}

// The server made the workflow, but its answer is lost or replaced on the way: the create is not
// sent again, and the same command finds that workflow and makes no second one.
TEST_F(RealN8nCreate, ALostAnswerIsFoundByTheSameCommand) {
  struct Case {
    std::string name;
    std::function<void(FakeReply&)> change;
    int exit_code;
  };
  const Case cases[] = {
      {"a 504 from a gateway",
       [](FakeReply& r) {
         r = FakeReply{504, "<html>Gateway Time-out</html>", "text/html"};
       },
       6},
      {"an answer cut off", [](FakeReply& r) { r.cut = true; }, 5},
      // After a listing on the same kept-alive connection: a request sent again would be a second.
      {"no answer at all, the connection closed", [](FakeReply& r) { r.unanswered = true; }, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    name_ = unique("Lost answer");
    hook_ = unique("lost-hook");
    write_draft("as posted");
    change_ = c.change;
    auto lost = run({"workflow", "create", draft_.string()});
    EXPECT_EQ(lost.exit_code, c.exit_code) << lost.err;
    Json error = parse(lost.err)["error"];
    EXPECT_EQ(error["message"].get<std::string>().rfind("The workflow may have been created on the server: ", 0), 0u)
        << lost.err;
    ASSERT_EQ(ids_named().size(), 1u) << "the server made it";

    auto again = run({"workflow", "create", draft_.string(), "--output", "text"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    const auto ids = ids_named();
    ASSERT_EQ(ids.size(), 1u) << "no second workflow: " << again.err;
    EXPECT_NE(again.err.find("Found workflow `" + ids[0] + "`, made by the interrupted run."), std::string::npos)
        << again.err;
    EXPECT_TRUE(fs::exists(stored(ids[0])));
    EXPECT_FALSE(fs::exists(draft_));
    Json status = parse(run({"status", "--refresh", "--json"}).out)["data"];
    ASSERT_EQ(status["workflows"].size(), 1u) << status.dump();
    EXPECT_EQ(status["workflows"][0]["sync_state"], "clean") << status.dump();
    for (const auto& id : ids) (void)api_->delete_workflow(id);
    fs::remove_all(dir_ / "workflows");
    fs::remove_all(dir_ / ".n8n");
  }
}

// A lost answer finished through another name of the draft, and with a second draft of the same
// name created and tracked in between: the real server's listing then holds both, and the
// re-run still finds its own workflow and makes no other.
TEST_F(RealN8nCreate, ALostAnswerIsFoundThroughAnyNameOfTheDraft) {
  struct Case {
    std::string name;
    std::function<std::string(const fs::path& draft, const fs::path& root)> rename;  // the draft's name now
    bool second_draft = false;
  };
  const Case cases[] = {
      {"./", [](const fs::path&, const fs::path&) { return std::string("./workflows/d.workflow.json"); }},
      {"renamed",
       [](const fs::path& draft, const fs::path& root) {
         fs::rename(draft, root / "workflows" / "renamed.workflow.json");
         return std::string("workflows/renamed.workflow.json");
       }},
      {"a hard link",
       [](const fs::path& draft, const fs::path& root) {
         fs::create_hard_link(draft, root / "hard.workflow.json");
         return std::string("hard.workflow.json");
       }},
      {"a second draft of the name tracked meanwhile",
       [](const fs::path&, const fs::path&) { return std::string("workflows/d.workflow.json"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    name_ = unique("Spelled create");
    hook_ = unique("spelled-hook");
    write_draft("as posted");
    change_ = [](FakeReply& r) { r = FakeReply{504, "<html>Gateway Time-out</html>", "text/html"}; };
    auto lost = run({"workflow", "create", draft_.string()});
    EXPECT_EQ(lost.exit_code, 6) << lost.err;
    const auto made = ids_named();
    ASSERT_EQ(made.size(), 1u) << "the server made it";
    std::size_t workflows = 1;
    if (c.second_draft) {
      Json other = parse(dir_.read("workflows/d.workflow.json"));
      other["nodes"][1]["parameters"]["note"] = "the other draft";
      other["nodes"][0]["webhookId"] = unique("other-hook");
      other["nodes"][0]["parameters"]["path"] = other["nodes"][0]["webhookId"];
      dir_.write("workflows/e.workflow.json", pretty_json(other) + "\n");
      auto second = run({"workflow", "create", (dir_ / "workflows" / "e.workflow.json").string()});
      ASSERT_EQ(second.exit_code, 0) << second.err;
      workflows = 2;
    }
    auto again = run({"workflow", "create", c.rename(draft_, dir_.path()), "--output", "text"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(ids_named().size(), workflows) << "no other workflow: " << again.err;
    EXPECT_NE(again.err.find("Found workflow `" + made[0] + "`, made by the interrupted run."), std::string::npos)
        << again.err;
    EXPECT_TRUE(fs::exists(stored(made[0])));
    EXPECT_TRUE(fs::is_empty(dir_ / ".n8n" / "pending"));
    for (const auto& id : ids_named()) (void)api_->delete_workflow(id);
    fs::remove_all(dir_ / "workflows");
    fs::remove_all(dir_ / ".n8n");
    fs::remove(dir_ / "hard.workflow.json");
  }
}

// The real server refuses the create (at a route it does not have, or for a body it does not
// take): nothing was made, so the record goes and the error says nothing of a workflow that may
// exist; the same command then creates it once, with no note of an interrupted run.
TEST_F(RealN8nCreate, ARefusalMadeNothing) {
  struct Case {
    std::string name;
    std::function<void(FakeRequest&)> alter;
  };
  const Case cases[] = {
      {"a 404 from a route it does not have", [](FakeRequest& r) { r.target = "/api/v1/workflowz"; }},
      {"a 400 for a member it does not take",
       [](FakeRequest& r) {
         Json body = parse(r.body);
         body["unknownMember"] = 1;
         r.body = compact_json(body);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    name_ = unique("Refused create");
    hook_ = unique("refused-hook");
    write_draft("as posted");
    alter_ = c.alter;
    auto refused = run({"workflow", "create", draft_.string()});
    EXPECT_EQ(refused.exit_code, 6) << refused.err;
    Json error = parse(refused.err)["error"];
    EXPECT_EQ(error["message"].get<std::string>().find("may have been created"), std::string::npos) << refused.err;
    EXPECT_FALSE(error.contains("hint")) << refused.err;
    EXPECT_TRUE(ids_named().empty());
    EXPECT_TRUE(fs::exists(draft_));
    std::size_t records = 0;
    if (fs::exists(dir_ / ".n8n" / "pending"))
      for (const auto& e : fs::directory_iterator(dir_ / ".n8n" / "pending"))
        records += e.path().extension() == ".json";
    EXPECT_EQ(records, 0u);

    auto again = run({"workflow", "create", draft_.string(), "--output", "text"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err.find("interrupted"), std::string::npos) << again.err;
    const auto ids = ids_named();
    EXPECT_EQ(ids.size(), 1u);
    for (const auto& id : ids) (void)api_->delete_workflow(id);
    fs::remove_all(dir_ / "workflows");
    fs::remove_all(dir_ / ".n8n");
  }
}

// The real server stores a legacy credential reference (a bare name) named by two nodes in
// another form on the second one; after a lost answer the same command still finds the
// workflow it made, and makes no second one.
TEST_F(RealN8nCreate, ALostAnswerIsFoundWhenTheServerRewroteACredentialReference) {
  Json doc = parse(fixture::kLegacyCredentialDraft);
  doc["name"] = name_;
  dir_.write("workflows/d.workflow.json", pretty_json(doc) + "\n");
  change_ = [](FakeReply& r) { r.unanswered = true; };
  auto lost = run({"workflow", "create", draft_.string()});
  EXPECT_EQ(lost.exit_code, 5) << lost.err;
  auto made = ids_named();
  ASSERT_EQ(made.size(), 1u) << "the server made it";
  auto held = api_->get_workflow(made[0]);
  ASSERT_TRUE(held.ok() && *held);
  EXPECT_EQ((**held)["nodes"][1]["credentials"], parse(R"({"cortexApi":"cortex"})"));
  EXPECT_EQ((**held)["nodes"][2]["credentials"], parse(R"({"cortexApi":{"id":null,"name":"cortex"}})"));

  auto again = run({"workflow", "create", draft_.string(), "--output", "text"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(ids_named(), made) << "no second workflow: " << again.err;
  EXPECT_NE(again.err.find("Found workflow `" + made[0] + "`, made by the interrupted run."), std::string::npos)
      << again.err;
  EXPECT_TRUE(fs::exists(stored(made[0])));
  EXPECT_FALSE(fs::exists(draft_));
}

}  // namespace

}  // namespace create_real_n8n
