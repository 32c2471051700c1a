// Every command that replaces a workflow file goes through the judged replace: a save that lands
// after the command's last read of the file stays in it and is named, a program still holding
// the file open keeps writing into a file that has a name, and a file with another name inside
// the workflow folder says that the other name keeps the old content.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/repo_server.h"
#include "support/scopes.h"
#include "support/text.h"

namespace one_writer_cases {

namespace fs = std::filesystem;

namespace {

// The Set node's inline header, which `secret extract` moves into a credential.
void add_inline_header(const SyncRepo& repo, const fs::path& file) {
  Json doc = repo.read_json(file);
  for (auto& node : doc["nodes"])
    if (node["name"] == "Set")
      node["parameters"]["headerParameters"] = {
          {"parameters", Json::array({{{"name", "Authorization"}, {"value", "Bearer s3cr3t-value"}}})}};
  repo.write_json(file, doc);
}

// A draft outside the workflow folder, as a user writes one.
const char* kDraft = R"({"id":"draft-1","name":"Drafted","nodes":[
  {"id":"n1","name":"Manual Trigger","type":"n8n-nodes-base.manualTrigger","typeVersion":1,"position":[0,0],"parameters":{}},
  {"id":"n2","name":"Set","type":"n8n-nodes-base.set","typeVersion":3.4,"position":[220,0],"parameters":{"note":"draft"}}],
  "connections":{"Manual Trigger":{"main":[[{"node":"Set","type":"main","index":0}]]}},"settings":{}})";

// One writer of a workflow file, set up in a repository with one pulled workflow.
struct Writer {
  std::string name;
  // Makes the repository ready and gives the command line; "{file}" is the tracked file (or the
  // name the command is given, see `outside`), "{id}" its workflow.
  std::function<void(RepoServer&, const fs::path& file, const std::string& id)> prepare;
  std::vector<std::string> args;
  // The line, or error message, that names a save after the last read ("{file}", "{id}").
  std::string kept;
  int kept_exit;  // the exit code then
  // What another name of the file is said to keep; empty: the command names none.
  std::string other_keeps;
  bool outside = false;  // the command is given a hard link outside the folder
  bool create = false;   // `workflow create` of a draft whose edit is adopted
};

const std::vector<Writer>& writers() {
  const auto nothing = [](RepoServer&, const fs::path&, const std::string&) {};
  const std::string edited = "{file} changed while it was edited: your newer edit is kept, and the file was not rewritten.";
  const std::string old = "keeps its old content";
  static const std::vector<Writer> rows = {
      {"node add", nothing, {"node", "add", "{file}", "--name", "Added", "--type", "t"}, edited, 6, old},
      {"node set", nothing, {"node", "set", "{file}", "Set", "note", "value"}, edited, 6, old},
      {"node rm", nothing, {"node", "rm", "{file}", "Manual Trigger"}, edited, 6, old},
      {"conn add", nothing, {"conn", "add", "{file}", "--from", "Set", "--to", "Manual Trigger"}, edited, 6, old},
      {"conn rm", nothing, {"conn", "rm", "{file}", "--from", "Manual Trigger", "--to", "Set"}, edited, 6, old},
      {"fmt",
       [](RepoServer& f, const fs::path& file, const std::string&) { f.repo.write(file, f.repo.read_json(file).dump()); },
       {"fmt", "{file}"},
       "{file} changed while it was formatted: your newer edit is kept, and the file was not rewritten.",
       6,
       old},
      {"secret extract, through a hard link outside the folder",
       [](RepoServer& f, const fs::path& file, const std::string&) { add_inline_header(f.repo, file); },
       {"secret", "extract", "{file}", "Set"},
       ", but {file} changed while it was created: your newer edit is kept and node `Set` was not rewritten.\n",
       0,
       "still holds the secret",
       true},
      {"workflow create, its adopted draft",
       nothing,
       {"workflow", "create", "{draft}"},
       ", but {file} changed while it was created: your newer edit is kept as a local change in {file}.\n",
       0,
       "",
       false,
       true},
      // The store, for comparison: it judged the file this way before the other writers did.
      {"pull <id>",
       [](RepoServer& f, const fs::path&, const std::string& id) { f.remote_edit_note(id, "theirs"); },
       {"pull", "{id}"},
       "{file} changed while it was pulled: your edit is kept, and `{id}` was not pulled.",
       6,
       ""},
      {"push",
       [](RepoServer& f, const fs::path& file, const std::string&) { f.repo.edit_set_node(file, "mine"); },
       {"push", "{id}"},
       "Pushed `{id}`, but {file} changed while it was pushed: your newer edit is kept as a local change.\n",
       0,
       ""},
  };
  return rows;
}

