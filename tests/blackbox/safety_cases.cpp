// What a lying or crashing server, and a run killed half-way, must not do to the local store:
// against the in-process fake n8n.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>

#include "api.h"
#include "store.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/repo_server.h"
#include "support/sync_repo.h"
#include "support/text.h"
#include "support/wflo_runner.h"

namespace safety_cases {

namespace fs = std::filesystem;

namespace {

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

// The files below .n8n/backup/, by name.
std::vector<fs::path> backups(const SyncRepo& repo) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(repo.root() / ".n8n" / "backup", ec)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The local state of one file as `status` shows it.
std::string status_of_file(const SyncRepo& repo, const fs::path& file) {
  Json data = repo.run_json({"status", file.string()});
  return data["workflows"].empty() ? "none" : data["workflows"][0].value("state", "?");
}

// <root>/.n8n/backup/<file name>.<YYYYMMDD>T<HHMMSS>Z, with -<n> (n from 2) when a backup of
// the same second was there first
bool is_backup_of(const fs::path& backup, const fs::path& file, const SyncRepo& repo) {
  if (backup.parent_path() != repo.root() / ".n8n" / "backup") return false;
  std::string name = backup.filename().string(), head = file.filename().string() + ".";
  if (name.size() < head.size() + 16 || name.compare(0, head.size(), head) != 0) return false;
  std::string stamp = name.substr(head.size(), 16), tail = name.substr(head.size() + 16);
  if (!tail.empty()) {
    if (tail.size() < 2 || tail[0] != '-' || tail[1] == '0' || (tail.size() == 2 && tail[1] == '1')) return false;
    for (std::size_t i = 1; i < tail.size(); ++i)
      if (!std::isdigit(static_cast<unsigned char>(tail[i]))) return false;
  }
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    char want = i == 8 ? 'T' : i == 15 ? 'Z' : '0';
    if (want == '0' ? !std::isdigit(static_cast<unsigned char>(stamp[i])) : stamp[i] != want) return false;
  }
  return true;
}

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

// A change answered by a redirect is never sent again: a DELETE sent on could delete another
// workflow, a POST sent on could hand an inline secret to another server.
TEST(SafetyLyingServer, ARedirectedChangeIsNeverReplayed) {
  Fixture f;
  std::string a = f.add("Alpha"), b = f.add("Beta");
  f.repo.run_json({"pull", "--all"});
  const fs::path a_file = *f.repo.file_of(a), b_file = *f.repo.file_of(b);
  const fs::path a_meta = fs::path(a_file).replace_extension("").replace_extension(".meta.json");
  ASSERT_TRUE(fs::exists(a_meta));
  const auto not_followed = [](const std::string& request) {
    return "The server answered `" + request + "` with a redirect to another address; it was not followed.";
  };

  f.n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.method == "DELETE") return FakeReply::redirect("/api/v1/workflows/" + b, 307);
    return std::nullopt;
  });
  for (const auto& target : {a, a_file.string()}) {
    SCOPED_TRACE(target);
    auto rm = f.repo.run({"workflow", "rm", target, "--yes"});
    EXPECT_EQ(rm.exit_code, 6) << rm.err;
    EXPECT_TRUE(has(rm.err, not_followed("DELETE /api/v1/workflows/" + a))) << rm.err;
    EXPECT_EQ(f.count("DELETE"), 1u);
    EXPECT_TRUE(f.n8n.workflow(a) && f.n8n.workflow(b));
    EXPECT_TRUE(fs::exists(a_file) && fs::exists(a_meta) && fs::exists(b_file));
    f.n8n.clear_requests();
  }

  // The credential POST is sent to another origin by the redirect: nothing reaches it, and the
  // node still holds its header.
  FakeN8n elsewhere;
  const fs::path hooked = f.repo.workflows() / "inline.workflow.json";
  const std::string inline_text =
      R"({"id":"w1","name":"W","nodes":[{"name":"Fetch","type":"t","parameters":{"sendHeaders":true,)"
      R"("headerParameters":{"parameters":[{"name":"Authorization","value":"Bearer canary-51c"}]}}}],"connections":{}})";
  f.repo.write(hooked, inline_text);
  f.n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.method == "POST") return FakeReply::redirect(elsewhere.base_url() + "/api/v1/credentials", 307);
    return std::nullopt;
  });
  auto extracted = f.repo.run({"secret", "extract", hooked.string(), "Fetch"});
  EXPECT_EQ(extracted.exit_code, 6) << extracted.err;
  EXPECT_TRUE(has(extracted.err, not_followed("POST /api/v1/credentials"))) << extracted.err;
  EXPECT_FALSE(has(extracted.err, "canary-51c"));
  EXPECT_EQ(elsewhere.request_count(), 0u);
  EXPECT_TRUE(f.n8n.credentials().empty());
  EXPECT_EQ(f.repo.read(hooked), inline_text);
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
    EXPECT_EQ(data["results"][0]["hint"], "Run `wflo pull " + a + "` to take the server's copy (your edit is backed up "
                                          "first), or `wflo diff " + a + " --refresh` to compare.");
    EXPECT_EQ(data["results"][1]["status"], "pulled");
    EXPECT_EQ(f.repo.read(a_file), edited);
    EXPECT_EQ(f.repo.read(f.repo.workflows() / ("alpha--" + a + ".meta.json")), sidecar);
    EXPECT_EQ(f.workflow_files(), (std::vector<std::string>{"alpha--" + a + ".workflow.json",
                                                            "beta-on-the-server--" + b + ".workflow.json"}));

    auto text = f.repo.run({"--output", "text", "pull", "--all"});
    EXPECT_TRUE(has(text.err, "Failed " + a + ": Local changes to `" + a + "` would be overwritten.\n"
                              "  Run `wflo pull " + a + "` to take the server's copy (your edit is backed up first), "
                              "or `wflo diff " + a + " --refresh` to compare.\n"))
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

