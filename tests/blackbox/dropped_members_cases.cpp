// A file whose top level holds members the repository does not keep (an export's `pinData`,
// `notes`, `meta`, `description`, or one added by hand) is never written over or removed unsaid:
// on every road that does, the file as it was goes under .n8n/backup/, one line names the members
// and the backup (also under --quiet), and JSON lists the backup in `kept`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "json.h"
#include "support/fixtures.h"
#include "support/repo_server.h"
#include "support/text.h"

namespace dropped_members_cases {

namespace fs = std::filesystem;

namespace {

// A workflow as the editor exports it: its pinned rows and the other members the server keeps
// for itself beside the seven the repository keeps.
const char* kExportedDraft = R"({"id":"draft-7","name":"Exported","nodes":[
  {"id":"n1","name":"Manual Trigger","type":"n8n-nodes-base.manualTrigger","typeVersion":1,"position":[0,0],"parameters":{}},
  {"id":"n2","name":"Set","type":"n8n-nodes-base.set","typeVersion":3.4,"position":[220,0],"parameters":{"note":"draft"}}],
  "connections":{"Manual Trigger":{"main":[[{"node":"Set","type":"main","index":0}]]}},"settings":{},
  "pinData":{"Manual Trigger":[{"json":{"row":1}}]},"notes":"kept by hand","meta":{"templateCredsSetupCompleted":true},
  "description":"from the editor","staticData":null,"tags":[]}
)";

// A road: the command, the file it writes over or removes, that file's bytes, and the members
// its line names.
struct Road {
  std::vector<std::string> args;
  fs::path file;
  std::string bytes;
  std::string members;  // "`pinData`, `notes`"
  std::string id;       // the workflow the data names (create: the new one, known after the run)
};

struct Case {
  std::string name;
  std::function<Road(RepoServer&)> prepare;
};

// A tracked file with pinned rows added by hand, as an editor leaves it.
std::string with_pin_data(RepoServer& f, const fs::path& file) {
  Json doc = f.repo.read_json(file);
  doc["pinData"] = Json{{"Set", Json::array({Json{{"json", Json{{"row", 2}}}}})}};
  const std::string text = pretty_json(doc) + "\n";
  f.repo.write(file, text);
  return text;
}

std::pair<std::string, fs::path> pulled(RepoServer& f, const std::string& name, const std::string& webhook = "") {
  const std::string id = f.add(name, webhook);
  EXPECT_EQ(f.repo.run({"pull", id}).exit_code, 0);
  return {id, *f.repo.file_of(id)};
}

const std::vector<Case>& roads() {
  static const std::vector<Case> rows = {
      {"workflow create of an exported draft",
       [](RepoServer& f) {
         const fs::path draft = f.repo.workflows() / "exported.workflow.json";
         f.repo.write(draft, kExportedDraft);
         return Road{{"workflow", "create", draft.string()}, draft, kExportedDraft,
                     "`pinData`, `notes`, `meta`, `description`", ""};
       }},
      {"push FILE of an edit beside pinned rows added by hand",
       [](RepoServer& f) {
         auto [id, file] = pulled(f, "Alpha");
         f.repo.edit_set_node(file, "mine");
         const std::string text = with_pin_data(f, file);
         return Road{{"push", file.string()}, file, text, "`pinData`", id};
       }},
      {"pull ID over a file clean by its hash",
       [](RepoServer& f) {
         auto [id, file] = pulled(f, "Alpha");
         const std::string text = with_pin_data(f, file);
         return Road{{"pull", id}, file, text, "`pinData`", id};
       }},
      {"pull --all of a workflow changed on the server",
       [](RepoServer& f) {
         auto [id, file] = pulled(f, "Alpha");
         const std::string text = with_pin_data(f, file);
         f.remote_edit_note(id, "theirs");
         return Road{{"pull", "--all"}, file, text, "`pinData`", id};
       }},
      {"pull --all --prune of a workflow deleted on the server",
       [](RepoServer& f) {
         auto [id, file] = pulled(f, "Alpha");
         const std::string text = with_pin_data(f, file);
         f.n8n.remove_workflow(id);
         return Road{{"pull", "--all", "--prune"}, file, text, "`pinData`", id};
       }},
      {"activate of a tracked workflow",
       [](RepoServer& f) {
         auto [id, file] = pulled(f, "Hooked", "hook");
         const std::string text = with_pin_data(f, file);
         return Road{{"activate", id}, file, text, "`pinData`", id};
       }},
  };
  return rows;
}

// The files under .n8n/backup/ that hold `bytes`.
std::vector<fs::path> backups_holding(const SyncRepo& repo, const std::string& bytes) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(repo.root() / ".n8n" / "backup", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream in(it->path(), std::ios::binary);
    if (std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) == bytes)
      out.push_back(it->path());
  }
  return out;
}

std::string dropped_line(const Road& road, const fs::path& backup) {
  return "Dropped " + road.members + " from " + road.file.string() +
         ": the repository keeps only the members the server takes back. The file as it was is kept at " +
         backup.string() + ".\n";
}

}  // namespace

