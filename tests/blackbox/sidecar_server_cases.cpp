// A sidecar alone names its workflow's server: in a repository whose default instance (`local`)
// holds a workflow of the same id, a tracked file of `peer` moved away from its sidecar (to a
// name of the user's, into a subfolder, the sidecar renamed) or removed sends nothing to the
// default. Commands that would write or remove the id's local file stop at the moved file; the
// ones that only ask the server ask `peer`; with the file removed, `pull` and `workflow rm` act
// on `peer`. And a text that names two tracked workflows, or a path that names no file, is refused
// before any request.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/repo_server.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace sidecar_server_cases {

namespace {

constexpr const char* kId = "SharedId01";

Json shared_workflow(const std::string& name) {
  Json doc = FakeN8n::workflow_doc(name);
  doc["id"] = kId;
  doc["nodes"].push_back(fixture::parse(R"({"name":"Call","type":"n8n-nodes-base.httpRequest","typeVersion":4.2,
      "position":[440,0],"parameters":{"url":"http://127.0.0.1:9/never-called","sendHeaders":true,
      "headerParameters":{"parameters":[{"name":"Authorization","value":"Bearer sk-finder-0123456789"}]}}})"));
  return doc;
}

// The error line a run printed on standard error.
Json error_of(const ProcessResult& r) {
  const auto at = r.err.rfind("{\"error\":");
  if (at == std::string::npos) return Json::object();
  const auto end = r.err.find('\n', at);
  Json line = fixture::parse(r.err.substr(at, end == std::string::npos ? std::string::npos : end - at));
  return line.is_object() && line.contains("error") ? line["error"] : Json::object();
}

// Two instances: `local`, the default, and `peer`, whose workflow `kId` the repository tracks.
// `local` holds a workflow of the same id (a staging copy imported with its ids kept).
struct TwoServers {
  FakeN8n peer;
  RepoServer fx{{{"peer", peer.base_url()}}};
  fs::path file, sidecar;