// A file --prune kept is named in JSON as well, and each later command that meets it (a push, a
// pull of its id, a create of it) shows the one way to make its workflow again; following it works.
TEST(SafetyBatchPull, AKeptFileIsNamedInJsonAndLaterCommandsShowTheWayToCreateItAgain) {
  Fixture f;
  std::string edited = f.add("Edited"), broken = f.add("Broken"), clean = f.add("Clean");
  f.repo.run_json({"pull", "--all"});
  const fs::path edited_file = *f.repo.file_of(edited), broken_file = *f.repo.file_of(broken);
  const fs::path sidecar = fixture::sidecar_of(edited_file);
  f.repo.edit_set_node(edited_file, "mine");
  f.repo.write(broken_file, "{\"nodes\": [");
  for (const auto& id : {edited, broken, clean}) f.n8n.remove_workflow(id);

  Json data = f.repo.run_json({"pull", "--all", "--prune"});
  EXPECT_EQ(data["pruned"], 1);
  EXPECT_EQ(data["kept"], (Json::array({Json{{"id", broken}, {"file", broken_file.string()},
                                             {"reason", "deleted on the server, and the local file does not parse"}},
                                        Json{{"id", edited}, {"file", edited_file.string()},
                                             {"reason", "deleted on the server but changed locally"}}})))
      << data.dump();
  EXPECT_EQ(f.repo.run_json({"pull", "--all"})["kept"], Json::array()) << "only --prune keeps anything";

  const std::string hint = "`" + edited + "` was deleted on the server; to create it again from `" +
                           edited_file.string() + "`, remove `" + sidecar.string() + "` and run `wflo workflow create " +
                           edited_file.string() + "`.";
  auto text = f.repo.run({"--output", "text", "pull", "--all", "--prune"});
  EXPECT_TRUE(has(text.err, "Kept " + edited + " (" + edited_file.string() +
                                "): deleted on the server but changed locally.\n  " + hint + "\n"))
      << text.err;
  struct Later {
    std::vector<std::string> args;
    int exit_code;
  };
  const Later later[] = {
      {{"push", edited_file.string()}, 11},
      {{"push", "--all"}, 6},
      {{"pull", edited}, 11},
      {{"workflow", "create", edited_file.string()}, 10},
  };
  for (const auto& c : later) {
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = f.repo.run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_TRUE(has(r.out + r.err, Json(hint).dump())) << r.out << r.err;
  }
  // Named from elsewhere, the command line in the hint carries the repository.
  TempDir elsewhere;
  std::map<std::string, std::string> env = f.repo.env;
  auto from_elsewhere = run_wflo({{"--json", "--repo-root", f.repo.root().string(), "push", edited_file.string()}, env, "",
                                  elsewhere.path()});
  EXPECT_EQ(from_elsewhere.exit_code, 11) << from_elsewhere.err;
  EXPECT_TRUE(has(from_elsewhere.err, "--repo-root " + f.repo.root().string())) << from_elsewhere.err;

  // The way it names: the sidecar goes, and the create makes the workflow again from the edit.
  fs::remove(sidecar);
  Json created = f.repo.run_json({"workflow", "create", edited_file.string()});
  const auto workflows = f.n8n.workflows();
  ASSERT_EQ(workflows.size(), 1u) << created.dump();
  EXPECT_EQ(workflows[0]["name"], "Edited");
  EXPECT_TRUE(has(workflows[0].dump(), "mine"));
}