TEST(DroppedMembers, EveryRoadThatWritesOverTheFileKeepsItAndSaysSo) {
  for (const auto& road_case : roads()) {
    for (const char* mode : {"text", "quiet", "json"}) {
      SCOPED_TRACE(road_case.name + std::string(", ") + mode);
      RepoServer f;
      const Road road = road_case.prepare(f);
      std::vector<std::string> args = {"--output", std::string(mode) == "json" ? "json" : "text"};
      if (std::string(mode) == "quiet") args.push_back("--quiet");
      args.insert(args.end(), road.args.begin(), road.args.end());
      CapturedContext cap;
      Status st = f.run_in_process(args, cap);
      ASSERT_TRUE(st.ok()) << st.error().message << "\n" << cap.err;
      // The command did write over (or remove) the file.
      ASSERT_FALSE(fs::exists(road.file) && f.repo.read(road.file) == road.bytes) << cap.err;

      const std::vector<fs::path> kept = backups_holding(f.repo, road.bytes);
      ASSERT_EQ(kept.size(), 1u) << "the file as it was, byte for byte, in one backup: " << cap.err;
      if (std::string(mode) != "json") {
        EXPECT_TRUE(has(cap.err, dropped_line(road, kept.front()))) << cap.err;
        EXPECT_FALSE(has(cap.err, "Saved your local changes")) << "not a local change: " << cap.err;
        continue;
      }
      const Json data = cap.envelope_data();
      const std::string id = road.id.empty() ? data["workflow_id"].get<std::string>() : road.id;
      ASSERT_TRUE(data.contains("kept")) << data.dump();
      const Json want = {{"id", id},
                         {"file", kept.front().string()},
                         {"reason", "dropped " + road.members + " from " + road.file.string() +
                                        ": the repository keeps only the members the server takes back"}};
      EXPECT_EQ(data["kept"], Json::array({want})) << data.dump();
    }
  }
}

// What the repository keeps anyway (null, {} or []) and a file of only the seven members are
// written over as before: nothing to keep, nothing said.
TEST(DroppedMembers, EmptyMembersAndCanonicalFilesAreNotKept) {
  RepoServer f;
  auto [id, file] = pulled(f, "Alpha");
  Json doc = f.repo.read_json(file);
  doc["pinData"] = Json::object();
  doc["meta"] = nullptr;
  doc["staticData"] = Json::array();
  f.repo.write(file, pretty_json(doc) + "\n");
  CapturedContext cap;
  ASSERT_TRUE(f.run_in_process({"--output", "json", "pull", id}, cap).ok()) << cap.err;
  EXPECT_FALSE(cap.envelope_data().contains("kept")) << cap.out;
  EXPECT_FALSE(fs::exists(f.repo.root() / ".n8n" / "backup")) << cap.err;
}

// A local change that also holds such members is both: saved as a local change, and its
// members named by the same backup.
TEST(DroppedMembers, ALocalChangeHoldingThemIsNamedBothWays) {
  RepoServer f;
  auto [id, file] = pulled(f, "Alpha");
  f.repo.edit_set_node(file, "mine");
  const std::string text = with_pin_data(f, file);
  CapturedContext cap;
  ASSERT_TRUE(f.run_in_process({"--output", "text", "pull", id}, cap).ok()) << cap.err;
  const std::vector<fs::path> kept = backups_holding(f.repo, text);
  ASSERT_EQ(kept.size(), 1u) << cap.err;
  EXPECT_TRUE(has(cap.err, "Saved your local changes to " + kept.front().string() + ".\n")) << cap.err;
  EXPECT_TRUE(has(cap.err, dropped_line({{}, file, text, "`pinData`", id}, kept.front()))) << cap.err;
}

// A state command over a file holding a local edit keeps the edit and rewrites the file with the
// server's `active`: its pinned rows go to the backup, named, as on the other roads.
TEST(DroppedMembers, AKeptEditRewrittenByAStateCommandKeepsTheFileAsItWas) {
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    RepoServer f;
    auto [id, file] = pulled(f, "Hooked", "hook");
    f.repo.edit_set_node(file, "mine");
    const std::string text = with_pin_data(f, file);
    CapturedContext cap;
    ASSERT_TRUE(f.run_in_process({"--output", json ? "json" : "text", "activate", id}, cap).ok()) << cap.err;
    EXPECT_NE(f.repo.read(file), text) << "rewritten with the server's state";
    const std::vector<fs::path> kept = backups_holding(f.repo, text);
    ASSERT_EQ(kept.size(), 1u) << cap.err;
    EXPECT_TRUE(has(cap.err, dropped_line({{}, file, text, "`pinData`", id}, kept.front()))) << cap.err;
    if (json) EXPECT_EQ(cap.envelope_data()["kept"][0]["file"], kept.front().string()) << cap.out;
  }
}

}  // namespace dropped_members_cases
