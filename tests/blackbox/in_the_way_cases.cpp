// What the store finds where it writes a workflow file is judged before anything replaces it: a
// file without a sidecar of its workflow is a local change unless it equals the server's copy,
// and a save that lands between the store's last read and its swap stays in the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "canonical.h"
#include "json.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/repo_server.h"
#include "support/scopes.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

fs::path sidecar_of(const fs::path& file) {
  std::string name = file.filename().string();
  return file.parent_path() / (name.substr(0, name.size() - std::string(".workflow.json").size()) + ".meta.json");
}

std::vector<fs::path> backups_in(const SyncRepo& repo) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(repo.root() / ".n8n" / "backup", ec)) out.push_back(e.path());
  return out;
}

// The ways a tracked file loses its sidecar, or gets one that is not its own. `other` is the id of
// another workflow of the repository.
struct SidecarCase {
  std::string name;
  std::function<void(const SyncRepo&, const fs::path& file, const std::string& other)> spoil;
};

const std::vector<SidecarCase>& sidecar_cases() {
  static const std::vector<SidecarCase> cases = {
      {"sidecar missing", [](const SyncRepo&, const fs::path& file, const std::string&) { fs::remove(sidecar_of(file)); }},
      {"sidecar empty", [](const SyncRepo& r, const fs::path& file, const std::string&) { r.write(sidecar_of(file), ""); }},
      {"sidecar truncated",
       [](const SyncRepo& r, const fs::path& file, const std::string&) {
         std::string text = r.read(sidecar_of(file));
         r.write(sidecar_of(file), text.substr(0, text.size() / 2));
       }},
      {"sidecar not JSON",
       [](const SyncRepo& r, const fs::path& file, const std::string&) { r.write(sidecar_of(file), "not json\n"); }},
      // The worst case: the other workflow's record says the file is just as it was pulled.
      {"sidecar naming another id",
       [](const SyncRepo& r, const fs::path& file, const std::string& other) {
         Json meta = r.read_json(sidecar_of(file));
         meta["workflow_id"] = other;
         meta["remote_hash"] = canonical_workflow_hash(canonical_workflow(r.read_json(file)).value()).value();
         r.write_json(sidecar_of(file), meta);
       }},
  };
  return cases;
}

struct PullCase {
  std::string name;
  std::vector<std::string> args;  // "{id}" is the workflow whose file is in the way
  bool deleted_on_server = false;
};

const std::vector<PullCase>& pull_cases() {
  static const std::vector<PullCase> cases = {
      {"pull <id>", {"pull", "{id}"}},
      {"pull --all", {"pull", "--all"}},
      {"pull --all --prune", {"pull", "--all", "--prune"}},
      {"pull --all --prune, deleted on the server", {"pull", "--all", "--prune"}, true},
  };
  return cases;
}

std::vector<std::string> with_id(const std::vector<std::string>& args, const std::string& id, bool json) {
  std::vector<std::string> out = {"--output", json ? "json" : "text"};
  for (const auto& a : args) out.push_back(a == "{id}" ? id : a);
  return out;
}

