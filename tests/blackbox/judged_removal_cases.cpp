// Every command that removes a workflow file removes it only while it holds what the command
// judged: a save that lands after that, in place or by rename, is in the folder afterwards or in
// a backup the command names. And the names a removal looks at: a draft's other names found
// again at its removal, a renamed draft named, an untracked hard link read as the tracked name.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "support/text.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/repo_server.h"
#include "support/scopes.h"

namespace fs = std::filesystem;

namespace {


// A draft as a user writes one.
const char* kJudgedDraft = R"({"id":"draft-1","name":"Drafted","nodes":[
  {"id":"n1","name":"Manual Trigger","type":"n8n-nodes-base.manualTrigger","typeVersion":1,"position":[0,0],"parameters":{}},
  {"id":"n2","name":"Set","type":"n8n-nodes-base.set","typeVersion":3.4,"position":[220,0],"parameters":{"note":"draft"}}],
  "connections":{"Manual Trigger":{"main":[[{"node":"Set","type":"main","index":0}]]}},"settings":{}})";

// What one remover's run needs: the command line, and the file it removes (known before the run,
// or once the server answered).
struct Removal {
  std::vector<std::string> args;
  fs::path file;
  std::string text;  // what the file holds when the command judges it
};

struct Remover {
  std::string name;
  std::function<Removal(RepoServer&)> prepare;
  // The file is an older name of a workflow whose current pair stays: it must not go on tracking
  // that workflow beside it.
  bool older_name = false;
};

// A workflow pulled into the repository: its id and file.
std::pair<std::string, fs::path> pulled(RepoServer& f, const std::string& name) {
  const std::string id = f.add(name);
  EXPECT_EQ(f.repo.run({"pull", id}).exit_code, 0);
  return {id, *f.repo.file_of(id)};
}

// The server's create answered: during its POST `then` runs once.
void during_post(RepoServer& f, std::function<void()> then) {
  auto fired = std::make_shared<std::atomic<bool>>(false);
  f.n8n.set_interceptor([then, fired](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.method == "POST" && r.segments.back() == "workflows" && !fired->exchange(true)) then();
    return std::nullopt;
  });
}

const std::vector<Remover>& removers() {
  static const std::vector<Remover> rows = {
      {"pull --all --prune of a workflow deleted on the server",
       [](RepoServer& f) {
         auto [id, file] = pulled(f, "Alpha");
         pulled(f, "Beta");
         f.n8n.remove_workflow(id);
         return Removal{{"pull", "--all", "--prune"}, file, f.repo.read(file)};
       }},
      {"pull --all of a stale pair beside the current one",
       [](RepoServer& f) {
         auto [id, file] = pulled(f, "Alpha");
         // The pair as an earlier pull left it, under another name: clean, at the older base.
         const std::string old_text = f.repo.read(file);
         const std::string old_meta = f.repo.read(fs::path(file).replace_extension("").replace_extension(".meta.json"));
         f.remote_edit_note(id, "theirs");
         EXPECT_EQ(f.repo.run({"pull", id}).exit_code, 0);
         const fs::path stale = f.repo.workflows() / ("earlier--" + id + ".workflow.json");
         f.repo.write(stale, old_text);
         f.repo.write(f.repo.workflows() / ("earlier--" + id + ".meta.json"), old_meta);
         return Removal{{"pull", "--all"}, stale, old_text};
       },
       true},
      {"pull <id> of a renamed workflow, its older name",
       [](RepoServer& f) {
         auto [id, file] = pulled(f, "Alpha");
         f.remote_edit(id, "Renamed");
         return Removal{{"pull", id}, file, f.repo.read(file)};
       },
       true},
      {"workflow create, the draft inside the folder",
       [](RepoServer& f) {
         const fs::path draft = f.repo.workflows() / "drafted.workflow.json";
         f.repo.write(draft, kJudgedDraft);
         return Removal{{"workflow", "create", draft.string()}, draft, kJudgedDraft};
       }},
      {"workflow create, another name of the draft made while it was posted",
       [](RepoServer& f) {
         const fs::path draft = f.repo.root() / "drafted.workflow.json";
         f.repo.write(draft, kJudgedDraft);
         const fs::path other = f.repo.workflows() / "also.workflow.json";
         fs::create_directories(other.parent_path());
         during_post(f, [draft, other] { fs::create_hard_link(draft, other); });
         return Removal{{"workflow", "create", draft.string()}, other, kJudgedDraft};
       }},
      {"workflow rm --yes of a clean file",
       [](RepoServer& f) {
         auto [id, file] = pulled(f, "Alpha");
         return Removal{{"workflow", "rm", file.string(), "--yes"}, file, f.repo.read(file)};
       }},
      {"workflow rm --local-only --yes of a clean file",
       [](RepoServer& f) {
         auto [id, file] = pulled(f, "Alpha");
         return Removal{{"workflow", "rm", file.string(), "--local-only", "--yes"}, file, f.repo.read(file)};
       }},
  };
  return rows;
}

