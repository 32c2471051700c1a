// pull --all, push, status, activate, archive and prune through the wflo binary against a real
// n8n on 127.0.0.1 (started by tests/e2e/run.sh; skipped without it).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "api.h"
#include "canonical.h"
#include "http.h"
#include "support/another_client.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/real_peer.h"
#include "support/sync_repo.h"
#include "support/text.h"

namespace sync_real_n8n {

namespace fs = std::filesystem;

namespace {

TEST(RealN8nSync, PullEditPushConflictStatusActivateArchivePrune) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  auto made = ApiClient::create("test", p->base_url, "v1", p->api_key);
  ASSERT_TRUE(made.ok());
  ApiClient api = std::move(made).value();

  const std::string hook = unique("sync-hook");
  Json hooked = FakeN8n::workflow_doc(unique("wflo sync hooked"), hook);
  hooked["nodes"][0]["webhookId"] = "6b3f0c1e-0000-4000-8000-00000000a001";
  std::vector<std::string> ids;
  for (Json doc : {hooked, FakeN8n::workflow_doc(unique("wflo sync plain")), FakeN8n::workflow_doc(unique("wflo sync gone"))}) {
    auto c = api.create_workflow(doc);
    ASSERT_TRUE(c.ok()) << c.error().message;
    ids.push_back((*c)["id"]);
  }
  const std::string& hooked_id = ids[0];
  const std::string& plain_id = ids[1];
  const std::string& gone_id = ids[2];

  SyncRepo repo(p->base_url, p->api_key);
  Json first = repo.run_json({"pull", "--all"});
  for (const auto& id : ids) {
    const Json* row = result_row(first["results"], id);
    ASSERT_TRUE(row) << id;
    EXPECT_EQ((*row)["status"], "pulled");
  }
  Json second = repo.run_json({"pull", "--all"});
  EXPECT_EQ(second["pulled"], 0) << "a second pull writes nothing";

  // An edit pushed, then read back unchanged.
  fs::path plain = *repo.file_of(plain_id);
  Json doc = repo.read_json(plain);
  doc["nodes"][1]["parameters"]["options"] = {{"dotNotation", true}};
  repo.write_json(plain, doc);
  Json pushed = repo.run_json({"push", plain_id, "--verify"});
  EXPECT_EQ(pushed["changed"], true);
  EXPECT_EQ(pushed["verified"], true) << pushed.dump();
  EXPECT_EQ((*api.get_workflow(plain_id))->at("nodes")[1]["parameters"]["options"]["dotNotation"], true);
  EXPECT_EQ((*result_row(repo.run_json({"pull", "--all"})["results"], plain_id))["status"], "unchanged");
  EXPECT_EQ(repo.run_json({"push", plain_id})["changed"], false);

  // A colleague's change makes the next local push a conflict; the local edit survives.
  Json remote = **api.get_workflow(plain_id);
  remote["name"] = unique("wflo sync renamed remotely");
  ASSERT_TRUE(api.update_workflow(plain_id, {{"name", remote["name"]}, {"nodes", remote["nodes"]},
                                             {"connections", remote["connections"]}, {"settings", remote["settings"]}})
                  .ok());
  doc = repo.read_json(plain);
  doc["nodes"][1]["parameters"]["options"] = {{"dotNotation", false}};
  repo.write_json(plain, doc);
  const std::string mine = repo.read(plain);
  auto conflict = repo.run({"push", plain_id});
  EXPECT_EQ(conflict.exit_code, 12) << conflict.err;
  EXPECT_TRUE(has(conflict.err, "Remote workflow changed since the last pull.")) << conflict.err;
  EXPECT_EQ(repo.read(plain), mine);

  Json status = repo.run_json({"status", "--refresh"});
  std::map<std::string, std::string> sync_of;
  for (const auto& row : status["workflows"])
    if (row.contains("sync_state")) sync_of[row["workflow_id"]] = row["sync_state"];
  EXPECT_EQ(sync_of[plain_id], "conflict");
  EXPECT_EQ(sync_of[hooked_id], "clean");

