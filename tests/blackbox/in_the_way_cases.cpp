// What the store finds where it writes a workflow file is judged before anything replaces it: a
// file without a sidecar of its workflow is a local change unless it equals the server's copy,
// and a save that lands between the store's last read and its swap stays in the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "canonical.h"
#include "json.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/repo_server.h"
#include "support/scopes.h"
#include "support/text.h"

namespace in_the_way_cases {

namespace fs = std::filesystem;

namespace {

using fixture::sidecar_of;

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
// the new copy takes its place. Every writer keeps that save in the file and says so; where the
// file system refuses the swap, the save is kept under .n8n/backup/ and named instead.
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
   for (bool refused : {false, true}) {
    SCOPED_TRACE(c.name + (refused ? ", swap refused" : ""));
    EnvScope no_swap("WFLO_TEST_NO_RENAME_FLAGS", refused ? std::optional<std::string>("1") : std::nullopt);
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
    for (const auto& e : fs::directory_iterator(file.parent_path()))
      EXPECT_FALSE(has(e.path().filename().string(), ".tmp-")) << "no temporary file is left: " << e.path();
    if (refused && !c.args.empty()) {
      // The file was linked under .n8n/backup/ before the plain rename: the save is there, named.
      ASSERT_TRUE(s.ok()) << s.error().message;
      EXPECT_FALSE(has(f.repo.read(file), "newer")) << "the server's copy took the file";
      auto backups = backups_in(f.repo);
      ASSERT_EQ(backups.size(), 1u);
      EXPECT_TRUE(has(f.repo.read(backups[0]), "newer"));
      EXPECT_TRUE(has(cap.err, "Saved your local changes to " + backups[0].string() + ".\n")) << cap.err;
      continue;
    }
    EXPECT_TRUE(has(f.repo.read(file), "newer")) << "the save is in the file";
    EXPECT_TRUE(backups_in(f.repo).empty());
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
}

}  // namespace

namespace {

// The draft of the create rows: a webhook, so that the state commands have something to do too.
const char* kHookedDraft = R"({"id":"draft-1","name":"Hooked","nodes":[
  {"id":"n1","name":"Hook","type":"n8n-nodes-base.webhook","typeVersion":2,"position":[0,0],
   "parameters":{"path":"hooked","httpMethod":"POST"}},
  {"id":"n2","name":"Set","type":"n8n-nodes-base.set","typeVersion":3.4,"position":[220,0],
   "parameters":{"note":"draft"}}],
  "connections":{"Hook":{"main":[[{"node":"Set","type":"main","index":0}]]}},"settings":{}})";

// Every writer of a workflow file, set up so that it writes into workflows/ and, where it can,
// over a file it judges a local change: `held` is that file, as a shell redirection still
// writing it would leave it (truncated, open). "{id}" in `args` is the workflow; none: a create.
// Which file the writer displaces: the tracked one, the one at the server's new name, or a second
// file of the id without a sidecar (which goes once the new pair is in place).
enum class Held { tracked, renamed, second };

struct WriterCase {
  std::string name;
  std::vector<std::string> args;
  std::string before;  // a state command that sets the workflow up
  Held held = Held::tracked;
  bool refuses = false;  // the writer leaves a local change alone (the bytes stay in the file)
};

const std::vector<WriterCase>& writer_cases() {
  static const std::vector<WriterCase> cases = {
      {"pull <id>", {"pull", "{id}"}},
      {"pull <id>, a second file", {"pull", "{id}"}, "", Held::second},
      {"pull --all", {"pull", "--all"}, "", Held::tracked, true},
      {"push", {"push", "{id}"}, "", Held::renamed},
      {"activate", {"activate", "{id}"}, "", Held::renamed},
      {"deactivate", {"deactivate", "{id}"}, "activate", Held::renamed},
      {"archive", {"archive", "{id}"}, "", Held::renamed},
      // An archived workflow takes no rename on the server.
      {"unarchive", {"unarchive", "{id}"}, "archive", Held::second},
      {"workflow create", {}},
  };
  return cases;
}

// A scratch repository with the case's workflow pulled (or its draft written) and set up.
struct WriterRun {
  RepoServer f;
  std::string id;
  fs::path file;   // the tracked file (none for a create)
  fs::path draft;  // a create's draft
  std::vector<std::string> args = {"--output", "text"};

  explicit WriterRun(const WriterCase& c) {
    f.repo.env["WFLO_SESSION_COOKIE_LOCAL"] = f.n8n.session_cookie();
    f.repo.env["WFLO_BROWSER_ID_LOCAL"] = f.n8n.browser_id();
    if (c.args.empty()) {
      draft = f.repo.root() / "draft.workflow.json";
      f.repo.write_json(draft, fixture::parse(kHookedDraft));
      args.insert(args.end(), {"workflow", "create", draft.string()});
      return;
    }
    id = f.add("Hooked", "hooked-hook");
    EXPECT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
    if (!c.before.empty()) {
      EXPECT_EQ(f.repo.run({c.before, id}).exit_code, 0);
    }
    file = *f.repo.file_of(id);
    if (c.args[0] == "push") {
      f.repo.edit_set_node(file, "mine");
      Json doc = f.repo.read_json(file);
      doc["name"] = "Renamed";
      f.repo.write_json(file, doc);
    } else if (c.held == Held::renamed) {
      f.remote_edit(id, "Renamed");
    } else if (c.before.empty()) {
      f.remote_edit_note(id, "theirs");
    }
    for (const auto& a : c.args) args.push_back(a == "{id}" ? id : a);
  }
  // The file the writer replaces: the tracked one, or the one at the server's new name.
  fs::path replaced(const WriterCase& c) const {
    if (c.held == Held::renamed) return f.repo.workflows() / ("renamed--" + id + ".workflow.json");
    if (c.held == Held::second) return f.repo.workflows() / ("second--" + id + ".workflow.json");
    return file;
  }
};

