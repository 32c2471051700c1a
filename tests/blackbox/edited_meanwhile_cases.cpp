// A workflow file saved while a command's request is on its way (the fake n8n holds the request
// while the test writes the file): the command must keep that edit, move the base to the
// server's copy and say so.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "canonical.h"
#include "json.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/repo_server.h"
#include "support/scopes.h"
#include "support/text.h"

namespace edited_meanwhile_cases {

namespace fs = std::filesystem;

namespace {

const std::map<std::string, std::string> kPlain = {};

// The first request of `method` whose last path segment is `last` finds `file` saved anew by the
// user (its Set node's note becomes `value`) before the server answers it.
void save_during(FakeN8n& n8n, const SyncRepo& repo, const fs::path& file, const std::string& method,
                 const std::string& last, const std::string& value) {
  auto fired = std::make_shared<std::atomic<bool>>(false);
  n8n.set_interceptor([&repo, file, method, last, value, fired](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.method == method && !r.segments.empty() && r.segments.back() == last && !fired->exchange(true))
      repo.edit_set_node(file, value);
    return std::nullopt;
  });
}

// The kept file reads as a local change against the server's copy, and nothing of the edit is lost:
// the next push sends it (where the server takes a push).
void expect_kept_as_local_change(RepoServer& f, const std::string& id, const fs::path& file,
                                 const std::string& saved, bool then_push = true) {
  EXPECT_EQ(f.repo.read(file), saved) << "the file saved meanwhile is left as it is";
  Json status = f.repo.run_json({"status", "--refresh"});
  const Json* row = nullptr;
  for (const auto& w : status["workflows"])
    if (w.value("workflow_id", "") == id) row = &w;
  ASSERT_TRUE(row) << status.dump();
  EXPECT_EQ((*row)["state"], "modified");
  EXPECT_EQ((*row)["sync_state"], "modified") << "the sidecar records the server's copy";
  Json snapshot = f.repo.read_json(f.repo.root() / ".n8n" / "cache" / ("local--" + id + ".workflow.json"));
  EXPECT_TRUE(json_equal(snapshot["nodes"], f.n8n.workflow(id)->at("nodes"))) << "the base is the server's copy";
  if (!then_push) return;
  Json pushed = f.repo.run_json({"push", id});
  EXPECT_EQ(pushed["changed"], true);
  EXPECT_TRUE(has(f.n8n.workflow(id)->dump(), "newer"));
}

struct PushCase {
  std::string name;
  std::vector<std::string> args;  // after the output options; "{id}" is the edited workflow
  bool json = false;
  bool quiet = false;
  std::map<std::string, std::string> env;
};

TEST(EditedMeanwhile, APushKeepsTheFileSavedDuringItsPut) {
  const std::vector<PushCase> cases = {
      {"push one, text", {"push", "{id}"}},
      {"push one, quiet", {"push", "{id}"}, false, true},
      {"push one, json", {"push", "{id}"}, true},
      {"push --all, text", {"push", "--all"}},
      {"push --all, quiet", {"push", "--all"}, false, true},
      {"push --all, json", {"push", "--all"}, true},
      {"push --all, json, one by one", {"push", "--all"}, true, false, kOneByOne},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepoServer f;
    std::string id = f.add("Alpha"), other = f.add("Beta");
    ASSERT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
    fs::path file = *f.repo.file_of(id), other_file = *f.repo.file_of(other);
    f.repo.edit_set_node(file, "mine");
    f.repo.edit_set_node(other_file, "theirs");
    save_during(f.n8n, f.repo, file, "PUT", id, "newer");

    std::vector<std::string> args = {"--output", c.json ? "json" : "text"};
    if (c.quiet) args.push_back("--quiet");
    for (const auto& a : c.args) args.push_back(a == "{id}" ? id : a);
    auto r = f.repo.run(args, c.env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string saved = f.repo.read(file);
    ASSERT_TRUE(has(saved, "newer")) << "the save during the PUT happened";
    EXPECT_TRUE(has(f.n8n.workflow(id)->dump(), "mine")) << "what was read went to the server";

    const std::string line = "Pushed `" + id + "`, but " + file.string() +
                             " changed while it was pushed: your newer edit is kept as a local change.\n";
    const bool all = c.args[1] == "--all";
    if (c.json) {
      Json data = fixture::parse(r.out)["data"];
      const Json& kept = all ? *result_row(data["results"], id) : data;
      EXPECT_EQ(kept["kept_local_edit"], true) << data.dump();
      EXPECT_EQ(kept["workflow_path"], file.string());
      if (all) {
        EXPECT_EQ(data["pushed"], 2);
        EXPECT_EQ(result_row(data["results"], other)->at("kept_local_edit"), false);
      }
      EXPECT_FALSE(has(r.err, "changed while")) << r.err;
    } else if (c.quiet) {
      EXPECT_EQ(r.err, line);
    } else {
      EXPECT_TRUE(has(r.err, line)) << r.err;
      EXPECT_FALSE(has(r.err, "Updated local file: ")) << r.err;
      if (all) {
        EXPECT_TRUE(has(r.err, "Pushed " + other + " -> " + other_file.string() + "\n")) << r.err;
      }
    }
    if (all) {
      EXPECT_TRUE(has(f.repo.read(other_file), "theirs"));
      EXPECT_EQ(f.repo.read_json(other_file)["nodes"], f.n8n.workflow(other)->at("nodes"))
          << "a row whose file stayed takes the server's copy as before";
    }
    expect_kept_as_local_change(f, id, file, saved);
  }
}

struct StateCase {
  std::string command;
  std::string before;  // the state command that sets the workflow up, if any
  std::string method, last;  // the request during which the file is saved
  std::string done;          // the start of the line: what was done
};

TEST(EditedMeanwhile, AStateCommandKeepsTheFileSavedDuringItsRequest) {
  const std::vector<StateCase> cases = {
      {"activate", "", "POST", "activate", "Activated {id}"},
      {"deactivate", "activate", "POST", "deactivate", "Deactivated {id}"},
      {"archive", "", "POST", "archive", "Archived \"Hooked\" ({id}) on local"},
      {"unarchive", "archive", "POST", "unarchive", "Unarchived \"Hooked\" ({id}) on local"},
  };
  for (const auto& c : cases) {
    for (bool json : {false, true}) {
      SCOPED_TRACE(c.command + (json ? ", json" : ", text"));
      RepoServer f;
      f.repo.env["WFLO_SESSION_COOKIE_LOCAL"] = f.n8n.session_cookie();
      f.repo.env["WFLO_BROWSER_ID_LOCAL"] = f.n8n.browser_id();
      std::string id = f.add("Hooked", "hooked-hook");
      ASSERT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
      if (!c.before.empty()) {
        ASSERT_EQ(f.repo.run({c.before, id}).exit_code, 0);
      }
      fs::path file = *f.repo.file_of(id);
      save_during(f.n8n, f.repo, file, c.method, c.last, "newer");
      Json expected = f.repo.read_json(file);  // as it will be saved, with the server's `active`
      for (auto& node : expected["nodes"])
        if (node["name"] == "Set") node["parameters"]["note"] = "newer";

      auto r = f.repo.run({"--output", json ? "json" : "text", c.command, id});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      std::string done = c.done;
      done.replace(done.find("{id}"), 4, id);
      const std::string line =
          done + ", but " + file.string() + " changed while it ran: your newer edit is kept as a local change.\n";
      if (json) {
        EXPECT_EQ(fixture::parse(r.out)["data"]["kept_local_edit"], true) << r.out;
        EXPECT_FALSE(has(r.err, "changed while")) << r.err;
      } else {
        EXPECT_TRUE(has(r.err, line)) << r.err;
      }
      expected["active"] = f.n8n.workflow(id)->at("active");
      EXPECT_EQ(f.repo.read_json(file), expected) << "the newer edit stays; only `active` follows the server";
      expect_kept_as_local_change(f, id, file, f.repo.read(file), c.command != "archive");
    }
  }
}

// While the user saves the file during a push or a state command, another client changes what
// push does not send (the tags, the active flag): the kept edit takes the server's value of
// every such member, so that pushing it next is accepted and sends the edit.
TEST(EditedMeanwhile, AKeptEditTakesWhatAnotherClientChangedMeanwhile) {
  const auto add_tag = [](Json& wf) {
    wf["tags"].push_back({{"id", "tagOps0000000001"},
                          {"name", "ops"},
                          {"createdAt", "2026-01-01T00:00:00.000Z"},
                          {"updatedAt", "2026-01-01T00:00:00.000Z"}});
  };
  const auto flip_active = [](Json& wf) { wf["active"] = !wf.value("active", false); };
  struct Case {
    std::string name;
    std::vector<std::string> args;  // "{id}" is the edited workflow
    std::string before;             // the state command that sets the workflow up, if any
    std::string method, last;       // the request during which both happen
    std::function<void(Json&)> other_client;
    std::map<std::string, std::string> env = {};
  };
  const Case cases[] = {
      {"push, a tag added", {"push", "{id}"}, "", "PUT", "{id}", add_tag},
      {"push, active flipped", {"push", "{id}"}, "", "PUT", "{id}", flip_active},
      {"push --all, a tag added", {"push", "--all"}, "", "PUT", "{id}", add_tag},
      {"push --all one by one, active flipped", {"push", "--all"}, "", "PUT", "{id}", flip_active, kOneByOne},
      {"activate, a tag added", {"activate", "{id}"}, "", "POST", "activate", add_tag},
      {"deactivate, a tag added", {"deactivate", "{id}"}, "activate", "POST", "deactivate", add_tag},
      {"archive, a tag added", {"archive", "{id}"}, "", "POST", "archive", add_tag},
      {"unarchive, a tag added", {"unarchive", "{id}"}, "archive", "POST", "unarchive", add_tag},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepoServer f;
    f.repo.env["WFLO_SESSION_COOKIE_LOCAL"] = f.n8n.session_cookie();
    f.repo.env["WFLO_BROWSER_ID_LOCAL"] = f.n8n.browser_id();
    const std::string id = f.add("Hooked", "hooked-hook");
    ASSERT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
    if (!c.before.empty()) {
      ASSERT_EQ(f.repo.run({c.before, id}).exit_code, 0);
    }
    const fs::path file = *f.repo.file_of(id);
    if (c.args[0] == "push") f.repo.edit_set_node(file, "mine");
    const std::string last = c.last == "{id}" ? id : c.last;
    // From the request on, the server's copy carries the other client's change.
    auto changed = std::make_shared<std::atomic<bool>>(false);
    auto as_served = [&] {
      Json wf = *f.n8n.workflow(id);
      if (changed->load()) c.other_client(wf);
      return wf;
    };
    f.n8n.set_interceptor([&, changed](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.method == c.method && !r.segments.empty() && r.segments.back() == last && !changed->exchange(true))
        f.repo.edit_set_node(file, "newer");
      if (changed->load() && r.method == "GET" && r.path == "/api/v1/workflows/" + id)
        return FakeReply::json(200, as_served());
      return std::nullopt;
    });
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(a == "{id}" ? id : a);
    auto r = f.repo.run(args, c.env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(changed->load());

    const Json kept = f.repo.read_json(file);
    const Json server = canonical_workflow(as_served()).value();  // as a tracked file holds it
    EXPECT_TRUE(has(kept.dump(), "newer")) << "the save stays";
    EXPECT_EQ(kept["tags"], server["tags"]);
    EXPECT_EQ(kept["active"], server["active"]);
    if (c.args[0] == "archive") continue;  // an archived workflow takes no push
    auto again = f.repo.run({"--output", "json", "push", id});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(fixture::parse(again.out)["data"]["changed"], true);
    EXPECT_TRUE(has(f.n8n.workflow(id)->dump(), "newer"));
  }
}

// A push that renames the workflow decides once, inside the store, just before the new file would
// take its place: the old-named file saved during the store's own writes stays as the one file of
// the id, beside its sidecar; one removed then stays removed and is said as removed.
TEST(EditedMeanwhile, APushThatRenamesDecidesOnceInsideTheStore) {
  struct Case {
    std::string name;
    bool removed;
    std::string at;  // the store's point where the old file changes
  };
  const Case cases[] = {
      {"saved once the snapshot is written", false, "store-snapshot"},
      {"saved while the new file is written", false, "write-temp"},
      {"removed once the snapshot is written", true, "store-snapshot"},
  };
  for (const auto& c : cases) {
    for (bool json : {false, true}) {
      SCOPED_TRACE(c.name + (json ? ", json" : ", text"));
      RepoServer f;
      const std::string id = f.add("Alpha");
      ASSERT_EQ(f.repo.run({"pull", id}).exit_code, 0);
      const fs::path file = *f.repo.file_of(id);
      Json renamed = f.repo.read_json(file);
      renamed["name"] = "Renamed";
      f.repo.write_json(file, renamed);
      bool snapshot_written = false, done = false;
      CrashPointHookScope hook([&](std::string_view point) {
        if (point == "store-snapshot") snapshot_written = true;
        if (done || point != c.at || (c.at == "write-temp" && !snapshot_written)) return;
        done = true;
        if (c.removed) fs::remove(file);
        else f.repo.edit_set_node(file, "newer");
      });
      CapturedContext cap;
      auto s = f.run_in_process({"--output", json ? "json" : "text", "push", id}, cap);
      ASSERT_TRUE(s.ok()) << s.error().message;
      ASSERT_TRUE(done);
      std::vector<fs::path> files;
      for (const auto& e : fs::directory_iterator(f.repo.workflows()))
        if (e.path().string().ends_with(".workflow.json")) files.push_back(e.path());
      EXPECT_EQ(files.size(), c.removed ? 0u : 1u) << "one file of the id at most";
      EXPECT_FALSE(fs::exists(f.repo.workflows() / ("renamed--" + id + ".workflow.json")));
      EXPECT_TRUE(fs::exists(fs::path(file).replace_extension("").replace_extension(".meta.json")));
      if (json) {
        EXPECT_EQ(cap.envelope_data()["kept_local_edit"], true);
      } else {
        EXPECT_EQ(cap.err, "Pushed `" + id + "`, but " + file.string() +
                               (c.removed ? " was removed while it ran: it stays removed.\n"
                                          : " changed while it was pushed: your newer edit is kept as a local change.\n"));
      }
      if (!c.removed) expect_kept_as_local_change(f, id, file, f.repo.read(file));
    }
  }
}

// A pull judges the file it would replace once more just before the rename: one saved or removed
// after its local-change check is left as it is, nothing of the workflow is written (no file,
// sidecar, snapshot or backup moves), and its row fails saying so.
TEST(EditedMeanwhile, APullWritesNothingOverTheFileSavedBeforeItsRename) {
  struct Case {
    std::string name;
    bool all;
    bool renamed;        // the server renamed the workflow: the store would write a new pair
    bool removed;        // the file goes instead of being saved
    bool local_change;   // `pull <id>` backs such a file up before the store
    std::string at = "store-snapshot";  // the point where the file changes (the first reached)
  };
  const Case cases[] = {
      {"pull <id>, saved", false, false, false, false},
      {"pull <id> over a local change, saved: its backup goes", false, false, false, true},
      {"pull <id> over a local change, saved while it is backed up", false, false, false, true, "write-temp"},
      {"pull <id>, renamed on the server, saved", false, true, false, false},
      {"pull <id>, renamed on the server, removed", false, true, true, false},
      {"pull --all, saved", true, false, false, false},
      {"pull --all, removed", true, false, true, false},
      {"pull --all, renamed on the server, saved", true, true, false, false},
  };
  for (const auto& c : cases) {
    for (bool json : {false, true}) {
      SCOPED_TRACE(c.name + (json ? ", json" : ", text"));
      RepoServer f;
      const std::string id = f.add("Alpha");
      f.add("Beta");
      ASSERT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
      const fs::path file = *f.repo.file_of(id);
      if (c.local_change) f.repo.edit_set_node(file, "mine");
      if (c.renamed) f.remote_edit(id, "Renamed");
      else f.remote_edit_note(id, "theirs");
      std::map<std::string, std::string> expected = f.repo.written_files();
      const std::string rel = file.lexically_relative(f.repo.root()).string();
      bool done = false;
      CrashPointHookScope hook([&](std::string_view point) {
        if (done || point != c.at) return;
        done = true;
        if (c.removed) fs::remove(file);
        else f.repo.edit_set_node(file, "newer");
      });
      CapturedContext cap;
      std::vector<std::string> args = {"--output", json ? "json" : "text", "pull"};
      args.push_back(c.all ? "--all" : id);
      Status s = f.run_in_process(args, cap);
      ASSERT_TRUE(done);
      if (c.removed) expected.erase(rel);
      else expected[rel] = f.repo.read(file);
      EXPECT_TRUE(c.removed || has(expected[rel], "newer"));
      EXPECT_EQ(f.repo.written_files(), expected) << "nothing of the workflow was written";
      if (s.ok()) {
        ADD_FAILURE() << "the pull succeeded";
        continue;
      }

      const std::string message =
          file.string() + (c.removed ? " was removed while it was pulled: it stays removed, and `"
                                     : " changed while it was pulled: your edit is kept, and `") +
          id + "` was not pulled.";
      const std::string hint = c.removed ? "Run `wflo pull " + id + "` again to take the server's copy."
                                         : "Run `wflo pull " + id +
                                               "` again to take the server's copy (your edit is backed up first).";
      EXPECT_EQ(s.error().exit_code, 6) << "as a pull that refuses to overwrite a local change";
      if (!c.all) {
        EXPECT_EQ(s.error().message, message);
        EXPECT_EQ(s.error().hint, hint);
        EXPECT_EQ(cap.out, "");
        EXPECT_FALSE(has(cap.err, "Saved your local changes")) << cap.err;
        continue;
      }
      EXPECT_EQ(s.error().message, "1 of 2 workflow(s) failed to pull.");
      if (json) {
        const Json data = cap.envelope_data();
        const Json* row = result_row(data["results"], id);
        ASSERT_TRUE(row);
        EXPECT_EQ((*row)["status"], "failed");
        EXPECT_EQ((*row)["error"], message);
        EXPECT_EQ((*row)["hint"], hint);
      } else {
        EXPECT_TRUE(has(cap.err, "Failed " + id + ": " + message + "\n  " + hint + "\n")) << cap.err;
      }
    }
  }
}

}  // namespace

}  // namespace edited_meanwhile_cases