  TwoServers() {
    for (const auto& [name, value] : peer.wflo_env("peer")) fx.repo.env[name] = value;
    fx.n8n.add_workflow(shared_workflow("Orders staging"));
    peer.add_workflow(shared_workflow("Orders"));
    Json pulled = fx.repo.run_json({"pull", kId, "--instance", "peer"});
    file = pulled["workflow_path"].get<std::string>();
    sidecar = pulled["meta_path"].get<std::string>();
    fx.n8n.clear_requests();
    peer.clear_requests();
  }
  std::size_t to_default() const { return fx.n8n.request_count(); }
  std::size_t to_peer() const { return peer.request_count(); }
};

enum class Away { moved, into_subfolder, sidecar_renamed, removed };

struct Scene {
  const char* name;
  Away away;
};

const Scene kScenes[] = {
    {"moved to a name of the user's", Away::moved},
    {"moved into a subfolder", Away::into_subfolder},
    {"its sidecar renamed", Away::sidecar_renamed},
    {"removed", Away::removed},
};

// Makes the scene; the file that holds the id afterwards (none once removed) and the sidecar.
struct Scattered {
  std::optional<fs::path> file;
  fs::path sidecar;
};
Scattered scatter(const TwoServers& at, Away away) {
  const fs::path dir = at.fx.repo.workflows();
  switch (away) {
    case Away::moved:
      fs::rename(at.file, dir / "mine.workflow.json");
      return {dir / "mine.workflow.json", at.sidecar};
    case Away::into_subfolder:
      fs::create_directories(dir / "team");
      fs::rename(at.file, dir / "team" / at.file.filename());
      return {dir / "team" / at.file.filename(), at.sidecar};
    case Away::sidecar_renamed:
      fs::rename(at.sidecar, dir / "renamed.meta.json");
      return {at.file, dir / "renamed.meta.json"};
    case Away::removed:
      fs::remove(at.file);
      return {std::nullopt, at.sidecar};
  }
  return {};
}

void expect_moved_refusal(const ProcessResult& r, const fs::path& file, const fs::path& sidecar) {
  EXPECT_EQ(r.exit_code, 10) << r.err;
  Json error = error_of(r);
  EXPECT_EQ(error["message"], "`" + file.string() + "` holds the id `" + kId + "` that `" + sidecar.string() +
                                  "` tracks on `peer`: it is that sidecar's workflow file, moved.")
      << r.err;
  EXPECT_TRUE(error["hint"].is_string() &&
              has(error["hint"].get<std::string>(),
                  "Rename it to `" + replaced(sidecar.string(), ".meta.json", ".workflow.json") + "`"))
      << r.err;
}

// What a command that names the id does: refused at the moved file, or acts on `peer`.
enum class ById { writes_local, asks_server };

struct IdCommand {
  std::vector<std::string> args;
  ById kind;
};

const IdCommand kIdCommands[] = {
    {{"workflow", "rm", kId, "--yes"}, ById::writes_local},
    {{"pull", kId}, ById::writes_local},
    {{"activate", kId}, ById::writes_local},
    {{"deactivate", kId}, ById::writes_local},
    {{"archive", kId}, ById::writes_local},
    {{"unarchive", kId}, ById::writes_local},
    {{"get", kId}, ById::asks_server},
    {{"runs", "ls", "--workflow", kId}, ById::asks_server},
    {{"runs", "stats", kId}, ById::asks_server},
    {{"runs", "watch", "--workflow", kId, "--iterations", "1"}, ById::asks_server},
    {{"credential", "ls", "--workflow", kId}, ById::asks_server},
    {{"node", "set-remote", kId, "Set", "notes", "from the set-remote"}, ById::asks_server},
    {{"workflow", "execute", kId}, ById::asks_server},
};

TEST(SidecarServer, ACommandNamingTheIdNeverAsksTheDefault) {
  for (const Scene& scene : kScenes)
    for (const IdCommand& c : kIdCommands) {
      SCOPED_TRACE(std::string(scene.name) + ": " + c.args[0] + " " + c.args[1]);
      TwoServers at;
      const Scattered left = scatter(at, scene.away);
      ProcessResult r = at.fx.repo.run(c.args);
      EXPECT_EQ(at.to_default(), 0u) << r.err;
      if (left.file && c.kind == ById::writes_local) {
        expect_moved_refusal(r, *left.file, left.sidecar);
        EXPECT_EQ(at.to_peer(), 0u);
        EXPECT_TRUE(fs::exists(*left.file));
        EXPECT_TRUE(fs::exists(left.sidecar));
      } else {
        EXPECT_GT(at.to_peer(), 0u) << r.err;
      }
    }
}

TEST(SidecarServer, WithTheFileRemovedPullAndRemoveActOnTheSidecarsServer) {
  {
    SCOPED_TRACE("pull");
    TwoServers at;
    fs::remove(at.file);
    ProcessResult r = at.fx.repo.run({"pull", kId});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(at.to_default(), 0u);
    ASSERT_TRUE(fs::exists(at.file));
    EXPECT_EQ(at.fx.repo.read_json(at.sidecar)["instance"], "peer");
    EXPECT_EQ(at.fx.repo.read_json(at.file)["name"], "Orders");
  }
  {
    SCOPED_TRACE("pull, the sidecar in a subfolder");
    TwoServers at;
    const fs::path team = at.fx.repo.workflows() / "team";
    fs::create_directories(team);
    fs::rename(at.sidecar, team / at.sidecar.filename());
    fs::remove(at.file);
    ProcessResult r = at.fx.repo.run({"pull", kId});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(at.to_default(), 0u);
    EXPECT_TRUE(fs::exists(at.file));
    EXPECT_EQ(at.fx.repo.read_json(at.sidecar)["instance"], "peer");
    // One id, one pair: the sidecar left in the subfolder went.
    EXPECT_FALSE(fs::exists(team / at.sidecar.filename()));
  }
  {
    SCOPED_TRACE("workflow rm");
    TwoServers at;
    fs::remove(at.file);
    ProcessResult r = at.fx.repo.run({"workflow", "rm", kId, "--yes"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(at.to_default(), 0u);
    EXPECT_FALSE(at.peer.workflow(kId).has_value());
    EXPECT_TRUE(at.fx.n8n.workflow(kId).has_value());
    EXPECT_FALSE(fs::exists(at.sidecar));
  }
}

// The moved file named on the command line: every command that acts on the server through it
// stops before any request, with or without --instance.
TEST(SidecarServer, TheMovedFileNamedIsThatSidecarsFile) {
  const std::vector<std::vector<std::string>> commands = {
      {"push"}, {"workflow", "create"}, {"secret", "extract"}, {"workflow", "rm"}, {"runs", "stats"}};
  for (const Scene& scene : kScenes) {
    if (scene.away == Away::removed) continue;
    for (const auto& words : commands)
      for (const char* instance : {"", "local", "peer"}) {
        SCOPED_TRACE(std::string(scene.name) + ": " + words[0] + " " + (words.size() > 1 ? words[1] : "") + " " + instance);
        TwoServers at;
        const Scattered left = scatter(at, scene.away);
        const std::string before = at.fx.repo.read(*left.file);
        std::vector<std::string> args = words;
        args.push_back(left.file->string());
        if (words[0] == "secret") args.push_back("Call");
        if (words.size() > 1 && words[1] == "rm") args.push_back("--yes");
        if (*instance) args.insert(args.end(), {"--instance", instance});
        ProcessResult r = at.fx.repo.run(args);
        expect_moved_refusal(r, *left.file, left.sidecar);
        EXPECT_EQ(at.to_default() + at.to_peer(), 0u);
        EXPECT_EQ(at.fx.repo.read(*left.file), before);
        EXPECT_TRUE(fs::exists(left.sidecar));
      }
  }
}

TEST(SidecarServer, PushAllFailsTheMovedFilesRow) {
  for (const Scene& scene : kScenes) {
    if (scene.away == Away::removed) continue;
    SCOPED_TRACE(scene.name);
    TwoServers at;
    const Scattered left = scatter(at, scene.away);
    at.fx.repo.edit_set_node(*left.file, "an unpushed edit");
    ProcessResult r = at.fx.repo.run({"push", "--all"});
    EXPECT_NE(r.exit_code, 0) << r.out;
    EXPECT_EQ(at.to_default() + at.to_peer(), 0u);
    EXPECT_FALSE(has(r.err, "Skipped")) << r.err;
    Json error = error_of(r);
    bool named = false;
    for (const auto& row : error["details"]["results"])
      if (row["status"] == "failed" && row["error"].is_string())
        named = named || has(row["error"].get<std::string>(), "it is that sidecar's workflow file, moved.");
    EXPECT_TRUE(named) << r.err;
  }
}

// A workflow of id `wf1` and another whose name and slug are `wf1`, both tracked.
struct IdAndSlug {
  RepoServer fx;
  fs::path by_id, by_slug;
  IdAndSlug() {
    Json one = FakeN8n::workflow_doc("First");
    one["id"] = "wf1";
    fx.n8n.add_workflow(one);
    Json two = FakeN8n::workflow_doc("wf1");
    two["id"] = "abc";
    fx.n8n.add_workflow(two);
    by_id = fx.repo.run_json({"pull", "wf1"})["workflow_path"].get<std::string>();
    by_slug = fx.repo.run_json({"pull", "abc"})["workflow_path"].get<std::string>();
    fx.repo.edit_set_node(by_slug, "an unpushed edit");
    fx.n8n.clear_requests();
  }
};

const std::vector<std::vector<std::string>> kNamingCommands = {
    {"diff", "@"},
    {"push", "@"},
    {"pull", "@"},
    {"get", "@"},
    {"activate", "@"},
    {"deactivate", "@"},
    {"archive", "@"},
    {"unarchive", "@"},
    {"workflow", "rm", "@", "--yes"},
    {"workflow", "execute", "@"},
    {"runs", "ls", "--workflow", "@"},
    {"runs", "stats", "@"},
    {"credential", "ls", "--workflow", "@"},
    {"node", "set-remote", "@", "Set", "notes", "x"},
    {"secret", "extract", "@", "Set"},
};

std::vector<std::string> naming(std::vector<std::string> args, const std::string& text) {
  for (auto& a : args)
    if (a == "@") a = text;
  return args;
}

TEST(SidecarServer, ATextNamingTwoTrackedWorkflowsIsRefused) {
  IdAndSlug at;
  for (const auto& c : kNamingCommands) {
    SCOPED_TRACE(c[0] + " " + c[1]);
    ProcessResult r = at.fx.repo.run(naming(c, "wf1"));
    EXPECT_EQ(r.exit_code, 2) << r.err;
    std::vector<std::string> names = {at.by_id.filename().string(), at.by_slug.filename().string()};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(error_of(r)["message"], "`wf1` matches multiple tracked workflows: " + names[0] + ", " + names[1] +
                                          ". Use the workflow id or file path.")
        << r.err;
    EXPECT_EQ(at.fx.n8n.request_count(), 0u);
  }
}

TEST(SidecarServer, APathThatNamesNoFileIsNotFound) {
  TwoServers at;
  const std::string gone = "workflows/team/" + at.file.filename().string();
  for (const std::string& text : {gone, std::string("team\\x"), std::string("nowhere.workflow.json")})
    for (const auto& c : kNamingCommands) {
      SCOPED_TRACE(text + ": " + c[0] + " " + c[1]);
      ProcessResult r = at.fx.repo.run(naming(c, text));
      EXPECT_EQ(r.exit_code, 11) << r.err;
      EXPECT_EQ(error_of(r)["message"], "Workflow file not found: " + (at.fx.repo.root() / text).string()) << r.err;
      EXPECT_EQ(at.to_default() + at.to_peer(), 0u);
    }
}

}  // namespace

}  // namespace sidecar_server_cases