// A repository with one pulled workflow, and the writer's command line for it.
struct Scene {
  RepoServer f;
  std::string id;
  fs::path file;   // the tracked file, or the new one of a create (known once the server answered)
  fs::path given;  // the name the command is given
  fs::path draft;
  std::vector<std::string> args;

  explicit Scene(const Writer& w) {
    f.repo.env["WFLO_SESSION_COOKIE_LOCAL"] = f.n8n.session_cookie();
    f.repo.env["WFLO_BROWSER_ID_LOCAL"] = f.n8n.browser_id();
    if (w.create) {
      draft = f.repo.root() / "drafted.workflow.json";
      f.repo.write(draft, kDraft);
      given = draft;
    } else {
      id = f.add("Alpha");
      EXPECT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
      file = *f.repo.file_of(id);
      w.prepare(f, file, id);
      given = file;
    }
  }

  void take_args(const Writer& w) {
    for (const auto& a : w.args) args.push_back(replaced(replaced(replaced(a, "{file}", given.string()), "{id}", id),
                                                         "{draft}", draft.string()));
  }

  std::string expand(const std::string& text) const {
    return replaced(replaced(text, "{file}", file.string()), "{id}", id);
  }

  // The file a create stores: named after the id the server gave.
  void find_created_file() {
    id = f.n8n.workflows().back()["id"];
    file = f.repo.workflows() / ("drafted--" + id + ".workflow.json");
  }

  // During the POST of a create the user saves the draft: its edit becomes the tracked file.
  void save_draft_during_post() {
    auto fired = std::make_shared<std::atomic<bool>>(false);
    f.n8n.set_interceptor([this, fired](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.method == "POST" && r.segments.size() == 3 && r.segments.back() == "workflows" && !fired->exchange(true))
        f.repo.write(draft, replaced(kDraft, "\"draft\"", "\"adopted\""));
      return std::nullopt;
    });
  }
};

std::string saved_text(const SyncRepo& repo, const fs::path& file, const std::string& mark) {
  Json doc = repo.read_json(file);
  for (auto& node : doc["nodes"])
    if (node["name"] == "Set") node["parameters"]["note"] = mark;
  return pretty_json(doc) + "\n";
}