// The paths named by "Saved your local changes to {path}." lines.
std::vector<fs::path> saved_to(const std::string& err) {
  std::vector<fs::path> out;
  const std::string head = "Saved your local changes to ";
  for (auto at = err.find(head); at != std::string::npos; at = err.find(head, at + 1)) {
    auto end = err.find(".\n", at);
    out.emplace_back(err.substr(at + head.size(), end - at - head.size()));
  }
  return out;
}

}  // namespace

// `slow-generator > file`: the shell truncated the file and the generator writes it a moment
// after the writer replaced it. The backup is the displaced file itself, so the late bytes land
// in it, whether the file system swaps or the store links before a plain rename.
TEST(InTheWay, AWriterStillHoldingTheFileWritesIntoTheBackup) {
  const std::string late = "{\"late\": \"the generator's bytes\"}\n";
  for (const auto& c : writer_cases()) {
    for (bool refused : {false, true}) {
      SCOPED_TRACE(c.name + (refused ? ", swap refused" : ""));
      EnvScope no_swap("WFLO_TEST_NO_RENAME_FLAGS", refused ? std::optional<std::string>("1") : std::nullopt);
      WriterRun w(c);
      int fd = -1;
      fs::path held;
      auto hold = [&](const fs::path& path) {
        held = path;
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
      };
      std::optional<CrashPointHookScope> at_record;
      if (c.args.empty()) {
        // The new workflow's path is known once the server answered.
        at_record.emplace([&](std::string_view point) {
          if (point != "create-recorded" || fd >= 0) return;
          const std::string created = w.f.n8n.workflows().back()["id"];
          hold(w.f.repo.workflows() / ("hooked--" + created + ".workflow.json"));
        });
      } else {
        hold(w.replaced(c));
      }
      CapturedContext cap;
      Status s = w.f.run_in_process(w.args, cap);
      ASSERT_GE(fd, 0) << "the file was held";
      ASSERT_EQ(::write(fd, late.data(), late.size()), static_cast<ssize_t>(late.size()));
      ::close(fd);
      if (c.refuses) {
        EXPECT_FALSE(s.ok());
        EXPECT_EQ(w.f.repo.read(held), late) << "the writer left the file alone";
        EXPECT_TRUE(backups_in(w.f.repo).empty());
        continue;
      }
      ASSERT_TRUE(s.ok()) << s.error().message << cap.err;
      auto saved = saved_to(cap.err);
      ASSERT_EQ(saved.size(), 1u) << cap.err;
      EXPECT_EQ(saved[0].parent_path(), w.f.repo.root() / ".n8n" / "backup");
      EXPECT_EQ(w.f.repo.read(saved[0]), late) << "the late bytes are in the backup, not in an unlinked file";
      EXPECT_EQ(backups_in(w.f.repo), saved);
      EXPECT_NE(w.f.repo.read(held), late);
      struct stat st {};
      ASSERT_EQ(::stat(saved[0].c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << "a backup is its owner's only";
    }
  }
}

// A kill between a swap and the read of what it displaced leaves the user's save under one of our
// temporary names. The first write into the folder an hour later keeps it under .n8n/backup/ and
// names it; it never unlinks it. One listing of the folder serves that look and the index.
TEST(InTheWay, AStaleTemporaryFileIsMovedToTheBackupAndNamed) {
  const std::string save = "{\"name\": \"the save a swap displaced\"}\n";
  for (const auto& c : writer_cases()) {
    for (bool refused : {false, true}) {
      SCOPED_TRACE(c.name + (refused ? ", swap refused" : ""));
      WriterRun w(c);
      const std::string target = c.args.empty() ? "hooked--x.workflow.json" : w.file.filename().string();
      const fs::path stale = w.f.repo.workflows() / ("." + target + ".tmp-0123456789ab");
      const fs::path fresh = w.f.repo.workflows() / ("." + target + ".tmp-ba9876543210");
      w.f.repo.write(stale, save);
      w.f.repo.write(fresh, "a write of another run, going on now");
      fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(2));
      std::map<std::string, std::string> env;
      if (refused) env["WFLO_TEST_NO_RENAME_FLAGS"] = "1";
      auto r = w.f.repo.run(w.args, env);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_FALSE(fs::exists(stale));
      EXPECT_TRUE(fs::exists(fresh)) << "a temporary file younger than an hour is left alone";
      std::vector<fs::path> kept;
      for (const auto& b : backups_in(w.f.repo))
        if (w.f.repo.read(b) == save) kept.push_back(b);
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_TRUE(kept[0].filename().string().starts_with(target + ".")) << kept[0];
      EXPECT_TRUE(has(r.err, "Kept " + stale.string() + ", left by an interrupted write, as " + kept[0].string() +
                                 ": it may hold your edit.\n"))
          << r.err;
    }
  }
}

}  // namespace in_the_way_cases
