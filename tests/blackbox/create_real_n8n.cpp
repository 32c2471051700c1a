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

namespace fs = std::filesystem;

namespace {

using fixture::parse;

class RealN8nCreate : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = peer();
    if (!p) GTEST_SKIP() << "no real n8n (run tests/e2e/run.sh)";
    peer_ = *p;
    // Every request goes through the forwarder; it passes each one on unless told otherwise.
    front_.set_interceptor([this](const FakeRequest& r) -> std::optional<FakeReply> {
      FakeReply reply = forward_to(peer_.base_url, r);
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

}  // namespace