// The user's save: the file's first node gets a note.
std::string saved_text(const std::string& judged) {
  Json doc = fixture::parse(judged);
  doc["nodes"][0]["parameters"]["note"] = "newer";
  return pretty_json(doc) + "\n";
}

// The files below `dir` that hold `text`.
std::vector<fs::path> holding(const fs::path& dir, const std::string& text) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes == text) out.push_back(it->path());
  }
  return out;
}

TEST(JudgedRemoval, ASaveAfterTheJudgeIsInTheFolderOrANamedBackup) {
  struct When {
    std::string name;
    std::string point;
  };
  const When whens[] = {
      {"before the file is moved aside", "remove-judged"},
      {"once it is moved aside, before it is read", "remove-aside"},
  };
  for (const auto& r : removers()) {
    for (const auto& w : whens) {
      for (bool by_rename : {false, true}) {
        SCOPED_TRACE(r.name + ", saved " + w.name + (by_rename ? " by rename" : " in place"));
        RepoServer f;
        Removal removal = r.prepare(f);
        const std::string text = saved_text(removal.text);
        bool saved = false;
        CrashPointHookScope hook([&](std::string_view point) {
          if (saved || point != w.point) return;
          saved = true;
          if (!by_rename) {
            f.repo.write(removal.file, text);
            return;
          }
          const fs::path tmp = removal.file.parent_path() / ".saving";
          f.repo.write(tmp, text);
          fs::rename(tmp, removal.file);
        });
        CapturedContext cap;
        std::vector<std::string> args = {"--output", "text"};
        args.insert(args.end(), removal.args.begin(), removal.args.end());
        Status st = f.run_in_process(args, cap);
        ASSERT_TRUE(saved) << "the removal came to its judged removal; "
                           << (st.ok() ? std::string("ok") : st.error().message) << "\n" << cap.err;
        // (A save in place through a hard link is in the file's every name.)
        std::vector<fs::path> kept = holding(f.repo.root(), text);
        if (std::find(kept.begin(), kept.end(), removal.file) != kept.end()) continue;
        std::erase_if(kept, [](const fs::path& p) { return !has(p.string(), "/.n8n/backup/"); });
        ASSERT_EQ(kept.size(), 1u) << "the save is at its name or in one backup: " << cap.err;
        EXPECT_TRUE(has(cap.err, kept.front().string())) << "the backup is named: " << cap.err;
      }
    }
  }
}

// A save that lands on an older name while a pull retires it goes under .n8n/backup/ and is
// named, with the older sidecar gone: one id keeps one pair.
TEST(JudgedRemoval, ASaveToARetiredNameIsKeptUnderBackupAndNamed) {
  for (const auto& r : removers()) {
    if (!r.older_name) continue;
    for (const char* point : {"remove-judged", "remove-aside"}) {
      SCOPED_TRACE(r.name + ", saved at " + point);
      RepoServer f;
      Removal removal = r.prepare(f);
      const std::string id = f.repo.read_json(fixture::sidecar_of(removal.file))["workflow_id"];
      const std::string text = saved_text(removal.text);
      bool saved = false;
      CrashPointHookScope hook([&](std::string_view at) {
        if (saved || at != point) return;
        saved = true;
        f.repo.write(removal.file, text);
      });
      CapturedContext cap;
      std::vector<std::string> args = {"--output", "text"};
      args.insert(args.end(), removal.args.begin(), removal.args.end());
      Status st = f.run_in_process(args, cap);
      ASSERT_TRUE(st.ok()) << st.error().message << "\n" << cap.err;
      ASSERT_TRUE(saved);
      EXPECT_FALSE(fs::exists(fixture::sidecar_of(removal.file)));
      // Saved once the file was set aside, the save is a new file at the name, tracking nothing.
      const std::vector<fs::path> kept = holding(f.repo.root() / ".n8n" / "backup", text);
      if (fs::exists(removal.file)) {
        EXPECT_EQ(f.repo.read(removal.file), text);
        EXPECT_TRUE(kept.empty());
      } else {
        ASSERT_EQ(kept.size(), 1u) << cap.err;
        EXPECT_TRUE(has(cap.err, "Saved your local changes to " + kept.front().string() + ".\n")) << cap.err;
      }
      CapturedContext status;
      ASSERT_TRUE(f.run_in_process({"--output", "json", "status"}, status).ok()) << status.err;
      const Json rows = status.envelope_data()["workflows"];
      std::size_t tracking = 0;
      for (const auto& row : rows)
        if (row.contains("sidecar") && row["workflow_id"] == id) ++tracking;
      EXPECT_EQ(tracking, 1u) << rows.dump();
    }
  }
}