// The save lands after the writer's last read of the file, just before its replace: the file
// keeps it and the command says so.
TEST(OneWriter, ASaveAfterTheLastReadIsKeptAndNamed) {
  for (const auto& w : writers()) {
    for (bool held_open : {false, true}) {
      if (held_open && w.create) continue;  // the new file has no writer before it exists
      SCOPED_TRACE(w.name + (held_open ? ", by a program that holds the file open" : ", by a save"));
      Scene s(w);
      s.take_args(w);
      if (w.create) s.save_draft_during_post();
      int fd = held_open ? ::open(s.file.c_str(), O_WRONLY) : -1;
      int swaps = 0;
      bool saved = false;
      // A create's first swap is the store's; the adopted draft's replace is the next one.
      const int at = w.create ? 2 : 1;
      CrashPointHookScope hook([&](std::string_view point) {
        if (point != "write-swap" || ++swaps != at) return;
        saved = true;
        if (w.create) s.find_created_file();
        const std::string text = saved_text(s.f.repo, s.file, "newer");
        if (fd < 0) {
          s.f.repo.write(s.file, text);
          return;
        }
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
      });
      CapturedContext cap;
      std::vector<std::string> args = {"--output", "text"};
      args.insert(args.end(), s.args.begin(), s.args.end());
      Status st = s.f.run_in_process(args, cap);
      ASSERT_TRUE(saved) << "the writer came to its swap; " << (st.ok() ? "ok" : st.error().message) << cap.err;
      EXPECT_TRUE(has(s.f.repo.read(s.file), "newer")) << "the save is in the file";
      const std::string said = (st.ok() ? std::string() : st.error().message) + "\n" + cap.err;
      EXPECT_TRUE(has(said, s.expand(w.kept))) << said << cap.out;
      EXPECT_EQ(st.ok() ? 0 : st.error().exit_code, w.kept_exit);
      for (const auto& e : fs::directory_iterator(s.file.parent_path()))
        EXPECT_FALSE(has(e.path().filename().string(), ".tmp-")) << "no temporary file is left: " << e.path();
      if (fd < 0) continue;
      // The program writes on: into the file under its name, not into one that has none.
      const std::string later = saved_text(s.f.repo, s.file, "later");
      ASSERT_EQ(::ftruncate(fd, 0), 0);
      ASSERT_EQ(::pwrite(fd, later.data(), later.size(), 0), static_cast<ssize_t>(later.size()));
      struct stat held {};
      ASSERT_EQ(::fstat(fd, &held), 0);
      ::close(fd);
      EXPECT_GE(held.st_nlink, 1u);
      EXPECT_TRUE(has(s.f.repo.read(s.file), "later"));
    }
  }
}

// The edit commands, each with a save that lands after their last read of the file, just before
// their rename: where the file system swaps, the save goes back into place; where it refuses the
// swap, the new text takes the file and the save is kept under .n8n/backup/ and named. Either way
// the command fails, so that the save is not taken for done.
TEST(OneWriter, AnEditCommandFailsOverASaveMadeDuringItsRename) {
  const auto nothing = [](RepoServer&, const fs::path&, const std::string&) {};
  struct Edit {
    std::string name;
    std::vector<std::string> args;
    std::string during;  // how the exchange's refusal says what the command did
    std::function<void(RepoServer&, const fs::path&, const std::string&)> prepare;
  };
  const std::vector<Edit> edits = {
      {"node", {"node", "set", "{file}", "Set", "note", "value"}, "edited", nothing},
      {"conn", {"conn", "add", "{file}", "--from", "Set", "--to", "Manual Trigger"}, "edited", nothing},
      {"expr", {"expr", "set", "{file}", "Set", "note", "$json.x"}, "edited", nothing},
      {"credential set", {"credential", "set", "{file}", "Set", "--type", "httpHeaderAuth", "--id", "c1"}, "edited",
       nothing},
      {"fmt", {"fmt", "{file}"}, "formatted",
       [](RepoServer& f, const fs::path& file, const std::string&) { f.repo.write(file, f.repo.read_json(file).dump()); }},
  };
  for (const auto& e : edits) {
    for (bool refused : {false, true}) {
      SCOPED_TRACE(e.name + (refused ? ", swap refused" : ", swap"));
      EnvScope no_swap("WFLO_TEST_NO_RENAME_FLAGS", refused ? std::optional<std::string>("1") : std::nullopt);
      const Writer w{e.name, e.prepare, e.args, "", 6, ""};
      Scene s(w);
      s.take_args(w);
      std::string save;
      CrashPointHookScope hook([&](std::string_view point) {
        if (point != "write-swap" || !save.empty()) return;
        save = saved_text(s.f.repo, s.file, "newer");
        s.f.repo.write(s.file, save);
      });
      CapturedContext cap;
      std::vector<std::string> args = {"--output", "text"};
      args.insert(args.end(), s.args.begin(), s.args.end());
      Status st = s.f.run_in_process(args, cap);
      ASSERT_FALSE(save.empty()) << "the command came to its rename; " << cap.err;
      ASSERT_FALSE(st.ok()) << "a save made during the rename fails the command";
      EXPECT_EQ(st.error().exit_code, 6);
      std::vector<fs::path> backups;
      std::error_code ec;
      for (const auto& b : fs::directory_iterator(s.f.repo.root() / ".n8n" / "backup", ec)) backups.push_back(b.path());
      if (!refused) {
        EXPECT_EQ(s.f.repo.read(s.file), save) << "the save went back into place";
        EXPECT_EQ(st.error().message, s.file.string() + " changed while it was " + e.during +
                                          ": your newer edit is kept, and the file was not rewritten.");
        EXPECT_TRUE(backups.empty());
        continue;
      }
      EXPECT_NE(s.f.repo.read(s.file), save) << "the new text took the file";
      ASSERT_EQ(backups.size(), 1u);
      EXPECT_EQ(s.f.repo.read(backups[0]), save) << "the save is kept";
      EXPECT_EQ(st.error().message,
                "Kept a save made while `" + s.file.string() + "` was edited at " + backups[0].string() + ".");
    }
  }
}

