// A repository inside the workflow folder of another: its files are its own. No walk of the outer
// one reads, writes or removes anything of it, or asks the server about what only it tracks;
// status names the folder it left out, and init there says whose folder it is.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "json.h"
#include "support/fixtures.h"
#include "support/repo_server.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace inner_repository_cases {

// Every entry below `root` (folders too, so a file made or removed shows) with its bytes and mtime.
std::map<std::string, std::pair<std::string, long long>> tree_state(const SyncRepo& repo, const fs::path& root) {
  std::map<std::string, std::pair<std::string, long long>> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    EXPECT_EQ(::lstat(it->path().c_str(), &st), 0) << it->path();
    const long long mtime = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    out[it->path().string()] = {S_ISREG(st.st_mode) ? repo.read(it->path()) : std::string(), mtime};
  }
  return out;
}

std::string left_out_text(const fs::path& folder) {
  return "`" + folder.string() + "` is another repository; it was left out.";
}

// The outer repository tracks "Shared" and an edited "Outer"; the inner one, in workflows/inner,
// tracks "Shared" too (edited, unformatted, with two nodes of one name: every check would fault
// it) and "Inner only" (edited, since removed from the server: a prune would remove it, a push
// or a refresh would ask the server about it).
struct Nested {
  RepoServer f;
  std::string shared, outer, inner_only;
  fs::path inner;

  Nested() {
    shared = f.add("Shared");
    outer = f.add("Outer");
    inner_only = f.add("Inner only");
    EXPECT_EQ(f.repo.run({"pull", shared}).exit_code, 0);
    EXPECT_EQ(f.repo.run({"pull", outer}).exit_code, 0);
    f.repo.edit_set_node(*f.repo.file_of(outer), "outer edit");

    inner = f.repo.workflows() / "inner";
    f.repo.write(inner / "n8n.toml", fixture::local_repo_toml(f.n8n.base_url()));
    for (const auto& id : {shared, inner_only}) {
      auto r = run_wflo({{"pull", id}, f.repo.env, "", inner});
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
    f.n8n.remove_workflow(inner_only);
    for (const auto& entry : fs::directory_iterator(inner / "workflows")) {
      const std::string name = entry.path().filename().string();
      if (!name.ends_with(".workflow.json")) continue;
      Json doc = f.repo.read_json(entry.path());
      for (auto& node : doc["nodes"]) node["parameters"]["note"] = "inner-marker";
      if (has(name, shared)) doc["nodes"][0]["name"] = doc["nodes"][1]["name"];
      f.repo.write(entry.path(), compact_json(doc));
    }
    f.n8n.clear_requests();
  }
};

TEST(InnerRepository, NoWalkOfTheOuterOneTouchesIt) {
  struct Walk {
    std::vector<std::string> args;
    int exit_code;
    // The JSON run's `data` (or its error's details), beyond what every walk is checked for.
    std::function<void(const Nested&, const Json& data)> check_json = nullptr;
  };
  auto names_it = [](const Nested& n, const Json& data) {
    EXPECT_EQ(data["other_repositories"],
              Json::array({Json{{"folder", n.inner.string()}, {"detail", left_out_text(n.inner)}}}))
        << data.dump();
    for (const auto& row : data["workflows"]) EXPECT_FALSE(has(row["file"].get<std::string>(), "/inner/")) << row.dump();
  };
  auto checked_two = [](const Nested&, const Json& data) { EXPECT_EQ(data["files_checked"], 2) << data.dump(); };
  const Walk walks[] = {
      {{"status"}, 0, names_it},
      {{"status", "--refresh"}, 0, names_it},
      {{"validate"}, 0, checked_two},
      {{"lint"}, 0, checked_two},
      {{"fmt", "--check"}, 0},
      {{"fmt"}, 0},
      {{"search", "inner-marker"}, 11},
      {{"push", "--all"}, 0,
       [](const Nested& n, const Json&) { EXPECT_TRUE(has(n.f.n8n.workflow(n.outer)->dump(), "outer edit")); }},
      {{"pull", "--all"}, 0},
      {{"pull", "--all", "--prune"}, 0},
      {{"pull", "{shared}"}, 0},
      {{"credential", "ls"}, 0},
      {{"credential", "ls", "--source", "workflow-refs"}, 0},
  };
  for (const auto& walk : walks) {
    std::string line;
    for (const auto& a : walk.args) line += a + " ";
    SCOPED_TRACE(line);
    Nested n;
    const auto before = tree_state(n.f.repo, n.inner);
    for (const bool json : {false, true}) {
      SCOPED_TRACE(json ? "json" : "text");
      std::vector<std::string> args = {"--output", json ? "json" : "text"};
      for (const auto& a : walk.args) args.push_back(a == "{shared}" ? n.shared : a);
      auto r = n.f.repo.run(args);
      EXPECT_EQ(r.exit_code, walk.exit_code) << r.out << r.err;
      // Nothing of it is shown but the folder, which status names.
      if (walk.args[0] != "status") {
        EXPECT_FALSE(has(r.out + r.err, n.inner.string())) << r.out << r.err;
      } else if (!json) {
        EXPECT_TRUE(has(r.out, left_out_text(n.inner) + "\n")) << r.out;
      }
      if (json && walk.check_json) {
        const Json out = r.out.empty() ? Json() : fixture::parse(r.out);
        if (out.is_object()) walk.check_json(n, out["data"]);
        else ADD_FAILURE() << "no envelope: " << r.err;
      }
      EXPECT_EQ(tree_state(n.f.repo, n.inner), before) << "the inner repository changed";
    }
    for (const auto& req : n.f.n8n.requests())
      EXPECT_FALSE(has(req.target, n.inner_only)) << req.method << " " << req.target;
    EXPECT_FALSE(fs::exists(n.f.repo.root() / ".n8n" / "backup")) << "nothing of it was backed up";
  }
}

// A file of the inner repository named to the outer one: its sidecar, snapshot and instance are
// the inner one's, so the outer one refuses it and sends nothing; status leaves it out and says so.
TEST(InnerRepository, ItsFileNamedToTheOuterOneIsRefused) {
  Nested n;
  // A draft of the inner repository: created from the outer one it would go to the outer's folder.
  const fs::path draft = n.inner / "workflows" / "draft.workflow.json";
  n.f.repo.write(draft, compact_json(FakeN8n::workflow_doc("Inner draft", "inner-draft-hook")));
  const auto before = tree_state(n.f.repo, n.inner);
  fs::path file;
  for (const auto& entry : fs::directory_iterator(n.inner / "workflows"))
    if (has(entry.path().filename().string(), n.inner_only) && entry.path().string().ends_with(".workflow.json"))
      file = entry.path();
  ASSERT_FALSE(file.empty());
  const std::string says = "`" + file.string() + "` lies in the repository at " + n.inner.string() + ".";
  const std::vector<std::vector<std::string>> lines = {
      {"push", file.string()}, {"diff", file.string()}, {"diff", file.string(), "--refresh"},
      {"secret", "extract", file.string(), "Set"}};
  for (const auto& args : lines) {
    SCOPED_TRACE(args[0]);
    auto r = n.f.repo.run(args);
    EXPECT_EQ(r.exit_code, 10) << r.out << r.err;
    EXPECT_TRUE(has(r.err, says)) << r.err;
  }
  {
    SCOPED_TRACE("workflow create");
    auto r = n.f.repo.run({"workflow", "create", draft.string()});
    EXPECT_EQ(r.exit_code, 10) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "`" + draft.string() + "` lies in the repository at " + n.inner.string() + "."))
        << r.err;
  }
  for (const auto& named : {n.inner, file}) {
    SCOPED_TRACE("status " + named.string());
    auto r = n.f.repo.run({"--output", "text", "status", "--refresh", named.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, left_out_text(n.inner) + "\n")) << r.out;
    EXPECT_TRUE(has(r.err, "clean=0, modified=0, untracked=0, invalid=0")) << r.err;
  }
  EXPECT_EQ(tree_state(n.f.repo, n.inner), before);
  EXPECT_EQ(n.f.n8n.request_count(), 0u);
  // Inside it, the inner repository is its own and takes the file.
  auto r = run_wflo({{"diff", file.string()}, n.f.repo.env, "", n.inner});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// init in a folder inside another repository's workflow folder makes a repository there and says