TEST(InTheWay, AnEditedFileWithoutItsSidecarSurvivesEveryPull) {
  for (const auto& sc : sidecar_cases()) {
    for (const auto& pc : pull_cases()) {
      for (bool json : {false, true}) {
        SCOPED_TRACE(sc.name + ", " + pc.name + (json ? ", json" : ", text"));
        RepoServer f;
        const std::string id = f.add("Alpha"), other = f.add("Beta");
        ASSERT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
        const fs::path file = *f.repo.file_of(id);
        f.repo.edit_set_node(file, "mine");
        sc.spoil(f.repo, file, other);
        if (pc.deleted_on_server) f.n8n.remove_workflow(id);
        else f.remote_edit_note(id, "theirs");
        const std::string edited = f.repo.read(file);

        CapturedContext cap;
        Status s = f.run_in_process(with_id(pc.args, id, json), cap);
        const auto backups = backups_in(f.repo);
        if (pc.args[1] == "{id}") {
          ASSERT_TRUE(s.ok()) << s.error().message;
          EXPECT_TRUE(has(f.repo.read(file), "theirs")) << "naming the workflow takes the server's copy";
          ASSERT_EQ(backups.size(), 1u) << "the edit is backed up first";
          EXPECT_EQ(f.repo.read(backups[0]), edited);
          if (json) EXPECT_EQ(cap.envelope_data()["local_backup"], backups[0].string());
          else EXPECT_TRUE(has(cap.err, "Saved your local changes to " + backups[0].string() + ".\n")) << cap.err;
          EXPECT_EQ(f.repo.read_json(sidecar_of(file))["workflow_id"], id) << "the file is tracked again";
          continue;
        }
        EXPECT_EQ(f.repo.read(file), edited) << "the edit stays in place";
        EXPECT_TRUE(backups.empty());
        if (pc.deleted_on_server) {
          EXPECT_TRUE(s.ok()) << s.error().message;
          continue;
        }
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().message, "1 of 2 workflow(s) failed to pull.");
        const std::string message = "Local changes to `" + id + "` would be overwritten.";
        const std::string hint =
            "Run `wflo pull " + id + "` to take the server's copy (your file is backed up first).";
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
}

// A file without its sidecar that already holds the server's copy (in any layout) loses nothing:
// it is tracked again, with no backup and no failed row.
TEST(InTheWay, AFileEqualToTheServersCopyIsTrackedAgain) {
  for (const auto& sc : sidecar_cases()) {
    for (const auto& pc : pull_cases()) {
      if (pc.deleted_on_server) continue;
      SCOPED_TRACE(sc.name + ", " + pc.name);
      RepoServer f;
      const std::string id = f.add("Alpha"), other = f.add("Beta");
      ASSERT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
      const fs::path file = *f.repo.file_of(id);
      f.remote_edit_note(id, "theirs");
      const Json server = canonical_workflow(*f.n8n.workflow(id)).value();
      f.repo.write(file, server.dump() + "\n");  // the server's copy, on one line
      sc.spoil(f.repo, file, other);

      CapturedContext cap;
      Status s = f.run_in_process(with_id(pc.args, id, true), cap);
      ASSERT_TRUE(s.ok()) << s.error().message;
      EXPECT_TRUE(backups_in(f.repo).empty());
      EXPECT_EQ(f.repo.read_json(file), server);
      const Json meta = f.repo.read_json(sidecar_of(file));
      EXPECT_EQ(meta["workflow_id"], id);
      EXPECT_EQ(meta["remote_hash"], canonical_workflow_hash(server).value());
    }
  }
}

// The user saves the workflow file at the last moment: after the store's last read of it, before
// the new copy takes its place. Every writer keeps that save in the file and says so.
TEST(InTheWay, ASaveJustBeforeTheSwapStaysInTheFile) {
  struct Case {
    std::string name;
    std::vector<std::string> args;  // "{id}" is the workflow; none: a create of a draft
    std::string before;             // a state command that sets the workflow up
    bool pull = false;              // the row fails: nothing of the workflow was pulled
    std::string kept;               // the end of the line that says the file was kept
  };
  const std::string kept_ran = " changed while it ran: your newer edit is kept as a local change.";
  const Case cases[] = {
      {"pull <id>", {"pull", "{id}"}, "", true, ""},
      {"pull --all", {"pull", "--all"}, "", true, ""},
      {"push", {"push", "{id}"}, "", false, " changed while it was pushed: your newer edit is kept as a local change."},
      {"activate", {"activate", "{id}"}, "", false, kept_ran},
      {"deactivate", {"deactivate", "{id}"}, "activate", false, kept_ran},
      {"archive", {"archive", "{id}"}, "", false, kept_ran},
      {"unarchive", {"unarchive", "{id}"}, "archive", false, kept_ran},
      // The new file's path had nothing when it was judged; the save makes one there.
      {"workflow create", {}, "", false, " changed while it was created: your newer edit is kept as a local change in "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepoServer f;
    f.repo.env["WFLO_SESSION_COOKIE_LOCAL"] = f.n8n.session_cookie();
    f.repo.env["WFLO_BROWSER_ID_LOCAL"] = f.n8n.browser_id();
    std::string id;
    std::vector<std::string> args = {"--output", "text"};
    if (c.args.empty()) {
      const fs::path draft = f.repo.root() / "draft.workflow.json";
      f.repo.write_json(draft, fixture::parse(R"({"id":"draft-1","name":"Hooked","nodes":[
        {"id":"n1","name":"Hook","type":"n8n-nodes-base.webhook","typeVersion":2,"position":[0,0],
         "parameters":{"path":"hooked","httpMethod":"POST"}},
        {"id":"n2","name":"Set","type":"n8n-nodes-base.set","typeVersion":3.4,"position":[220,0],
         "parameters":{"note":"draft"}}],
        "connections":{"Hook":{"main":[[{"node":"Set","type":"main","index":0}]]}},"settings":{}})"));
      args.insert(args.end(), {"workflow", "create", draft.string()});
    } else {
      id = f.add("Hooked", "hooked-hook");
      ASSERT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
      if (!c.before.empty()) {
        ASSERT_EQ(f.repo.run({c.before, id}).exit_code, 0);
      }
      if (c.pull) f.remote_edit_note(id, "theirs");
      if (c.args[0] == "push") f.repo.edit_set_node(*f.repo.file_of(id), "mine");
      for (const auto& a : c.args) args.push_back(a == "{id}" ? id : a);
    }
    fs::path file;
    bool saved = false;
    CrashPointHookScope hook([&](std::string_view point) {
      if (point != "write-swap" || saved) return;
      saved = true;
      if (!id.empty()) {
        file = *f.repo.file_of(id);
        f.repo.edit_set_node(file, "newer");
        return;
      }
      id = f.n8n.workflows().back()["id"];
      file = f.repo.workflows() / ("hooked--" + id + ".workflow.json");
      f.repo.write(file, R"({"name":"Hooked","nodes":[{"name":"Set","parameters":{"note":"newer"}}]})");
    });
    CapturedContext cap;
    Status s = f.run_in_process(args, cap);
    ASSERT_TRUE(saved) << "the store came to its swap; " << (s.ok() ? std::string("ok") : s.error().message) << cap.err;
    EXPECT_TRUE(has(f.repo.read(file), "newer")) << "the save is in the file";
    for (const auto& e : fs::directory_iterator(file.parent_path()))
      EXPECT_FALSE(has(e.path().filename().string(), ".tmp-")) << "no temporary file is left: " << e.path();
    if (c.pull) {
      ASSERT_FALSE(s.ok());
      const std::string message =
          file.string() + " changed while it was pulled: your edit is kept, and `" + id + "` was not pulled.";
      if (c.args[1] == "--all") EXPECT_TRUE(has(cap.err, "Failed " + id + ": " + message + "\n")) << cap.err;
      else EXPECT_EQ(s.error().message, message);
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.error().message;
    EXPECT_TRUE(has(cap.err, ", but " + file.string() + c.kept)) << cap.err;
  }
}

}  // namespace