  // Activation switches the production webhook on and off.
  const std::string url = p->base_url + "/webhook/" + hook;
  Json on = repo.run_json({"activate", hooked_id});
  EXPECT_EQ(on["active"], true);
  ASSERT_EQ(on["webhooks"].size(), 1u);
  EXPECT_EQ(on["webhooks"][0]["production_url"], url);
  EXPECT_EQ(webhook_status_settled(url, 200), 200);
  EXPECT_EQ(repo.read_json(*repo.file_of(hooked_id))["active"], true);
  Json off = repo.run_json({"deactivate", hooked_id});
  EXPECT_EQ(off["active"], false);
  EXPECT_EQ(webhook_status_settled(url, 404), 404);

  // Archive and unarchive through the internal API with the bootstrapped browser session.
  std::map<std::string, std::string> session = {{"WFLO_SESSION_COOKIE_LOCAL", p->cookie},
                                                {"WFLO_BROWSER_ID_LOCAL", p->browser_id}};
  repo.run_json({"activate", hooked_id});
  Json archived = repo.run_json({"archive", hooked_id}, 0, session);
  EXPECT_EQ(archived["active_before"], true);
  EXPECT_EQ(archived["active_after"], false);
  EXPECT_EQ((*api.get_workflow(hooked_id))->at("isArchived"), true);
  EXPECT_EQ(repo.run_json({"archive", hooked_id})["already_archived"], true);
  Json restored = repo.run_json({"unarchive", hooked_id}, 0, session);
  EXPECT_EQ(restored["action"], "unarchive");
  EXPECT_EQ((*api.get_workflow(hooked_id))->at("isArchived"), false);

  // A workflow deleted on the server loses its local files with --prune; the conflicting local
  // edit is not overwritten by the batch, so that row fails and the run exits 6.
  fs::path gone_file = *repo.file_of(gone_id);
  ASSERT_TRUE(api.delete_workflow(gone_id).ok());
  Json pruned = repo.run_json({"pull", "--all", "--prune"}, 6);
  const Json* kept = result_row(pruned["results"], plain_id);
  ASSERT_NE(kept, nullptr) << pruned.dump();
  EXPECT_EQ((*kept)["status"], "failed") << pruned.dump();
  EXPECT_EQ(repo.read(plain), mine);
  bool listed = false;
  for (const auto& r : pruned["pruned_results"]) listed = listed || r["workflow_id"] == gone_id;
  EXPECT_TRUE(listed) << pruned.dump();
  EXPECT_FALSE(fs::exists(gone_file));
  EXPECT_FALSE(fs::exists(repo.root() / ".n8n" / "cache" / ("local--" + gone_id + ".workflow.json")));
  EXPECT_TRUE(repo.file_of(plain_id)) << "the locally edited file stays where it was";

