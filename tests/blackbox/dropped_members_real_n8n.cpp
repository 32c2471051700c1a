// Against the real n8n on 127.0.0.1 (started by tests/e2e/run.sh; skipped without it): an
// exported draft's pinned rows, which the server's create does not take, are kept in a backup
// when the create removes the draft, and the line says where.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api.h"
#include "json.h"
#include "support/fixtures.h"
#include "support/real_peer.h"
#include "support/sync_repo.h"
#include "support/text.h"

namespace dropped_members_real_n8n {

namespace fs = std::filesystem;

namespace {

TEST(RealN8nDroppedMembers, ACreatedExportKeepsItsPinnedRowsInABackup) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  ApiClient api = client_of(*p);
  SyncRepo repo(p->base_url, p->api_key);
  Json draft = fixture::parse(R"({"id":"exported-source-id","name":"","nodes":[
    {"id":"n1","name":"Manual Trigger","type":"n8n-nodes-base.manualTrigger","typeVersion":1,"position":[0,0],"parameters":{}},
    {"id":"n2","name":"Set","type":"n8n-nodes-base.set","typeVersion":3.4,"position":[220,0],"parameters":{}}],
    "connections":{"Manual Trigger":{"main":[[{"node":"Set","type":"main","index":0}]]}},"settings":{},
    "pinData":{"Manual Trigger":[{"json":{"row":1}}]},"meta":{"templateCredsSetupCompleted":true}})");
  draft["name"] = unique("wflo pinned export");
  const fs::path file = repo.workflows() / "exported.workflow.json";
  const std::string bytes = pretty_json(draft) + "\n";
  repo.write(file, bytes);

  auto created = repo.run({"--output", "json", "workflow", "create", file.string()});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  const Json data = fixture::parse(created.out)["data"];
  const std::string id = data["workflow_id"];
  ASSERT_EQ(data["kept"].size(), 1u) << created.out;
  const fs::path backup = data["kept"][0]["file"].get<std::string>();
  EXPECT_EQ(data["kept"][0]["id"], id);
  EXPECT_EQ(data["source_removed"], true);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(repo.read(backup), bytes) << "the draft as it was";
  EXPECT_TRUE(has(backup.string(), (repo.root() / ".n8n" / "backup").string())) << backup;

  // The server took no pinned rows: the backup is their only copy.
  auto got = api.get_workflow(id);
  ASSERT_TRUE(got.ok() && *got);
  const Json& pin = (**got)["pinData"];
  EXPECT_TRUE(pin.is_null() || pin.empty()) << pin.dump();
  (void)api.delete_workflow(id);

  // In text, the line (also under --quiet). Another export: the first one's id is now a created
  // workflow's draft id, and a file still holding it is a copy of that workflow's file.
  draft["id"] = "exported-source-id-2";
  draft["name"] = unique("wflo pinned export");
  const std::string again = pretty_json(draft) + "\n";
  repo.write(file, again);
  auto said = repo.run({"--output", "text", "--quiet", "workflow", "create", file.string()});
  ASSERT_EQ(said.exit_code, 0) << said.err;
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(repo.root() / ".n8n" / "backup")) {
    std::ifstream in(entry.path(), std::ios::binary);
    if (std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) == again)
      kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u) << said.err;
  EXPECT_TRUE(has(said.err, "Dropped `pinData`, `meta` from " + file.string() +
                                ": the repository keeps only the members the server takes back. The file as it "
                                "was is kept at " + kept.front().string() + ".\n"))
      << said.err;
  WorkflowListQuery query;
  query.name_filter = draft["name"].get<std::string>();
  if (auto listed = api.list_workflows(query); listed.ok())
    for (const auto& item : listed->items)
      if (item.value("name", "") == draft["name"]) (void)api.delete_workflow(item["id"].get<std::string>());
}

}  // namespace

}  // namespace dropped_members_real_n8n
