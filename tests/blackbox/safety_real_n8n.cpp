// Local work survives the batch commands, a state command and an interrupted push, through the
// wflo binary against a real n8n on 127.0.0.1 (started by tests/e2e/run.sh; skipped without
// it). Each test makes its own workflows and looks only at their rows: the server is shared.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "api.h"
#include "store.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/real_peer.h"
#include "support/sync_repo.h"
#include "support/text.h"

namespace safety_real_n8n {

namespace fs = std::filesystem;

namespace {


// The server's workflows made by one test, deleted again when it ends.
struct PeerWorkflows {
  ApiClient api;
  std::vector<std::string> ids;
  explicit PeerWorkflows(ApiClient client) : api(std::move(client)) {}
  ~PeerWorkflows() {
    for (const auto& id : ids) (void)api.delete_workflow(id);
  }
  std::string create(const Json& doc) {
    auto made = api.create_workflow(doc);
    EXPECT_TRUE(made.ok()) << made.error().message;
    if (!made.ok()) return "";
    ids.push_back((*made)["id"]);
    return ids.back();
  }
  // A colleague renames it in the editor.
  void rename(const std::string& id, const std::string& name) {
    Json remote = **api.get_workflow(id);
    ASSERT_TRUE(api.update_workflow(id, {{"name", name}, {"nodes", remote["nodes"]},
                                         {"connections", remote["connections"]}, {"settings", remote["settings"]}})
                    .ok());
  }
  Json get(const std::string& id) { return **api.get_workflow(id); }
};

class RealN8nSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    p = peer();
    if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
    auto made = ApiClient::create("test", p->base_url, "v1", p->api_key);
    ASSERT_TRUE(made.ok()) << made.error().message;
    server.emplace(std::move(made).value());
  }
  std::optional<Peer> p;
  std::optional<PeerWorkflows> server;
};

// pull --all keeps an edited file whose workflow the server changed too, and --prune keeps an
// edited file whose workflow the server deleted; both say so (the kept file in JSON too, and a
// push of it with the way to create it again), and `pull <id>` still takes the server's copy.
TEST_F(RealN8nSafety, BatchPullKeepsLocalEdits) {
  const std::string changed = server->create(FakeN8n::workflow_doc(unique("wflo safety changed")));
  const std::string deleted = server->create(FakeN8n::workflow_doc(unique("wflo safety deleted")));
  const std::string untouched = server->create(FakeN8n::workflow_doc(unique("wflo safety untouched")));

  SyncRepo repo(p->base_url, p->api_key);
  repo.run({"pull", "--all"});
  for (const auto& id : {changed, deleted, untouched}) ASSERT_TRUE(repo.file_of(id)) << id;
  const fs::path changed_file = *repo.file_of(changed), deleted_file = *repo.file_of(deleted);
  repo.edit_set_node(changed_file, "mine, changed");
  repo.edit_set_node(deleted_file, "mine, deleted");
  const std::string changed_text = repo.read(changed_file), deleted_text = repo.read(deleted_file);
  const std::string renamed = unique("wflo safety changed on the server");
  server->rename(changed, renamed);
  ASSERT_TRUE(server->api.delete_workflow(deleted).ok());

  auto r = repo.run({"--output", "text", "pull", "--all", "--prune"});
  EXPECT_EQ(r.exit_code, 6) << r.err;
  EXPECT_TRUE(has(r.err, "Failed " + changed + ": Local changes to `" + changed + "` would be overwritten.\n"
                         "  Run `wflo pull " + changed + "` to take the server's copy (your edit is backed up first), "
                         "or `wflo diff " + changed + " --refresh` to compare.\n"))
      << r.err;
  EXPECT_TRUE(has(r.err, "Kept " + deleted + " (" + deleted_file.string() +
                             "): deleted on the server but changed locally.\n"))
      << r.err;
  EXPECT_EQ(repo.read(changed_file), changed_text);
  EXPECT_EQ(repo.read(deleted_file), deleted_text);
  EXPECT_TRUE(repo.file_of(untouched));

  Json json = repo.run_json({"pull", "--all", "--prune"}, 6);
  const Json* row = result_row(json["results"], changed);
  ASSERT_TRUE(row) << json.dump();
  EXPECT_EQ((*row)["status"], "failed");
  EXPECT_FALSE(result_row(json["pruned_results"], deleted)) << json.dump();
  EXPECT_EQ(json["kept"], Json::array({Json{{"id", deleted}, {"file", deleted_file.string()},
                                            {"reason", "deleted on the server but changed locally"}}}))
      << json.dump();
  // A push of the kept file meets the server's 404 and names the way to create it again.
  auto pushed = repo.run({"--json", "push", deleted_file.string()});
  EXPECT_EQ(pushed.exit_code, 11) << pushed.err;
  EXPECT_TRUE(has(pushed.err, "was deleted on the server; to create it again from `" + deleted_file.string() +
                                  "`, remove `" + fixture::sidecar_of(deleted_file).string() + "`"))
      << pushed.err;

  Json taken = repo.run_json({"pull", changed});
  EXPECT_EQ(repo.read_json(taken["workflow_path"].get<std::string>())["name"], renamed);
}