  for (const auto& id : {hooked_id, plain_id}) (void)api.delete_workflow(id);
}

// The real server pages its listing by offset: a workflow deleted by another client between two
// pages shifts the next page by one, so one workflow that still exists is listed on neither.
// A pull that prunes must ask for it by id and keep it.
TEST(RealN8nSync, APageThatMovesWhileListedPrunesOnlyWhatIsGone) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  auto made = ApiClient::create("test", p->base_url, "v1", p->api_key);
  ASSERT_TRUE(made.ok());
  ApiClient api = std::move(made).value();
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    auto c = api.create_workflow(FakeN8n::workflow_doc(unique("wflo moving page")));
    ASSERT_TRUE(c.ok()) << c.error().message;
    ids.push_back((*c)["id"]);
  }

  // In front of the real server: pages of two, and once armed, the first workflow of the first
  // page deleted on the server just before the second page is asked for.
  bool armed = false;
  std::string deleted;
  std::vector<std::string> first_page;
  FakeN8n front;
  front.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
    FakeRequest sent = r;
    const bool listing = r.method == "GET" && r.path == "/api/v1/workflows";
    const bool later_page = r.query.find("cursor=") != std::string::npos;
    if (listing && armed) {
      if (auto at = sent.target.find("limit=250"); at != std::string::npos) sent.target.replace(at, 9, "limit=2");
      if (later_page && deleted.empty() && !first_page.empty()) {
        deleted = first_page[0];
        (void)api.delete_workflow(deleted);
      }
    }
    FakeReply reply = forward_to(p->base_url, sent);
    if (listing && armed && !later_page && reply.status == 200) {
      const Json page = Json::parse(reply.body);
      for (const auto& item : page["data"]) first_page.push_back(item["id"]);
    }
    return reply;
  });

  SyncRepo repo(front.base_url(), p->api_key);
  Json first = repo.run_json({"pull", "--all"});
  const std::size_t total = first["total"].get<std::size_t>();
  ASSERT_GE(total, ids.size()) << first.dump();

  armed = true;
  Json pruned = repo.run_json({"pull", "--all", "--prune"});
  ASSERT_FALSE(deleted.empty()) << "the listing had a second page";
  ASSERT_GE(first_page.size(), 2u);
  std::set<std::string> pruned_ids;
  for (const auto& r : pruned["pruned_results"]) pruned_ids.insert(r["workflow_id"].get<std::string>());
  // The deleted one was listed before it went, so it is a row; the one the moved page skipped
  // still answers. Neither is gone as far as this listing can tell.
  EXPECT_TRUE(pruned_ids.empty()) << pruned.dump();
  EXPECT_EQ(pruned["total"].get<std::size_t>(), total) << "each workflow counted once";
  std::set<std::string> rows;
  for (const auto& r : pruned["results"]) EXPECT_TRUE(rows.insert(r["workflow_id"].get<std::string>()).second) << r.dump();
  for (const auto& id : ids) {
    if (id == deleted) continue;
    EXPECT_TRUE(repo.file_of(id)) << id << " still answers, so its files stay";
  }

  for (const auto& id : ids) (void)api.delete_workflow(id);
}

// Through a forwarder in front of the real server that passes the archive (or unarchive) request
// on and closes the kept-alive connection without its answer: the request leaves wflo once, so
// the real server never refuses a second one, and it holds the change made.
// n8n takes a name far longer than a file name may be: the file of such a workflow is named
// within 200 bytes, the same way on every pull, so a second pull finds and keeps the one file.
TEST(RealN8nSync, ALongNameIsPulledUnderOneFileNameEveryTime) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  auto api = ApiClient::create("test", p->base_url, "v1", p->api_key);
  ASSERT_TRUE(api.ok());
  std::string ascii = unique("long ascii "), mixed = unique("long mixed ");
  while (ascii.size() < 279) ascii += "x";
  for (int chars = static_cast<int>(mixed.size()); chars < 279; ++chars) mixed += chars % 3 ? "ü" : "a";
  SyncRepo repo(p->base_url, p->api_key);
  for (const std::string& name : {ascii, mixed}) {
    SCOPED_TRACE(name);
    auto made = api->create_workflow(FakeN8n::workflow_doc(name));
    ASSERT_TRUE(made.ok()) << made.error().message;
    const std::string id = (*made)["id"];
    EXPECT_EQ((*made)["name"], name) << "the server keeps the whole name";
    std::set<std::string> names;
    for (int pull = 0; pull < 2; ++pull) {
      auto r = repo.run({"--output", "json", "pull", id});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      names.insert(fixture::parse(r.out)["data"]["workflow_path"].get<std::string>());
    }
    ASSERT_EQ(names.size(), 1u) << "one file name on both pulls";
    const fs::path file = *names.begin();
    EXPECT_LE(file.filename().string().size(), 200u);
    EXPECT_EQ(repo.read_json(file)["name"], name);
    std::size_t files_of_id = 0;
    for (const auto& e : fs::directory_iterator(repo.workflows()))
      files_of_id += e.path().filename().string().ends_with("--" + id + ".workflow.json");
    EXPECT_EQ(files_of_id, 1u);
    EXPECT_EQ(repo.run_json({"status"})["summary"]["clean"], name == ascii ? 1 : 2);
  }
}

