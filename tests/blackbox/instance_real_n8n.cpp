// The instance a command acts on, against a real n8n: the repository's default is the server
// itself, its second instance `cut` a forwarder in front of the same server, so the default holds
// every workflow of `cut` under the same id and name. What is tracked on `cut` goes through `cut`.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/real_peer.h"
#include "support/sync_repo.h"
#include "support/text.h"

namespace instance_real_n8n {

namespace {

// A workflow that a manual run starts: a manual trigger and a Set node.
Json cut_manual_workflow(const std::string& name) {
  Json doc = FakeN8n::workflow_doc(name);
  doc.erase("active");
  return doc;
}

struct CutForwarder {
  FakeN8n front;
  std::mutex mutex;
  std::vector<std::string> seen;  // "METHOD path" of each request through `cut`

  explicit CutForwarder(const Peer& p) {
    front.set_interceptor([this, base = p.base_url](const FakeRequest& r) -> std::optional<FakeReply> {
      {
        std::lock_guard lock(mutex);
        seen.push_back(r.method + " " + r.path);
      }
      return forward_to(base, r);
    });
  }
  bool saw(const std::string& method, const std::string& path_part) {
    std::lock_guard lock(mutex);
    return std::any_of(seen.begin(), seen.end(),
                       [&](const std::string& s) { return s.rfind(method + " ", 0) == 0 && has(s, path_part); });
  }
  void forget() {
    std::lock_guard lock(mutex);
    seen.clear();
  }
};

// `workflow execute ID` of an id tracked on `cut` runs it through `cut`; `workflow rm NAME` of a
// name tracked only on `cut` deletes it through `cut` and removes its files.
TEST(RealN8nInstance, ATrackedWorkflowIsRunAndRemovedThroughItsOwnInstance) {
  REQUIRE_PEER(p);
  ApiClient api = client_of(p);
  const std::string name = unique("wflo cut orders");
  auto made = api.create_workflow(cut_manual_workflow(name));
  ASSERT_TRUE(made.ok()) << made.error().message;
  const std::string id = (*made)["id"];

  CutForwarder cut(p);
  SyncRepo repo(p.base_url, p.api_key, {{"cut", cut.front.base_url()}});
  const std::map<std::string, std::string> env = {
      {"WFLO_TOKEN_CUT", p.api_key},          {"WFLO_SESSION_COOKIE_CUT", p.cookie},
      {"WFLO_BROWSER_ID_CUT", p.browser_id},  {"WFLO_SESSION_COOKIE_LOCAL", p.cookie},
      {"WFLO_BROWSER_ID_LOCAL", p.browser_id}};
  auto pulled = repo.run({"pull", id, "--instance", "cut"}, env);
  ASSERT_EQ(pulled.exit_code, 0) << pulled.err;
  const auto file = repo.file_of(id);
  ASSERT_TRUE(file);

  cut.forget();
  auto ran = repo.run({"--json", "workflow", "execute", id, "--no-wait"}, env);
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
  const std::string execution = fixture::parse(ran.out)["data"]["execution_id"];
  EXPECT_FALSE(execution.empty());
  EXPECT_TRUE(cut.saw("POST", "/" + id + "/run")) << "the run went to the default";

  cut.forget();
  auto removed = repo.run({"--output", "text", "workflow", "rm", name, "--yes"}, env);
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_TRUE(has(removed.err, "Deleted remote workflow " + id + " (" + name + ").")) << removed.err;
  EXPECT_TRUE(cut.saw("DELETE", "/api/v1/workflows/" + id)) << "the delete went to the default";
  EXPECT_FALSE(repo.file_of(id));
  auto gone = api.get_workflow(id);
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(*gone);
  if (*gone) (void)api.delete_workflow(id);
}

// From a repository whose default is the server itself, `workflow rm` of the file of a repository
// inside its workflow folder, which tracks it on `cut`, sends nothing: the workflow stays on the
// server and the inner files stay. The line the hint gives removes it there, through `cut`.
TEST(RealN8nInstance, AnInnerRepositorysFileIsRemovedOnlyFromThere) {
  REQUIRE_PEER(p);
  ApiClient api = client_of(p);
  const std::string name = unique("wflo inner orders");
  auto made = api.create_workflow(cut_manual_workflow(name));
  ASSERT_TRUE(made.ok()) << made.error().message;
  const std::string id = (*made)["id"];

  CutForwarder cut(p);
  SyncRepo repo(p.base_url, p.api_key);
  const std::filesystem::path inner = repo.workflows() / "inner";
  repo.write(inner / "n8n.toml", fixture::local_repo_toml(cut.front.base_url()));
  auto pulled = run_wflo({{"pull", id}, repo.env, "", inner});
  ASSERT_EQ(pulled.exit_code, 0) << pulled.err;
  std::filesystem::path file;
  for (const auto& entry : std::filesystem::directory_iterator(inner / "workflows"))
    if (entry.path().string().ends_with(".workflow.json")) file = entry.path();
  ASSERT_FALSE(file.empty());
  const std::string bytes = repo.read(file);

  cut.forget();
  const std::string typed = std::filesystem::relative(file, repo.root()).string();
  auto refused = repo.run({"--output", "text", "workflow", "rm", typed, "--yes"});
  EXPECT_EQ(refused.exit_code, 10) << refused.out << refused.err;
  EXPECT_TRUE(has(refused.err, "lies in the repository at " + std::filesystem::canonical(inner).string() + ".")) << refused.err;
  auto still = api.get_workflow(id);
  ASSERT_TRUE(still.ok());
  EXPECT_TRUE(still->has_value()) << "the delete went to the outer repository's server";
  EXPECT_EQ(repo.read(file), bytes);
  EXPECT_TRUE(std::filesystem::exists(fixture::sidecar_of(file)));
  {
    std::lock_guard lock(cut.mutex);
    EXPECT_TRUE(cut.seen.empty()) << "asked through `cut` from the outer repository";
  }

  const auto at = refused.err.find("Run `wflo ");
  ASSERT_NE(at, std::string::npos) << refused.err;
  const std::string line = refused.err.substr(at + 5, refused.err.find('`', at + 5) - at - 5);
  auto there = run_wflo({.env = repo.env, .launcher = {"/bin/sh", "-c", "\"$1\"" + line.substr(4), "sh"}});
  EXPECT_EQ(there.exit_code, 0) << there.out << there.err;
  EXPECT_TRUE(cut.saw("DELETE", "/api/v1/workflows/" + id)) << "removed through its own instance";
  EXPECT_FALSE(std::filesystem::exists(file));
  auto gone = api.get_workflow(id);
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(*gone);
  if (*gone) (void)api.delete_workflow(id);
}

}  // namespace

}  // namespace instance_real_n8n