// The file has another name inside the workflow folder: the writer replaces the name it was
// given and says which other names keep the old content; a created draft's other names go with
// it, so none of them is created a second time.
TEST(OneWriter, AnotherNameOfTheFileIsNamed) {
  for (const auto& w : writers()) {
    for (bool json : {false, true}) {
      SCOPED_TRACE(w.name + (json ? ", json" : ", text"));
      Scene s(w);
      fs::path other;
      if (w.create) {
        other = s.f.repo.workflows() / "drafted.workflow.json";
        fs::create_directories(other.parent_path());
        fs::create_hard_link(s.draft, other);
      } else if (w.outside) {
        // The command is given a name outside the folder that no sidecar tracks: it acts on the
        // tracked name, and the name it was given keeps the old content.
        other = s.f.repo.root() / "outside.workflow.json";
        s.given = other;
        fs::create_hard_link(s.file, other);
      } else {
        other = s.f.repo.workflows() / "sub" / "also.json";
        fs::create_directories(other.parent_path());
        fs::create_hard_link(s.file, other);
      }
      const std::string before = s.f.repo.read(other);
      s.take_args(w);
      std::vector<std::string> args = {"--output", json ? "json" : "text"};
      args.insert(args.end(), s.args.begin(), s.args.end());
      CapturedContext cap;
      Status st = s.f.run_in_process(args, cap);
      ASSERT_TRUE(st.ok()) << st.error().message;
      if (w.create) {
        EXPECT_FALSE(fs::exists(other)) << "the draft's name inside the folder goes with it";
        EXPECT_TRUE(fs::exists(s.draft)) << "a draft outside the folder stays";
        if (!json) {
          EXPECT_TRUE(has(cap.err, "Removed another name of the draft: " + other.string() + "\n")) << cap.err;
        }
        CapturedContext again;
        EXPECT_FALSE(s.f.run_in_process({"workflow", "create", other.string()}, again).ok());
        EXPECT_EQ(s.f.count_requests("POST", "/workflows"), 1u) << "no second workflow";
        continue;
      }
      // (A push stores the copy it sent: the same bytes.)
      if (w.args[0] != "push") {
        EXPECT_NE(s.f.repo.read(w.outside ? s.file : s.given), before) << "the tracked name is rewritten";
      }
      EXPECT_EQ(s.f.repo.read(other), before) << "the other name keeps the old content";
      if (w.outside) {
        EXPECT_FALSE(has(cap.out + cap.err, "push " + other.string())) << "no hint names the untracked name";
        continue;
      }
      if (w.other_keeps.empty()) continue;
      EXPECT_TRUE(has(cap.err, "`" + other.string() + "` is another name of this file and " + w.other_keeps + ".\n"))
          << cap.err;
      if (json && w.args[0] == "secret") {
        EXPECT_EQ(cap.envelope_data()["notes"].back(),
                  "`" + other.string() + "` is another name of this file and still holds the secret.");
      }
    }
  }
}

}  // namespace

}  // namespace one_writer_cases