TEST(RealN8nSync, ALostArchiveAnswerIsNotSentAgain) {
  auto p = peer();
  if (!p || p->browser_id.empty()) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  auto made = ApiClient::create("test", p->base_url, "v1", p->api_key);
  ASSERT_TRUE(made.ok());
  ApiClient api = std::move(made).value();
  auto c = api.create_workflow(FakeN8n::workflow_doc(unique("wflo lost archive")));
  ASSERT_TRUE(c.ok()) << c.error().message;
  const std::string id = (*c)["id"];

  std::mutex mutex;
  std::string dropped;  // the path whose answer the forwarder drops
  std::vector<std::string> seen;
  FakeN8n front;
  front.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
    std::lock_guard lock(mutex);
    seen.push_back(r.method + " " + r.path);
    FakeReply reply = forward_to(p->base_url, r);
    if (r.method == "POST" && r.path == dropped) reply.unanswered = true;
    return reply;
  });
  SyncRepo repo(front.base_url(), p->api_key);
  const std::map<std::string, std::string> session = {{"WFLO_SESSION_COOKIE_LOCAL", p->cookie},
                                                      {"WFLO_BROWSER_ID_LOCAL", p->browser_id}};
  for (const std::string action : {"archive", "unarchive"}) {
    SCOPED_TRACE(action);
    {
      std::lock_guard lock(mutex);
      dropped = "/rest/workflows/" + id + "/" + action;
      seen.clear();
    }
    auto run = repo.run({action, id, "--json"}, session);
    std::lock_guard lock(mutex);
    EXPECT_NE(run.exit_code, 0) << run.out;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "POST " + dropped), 1) << run.err;
    EXPECT_GT(seen.size(), 1u) << "a request before it kept a connection open";
    auto held = api.get_workflow(id);
    ASSERT_TRUE(held.ok() && *held) << run.err;
    EXPECT_EQ((**held)["isArchived"], action == "archive") << run.err;
  }
  (void)api.delete_workflow(id);
}

}  // namespace

namespace {

// Another client tags the workflow of a clean file and switches it on: the push takes the
// server's copy and has nothing to push, however the server answers the tagging.
TEST(RealN8nSync, AnotherClientsTagAndActivationOfACleanFileIsNoConflict) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  ApiClient api = ApiClient::create("test", p->base_url, "v1", p->api_key).value();
  auto created = api.create_workflow(FakeN8n::workflow_doc(unique("wflo tagged elsewhere"), unique("tagged-hook")));
  ASSERT_TRUE(created.ok()) << created.error().message;
  const std::string id = (*created)["id"];
  SyncRepo repo(p->base_url, p->api_key);
  ASSERT_EQ(repo.run({"pull", id}).exit_code, 0);
  const fs::path file = *repo.file_of(id);
  ASSERT_EQ(tag_workflow_on(p->base_url, p->api_key, id, unique("wflo-tag")), 200);
  ASSERT_TRUE(api.activate_workflow(id).ok());

  auto r = repo.run({"--output", "text", "push", file.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "No changes to push for " + id + ".")) << r.err;
  const Json server = canonical_workflow(**api.get_workflow(id)).value();
  const Json local = repo.read_json(file);
  EXPECT_EQ(local["tags"], server["tags"]);
  EXPECT_EQ(local["tags"].size(), 1u);
  EXPECT_EQ(local["active"], true);
  EXPECT_EQ(repo.run_json({"status", "--refresh"})["workflows"][0]["sync_state"], "clean");
  (void)api.deactivate_workflow(id);
  (void)api.delete_workflow(id);
}

}  // namespace

}  // namespace sync_real_n8n