// Killed once it has moved the file aside, a removal leaves it under a hidden temporary name.
// The next command that walks the folder puts it back where its name is free and its sidecar
// still stands beside it, and the removal run again finishes; otherwise it names it.
TEST(JudgedRemoval, AFileSetAsideByAKilledRemovalIsPutBackOrNamed) {
  for (const auto& r : removers()) {
    SCOPED_TRACE(r.name);
    RepoServer f;
    Removal removal = r.prepare(f);
    auto killed = f.repo.run(removal.args, {{"WFLO_TEST_CRASH_AT", "remove-aside"}});
    ASSERT_EQ(killed.signal, SIGKILL) << killed.out << killed.err;
    std::optional<fs::path> aside;
    for (const auto& p : holding(removal.file.parent_path(), removal.text))
      if (has(p.filename().string(), removal.file.filename().string() + ".tmp-")) aside = p;
    ASSERT_TRUE(aside) << "the file was set aside under a temporary name";
    const bool tracked = fs::exists(fixture::sidecar_of(removal.file));

    auto status = f.repo.run({"--output", "text", "status"});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    if (!tracked) {
      EXPECT_EQ(f.repo.read(*aside), removal.text);
      EXPECT_TRUE(has(status.err, aside->string() + " holds what an interrupted command set aside from " +
                                      removal.file.string() + ": it may hold your edit.\n"))
          << status.err;
      continue;
    }
    EXPECT_FALSE(fs::exists(*aside));
    EXPECT_EQ(f.repo.read(removal.file), removal.text);
    EXPECT_TRUE(has(status.err, "Put back " + removal.file.string() + ", which an interrupted command had set aside as " +
                                    aside->string() + ".\n"))
        << status.err;
    EXPECT_FALSE(has(status.out, "orphaned_meta")) << status.out;

    auto again = f.repo.run(removal.args);
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_FALSE(fs::exists(removal.file)) << again.err;
    EXPECT_FALSE(fs::exists(fixture::sidecar_of(removal.file)));
  }
}

