// Against the real n8n on 127.0.0.1 (started by tests/e2e/run.sh; skipped without it, failed under
// CI), through two forwarders that stand for the repository's instances: `local`, the default,
// and `peer`, which the sidecar names. A file moved away from its sidecar stops `workflow rm ID`
// before any request; removed, `pull ID` restores it from `peer`, and the default is never asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "json.h"
#include "support/fake_n8n.h"
#include "support/real_peer.h"
#include "support/sync_repo.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace sidecar_server_real_n8n {

namespace {

struct Fronts {
  FakeN8n local, peer;
  std::optional<SyncRepo> repo;
  std::string id;
  fs::path file, sidecar;

  explicit Fronts(const Peer& p) {
    for (FakeN8n* front : {&local, &peer})
      front->set_interceptor([to = p.base_url](const FakeRequest& r) -> std::optional<FakeReply> { return forward_to(to, r); });
    repo.emplace(local.base_url(), p.api_key, std::map<std::string, std::string>{{"peer", peer.base_url()}});
    repo->env["WFLO_TOKEN_PEER"] = p.api_key;
    Json doc = FakeN8n::workflow_doc(unique("wflo sidecar server"));
    auto made = client_of(p).create_workflow(Json{{"name", doc["name"]}, {"nodes", doc["nodes"]},
                                                  {"connections", doc["connections"]}, {"settings", Json::object()}});
    EXPECT_TRUE(made.ok());
    if (!made.ok()) return;
    id = (*made)["id"];
    Json pulled = repo->run_json({"pull", id, "--instance", "peer"});
    file = pulled["workflow_path"].get<std::string>();
    sidecar = pulled["meta_path"].get<std::string>();
    local.clear_requests();
    peer.clear_requests();
  }
};

TEST(RealN8nSidecarServer, AMovedFileStopsItsRemovalByIdAndARemovedOneIsPulledFromItsServer) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  Fronts at(*p);
  ASSERT_FALSE(at.id.empty());

  const fs::path mine = at.repo->workflows() / "mine.workflow.json";
  fs::rename(at.file, mine);
  ProcessResult removed = at.repo->run({"workflow", "rm", at.id, "--yes"});
  EXPECT_EQ(removed.exit_code, 10) << removed.err;
  EXPECT_TRUE(has(removed.err, "it is that sidecar's workflow file, moved.")) << removed.err;
  EXPECT_EQ(at.local.request_count() + at.peer.request_count(), 0u);
  EXPECT_TRUE(client_of(*p).get_workflow(at.id).ok() && client_of(*p).get_workflow(at.id)->has_value());

  fs::remove(mine);
  ProcessResult pulled = at.repo->run({"pull", at.id});
  EXPECT_EQ(pulled.exit_code, 0) << pulled.err;
  EXPECT_EQ(at.local.request_count(), 0u);
  EXPECT_GT(at.peer.request_count(), 0u);
  EXPECT_TRUE(fs::exists(at.file));
  EXPECT_EQ(at.repo->read_json(at.sidecar)["instance"], "peer");

  (void)client_of(*p).delete_workflow(at.id);
}

}  // namespace

}  // namespace sidecar_server_real_n8n
