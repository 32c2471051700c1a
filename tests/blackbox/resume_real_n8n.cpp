// Against a real n8n on 127.0.0.1 (started by tests/e2e/run.sh; skipped without it), reached
// through a forwarder in front of it: an extract resumed after its credential was removed on the
// server, and a file saved during a push or an activation while another client tags the
// workflow.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

#include "api.h"
#include "canonical.h"
#include "json.h"
#include "support/another_client.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/real_peer.h"
#include "support/sync_repo.h"
#include "support/text.h"

namespace resume_real_n8n {

namespace fs = std::filesystem;

namespace {

using fixture::parse;

// Killed once the credential's id was recorded, the credential then removed on the server: the
// same extract makes a new one and the node names that one, never the removed one.
TEST(RealN8nResume, AnExtractWhoseCredentialWasRemovedMakesItAgain) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  ApiClient api = client_of(*p);
  Json doc = FakeN8n::workflow_doc(unique("wflo resumed extract"));
  doc["nodes"].push_back(parse(R"({"name":"Fetch","type":"n8n-nodes-base.httpRequest","typeVersion":4.2,
      "position":[440,0],"parameters":{"url":"http://127.0.0.1:9/never-called","sendHeaders":true,
      "headerParameters":{"parameters":[{"name":"Authorization","value":"Bearer wflo-resume-canary"}]}}})"));
  auto created = api.create_workflow(doc);
  ASSERT_TRUE(created.ok()) << created.error().message;
  const std::string id = (*created)["id"];
  SyncRepo repo(p->base_url, p->api_key);
  ASSERT_EQ(repo.run({"pull", id}).exit_code, 0);
  const std::string f = repo.file_of(id)->string();
  const std::string name = unique("wflo resumed credential");

  auto killed = repo.run({"secret", "extract", f, "Fetch", "--name", name}, {{"WFLO_TEST_CRASH_AT", "extract-recorded"}});
  ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
  auto named = [&] {
    std::vector<std::string> ids;
    if (auto listed = api.list_credentials(); listed.ok())
      for (const auto& c : listed->items)
        if (c.value("name", "") == name) ids.push_back(c["id"]);
    return ids;
  };
  ASSERT_EQ(named().size(), 1u);
  const std::string first = named()[0];
  ASSERT_EQ(delete_credential_on(p->base_url, p->api_key, first), 200);

  auto again = repo.run({"--json", "secret", "extract", f, "Fetch", "--name", name});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  Json data = parse(again.out)["data"];
  const auto now = named();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0], first);
  EXPECT_EQ(data["credential"]["id"], now[0]);
  ASSERT_EQ(data["notes"].size(), 1u) << data.dump();
  EXPECT_TRUE(has(data["notes"][0], "Ignored a pending record")) << data.dump();
  EXPECT_EQ(repo.read_json(f)["nodes"][2]["credentials"]["httpHeaderAuth"]["id"], now[0]);
  (void)delete_credential_on(p->base_url, p->api_key, now[0]);
  (void)api.delete_workflow(id);
}

// The user saves the file while the push's PUT or the activation is answered, and another client
// tags the workflow meanwhile: the kept edit takes the server's tags and `active`, and pushes.
TEST(RealN8nResume, AKeptEditTakesTheTagsAnotherClientGave) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  ApiClient api = client_of(*p);
  struct Case {
    std::string name;
    std::vector<std::string> args;  // "{id}" is the workflow
    std::string method, last;       // the request after whose answer both happen
  };
  const Case cases[] = {
      {"push", {"push", "{id}"}, "PUT", "{id}"},
      {"push --all", {"push", "--all"}, "PUT", "{id}"},
      {"activate", {"activate", "{id}"}, "POST", "activate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto created = api.create_workflow(FakeN8n::workflow_doc(unique("wflo kept edit"), unique("kept-hook")));
    ASSERT_TRUE(created.ok()) << created.error().message;
    const std::string id = (*created)["id"];
    FakeN8n front;
    SyncRepo repo(front.base_url(), p->api_key);
    const std::string last = c.last == "{id}" ? id : c.last;
    std::optional<fs::path> file;
    auto fired = std::make_shared<std::atomic<bool>>(false);
    front.set_interceptor([&, fired](const FakeRequest& r) -> std::optional<FakeReply> {
      FakeReply reply = forward_to(p->base_url, r);
      if (file && r.method == c.method && !r.segments.empty() && r.segments.back() == last && !fired->exchange(true)) {
        repo.edit_set_node(*file, "newer");
        EXPECT_EQ(tag_workflow_on(p->base_url, p->api_key, id, unique("wflo-tag")), 200);
      }
      return reply;
    });
    ASSERT_EQ(repo.run({"pull", id}).exit_code, 0);
    file = repo.file_of(id);
    ASSERT_TRUE(file);
    if (c.args[0] == "push") repo.edit_set_node(*file, "mine");
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(a == "{id}" ? id : a);
    auto r = repo.run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(fired->load());

    const Json server = canonical_workflow(**api.get_workflow(id)).value();  // as a tracked file holds it
    const Json kept = repo.read_json(*file);
    EXPECT_TRUE(has(kept.dump(), "newer"));
    EXPECT_EQ(kept["tags"], server["tags"]);
    EXPECT_EQ(kept["active"], server["active"]);
    auto pushed = repo.run({"--json", "push", id});
    EXPECT_EQ(pushed.exit_code, 0) << pushed.err;
    EXPECT_TRUE(has((**api.get_workflow(id)).dump(), "newer"));
    (void)api.deactivate_workflow(id);
    (void)api.delete_workflow(id);
  }
}

}  // namespace

}  // namespace resume_real_n8n