// An edited file stays edited through `activate`, and the next push sends the edit instead of
// refusing the `active` the command just changed.
TEST_F(RealN8nSafety, EditActivatePush) {
  Json hooked = FakeN8n::workflow_doc(unique("wflo safety hooked"), unique("safety-hook"));
  hooked["nodes"][0]["webhookId"] = "6b3f0c1e-0000-4000-8000-00000000b001";
  const std::string id = server->create(hooked);

  SyncRepo repo(p->base_url, p->api_key);
  repo.run_json({"pull", id});
  const fs::path file = *repo.file_of(id);
  repo.edit_set_node(file, "edited before activate");

  EXPECT_EQ(repo.run_json({"activate", id})["active"], true);
  EXPECT_TRUE(has(repo.read(file), "edited before activate"));
  EXPECT_EQ(repo.read_json(file)["active"], true);

  auto pushed = repo.run({"--json", "push", id});
  ASSERT_EQ(pushed.exit_code, 0) << pushed.err;
  EXPECT_EQ(fixture::parse(pushed.out)["data"]["changed"], true);
  Json remote = server->get(id);
  EXPECT_TRUE(has(remote["nodes"].dump(), "edited before activate"));
  EXPECT_EQ(remote["active"], true);
  (void)repo.run({"deactivate", id});
}

// A push killed after its PUT landed, before the sidecar was updated: the next push finds the
// server holding the file's content, records it as the base and has nothing to push.
TEST_F(RealN8nSafety, APushThatLandedIsNoConflict) {
  const std::string id = server->create(FakeN8n::workflow_doc(unique("wflo safety landed")));

  SyncRepo repo(p->base_url, p->api_key);
  repo.run_json({"pull", id});
  const fs::path file = *repo.file_of(id);
  const fs::path sidecar = sidecar_path_for(file);
  const std::string sidecar_before = repo.read(sidecar);
  repo.edit_set_node(file, "landed before the kill");

  auto killed = repo.run({"--json", "push", id}, {{"WFLO_TEST_CRASH_AT", "push-put"}});
  ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
  EXPECT_TRUE(has(server->get(id)["nodes"].dump(), "landed before the kill"));
  EXPECT_EQ(repo.read(sidecar), sidecar_before) << "the kill came before the sidecar";

  auto again = repo.run({"--json", "push", id});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(fixture::parse(again.out)["data"]["changed"], false) << again.out;
  EXPECT_NE(repo.read(sidecar), sidecar_before) << "the landed copy is the new base";

  Json status = repo.run_json({"status", "--refresh", file.string()});
  ASSERT_EQ(status["workflows"].size(), 1u);
  EXPECT_EQ(status["workflows"][0]["state"], "clean") << status.dump();
  EXPECT_EQ(status["workflows"][0]["sync_state"], "clean") << status.dump();
  EXPECT_EQ(repo.run_json({"push", id})["changed"], false);
}

// A push refused as a conflict hints at the pull of its id; following the hint takes the server's
// copy and keeps the refused edit under .n8n/backup/, as the command says.
TEST_F(RealN8nSafety, FollowingTheConflictHintKeepsTheEditInABackup) {
  const std::string id = server->create(FakeN8n::workflow_doc(unique("wflo safety hint")));

  SyncRepo repo(p->base_url, p->api_key);
  repo.run_json({"pull", id});
  const fs::path file = *repo.file_of(id);
  repo.edit_set_node(file, "my edit before the conflict");
  const std::string mine = repo.read(file);
  const std::string renamed = unique("wflo safety hint renamed");
  server->rename(id, renamed);

  auto conflict = repo.run({"--output", "text", "push", id});
  ASSERT_EQ(conflict.exit_code, 12) << conflict.err;
  ASSERT_TRUE(has(conflict.err, "Run `wflo pull " + id + "` again before pushing.")) << conflict.err;

  auto pulled = repo.run({"--output", "text", "pull", id});
  ASSERT_EQ(pulled.exit_code, 0) << pulled.err;
  const std::string said = "Saved your local changes to ";
  auto at = pulled.err.find(said);
  ASSERT_NE(at, std::string::npos) << pulled.err;
  const fs::path backup = pulled.err.substr(at + said.size(), pulled.err.find(".\n", at) - at - said.size());
  EXPECT_EQ(backup.parent_path(), repo.root() / ".n8n" / "backup");
  EXPECT_EQ(repo.read(backup), mine);
  EXPECT_EQ(fs::status(backup).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path taken = *repo.file_of(id);
  EXPECT_EQ(repo.read_json(taken)["name"], renamed);
  EXPECT_FALSE(has(repo.read(taken), "my edit before the conflict"));
}

}  // namespace

}  // namespace safety_real_n8n
