// pull --all against a real n8n on 127.0.0.1 (started by tests/e2e/run.sh; skipped without it):
// the quick way (listed workflows taken as the copy, fetches overlapped) writes every byte the
// plain way (every workflow fetched by id, one request at a time) writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/real_peer.h"
#include "support/repo_server.h"

namespace perf_real_n8n {

namespace {

std::string created_id(Result<Json> made) {
  EXPECT_TRUE(made.ok()) << made.error().message;
  return made.ok() ? (*made)["id"].get<std::string>() : std::string();
}

// The listing is the server's whole list, other tests' workflows among them; both repositories
// are pulled from the same list a moment apart, so they are compared whole.
TEST(RealN8nPerf, QuickAndPlainPullsWriteTheSameBytes) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  auto made = ApiClient::create("test", p->base_url, "v1", p->api_key);
  ASSERT_TRUE(made.ok());
  ApiClient api = std::move(made).value();

  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(created_id(api.create_workflow(FakeN8n::workflow_doc(unique("wflo perf plain")))));

  // Active, then edited: the server publishes the edit, and the listing must still say the same.
  const std::string hook = unique("perf-hook");
  Json hooked = FakeN8n::workflow_doc(unique("wflo perf active"), hook);
  hooked["nodes"][0]["webhookId"] = "6b3f0c1e-0000-4000-8000-00000000b018";
  const std::string active_id = created_id(api.create_workflow(hooked));
  ASSERT_TRUE(api.activate_workflow(active_id).ok());
  auto current = api.get_workflow(active_id);
  ASSERT_TRUE(current.ok() && *current);
  Json edit = {{"name", (**current)["name"]}, {"nodes", (**current)["nodes"]},
               {"connections", (**current)["connections"]}, {"settings", (**current)["settings"]}};
  edit["nodes"][1]["parameters"]["options"] = {{"note", "edited after activation"}};
  ASSERT_TRUE(api.update_workflow(active_id, edit).ok());

  const std::string archived_id = created_id(api.create_workflow(FakeN8n::workflow_doc(unique("wflo perf archived"))));
  ASSERT_TRUE(api.archive_workflow(archived_id, p->cookie, p->browser_id).ok());

  const std::string tagged_id = created_id(api.create_workflow(FakeN8n::workflow_doc(unique("wflo perf tagged"))));
  auto tag = api.send_public_expect_body("POST", "tags", {}, Json{{"name", unique("perf-tag")}});
  ASSERT_TRUE(tag.ok()) << tag.error().message;
  auto tagged = api.send_public("PUT", ApiPath("workflows").id(tagged_id).then("tags"), {},
                                Json::array({{{"id", (*tag)["id"]}}}));
  ASSERT_TRUE(tagged.ok()) << tagged.error().message;
  ids.insert(ids.end(), {active_id, archived_id, tagged_id});

  SyncRepo quick_repo(p->base_url, p->api_key), plain_repo(p->base_url, p->api_key);
  // Into empty repositories, then again into the same ones, now in sync.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--json", "pull", "--all"},
                                               std::vector<std::string>{"--output", "text", "pull", "--all"}}) {
    RepoRun quick = run_in_repo(quick_repo, args);
    RepoRun plain = run_in_repo(plain_repo, args, kOneByOne);
    EXPECT_EQ(quick.status.ok(), plain.status.ok());
    EXPECT_EQ(quick.out, plain.out);
    EXPECT_EQ(quick.err, plain.err);
    EXPECT_EQ(quick.files, plain.files);
    if (args[0] != "--json") continue;
    Json results = fixture::parse(quick.out)["data"]["results"];
    for (const auto& id : ids) {
      const Json* row = result_row(results, id);
      ASSERT_TRUE(row) << id;
      EXPECT_EQ((*row)["status"], "pulled") << id;
    }
    Json tagged_file = quick_repo.read_json(*quick_repo.file_of(tagged_id));
    EXPECT_EQ(tagged_file["tags"].size(), 1u);
    EXPECT_EQ(quick_repo.read_json(*quick_repo.file_of(active_id))["active"], true);
  }

  for (const auto& id : ids) (void)api.delete_workflow(id);
}

}  // namespace

}  // namespace perf_real_n8n