// whose folder it lies in; in that very folder it would share the outer one's files and is refused.
TEST(InnerRepository, InitInsideAnotherRepositorySaysSo) {
  RepoServer f;
  const fs::path root = f.repo.root();
  const std::string note_end = " lies inside the workflow folder of the repository at " + root.string() +
                               "; that repository leaves it out from now on.\n";
  struct Case {
    fs::path at;
    int exit_code;
    std::string says;  // on standard error; empty: nothing of another repository
  };
  const Case cases[] = {
      {f.repo.workflows() / "nested", 0, "Note: " + (f.repo.workflows() / "nested").string() + note_end},
      {f.repo.workflows() / "deep" / "er", 0, "Note: " + (f.repo.workflows() / "deep" / "er").string() + note_end},
      {f.repo.workflows(), 3,
       f.repo.workflows().string() + " is the workflow folder of the repository at " + root.string() +
           "; a repository there would share its files."},
      {root / "beside", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at.string());
    for (const bool json : {false, true}) {
      fs::remove_all(c.at / "n8n.toml");
      fs::remove_all(c.at / ".n8n");
      auto r = f.repo.run({"--output", json ? "json" : "text", "init", "--repo-root", c.at.string(), "--instance", "y",
                           "--url", f.n8n.base_url()});
      EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
      EXPECT_EQ(fs::exists(c.at / "n8n.toml"), c.exit_code == 0);
      if (c.exit_code != 0) {
        EXPECT_TRUE(has(r.err, c.says)) << r.err;
      } else if (json) {
        const Json data = fixture::parse(r.out)["data"];
        EXPECT_EQ(data.contains("outer_repository"), !c.says.empty()) << data.dump();
        if (!c.says.empty()) {
          EXPECT_EQ(data["outer_repository"], root.string());
        }
      } else {
        EXPECT_EQ(has(r.err, c.says), true) << r.err;
        EXPECT_EQ(has(r.err, "lies inside"), !c.says.empty()) << r.err;
      }
    }
  }
  EXPECT_EQ(f.repo.run({"status"}).exit_code, 0) << "the outer repository still loads";
}

}  // namespace inner_repository_cases
