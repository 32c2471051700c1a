// What a lying or crashing server, and a run killed half-way, must not do to the local store:
// against the in-process fake n8n.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>

#include "api.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/repo_server.h"
#include "support/sync_repo.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

struct Fixture : RepoServer {
  std::size_t count(const std::string& method) const { return count_requests(method, ""); }
  // Every workflow file below the workflow folder, by file name.
  std::vector<std::string> workflow_files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(repo.workflows())) {
      std::string name = e.path().filename().string();
      if (name.size() > 14 && name.substr(name.size() - 14) == ".workflow.json") out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// ---------------------------------------------------------------- a server that lies

// GET a answered with b's document: nothing of b's tracked file (a local edit included) is
// touched, and no command takes it for a's copy.
TEST(SafetyLyingServer, AnotherWorkflowsDocumentIsNeverStored) {
  Fixture f;
  std::string a = f.add("Alpha"), b = f.add("Beta");
  f.repo.run_json({"pull", "--all"});
  fs::path a_file = *f.repo.file_of(a), b_file = *f.repo.file_of(b);
  f.repo.edit_set_node(b_file, "my edit");
  f.repo.edit_set_node(a_file, "edit of a");
  const std::string a_text = f.repo.read(a_file), b_text = f.repo.read(b_file);

  f.n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.method == "GET" && r.segments.back() == a) return FakeReply::json(200, *f.n8n.workflow(b));
    return std::nullopt;
  });
  const std::string refused = "The server returned workflow `" + b + "` when asked for `" + a + "`.";
  // Listed without its nodes, so that pull --all fetches it too.
  f.n8n.set_listed_item_change([&](Json& wf) {
    if (wf["id"] == a) wf.erase("nodes");
  });

  auto pull = f.repo.run({"--json", "pull", "--all"});
  EXPECT_EQ(pull.exit_code, 6) << pull.err;
  Json rows = fixture::parse(pull.out)["data"]["results"];
  EXPECT_EQ(rows[0]["status"], "failed");
  EXPECT_EQ(rows[0]["error"], refused);

  auto one = f.repo.run({"--json", "pull", a});
  EXPECT_EQ(one.exit_code, 6);
  EXPECT_TRUE(has(one.err, refused)) << one.err;

  f.n8n.clear_requests();
  auto push = f.repo.run({"--json", "push", a});
  EXPECT_EQ(push.exit_code, 6);
  EXPECT_TRUE(has(push.err, refused)) << push.err;
  EXPECT_EQ(f.count("PUT"), 0u);

  Json status = f.repo.run_json({"status", "--refresh"});
  for (const auto& row : status["workflows"]) {
    if (row["workflow_id"] != a) continue;
    EXPECT_FALSE(row.contains("sync_state")) << row.dump();
    EXPECT_TRUE(has(row.value("remote_detail", ""), refused)) << row.dump();
  }

  EXPECT_EQ(f.repo.read(a_file), a_text);
  EXPECT_EQ(f.repo.read(b_file), b_text);
  EXPECT_EQ(f.workflow_files().size(), 2u);
}

// ---------------------------------------------------------------- replies without end

TEST(SafetyUnboundedReplies, AReplyPast256MiBIsRefused) {
  Fixture f;
  FakeReply huge;
  huge.body = " ";
  huge.streamed_bytes = (std::size_t{256} << 20) + 1;
  huge.chunked = true;
  f.n8n.push_reply(huge);
  auto r = f.repo.run({"--json", "ls"});
  EXPECT_EQ(r.exit_code, 6) << r.err;
  EXPECT_EQ(r.err, "{\"error\":{\"kind\":\"api\",\"message\":\"The server's reply "
                   "is larger than 256 MiB.\"}}\n");
}

// ---------------------------------------------------------------- batch pulls and local edits