// `pull <id>` takes the server's copy, but a file with local changes (an edit, or a file that
// no longer parses) is first copied to .n8n/backup/ (owner only), and the command says where.
// An untouched file, or one that already holds the server's copy, needs no copy.
TEST(SafetyPullNamed, LocalChangesAreSavedBeforeTheServersCopyIsTaken) {
  struct Case {
    std::string name;
    std::function<void(RepoServer&, const std::string&, const fs::path&)> change;
    bool saved;
  };
  const Case cases[] = {
      {"an edited node", [](RepoServer& f, const std::string&, const fs::path& p) { f.repo.edit_set_node(p, "mine"); }, true},
      {"a file that no longer parses", [](RepoServer& f, const std::string&, const fs::path& p) { f.repo.write(p, "{\"mine\": "); }, true},
      {"an untouched file", [](RepoServer&, const std::string&, const fs::path&) {}, false},
      {"a file already equal to the server's copy",
       [](RepoServer& f, const std::string& id, const fs::path& p) {
         f.remote_edit_note(id, "theirs");
         f.repo.edit_set_node(p, "theirs");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    std::string a = f.add("Alpha");
    f.repo.run_json({"pull", a});
    fs::path file = *f.repo.file_of(a);
    c.change(f, a, file);
    const std::string mine = f.repo.read(file);
    f.remote_edit_note(a, "theirs");

    auto r = f.repo.run({"--quiet", "--output", "text", "pull", a});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(f.repo.read(file), "theirs"));
    auto saved = backups(f.repo);
    if (!c.saved) {
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(saved.empty());
      EXPECT_FALSE(f.repo.run_json({"pull", a}).contains("local_backup"));
      continue;
    }
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_TRUE(is_backup_of(saved[0], file, f.repo)) << saved[0];
    EXPECT_EQ(r.err, "Saved your local changes to " + saved[0].string() + ".\n");
    EXPECT_EQ(f.repo.read(saved[0]), mine);
    EXPECT_EQ(fs::status(saved[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(status_of_file(f.repo, file), "clean");

    // In JSON mode the path is in the data.
    f.repo.edit_set_node(file, "mine again");
    const std::string again = f.repo.read(file);
    f.remote_edit_note(a, "theirs again");
    Json data = f.repo.run_json({"pull", a});
    ASSERT_TRUE(data.contains("local_backup")) << data.dump();
    EXPECT_TRUE(is_backup_of(data["local_backup"].get<std::string>(), file, f.repo));
    EXPECT_EQ(f.repo.read(data["local_backup"].get<std::string>()), again);
  }
}

// --prune removes the unchanged file of a deleted workflow even when it fails validation (it is
// the server's own copy), and keeps a changed file or one that does not parse, saying which.
TEST(SafetyBatchPull, PruneRemovesUnchangedInvalidCopiesAndSaysWhyItKeepsOthers) {
  Fixture f;
  Json twice = FakeN8n::workflow_doc("Twice");
  twice["nodes"].push_back(twice["nodes"][1]);  // two nodes named Set: a validation error
  std::string invalid = f.n8n.add_workflow(twice)["id"];
  std::string edited = f.add("Edited"), broken = f.add("Broken");
  f.repo.run_json({"pull", "--all"});
  const fs::path invalid_file = *f.repo.file_of(invalid), edited_file = *f.repo.file_of(edited),
                 broken_file = *f.repo.file_of(broken);
  ASSERT_EQ(status_of_file(f.repo, invalid_file), "invalid");
  f.repo.edit_set_node(edited_file, "mine");
  f.repo.write(broken_file, "{\"nodes\": [");
  for (const auto& id : {invalid, edited, broken}) f.n8n.remove_workflow(id);

  auto r = f.repo.run({"--output", "text", "pull", "--all", "--prune"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "Pruned " + invalid + " (" + invalid_file.string() + ")\n")) << r.err;
  EXPECT_TRUE(has(r.err, "Kept " + edited + " (" + edited_file.string() + "): deleted on the server but changed locally.\n"))
      << r.err;
  EXPECT_TRUE(has(r.err, "Kept " + broken + " (" + broken_file.string() +
                             "): deleted on the server, and the local file does not parse.\n"))
      << r.err;
  EXPECT_TRUE(has(r.err, "Pulled: 0, Unchanged: 0, Failed: 0, Pruned: 1\n")) << r.err;
  EXPECT_FALSE(fs::exists(invalid_file));
  EXPECT_FALSE(fs::exists(sidecar_path_for(invalid_file)));
  EXPECT_FALSE(fs::exists(f.repo.root() / ".n8n" / "cache" / ("local--" + invalid + ".workflow.json")));
  EXPECT_TRUE(has(f.repo.read(edited_file), "mine"));
  EXPECT_EQ(f.repo.read(broken_file), "{\"nodes\": [");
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

// A store writes the base snapshot, then the workflow file, then the sidecar, each whole. Killed
// between any two of them, the next pull --all or pull <id> succeeds; once the file holds the
// server's copy, status --refresh takes it as in sync too. Then status tells the truth, diff
// shows no base hunk for the clean file, and the local edit of another workflow survives.
TEST(SafetyKilled, AStoreInterruptedBetweenItsWritesHeals) {
  struct Point {
    const char* point;
    bool file_written;
  };
  const Point points[] = {{"store-snapshot", false}, {"write-renamed:1", false}, {"store-file", true},
                          {"write-renamed:2", true}};
  for (const auto& [point, file_written] : points) {
    std::vector<std::vector<std::string>> next_runs = {{"pull", "--all"}, {"pull", "<a>"}};
    if (file_written) next_runs.push_back({"status", "--refresh"});
    for (const auto& next : next_runs) {
      SCOPED_TRACE(std::string(point) + " then " + next[0] + " " + next[1]);
      Fixture f;
      std::string a = f.add("Alpha"), b = f.add("Beta");
      f.repo.run_json({"pull", "--all"});
      const fs::path a_file = *f.repo.file_of(a), b_file = *f.repo.file_of(b);
      f.repo.edit_set_node(b_file, "mine");
      f.remote_edit_note(a, "theirs");

      auto killed = f.repo.run({"--json", "pull", "--all"}, {{"WFLO_TEST_CRASH_AT", point}});
      ASSERT_EQ(killed.signal, SIGKILL) << killed.err;

      std::vector<std::string> args = next;
      if (args[1] == "<a>") args[1] = a;
      Json data = f.repo.run_json(args);
      if (args[1] == "--all") {
        EXPECT_EQ(data["failed"], 0);
      }
      if (args[1] == "--refresh") {
        EXPECT_EQ(data["sync_summary"]["conflict"], 0) << data.dump();
        EXPECT_EQ(data["sync_summary"]["modified"], 1) << data.dump();
      }
      if (args[0] == "pull") {
        EXPECT_TRUE(has(f.repo.read(a_file), "theirs"));
      }

      StatusView status = status_of(f.repo);
      EXPECT_EQ(status.ids, (std::vector<std::string>{a, b}));
      EXPECT_EQ(status.summary, summary(1, 1));
      Json diff = f.repo.run_json({"diff", a_file.string()});
      EXPECT_TRUE(diff["base_snapshot_available"].get<bool>());
      EXPECT_FALSE(diff.contains("patch")) << diff.dump();
      EXPECT_TRUE(has(f.repo.read(b_file), "mine"));
      EXPECT_TRUE(backups(f.repo).empty()) << "a clean file needs no backup";
      EXPECT_EQ(f.repo.run_json({"pull", "--all"})["failed"], 0);
      EXPECT_TRUE(has(f.repo.read(a_file), "theirs"));
      EXPECT_EQ(status_of(f.repo).summary, summary(1, 1));
    }
  }
}

// `workflow new` writes its draft beside the target and renames it into place: killed before
// the rename, it leaves no file that blocks the next run.
TEST(SafetyKilled, AnInterruptedDraftLeavesNothingBehind) {
  Fixture f;
  const fs::path draft = f.repo.workflows() / "draft--d1.workflow.json";
  auto killed = f.repo.run({"--json", "workflow", "new", "Draft", "--id", "d1"}, {{"WFLO_TEST_CRASH_AT", "write-temp"}});
  ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
  EXPECT_FALSE(fs::exists(draft));

  f.repo.run_json({"workflow", "new", "Draft", "--id", "d1"});
  EXPECT_EQ(f.repo.read_json(draft)["name"], "Draft");
  auto again = f.repo.run({"--json", "workflow", "new", "Draft", "--id", "d1"});
  EXPECT_EQ(again.exit_code, 10);
  EXPECT_TRUE(has(again.err, "already exists.")) << again.err;
}

// Temporary files of ours that a killed run left behind go once they are an hour old, with the
// next command that writes into their folder; fresh ones, and files that only look similar, stay.
TEST(SafetyKilled, StaleTemporaryFilesAreRemovedByTheNextWrite) {
  Fixture f;
  std::string a = f.add("Alpha");
  f.repo.run_json({"pull", "--all"});
  const fs::path dir = f.repo.workflows();
  const fs::path stale = dir / ".alpha--1.workflow.json.tmp-0123456789ab";
  const fs::path fresh = dir / ".alpha--1.meta.json.tmp-ba9876543210";
  const fs::path other = dir / ".notes.tmp-not-ours";
  const fs::path cached = f.repo.root() / ".n8n" / "cache" / ".local--1.workflow.json.tmp-aaaaaaaaaaaa";
  for (const auto& p : {stale, fresh, other, cached}) f.repo.write(p, "{");
  const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const auto& p : {stale, other, cached}) fs::last_write_time(p, two_hours_ago);

  f.repo.run_json({"status"});  // reads only
  EXPECT_TRUE(fs::exists(stale));

  f.remote_edit_note(a, "theirs");
  f.repo.run_json({"pull", "--all"});
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(cached));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(other));
}

// ---------------------------------------------------------------- flushing what was written

// What a command wrote is flushed once at its end; a flush that fails fails the command with a
// config error, and a command that wrote nothing does not flush at all.
TEST(SafetyFlush, AFailedFlushFailsTheCommandAndNothingWrittenMeansNoFlush) {
  Fixture f;
  std::string a = f.add("Alpha"), b = f.add("Beta");
  const std::map<std::string, std::string> failing = {{"WFLO_TEST_FLUSH_FAIL", "Input/output error"}};
  const std::string flush_error =
      "{\"error\":{\"kind\":\"config\",\"message\":\"Failed to flush written files to disk: Input/output error\"}}\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void()> before;
    bool writes;
    std::string changed = {};  // what the flush error says first: the change on the server
    std::string hint = {};     // the command that finishes the change, where one is left to run
  };
  const Case cases[] = {
      {"pull --all that stores", {"pull", "--all"}, [] {}, true},
      {"pull --all with nothing new", {"pull", "--all"}, [] {}, false},
      {"pull <id>", {"pull", a}, [] {}, true},
      {"push --all with nothing to push", {"push", "--all"}, [] {}, false},
      {"push --all that pushes", {"push", "--all"}, [&] { f.repo.edit_set_node(*f.repo.file_of(b), "mine"); }, true,
       "Pushed `" + b + "`", "Run `wflo push --all` again to finish; the server already has the changes."},
      {"status", {"status"}, [] {}, false},
      {"fmt of formatted files", {"fmt"}, [] {}, false},
      {"fmt that rewrites", {"fmt"}, [&] { f.repo.write(*f.repo.file_of(a), f.repo.read_json(*f.repo.file_of(a)).dump()); }, true},
      {"a local edit", {"node", "set", "<a>", "Set", "notes", "hi"}, [] {}, true},
      // Last: it takes Beta away. Removing files is writing them.
      {"pull --all --prune that only removes", {"pull", "--all", "--prune"}, [&] { f.n8n.remove_workflow(b); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    std::vector<std::string> args = {"--output", "text"};
    for (const auto& arg : c.args) args.push_back(arg == "<a>" ? f.repo.file_of(a)->string() : arg);
    auto r = f.repo.run(args, failing);
    if (c.writes) {
      EXPECT_EQ(r.exit_code, 3) << r.err;
      const std::string expected =
          c.changed.empty() ? flush_error
                            : "{\"error\":{\"kind\":\"config\",\"message\":\"" + c.changed +
                                  ", but flushing the written files to disk failed: Input/output error\"" +
                                  (c.hint.empty() ? "" : ",\"hint\":\"" + c.hint + "\"") + "}}\n";
      EXPECT_TRUE(r.err.ends_with(expected)) << r.err;
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_FALSE(has(r.err, "flush")) << r.err;
    }
  }
}

// The result of a command that wrote files waits for their flush: after a failed one standard
// output is empty, in either mode, and only the error is printed; after a good one it is whole.
// A command that wrote nothing prints its result as it would have anyway.
TEST(SafetyFlush, TheResultIsPrintedOnlyAfterTheFlush) {
  Fixture f;
  std::string a = f.add("Alpha");
  f.add("Beta");
  f.repo.run_json({"pull", "--all"});
  const fs::path file = *f.repo.file_of(a);
  const std::map<std::string, std::string> failing = {{"WFLO_TEST_FLUSH_FAIL", "Input/output error"}};
  int changes = 0;
  const auto remote_change = [&] { f.remote_edit_note(a, "theirs " + std::to_string(++changes)); };
  struct Case {
    std::string name;
    std::vector<std::string> args;  // "<file>" is Alpha's file, "<v>" a value new on each run
    std::function<void()> before;
    bool writes;
    std::string text_out;  // standard output of a good run in text mode
  };
  const Case cases[] = {
      {"a local edit", {"node", "set", "<file>", "Set", "notes", "<v>"}, [] {}, true,
       "Updated node in " + file.string() + ".\n"},
      {"pull <id>", {"pull", a}, remote_change, true, ""},
      {"pull --all", {"pull", "--all"}, remote_change, true, ""},
      {"status", {"status", "<file>"}, [] {}, false, ""},
  };
  for (const auto& c : cases) {
    for (bool json : {true, false}) {
      SCOPED_TRACE(c.name + (json ? " (JSON)" : " (text)"));
      std::vector<ProcessResult> runs;
      for (bool fail : {true, false}) {
        c.before();
        std::vector<std::string> args = {"--output", json ? "json" : "text"};
        for (const auto& arg : c.args)
          args.push_back(arg == "<file>" ? file.string() : arg == "<v>" ? "v" + std::to_string(++changes) : arg);
        runs.push_back(f.repo.run(args, fail ? failing : std::map<std::string, std::string>{}));
      }
      const ProcessResult& failed = runs[0];
      const ProcessResult& good = runs[1];
      ASSERT_EQ(good.exit_code, 0) << good.err;
      if (json) {
        ASSERT_TRUE(good.out.ends_with("}\n")) << good.out;
        EXPECT_EQ(fixture::parse(good.out)["ok"], true) << good.out;
      } else if (c.writes) {
        EXPECT_EQ(good.out, c.text_out);
      }
      if (!c.writes) {
        EXPECT_EQ(failed.exit_code, 0) << failed.err;
        EXPECT_FALSE(good.out.empty());
        EXPECT_EQ(failed.out, good.out);
        continue;
      }
      EXPECT_EQ(failed.exit_code, 3) << failed.err;
      EXPECT_EQ(failed.out, "");
      EXPECT_TRUE(failed.err.ends_with("Failed to flush written files to disk: Input/output error\"}}\n")) << failed.err;
    }
  }
}

// A flush that fails after the server took a change says that change first, so a caller that
// retries knows what already happened; kind and exit code stay the flush's. Only what this run
// did is said: a workflow the server had already deleted is no change.
TEST(SafetyFlush, AFailedFlushSaysWhatChangedOnTheServer) {
  const std::map<std::string, std::string> failing = {{"WFLO_TEST_FLUSH_FAIL", "Input/output error"}};
  const std::string but = ", but flushing the written files to disk failed: Input/output error";
  struct Case {
    std::string name;
    // Prepares the repository and returns the command line; `done` gets the expected message
    // once the run is over (it may need what the server made).
    std::function<std::vector<std::string>(Fixture&)> before;
    std::function<std::string(Fixture&)> message;
    std::string hint = {};  // the command that finishes the run, when the flush leaves one
  };
  const auto tracked = [](Fixture& f, const std::string& name, const std::string& hook = "") {
    std::string id = f.n8n.add_workflow(FakeN8n::workflow_doc(name, hook))["id"];
    EXPECT_EQ(f.repo.run({"pull", id}).exit_code, 0);
    return id;
  };
  const auto session = [](Fixture& f) {
    return std::map<std::string, std::string>{{"WFLO_SESSION_COOKIE_LOCAL", f.n8n.session_cookie()},
                                              {"WFLO_BROWSER_ID_LOCAL", f.n8n.browser_id()}};
  };
  std::vector<std::string> ids;  // of the case being run
  const Case cases[] = {
      {"push",
       [&](Fixture& f) -> std::vector<std::string> {
         ids = {tracked(f, "Alpha")};
         f.repo.edit_set_node(*f.repo.file_of(ids[0]), "mine");
         return {"push", f.repo.file_of(ids[0])->string()};
       },
       [&](Fixture&) { return "Pushed `" + ids[0] + "`" + but; },
       "Run `wflo push {id}` again to finish; the server already has the change."},
      {"push --all of two, in row order",
       [&](Fixture& f) -> std::vector<std::string> {
         ids = {tracked(f, "Beta"), tracked(f, "Alpha")};
         for (const auto& id : ids) f.repo.edit_set_node(*f.repo.file_of(id), "mine");
         return {"push", "--all"};
       },
       [&](Fixture&) { return "Pushed `" + ids[1] + "`, `" + ids[0] + "`" + but; },
       "Run `wflo push --all` again to finish; the server already has the changes."},
      {"push --all of seven, the rest counted",
       [&](Fixture& f) -> std::vector<std::string> {
         ids.clear();
         for (int i = 1; i <= 7; ++i) ids.push_back(tracked(f, "W" + std::to_string(i)));
         for (const auto& id : ids) f.repo.edit_set_node(*f.repo.file_of(id), "mine");
         return {"push", "--all"};
       },
       [&](Fixture&) {
         return "Pushed `" + ids[0] + "`, `" + ids[1] + "`, `" + ids[2] + "`, `" + ids[3] + "`, `" + ids[4] +
                "` and 2 more" + but;
       },
       "Run `wflo push --all` again to finish; the server already has the changes."},
      {"workflow create",
       [&](Fixture& f) -> std::vector<std::string> {
         Json made = f.repo.run_json({"workflow", "new", "Fresh"});
         return {"workflow", "create", made["workflow_path"].get<std::string>()};
       },
       [&](Fixture& f) {
         ids = {f.n8n.workflows().back()["id"].get<std::string>()};
         return "Created workflow `" + ids[0] + "`" + but;
       },
       // Stored, but maybe not on disk: the pull stores the server's copy again.
       "Run `wflo pull {id}` to take the server's copy (a local edit is backed up first)."},
      {"secret extract",
       [&](Fixture& f) -> std::vector<std::string> {
         const fs::path file = f.repo.workflows() / "inline.workflow.json";
         f.repo.write(file,
                      R"({"id":"w1","name":"W","nodes":[{"name":"Fetch","type":"t","parameters":{"sendHeaders":true,)"
                      R"("headerParameters":{"parameters":[{"name":"Authorization","value":"Bearer x"}]}}}],)"
                      R"("connections":{}})");
         return {"secret", "extract", file.string(), "Fetch"};
       },
       [&](Fixture& f) {
         return "Created credential `" + f.n8n.credentials().back()["id"].get<std::string>() + "` on the server" + but;
       },
       // The extract is done: what is left is its next step, the create of the draft.
       "Run `wflo workflow create {repo}/workflows/inline.workflow.json` to create the workflow on the remote."},
      {"activate",
       [&](Fixture& f) -> std::vector<std::string> {
         ids = {tracked(f, "Hooked", "hooked")};
         return {"activate", ids[0]};
       },
       [&](Fixture&) { return "Activated `" + ids[0] + "`" + but; },
       "Run `wflo activate {id}` again to finish."},
      {"deactivate",
       [&](Fixture& f) -> std::vector<std::string> {
         ids = {tracked(f, "Hooked", "hooked")};
         EXPECT_EQ(f.repo.run({"activate", ids[0]}).exit_code, 0);
         return {"deactivate", ids[0]};
       },
       [&](Fixture&) { return "Deactivated `" + ids[0] + "`" + but; },
       "Run `wflo deactivate {id}` again to finish."},
      {"archive",
       [&](Fixture& f) -> std::vector<std::string> {
         ids = {tracked(f, "Boxed")};
         return {"archive", ids[0]};
       },
       [&](Fixture&) { return "Archived `" + ids[0] + "`" + but; },
       "Run `wflo pull {id}` to take the server's copy (a local edit is backed up first)."},
      {"unarchive",
       [&](Fixture& f) -> std::vector<std::string> {
         ids = {tracked(f, "Boxed")};
         EXPECT_EQ(f.repo.run({"archive", ids[0]}, session(f)).exit_code, 0);
         return {"unarchive", ids[0]};
       },
       [&](Fixture&) { return "Unarchived `" + ids[0] + "`" + but; },
       "Run `wflo pull {id}` to take the server's copy (a local edit is backed up first)."},
      {"workflow rm",
       [&](Fixture& f) -> std::vector<std::string> {
         ids = {tracked(f, "Gone")};
         return {"workflow", "rm", ids[0], "--yes"};
       },
       [&](Fixture&) { return "Deleted remote workflow `" + ids[0] + "`" + but; },
       "Nothing is left to do: the server no longer has the workflow."},
      {"workflow rm of a workflow the server had deleted",
       [&](Fixture& f) -> std::vector<std::string> {
         ids = {tracked(f, "Gone")};
         f.n8n.remove_workflow(ids[0]);
         return {"workflow", "rm", f.repo.file_of(ids[0])->string(), "--yes"};
       },
       [&](Fixture&) { return std::string("Failed to flush written files to disk: Input/output error"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    std::vector<std::string> args = {"--output", "json"};
    for (auto& arg : c.before(f)) args.push_back(std::move(arg));
    std::map<std::string, std::string> env = failing;
    for (const auto& [k, v] : session(f)) env[k] = v;
    auto r = f.repo.run(args, env);
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string message = c.message(f);
    std::string hint = c.hint;
    if (auto at = hint.find("{repo}"); at != std::string::npos) hint.replace(at, 6, f.repo.root().string());
    if (auto at = hint.find("{id}"); at != std::string::npos) hint.replace(at, 4, ids[0]);
    EXPECT_EQ(r.err, error_line("config", message, hint));
  }
}

// A store that fails once the server took the change begins with what was done there, like the
// flush does, and its hint names the command that finishes it: run once the cause is gone, that
// command leaves the workflow as a good run would have.
TEST(SafetyServerChange, AStoreThatFailsAfterTheChangeSaysWhatWasDone) {
  struct Case {
    std::string name;
    std::vector<std::string> before;  // a state command that sets the workflow up, if any
    std::vector<std::string> args;    // "{id}" is the workflow
    std::string done;                 // what the failure begins with
    std::string hint;                 // "{id}" as above
    std::vector<std::string> finish;  // the hint's command
  };
  const Case cases[] = {
      {"push", {}, {"push", "{id}"}, "Pushed",
       "Run `wflo push {id}` again to finish; the server already has the change.", {"push", "{id}"}},
      {"activate", {}, {"activate", "{id}"}, "Activated",
       "Run `wflo pull {id}` to take the server's copy (a local edit is backed up first).", {"pull", "{id}"}},
      {"deactivate", {"activate", "{id}"}, {"deactivate", "{id}"}, "Deactivated",
       "Run `wflo pull {id}` to take the server's copy (a local edit is backed up first).", {"pull", "{id}"}},
      {"archive", {}, {"archive", "{id}"}, "Archived",
       "Run `wflo pull {id}` to take the server's copy (a local edit is backed up first).", {"pull", "{id}"}},
      {"unarchive", {"archive", "{id}"}, {"unarchive", "{id}"}, "Unarchived",
       "Run `wflo pull {id}` to take the server's copy (a local edit is backed up first).", {"pull", "{id}"}},
      {"workflow rm", {}, {"workflow", "rm", "{id}", "--yes"}, "Deleted remote workflow",
       "Run `wflo workflow rm {id} --yes --instance local` again to finish; it removes what is left here.",
       {"workflow", "rm", "{id}", "--yes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.repo.env["WFLO_SESSION_COOKIE_LOCAL"] = f.n8n.session_cookie();
    f.repo.env["WFLO_BROWSER_ID_LOCAL"] = f.n8n.browser_id();
    const std::string id = f.add("Hooked", "hooked");
    ASSERT_EQ(f.repo.run({"pull", id}).exit_code, 0);
    const auto with_id = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {"--output", "json"});
      for (auto& a : args)
        if (a == "{id}") a = id;
      return args;
    };
    if (!c.before.empty()) {
      ASSERT_EQ(f.repo.run(with_id(c.before)).exit_code, 0);
    }
    if (c.done == "Pushed") f.repo.edit_set_node(*f.repo.file_of(id), "mine");
    // A folder in the snapshot's place: the store can neither write it nor remove it.
    const fs::path snapshot = f.repo.root() / ".n8n" / "cache" / ("local--" + id + ".workflow.json");
    fs::remove(snapshot);
    fs::create_directories(snapshot);
    f.repo.write(snapshot / "in-the-way", "");

    auto r = f.repo.run(with_id(c.args));
    const bool rm = c.done == "Deleted remote workflow";
    std::string hint = c.hint;
    hint.replace(hint.find("{id}"), 4, id);
    const std::string message =
        c.done + " `" + id + "`, but " +
        (rm ? "removing its local files failed: Failed to remove " + snapshot.string() + ": Directory not empty"
            : "storing it failed: Failed to write " + snapshot.string() + ": Is a directory");
    EXPECT_EQ(r.exit_code, 10) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "{\"error\":{\"kind\":\"validation\",\"message\":\"" + message + "\",\"hint\":\"" + hint + "\"}}\n");

    // Once the folder is out of the way, the hint's command finishes the work.
    if (rm) fs::remove(snapshot / "in-the-way");
    else fs::remove_all(snapshot);
    auto finished = f.repo.run(with_id(c.finish));
    EXPECT_EQ(finished.exit_code, 0) << finished.err;
    if (rm) {
      EXPECT_TRUE(f.workflow_files().empty());
      EXPECT_FALSE(fs::exists(snapshot));
      continue;
    }
    Json status = f.repo.run_json({"status", "--refresh"});
    ASSERT_EQ(status["workflows"].size(), 1u) << status.dump();
    EXPECT_EQ(status["workflows"][0]["state"], "clean") << status.dump();
    EXPECT_EQ(status["workflows"][0]["sync_state"], "clean") << status.dump();
    EXPECT_TRUE(json_equal(f.repo.read_json(*f.repo.file_of(id))["nodes"], f.n8n.workflow(id)->at("nodes")));
  }
}

// In `push --all` the row whose store failed says so, with its own hint; the other rows go on.
TEST(SafetyServerChange, APushAllRowThatFailsToStoreSaysItWasPushed) {
  Fixture f;
  const std::string a = f.add("Alpha"), b = f.add("Beta");
  ASSERT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
  for (const auto& id : {a, b}) f.repo.edit_set_node(*f.repo.file_of(id), "mine");
  const fs::path snapshot = f.repo.root() / ".n8n" / "cache" / ("local--" + b + ".workflow.json");
  fs::remove(snapshot);
  fs::create_directories(snapshot / "in-the-way");

  auto r = f.repo.run({"--output", "text", "push", "--all"});
  EXPECT_EQ(r.exit_code, 6) << r.err;
  EXPECT_TRUE(has(r.err, "Failed " + b + ": Pushed `" + b + "`, but storing it failed: Failed to write " +
                             snapshot.string() + ": Is a directory\n  Run `wflo push " + b +
                             "` again to finish; the server already has the change.\n"))
      << r.err;
  EXPECT_TRUE(has(r.err, "Pushed " + a + " -> ")) << r.err;
  EXPECT_TRUE(has(f.n8n.workflow(b)->dump(), "mine"));
}

// In JSON mode no row is printed: the error line itself names each failed row, whether the
// server took its PUT before it failed, and the row's own kind and hint.
TEST(SafetyServerChange, APushAllErrorLineNamesItsFailedRows) {
  Fixture f;
  const std::string a = f.add("Alpha"), b = f.add("Beta"), c = f.add("Gamma"), d = f.add("Delta");
  ASSERT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
  for (const auto& id : {a, b, c, d}) f.repo.edit_set_node(*f.repo.file_of(id), "mine");
  f.remote_edit_note(c, "theirs");  // refused before any PUT
  Json refused = f.repo.read_json(*f.repo.file_of(d));
  refused["active"] = true;  // refused before any request
  f.repo.write_json(*f.repo.file_of(d), refused);
  const fs::path snapshot = f.repo.root() / ".n8n" / "cache" / ("local--" + b + ".workflow.json");
  fs::remove(snapshot);
  fs::create_directories(snapshot / "in-the-way");

  auto r = f.repo.run({"--output", "json", "push", "--all"});
  EXPECT_EQ(r.exit_code, 6) << r.err;
  EXPECT_EQ(r.out, "");
  Json error = fixture::parse(r.err)["error"];
  EXPECT_EQ(error["message"], "3 of 4 workflow(s) failed to push.");
  ASSERT_TRUE(error["details"]["results"].is_array()) << r.err;

  struct Row {
    std::string id;
    bool pushed;
    std::string kind, message_start, hint;
  };
  const Row expected[] = {
      {b, true, "validation", "Pushed `" + b + "`, but storing it failed: Failed to write " + snapshot.string() +
                              ": Is a directory",
       "Run `wflo push " + b + "` again to finish; the server already has the change."},
      {c, false, "conflict", "Remote workflow changed since the last pull.", "Run `wflo pull " + c + "` again before pushing."},
      {d, false, "validation", "`push` only updates `name`, `nodes`, `connections`, and `settings`.",
       "Use `activate`/`deactivate` for workflow state changes, or re-pull after editing unsupported fields in n8n."},
  };
  EXPECT_EQ(error["details"]["failed"], std::size(expected)) << r.err;
  EXPECT_EQ(error["details"]["results"].size(), 4u) << "every row, the pushed one too";
  for (const auto& want : expected) {
    SCOPED_TRACE(want.kind);
    const Json* row = result_row(error["details"]["results"], want.id);
    ASSERT_TRUE(row) << r.err;
    EXPECT_EQ((*row)["status"], "failed");
    for (const char* key : {"pushed", "kind", "message", "hint"}) EXPECT_TRUE(row->contains(key)) << key;
    EXPECT_EQ((*row)["workflow_path"], f.repo.file_of(want.id)->string());
    EXPECT_EQ((*row)["pushed"], want.pushed);
    EXPECT_EQ((*row)["kind"], want.kind);
    EXPECT_TRUE((*row)["message"].get<std::string>().starts_with(want.message_start)) << (*row)["message"];
    EXPECT_EQ((*row)["hint"], want.hint);
  }
  EXPECT_TRUE(has(f.n8n.workflow(b)->dump(), "mine"));
  EXPECT_FALSE(has(f.n8n.workflow(c)->dump(), "mine"));
  EXPECT_FALSE(has(f.n8n.workflow(d)->dump(), "mine"));
}

// After the store, a refused activation ends the create's record: the hint activates the stored
// workflow, and pasted it finishes the job without a second workflow.
TEST(SafetyServerChange, TheHintAfterAFailedActivationCanBePasted) {
  Fixture f;
  const fs::path draft = f.repo.root() / "my drafts" / "it's.workflow.json";
  f.repo.write(draft, R"({"id":"draft-1","name":"Hello hook","nodes":[
    {"id":"n1","name":"Hook","type":"n8n-nodes-base.webhook","typeVersion":2,"position":[0,0],
     "parameters":{"path":"hello","httpMethod":"POST"}},
    {"id":"n2","name":"Reply","type":"n8n-nodes-base.set","typeVersion":3.4,"position":[220,0],
     "parameters":{"assignments":{"assignments":[{"name":"a","value":"b"}]}}}],
    "connections":{"Hook":{"main":[[{"node":"Reply","type":"main","index":0}]]}},"settings":{}})");
  f.n8n.set_interceptor([](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.method == "POST" && r.segments.back() == "activate")
      return FakeReply::json(400, fixture::parse(R"({"message":"There is a conflict with one of the webhooks."})"));
    return std::nullopt;
  });
  auto failed = f.repo.run({"--output", "json", "workflow", "create", draft.string(), "--activate"});
  ASSERT_EQ(failed.exit_code, 6) << failed.err;
  const std::string hint = fixture::parse(failed.err)["error"]["hint"].get<std::string>();
  ASSERT_EQ(f.n8n.workflows().size(), 1u);
  const std::string id = f.n8n.workflows().back()["id"];
  EXPECT_EQ(hint, "Run `wflo activate " + id + "` once the cause is fixed.");
  EXPECT_TRUE(fs::is_empty(f.repo.root() / ".n8n" / "pending")) << "the record ends with the store";

  f.n8n.set_interceptor(nullptr);
  std::string pasted = hint.substr(hint.find('`') + 1);
  pasted = pasted.substr(0, pasted.find('`'));
  ASSERT_EQ(pasted.rfind("wflo ", 0), 0u);
  pasted.replace(0, 4, "\"$1\"");  // the binary under test in wflo's place
  pasted += " --output text";
  auto finished = run_wflo({.env = f.repo.env, .cwd = f.repo.root(), .launcher = {"/bin/sh", "-c", pasted, "sh"}});
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  EXPECT_EQ(f.n8n.workflows().size(), 1u) << "no second workflow";
  EXPECT_EQ(f.n8n.workflow(id)->at("active"), true);
  EXPECT_EQ(f.repo.read_json(*f.repo.file_of(id))["active"], true);
}

// ---------------------------------------------------------------- the output itself

// Output that cannot be written (a full disk) fails the command, after what the server took; a
// reader that went away (a closed pipe) is no failure to report.
TEST(SafetyOutput, AResultThatCannotBeWrittenIsAnError) {
  const std::vector<std::string> to_full_disk = {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh"};
  // Python leaves SIGPIPE ignored for the child here, so that its write fails with EPIPE.
  const std::vector<std::string> to_closed_pipe = {
      "/usr/bin/python3", "-c",
      "import os, subprocess, sys\n"
      "r, w = os.pipe()\n"
      "os.close(r)\n"
      "sys.exit(subprocess.call(sys.argv[1:], stdout=w, restore_signals=False))\n"};
  struct Case {
    std::string name;
    std::vector<std::string> launcher;
    std::vector<std::string> args;  // "{file}" is the edited workflow's file, "{inline}" one with a secret
    int exit_code;
    std::string message;  // "{id}" is its id, "{cred}" the credential made; empty: nothing on standard error
    bool finish_hint = false;  // a hint with the command that finishes the run follows
  };
  const Case cases[] = {
      {"push", to_full_disk, {"--output", "json", "push", "{file}"}, 3,
       "Pushed `{id}`, but failed to write standard output: No space left on device", true},
      {"secret extract", to_full_disk, {"--output", "json", "secret", "extract", "{inline}", "Fetch"}, 3,
       "Created credential `{cred}` on the server, but failed to write standard output: No space left on device",
       true},
      {"a command that changed nothing", to_full_disk, {"--output", "json", "status"}, 3,
       "Failed to write standard output: No space left on device"},
      {"help", to_full_disk, {"--help"}, 3, "Failed to write standard output: No space left on device"},
      {"push to a closed pipe", to_closed_pipe, {"--output", "json", "push", "{file}"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const std::string id = f.add("Alpha");
    ASSERT_EQ(f.repo.run({"pull", id}).exit_code, 0);
    const fs::path file = *f.repo.file_of(id);
    f.repo.edit_set_node(file, "mine");
    const fs::path inline_file = f.repo.workflows() / "inline.workflow.json";
    f.repo.write(inline_file,
                 R"({"id":"w1","name":"W","nodes":[{"name":"Fetch","type":"t","parameters":{"sendHeaders":true,)"
                 R"("headerParameters":{"parameters":[{"name":"Authorization","value":"Bearer x"}]}}}],)"
                 R"("connections":{}})");
    std::vector<std::string> args = c.args;
    for (auto& arg : args) {
      if (arg == "{file}") arg = file.string();
      if (arg == "{inline}") arg = inline_file.string();
    }
    auto r = run_wflo({.args = args, .env = f.repo.env, .cwd = f.repo.root(), .launcher = c.launcher});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    std::string message = c.message;
    if (auto at = message.find("{id}"); at != std::string::npos) message.replace(at, 4, id);
    if (auto at = message.find("{cred}"); at != std::string::npos)
      message.replace(at, 6, f.n8n.credentials().back()["id"].get<std::string>());
    const std::string line = message.empty() ? "" : error_line("config", message);
    if (c.finish_hint) {
      EXPECT_EQ(r.err.rfind(line.substr(0, line.size() - 3) + ",\"hint\":\"Run `wflo ", 0), 0u) << r.err;
    } else {
      EXPECT_EQ(r.err, line) << r.err;
    }
    if (c.args.back() == "{file}") {
      EXPECT_TRUE(has(f.n8n.workflow(id)->dump(), "mine")) << "the push went through";
    }
  }
}

// A flush that fails after the command failed for another reason is said after that reason, with
// what the run changed on the server; kind, exit code and hint stay the first reason's.
TEST(SafetyFlush, AFailedFlushIsSaidAfterTheCommandsOwnFailure) {
  const std::map<std::string, std::string> failing = {{"WFLO_TEST_FLUSH_FAIL", "Input/output error"}};
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string message;  // "{a}" is the workflow that went through
  };
  const Case cases[] = {
      {"push --all with a conflicting row", {"push", "--all"},
       "1 of 2 workflow(s) failed to push. Pushed `{a}`, but flushing the written files to disk failed: "
       "Input/output error"},
      {"pull --all with a row whose local changes it keeps", {"pull", "--all"},
       "1 of 2 workflow(s) failed to pull. Failed to flush written files to disk: Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const std::string a = f.add("Alpha"), b = f.add("Beta");
    ASSERT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
    // Alpha goes through; Beta was changed on both sides.
    if (c.args[0] == "push") f.repo.edit_set_node(*f.repo.file_of(a), "mine");
    else f.remote_edit_note(a, "theirs");
    f.repo.edit_set_node(*f.repo.file_of(b), "mine");
    f.remote_edit_note(b, "theirs");
    std::vector<std::string> args = {"--output", "json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = f.repo.run(args, failing);
    std::string message = c.message;
    if (auto at = message.find("{a}"); at != std::string::npos) message.replace(at, 3, a);
    EXPECT_EQ(r.exit_code, 6) << r.err;
    ASSERT_TRUE(r.err.ends_with("}}\n")) << r.err;
    const std::string line = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
    Json error = fixture::parse(line)["error"];
    EXPECT_EQ(error["kind"], "api") << line;
    EXPECT_EQ(error["message"], message) << line;
    EXPECT_FALSE(error.contains("hint")) << line;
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

// ---------------------------------------------------------------- a page two readers read

// A number our own reader cannot convert leaves the page to the library: what our reader had
// delivered from the page before is dropped, so every workflow is pulled once.
TEST(SafetyListPage, AWorkflowIsPulledOnceWhenTheLibraryReadsThePage) {
  Fixture f;
  const std::vector<std::string> ids = {f.add("Alpha"), f.add("Beta"), f.add("Gamma")};
  std::string page = "{\"data\":[";
  for (const auto& wf : f.n8n.workflows()) {
    std::string text = compact_json(wf);
    if (wf["id"] == ids.back()) text.insert(1, "\"meta\":{\"tiny\":1e-400},");
    page += (page.back() == '[' ? "" : ",") + text;
  }
  page += "],\"nextCursor\":null}";
  f.n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.method != "GET" || r.segments.back() != "workflows") return std::nullopt;
    FakeReply reply;
    reply.body = page;
    return reply;
  });
  auto text = f.repo.run({"--output", "text", "pull", "--all"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_TRUE(has(text.err, "Pulled: 3, Unchanged: 0")) << text.err;
  Json rows = f.repo.run_json({"pull", "--all"})["results"];
  ASSERT_EQ(rows.size(), 3u) << rows.dump();
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(rows[i]["workflow_id"], ids[i]);
  EXPECT_EQ(f.workflow_files().size(), 3u);
}

// ---------------------------------------------------------------- errors quote no input

// A file or a reply that does not parse is named with the place it broke: the error quotes no
// string value (a secret cut short stays unprinted, a long string costs a line), and a server's
// C1 controls never reach the error line raw.
TEST(SafetyErrorText, ParseErrorsQuoteNoInputAndTheErrorLineEscapesC1) {
  Fixture f;
  std::string id = f.add("Keys");
  f.repo.run_json({"pull", "--all"});
  const fs::path file = *f.repo.file_of(id);
  const std::string secret = "sk-live-7f3a9c0d2e4b6a8c";
  const std::string huge(10 << 20, 'q');
  struct Case {
    std::string name;
    std::string file_text;         // written over the tracked file, when not empty
    std::optional<FakeReply> reply;  // the next reply of the server
    std::vector<std::string> args;
    int exit_code;
    std::string err_has;
  };
  FakeReply long_reply;
  long_reply.body = "{\"data\":[{\"id\":\"1\",\"name\":\"" + huge;
  const auto c1 = FakeReply::json(500, Json{{"message", "bad \xC2\x85 and \xC2\x9B[2J here"}});
  const std::string cut = "{\n  \"nodes\": [{\"parameters\": {\"apiKey\": \"" + secret;
  const std::string cut_place = "line 2, column 39: the string that starts here is not closed";
  const Case cases[] = {
      {"validate, a secret cut short", cut, std::nullopt, {"--json", "validate", file.string()}, 10, cut_place},
      {"status, a secret cut short", cut, std::nullopt, {"--json", "status"}, 0, cut_place},
      {"status in text, a secret cut short", cut, std::nullopt, {"--output", "text", "status"}, 0, cut_place},
      {"validate, a 10 MiB string", "{\"name\":\"" + huge, std::nullopt, {"--json", "validate", file.string()}, 10,
       "line 1, column 9: the string that starts here"},
      {"ls, a 10 MiB string in the reply", "", long_reply, {"--json", "ls"}, 6,
       "n8n returned invalid JSON: parse error at line 1, column 27: the string that starts here is not closed; "
       "expected '\\\"' before the end of the text (in the reply to `GET /api/v1/workflows`)"},
      {"ls, C1 controls in a server message", "", c1, {"--json", "ls"}, 6, "bad \\u0085 and \\u009b[2J here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.file_text.empty()) f.repo.write(file, c.file_text);
    if (c.reply) f.n8n.push_reply(*c.reply);
    auto r = f.repo.run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err.substr(0, 2000);
    const std::string both = r.out + r.err;
    EXPECT_TRUE(has(both, c.err_has)) << both.substr(0, 2000);
    EXPECT_LT(r.err.size(), 2048u);
    EXPECT_LT(r.out.size(), 4096u);
    EXPECT_FALSE(has(both, secret));
    EXPECT_FALSE(has(both, "sk-live"));
    EXPECT_FALSE(has(both, "qqqq"));
    EXPECT_FALSE(has(both, "\xC2\x85"));
    EXPECT_FALSE(has(both, "\xC2\x9B"));
  }
}

}  // namespace

}  // namespace safety_cases