// `workflow rm` of a file that holds what the server does not: the file goes under .n8n/backup/,
// is named there, and the question says so before anything is deleted.
TEST(JudgedRemoval, WorkflowRmKeepsALocalChange) {
  struct Case {
    std::string name;
    std::function<void(RepoServer&, const fs::path&)> change;
    std::vector<std::string> options;
    bool tracked = true;  // the file keeps its sidecar
  };
  const Case cases[] = {
      {"an unpushed edit", [](RepoServer& f, const fs::path& file) { f.repo.edit_set_node(file, "unpushed"); }, {"--yes"}},
      {"an unpushed edit, --local-only",
       [](RepoServer& f, const fs::path& file) { f.repo.edit_set_node(file, "unpushed"); },
       {"--local-only", "--yes"}},
      {"a file that does not parse, by id",
       [](RepoServer& f, const fs::path& file) { f.repo.write(file, "{\"nodes\": [unpushed"); },
       {"--yes"}},
      {"a file that does not parse",
       [](RepoServer& f, const fs::path& file) { f.repo.write(file, "{\"nodes\": [unpushed"); },
       {"--yes"}},
      {"a file no sidecar tracks",
       [](RepoServer& f, const fs::path& file) {
         f.repo.edit_set_node(file, "unpushed");
         fs::remove(fs::path(file).replace_extension("").replace_extension(".meta.json"));
       },
       {"--local-only", "--yes"},
       false},
  };
  for (const auto& c : cases) {
    for (bool json : {false, true}) {
      SCOPED_TRACE(c.name + (json ? ", json" : ", text"));
      RepoServer f;
      auto [id, file] = pulled(f, "Alpha");
      c.change(f, file);
      const std::string mine = f.repo.read(file);
      // A file that does not parse is named by its id.
      const std::string target = has(c.name, "by id") ? id : file.string();
      std::vector<std::string> args = {"--output", json ? "json" : "text", "workflow", "rm", target};
      args.insert(args.end(), c.options.begin(), c.options.end());
      CapturedContext cap;
      Status st = f.run_in_process(args, cap);
      ASSERT_TRUE(st.ok()) << st.error().message;
      EXPECT_FALSE(fs::exists(file));
      const bool local_only = std::find(c.options.begin(), c.options.end(), "--local-only") != c.options.end();
      EXPECT_EQ(f.n8n.workflow(id).has_value(), local_only) << "the remote goes unless --local-only";
      std::vector<fs::path> kept = holding(f.repo.root() / ".n8n" / "backup", mine);
      ASSERT_EQ(kept.size(), 1u) << "the local change is kept under .n8n/backup/";
      EXPECT_EQ(fs::status(kept.front().parent_path()).permissions(), fs::perms::owner_all);
      EXPECT_EQ(fs::status(kept.front()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
      // A kept file is named only as kept, never among the removed.
      if (json) {
        const Json data = cap.envelope_data();
        EXPECT_EQ(data["local_backup"], kept.front().string());
        EXPECT_FALSE(has(data["removed_paths"].dump(), file.string())) << data.dump();
        EXPECT_EQ(data["local_removed"], c.tracked) << data.dump();
      } else {
        EXPECT_TRUE(has(cap.err, "Kept your local changes to " + file.string() + " at " + kept.front().string() + ".\n"))
            << cap.err;
        EXPECT_FALSE(has(cap.out + cap.err, "  " + file.string() + "\n")) << cap.err;
      }
    }
  }
  // A clean file goes as before, and nothing is kept of it.
  RepoServer f;
  auto [id, file] = pulled(f, "Alpha");
  CapturedContext cap;
  ASSERT_TRUE(f.run_in_process({"--output", "json", "workflow", "rm", file.string(), "--yes"}, cap).ok());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(cap.envelope_data().contains("local_backup"));
  EXPECT_FALSE(fs::exists(f.repo.root() / ".n8n" / "backup"));
}

// The question before a remote delete says that the local changes are kept.
TEST(JudgedRemoval, WorkflowRmAsksSayingTheLocalChangesAreKept) {
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "an unpushed edit" : "a clean file");
    RepoServer f;
    auto [id, file] = pulled(f, "Alpha");
    if (changed) f.repo.edit_set_node(file, "unpushed");
    CapturedContext cap;
    cap.stdin_is_terminal = true;
    cap.answers = {"y"};
    ASSERT_TRUE(f.run_in_process({"workflow", "rm", file.string()}, cap).ok()) << cap.err;
    EXPECT_TRUE(has(cap.err, "Delete workflow `Alpha` (" + id + ") on `local`" +
                                 (changed ? std::string(" (its local changes are kept in .n8n/backup/)") : "") +
                                 "? [y/N] "))
        << cap.err;
  }
}