// A tracked file with local changes is never overwritten by pull --all: with the server's copy
// changed too, the row fails and nothing of that workflow is written. `pull <id>` still takes
// the server's copy.
TEST(SafetyBatchPull, LocalChangesAreNeverOverwritten) {
  struct Case {
    std::string name;
    std::function<void(const SyncRepo&, const fs::path&)> change;
  };
  const Case cases[] = {
      {"an edited node", [](const SyncRepo& r, const fs::path& p) { r.edit_set_node(p, "mine"); }},
      {"a file that no longer parses", [](const SyncRepo& r, const fs::path& p) { r.write(p, "{\"mine\": "); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    std::string a = f.add("Alpha"), b = f.add("Beta");
    f.repo.run_json({"pull", "--all"});
    fs::path a_file = *f.repo.file_of(a);
    c.change(f.repo, a_file);
    const std::string edited = f.repo.read(a_file);
    const std::string sidecar = f.repo.read(f.repo.workflows() / ("alpha--" + a + ".meta.json"));
    f.remote_edit(a, "Alpha on the server");
    f.remote_edit(b, "Beta on the server");

    auto r = f.repo.run({"--json", "pull", "--all"});
    EXPECT_EQ(r.exit_code, 6) << r.err;
    Json data = fixture::parse(r.out)["data"];
    EXPECT_EQ(data["pulled"], 1);
    EXPECT_EQ(data["failed"], 1);
    EXPECT_EQ(data["results"][0]["status"], "failed");
    EXPECT_EQ(data["results"][0]["error"], "Local changes to `" + a + "` would be overwritten.");
    EXPECT_EQ(data["results"][0]["hint"], "Push them first, or run `wflo pull " + a + "` to take the server's copy.");
    EXPECT_EQ(data["results"][1]["status"], "pulled");
    EXPECT_EQ(f.repo.read(a_file), edited);
    EXPECT_EQ(f.repo.read(f.repo.workflows() / ("alpha--" + a + ".meta.json")), sidecar);
    EXPECT_EQ(f.workflow_files(), (std::vector<std::string>{"alpha--" + a + ".workflow.json",
                                                            "beta-on-the-server--" + b + ".workflow.json"}));

    auto text = f.repo.run({"--output", "text", "pull", "--all"});
    EXPECT_TRUE(has(text.err, "Failed " + a + ": Local changes to `" + a + "` would be overwritten.\n"
                              "  Push them first, or run `wflo pull " + a + "` to take the server's copy.\n"))
        << text.err;

    Json taken = f.repo.run_json({"pull", a});
    EXPECT_EQ(taken["workflow_path"], (f.repo.workflows() / ("alpha-on-the-server--" + a + ".workflow.json")).string());
    EXPECT_FALSE(fs::exists(a_file));
    EXPECT_EQ(f.repo.run_json({"pull", "--all"})["failed"], 0);
  }
}

// --prune keeps a file whose workflow the server deleted when it holds local changes (or is
// invalid), and says so.
TEST(SafetyBatchPull, PruneKeepsChangedFilesAndSaysSo) {
  Fixture f;
  std::string edited = f.add("Edited"), broken = f.add("Broken"), clean = f.add("Clean");
  f.repo.run_json({"pull", "--all"});
  fs::path edited_file = *f.repo.file_of(edited), broken_file = *f.repo.file_of(broken);
  f.repo.edit_set_node(edited_file, "mine");
  // Parses, but the validation reports an error: an invalid row that still names its workflow.
  Json doc = f.repo.read_json(broken_file);
  doc["nodes"][0]["name"] = "Set";
  f.repo.write_json(broken_file, doc);
  const std::string broken_text = f.repo.read(broken_file);
  for (const auto& id : {edited, broken, clean}) f.n8n.remove_workflow(id);

  auto r = f.repo.run({"--output", "text", "pull", "--all", "--prune"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "Kept " + edited + " (" + edited_file.string() + "): deleted on the server but changed locally.\n"))
      << r.err;
  EXPECT_TRUE(has(r.err, "Kept " + broken + " (" + broken_file.string() + "): deleted on the server but changed locally.\n"))
      << r.err;
  EXPECT_TRUE(has(r.err, "Pruned " + clean + " ("));
  EXPECT_TRUE(has(r.err, "Pulled: 0, Unchanged: 0, Failed: 0, Pruned: 1\n"));
  EXPECT_TRUE(has(f.repo.read(edited_file), "mine"));
  EXPECT_EQ(f.repo.read(broken_file), broken_text);
  EXPECT_FALSE(f.repo.file_of(clean));

  Json again = f.repo.run_json({"pull", "--all", "--prune"});
  EXPECT_EQ(again["pruned"], 0);
  EXPECT_EQ(again["pruned_results"], Json::array());
}

// ---------------------------------------------------------------- killed half-way

// The ids of the status rows, and the count of each state.
struct StatusView {
  std::vector<std::string> ids;
  Json summary;
};
StatusView status_of(const SyncRepo& repo) {
  Json data = repo.run_json({"status"});
  StatusView view;
  for (const auto& row : data["workflows"]) view.ids.push_back(row.value("workflow_id", "?"));
  std::sort(view.ids.begin(), view.ids.end());
  view.summary = data["summary"];
  return view;
}
Json summary(int clean, int modified) {
  return {{"clean", clean}, {"modified", modified}, {"untracked", 0}, {"invalid", 0}, {"orphaned_meta", 0}};
}

// Storing a renamed workflow writes its file, its sidecar and the base snapshot, each through a
// temporary file and a rename; the old pair goes after the sidecar. A pull killed at any of
// those points is mended by the next one, and a local edit elsewhere survives it all.
TEST(SafetyKilled, PullOfARenamedWorkflowHealsOnTheNextPull) {
  const char* points[] = {"write-temp:1", "write-renamed:1", "write-temp:2", "write-renamed:2",
                          "write-temp:3", "write-renamed:3"};
  for (const char* point : points) {
    SCOPED_TRACE(point);
    Fixture f;
    std::string a = f.add("Old Name"), b = f.add("Kept");
    f.repo.run_json({"pull", "--all"});
    f.repo.edit_set_node(*f.repo.file_of(b), "mine");
    f.remote_edit(a, "New Name");

    auto killed = f.repo.run({"--json", "pull", "--all"}, {{"WFLO_TEST_CRASH_AT", point}});
    EXPECT_EQ(killed.signal, SIGKILL) << killed.err;

    Json again = f.repo.run_json({"pull", "--all"});
    EXPECT_EQ(again["failed"], 0);
    StatusView status = status_of(f.repo);
    EXPECT_EQ(status.ids, (std::vector<std::string>{a, b}));
    EXPECT_EQ(status.summary, summary(1, 1));
    EXPECT_EQ(f.workflow_files(), (std::vector<std::string>{"kept--" + b + ".workflow.json",
                                                            "new-name--" + a + ".workflow.json"}));
    EXPECT_EQ(f.repo.read_json(*f.repo.file_of(a))["name"], "New Name");

    Json pushed = f.repo.run_json({"push", "--all"});
    EXPECT_EQ(pushed["pushed"], 1);
    EXPECT_EQ(pushed["failed"], 0);
    EXPECT_TRUE(has(f.n8n.workflow(b)->dump(), "mine"));
    EXPECT_EQ(status_of(f.repo).summary, summary(2, 0));
  }
}

// push --all sends the first workflow's PUT, then stores the server's copy over the file (its
// file, sidecar and base snapshot, each a temporary file and a rename). Killed anywhere from the
// PUT on, the next push takes what already landed as done, pushes the rest, and from then on
// pull --all, status and push agree: everything clean, once, and on the server.
TEST(SafetyKilled, PushAllThatLandedHalfIsFinishedByTheNextPush) {
  const char* points[] = {"push-put:1", "write-temp:1", "write-renamed:1", "write-renamed:2", "write-renamed:3"};
  for (const char* point : points) {
    SCOPED_TRACE(point);
    Fixture f;
    std::string a = f.add("Alpha"), b = f.add("Beta");
    f.repo.run_json({"pull", "--all"});
    f.repo.edit_set_node(*f.repo.file_of(a), "first edit");
    f.repo.edit_set_node(*f.repo.file_of(b), "second edit");

    // One chain at a time, so that the kill comes before the second workflow's PUT leaves.
    auto killed = f.repo.run({"--json", "push", "--all"}, {{"WFLO_TEST_CRASH_AT", point}, {"WFLO_TEST_ONE_BY_ONE", "1"}});
    EXPECT_EQ(killed.signal, SIGKILL) << killed.err;
    EXPECT_EQ(f.count("PUT"), 1u);

    Json pushed = f.repo.run_json({"push", "--all"});
    EXPECT_EQ(pushed["failed"], 0) << pushed.dump();
    EXPECT_EQ(pushed["pushed"], 1);
    EXPECT_EQ(pushed["results"][0]["status"], "unchanged") << "the landed push is no conflict";
    EXPECT_EQ(f.count("PUT"), 2u);

    Json pulled = f.repo.run_json({"pull", "--all"});
    EXPECT_EQ(pulled["unchanged"], 2);
    StatusView status = status_of(f.repo);
    EXPECT_EQ(status.ids, (std::vector<std::string>{a, b}));
    EXPECT_EQ(status.summary, summary(2, 0));
    EXPECT_EQ(f.workflow_files(), (std::vector<std::string>{"alpha--" + a + ".workflow.json",
                                                            "beta--" + b + ".workflow.json"}));
    EXPECT_TRUE(has(f.n8n.workflow(a)->dump(), "first edit"));
    EXPECT_TRUE(has(f.n8n.workflow(b)->dump(), "second edit"));
    EXPECT_EQ(f.repo.run_json({"push", "--all"})["pushed"], 0);
  }
}

// ---------------------------------------------------------------- state commands and push

// Archiving an active workflow deactivates it on the server; the edited file keeps its edit,
// takes `active` false, and the next push sends the edit instead of refusing `active`.
TEST(SafetyStateCommands, AnEditKeptThroughArchiveStillPushes) {
  Fixture f;
  std::string id = f.n8n.add_workflow(FakeN8n::workflow_doc("Boxed", "boxed-hook"))["id"];
  f.repo.run_json({"pull", "--all"});
  f.repo.run_json({"activate", id});
  fs::path file = *f.repo.file_of(id);
  f.repo.edit_set_node(file, "kept");
  ASSERT_EQ(f.repo.read_json(file)["active"], true);
  std::map<std::string, std::string> session = {{"WFLO_SESSION_COOKIE_LOCAL", f.n8n.session_cookie()},
                                                {"WFLO_BROWSER_ID_LOCAL", f.n8n.browser_id()}};
  auto archived = f.repo.run({"--json", "archive", id}, session);
  ASSERT_EQ(archived.exit_code, 0) << archived.err;
  EXPECT_EQ(f.repo.read_json(file)["active"], false);
  EXPECT_TRUE(has(f.repo.read(file), "kept"));
  auto unarchived = f.repo.run({"--json", "unarchive", id}, session);
  ASSERT_EQ(unarchived.exit_code, 0) << unarchived.err;

  Json pushed = f.repo.run_json({"push", id});
  EXPECT_EQ(pushed["changed"], true);
  EXPECT_TRUE(has(f.n8n.workflow(id)->dump(), "kept"));
  EXPECT_EQ(status_of(f.repo).summary, summary(1, 0));
}

}  // namespace