// A draft's other names are looked up again when it is removed: one made inside the folder while
// the POST was on its way goes with it, so no second create posts it again; a draft renamed
// meanwhile is still the draft: it goes when it holds what was posted, and an edit saved under
// its new name becomes the new workflow's local change. Either way no name is left to create.
TEST(JudgedRemoval, ADraftsNamesAreFoundAgainAtItsRemoval) {
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    {
      RepoServer f;
      const fs::path draft = f.repo.workflows() / "drafted.workflow.json";
      f.repo.write(draft, kJudgedDraft);
      const fs::path other = f.repo.workflows() / "sub" / "also.workflow.json";
      fs::create_directories(other.parent_path());
      during_post(f, [draft, other] { fs::create_hard_link(draft, other); });
      CapturedContext cap;
      ASSERT_TRUE(f.run_in_process({"--output", json ? "json" : "text", "workflow", "create", draft.string()}, cap).ok())
          << cap.err;
      EXPECT_FALSE(fs::exists(draft));
      EXPECT_FALSE(fs::exists(other)) << "the link made during the POST goes with the draft";
      if (!json) {
        EXPECT_TRUE(has(cap.err, "Removed another name of the draft: " + other.string() + "\n")) << cap.err;
      }
    }
    for (const bool edited : {false, true}) {
      SCOPED_TRACE(edited ? "renamed, then edited" : "renamed");
      RepoServer f;
      const fs::path draft = f.repo.workflows() / "drafted.workflow.json";
      f.repo.write(draft, kJudgedDraft);
      const fs::path renamed = f.repo.workflows() / "sub" / "renamed.workflow.json";
      fs::create_directories(renamed.parent_path());
      during_post(f, [&f, draft, renamed, edited] {
        fs::rename(draft, renamed);
        // Written in place, as an editor that keeps the file does: still the draft's file.
        if (edited) f.repo.edit_set_node(renamed, "saved under the new name");
      });
      CapturedContext cap;
      ASSERT_TRUE(f.run_in_process({"--output", json ? "json" : "text", "workflow", "create", draft.string()}, cap).ok())
          << cap.err;
      ASSERT_EQ(f.n8n.workflows().size(), 1u);
      const std::string id = f.n8n.workflows().back()["id"];
      EXPECT_FALSE(fs::exists(renamed)) << "the renamed draft went";
      const fs::path stored = *f.repo.file_of(id);
      EXPECT_EQ(has(f.repo.read(stored), "saved under the new name"), edited);
      EXPECT_EQ(f.repo.run_json({"status"})["workflows"][0]["state"], edited ? "modified" : "clean");
      if (json) {
        const Json data = cap.envelope_data();
        EXPECT_EQ(data["source_removed"], true);
        EXPECT_EQ(data["kept_local_edit"], edited);
      } else {
        EXPECT_TRUE(has(cap.err, "Removed original draft: " + renamed.string() + "\n")) << cap.err;
        EXPECT_EQ(has(cap.err, renamed.string() + " changed while it was created: your newer edit is kept as a local "
                               "change in " + stored.string() + "."),
                  edited)
            << cap.err;
      }
    }
  }
}

// A command given an untracked name of a file whose name inside the folder is tracked acts on
// the tracked name: the tracked file takes the change, and every hint names a file that works.
TEST(JudgedRemoval, AnUntrackedNameOfATrackedFileActsOnTheTrackedName) {
  struct Case {
    std::string name;
    std::vector<std::string> args;  // "{given}" is the untracked name
    bool inside;                    // the untracked name lies inside the workflow folder
  };
  const Case cases[] = {
      {"node set, through a link outside the folder", {"node", "set", "{given}", "Set", "note", "changed"}, false},
      {"node set, through a link inside the folder", {"node", "set", "{given}", "Set", "note", "changed"}, true},
      {"secret extract, through a link outside the folder", {"secret", "extract", "{given}", "Set"}, false},
      {"push, through a link inside the folder", {"push", "{given}"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepoServer f;
    f.repo.env["WFLO_SESSION_COOKIE_LOCAL"] = f.n8n.session_cookie();
    f.repo.env["WFLO_BROWSER_ID_LOCAL"] = f.n8n.browser_id();
    auto [id, file] = pulled(f, "Alpha");
    Json doc = f.repo.read_json(file);
    for (auto& node : doc["nodes"])
      if (node["name"] == "Set")
        node["parameters"]["headerParameters"] = {
            {"parameters", Json::array({{{"name", "Authorization"}, {"value", "Bearer s3cr3t-value"}}})}};
    // An unpushed edit, not in the form the store writes: every command here rewrites the file.
    f.repo.write(file, doc.dump());
    const std::string before = f.repo.read(file);
    const fs::path given = c.inside ? f.repo.workflows() / "sub" / "linked.json" : f.repo.root() / "linked.workflow.json";
    fs::create_directories(given.parent_path());
    fs::create_hard_link(file, given);
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(a == "{given}" ? given.string() : a);
    CapturedContext cap;
    Status st = f.run_in_process(args, cap);
    ASSERT_TRUE(st.ok()) << st.error().message << "\n" << cap.err;
    EXPECT_NE(f.repo.read(file), before) << "the tracked file takes the change";
    EXPECT_EQ(f.repo.read(given), before) << "the other name keeps the old content";
    EXPECT_FALSE(has(cap.out + cap.err, "wflo push " + given.string())) << cap.out << cap.err;
    if (c.args[0] == "secret") {
      EXPECT_FALSE(has(f.repo.read(file), "s3cr3t-value")) << "the tracked file no longer holds the secret";
      CapturedContext push;
      EXPECT_TRUE(f.run_in_process({"push", file.string()}, push).ok()) << push.err;
    }
  }
}

}  // namespace
