// One id, one file: a pair copied into a subfolder is named by every walk and refused by every
// command that would act on its id, before any request for it; a pair renamed by hand is still
// the workflow's one pair, and a pull leaves no second one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "json.h"
#include "support/fixtures.h"
#include "support/repo_server.h"
#include "support/text.h"

namespace one_file_cases {

namespace fs = std::filesystem;

namespace {

using fixture::sidecar_of;

// Requests that name the workflow itself (the listing names no workflow).
std::size_t requests_for(const RepoServer& f, const std::string& id) {
  std::size_t n = 0;
  for (const auto& r : f.n8n.requests()) n += r.path.find("/workflows/" + id) != std::string::npos;
  return n;
}

std::string note_of(const Json& doc) {
  for (const auto& node : doc["nodes"])
    if (node["name"] == "Set") return node["parameters"].value("note", "");
  return "";
}

Json error_of(const ProcessResult& r) {
  Json line = fixture::parse(r.err);
  return line.is_object() && line.contains("error") ? line["error"] : Json::object();
}

// A pulled workflow whose pair was copied with `cp -a` into workflows/variants/, both files
// edited, and (for the pulls, which would write) changed on the server by a colleague.
struct CopiedPair {
  RepoServer f;
  std::string id, other;
  fs::path main, copy;
  std::string server_note;

  explicit CopiedPair(bool remote_edit = true) {
    id = f.add("Orders");
    other = f.add("Other");
    EXPECT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
    main = *f.repo.file_of(id);
    copy = f.repo.workflows() / "variants" / main.filename();
    fs::create_directories(copy.parent_path());
    fs::copy_file(main, copy);
    fs::copy_file(sidecar_of(main), sidecar_of(copy));
    f.repo.edit_set_node(main, "main edit");
    f.repo.edit_set_node(copy, "copy edit");
    if (remote_edit) f.remote_edit_note(id, "theirs");
    server_note = note_of(*f.n8n.workflow(id));
    f.n8n.clear_requests();
  }

  std::string refusal() const {
    return "`" + id + "` on `local` is tracked by 2 files: " + main.string() + ", " + copy.string() +
           "; keep one and move the others out of the workflow folder.";
  }

  // Nothing of the id was asked for or changed, and both edits are where the user left them.
  void expect_untouched() const {
    EXPECT_EQ(requests_for(f, id), 0u) << "no request for the id";
    EXPECT_EQ(note_of(*f.n8n.workflow(id)), server_note) << "the server is unchanged";
    EXPECT_EQ(note_of(f.repo.read_json(main)), "main edit");
    EXPECT_EQ(note_of(f.repo.read_json(copy)), "copy edit");
    EXPECT_TRUE(fs::exists(sidecar_of(main)));
    EXPECT_TRUE(fs::exists(sidecar_of(copy)));
  }
};

TEST(OneFile, ACopiedPairIsRefusedByEveryCommandOnItsId) {
  enum class Says { error, batch_rows };
  struct Case {
    std::string name;
    std::vector<std::string> args;  // "{id}", "{main}", "{copy}" are filled in
    Says says;
    bool deleted_on_server = false;
  };
  const Case cases[] = {
      {"push the main file", {"push", "{main}"}, Says::error},
      {"push the copy", {"push", "{copy}"}, Says::error},
      {"pull <id>", {"pull", "{id}"}, Says::error},
      {"push --all", {"push", "--all"}, Says::batch_rows},
      {"pull --all", {"pull", "--all"}, Says::batch_rows},
      {"pull --all --prune", {"pull", "--all", "--prune"}, Says::batch_rows},
      {"pull --all --prune, deleted on the server", {"pull", "--all", "--prune"}, Says::batch_rows, true},
  };
  for (const auto& c : cases) {
    for (bool one_by_one : {false, true}) {
      SCOPED_TRACE(c.name + (one_by_one ? ", one by one" : ""));
      CopiedPair p(/*remote_edit=*/c.args[0] == "pull");
      if (c.deleted_on_server) p.f.n8n.remove_workflow(p.id);
      if (c.deleted_on_server) p.server_note.clear();
      std::vector<std::string> args = {"--output", "json"};
      for (const auto& a : c.args)
        args.push_back(a == "{id}" ? p.id : a == "{main}" ? p.main.string() : a == "{copy}" ? p.copy.string() : a);
      auto r = p.f.repo.run(args, one_by_one ? kOneByOne : std::map<std::string, std::string>{});
      if (c.deleted_on_server) {
        EXPECT_FALSE(p.f.n8n.workflow(p.id)) << "still deleted";
        EXPECT_EQ(requests_for(p.f, p.id), 0u);
        EXPECT_EQ(note_of(p.f.repo.read_json(p.main)), "main edit");
        EXPECT_EQ(note_of(p.f.repo.read_json(p.copy)), "copy edit");
      } else {
        p.expect_untouched();
      }
      if (c.says == Says::error) {
        EXPECT_EQ(r.exit_code, 10) << r.err;
        EXPECT_EQ(error_of(r)["message"], p.refusal()) << r.err;
        continue;
      }
      EXPECT_NE(r.exit_code, 0) << r.out;
      // Each file is its own failed row, naming both.
      // pull prints its envelope before the error; push carries it in the error's details.
      auto printed = parse_json(r.out);
      const Json results = printed.ok() && printed->contains("data") ? (*printed)["data"]["results"]
                                                                      : error_of(r)["details"]["results"];
      std::vector<std::string> named;
      for (const auto& row : results)
        if (row.value("workflow_id", "") == p.id) {
          EXPECT_EQ(row["status"], "failed") << row.dump();
          EXPECT_EQ(row.value("error", row.value("message", "")), p.refusal()) << row.dump();
          named.push_back(row.value("workflow_path", ""));
        }
      EXPECT_EQ(named, (std::vector<std::string>{p.main.string(), p.copy.string()})) << r.err;
      // The other workflow is worked on as ever.
      EXPECT_TRUE(p.f.repo.file_of(p.other));
    }
  }
}

TEST(OneFile, EveryWalkNamesEachFileOfACopiedPair) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
    std::string line;  // a text line naming a file: "{file}" and "{text}" are filled in
  };
  const Case cases[] = {
      {"status", {"status"}, 0, ""},
      {"status --refresh", {"status", "--refresh"}, 0, ""},
      {"status of the subfolder", {"status", "workflows/variants"}, 0, ""},
      {"validate", {"validate"}, 10, "[error] {file} - {text}\n"},
      {"lint", {"lint"}, 10, "[error] {file} (tracking) {text}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CopiedPair p;
    const std::string text = p.refusal();
    std::vector<std::string> args = {"--output", c.line.empty() ? "json" : "text"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = p.f.repo.run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    p.expect_untouched();
    if (!c.line.empty()) {
      for (const auto& file : {p.main, p.copy}) {
        std::string line = c.line;
        line.replace(line.find("{file}"), 6, file.string());
        line.replace(line.find("{text}"), 6, text);
        EXPECT_TRUE(has(r.out, line)) << r.out;
      }
      continue;
    }
    std::vector<std::string> named;
    const Json printed = fixture::parse(r.out);
    for (const auto& row : printed["data"]["workflows"]) {
      if (row.value("detail", "") != text) continue;
      EXPECT_EQ(row["state"], "invalid");
      EXPECT_FALSE(row.contains("sync_state")) << "no remote comparison";
      named.push_back(row["file"]);
    }
    std::vector<std::string> wanted = {p.main.string(), p.copy.string()};
    if (c.name == "status of the subfolder") wanted = {(fs::path("workflows/variants") / p.main.filename()).string()};
    EXPECT_EQ(named, wanted) << r.out;
  }
}

// The pair renamed by hand to names of the user's, its file clean or edited.
TEST(OneFile, APairRenamedByHandIsStillTheWorkflowsOnePair) {
  struct Case {
    std::string name;
    std::vector<std::string> args;  // "{id}", "{mine}" are filled in
    bool edited;
    bool pushes = false;
  };
  const Case cases[] = {
      {"pull <id>, clean", {"pull", "{id}"}, false},
      {"pull <id>, edited", {"pull", "{id}"}, true},
      {"pull --all, clean", {"pull", "--all"}, false},
      {"push of the renamed file", {"push", "{mine}"}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepoServer f;
    const std::string id = f.add("Orders");
    ASSERT_EQ(f.repo.run({"pull", id}).exit_code, 0);
    const fs::path file = *f.repo.file_of(id);
    const fs::path mine = f.repo.workflows() / "mine.workflow.json";
    fs::rename(file, mine);
    fs::rename(sidecar_of(file), sidecar_of(mine));
    if (c.edited) f.repo.edit_set_node(mine, "my edit");
    const std::string edited = f.repo.read(mine);
    if (!c.pushes) f.remote_edit_note(id, "theirs");

    std::vector<std::string> args = {"--output", "text"};
    for (const auto& a : c.args) args.push_back(a == "{id}" ? id : a == "{mine}" ? mine.string() : a);
    auto r = f.repo.run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;

    // One pair for the id: the store's own name, holding what the server holds.
    std::vector<fs::path> pairs;
    for (const auto& e : fs::recursive_directory_iterator(f.repo.workflows()))
      if (e.path().filename().string().ends_with(".workflow.json")) pairs.push_back(e.path());
    ASSERT_EQ(pairs, std::vector<fs::path>{file}) << r.err;
    EXPECT_FALSE(fs::exists(sidecar_of(mine)));
    EXPECT_EQ(f.repo.read_json(sidecar_of(file))["workflow_id"], id);
    EXPECT_EQ(note_of(f.repo.read_json(file)), note_of(*f.n8n.workflow(id)));
    if (c.pushes) {
      EXPECT_EQ(note_of(*f.n8n.workflow(id)), "my edit");
    }
    // An edit the server's copy replaced is kept, and said.
    if (c.edited && !c.pushes) {
      std::vector<fs::path> backups;
      for (const auto& e : fs::directory_iterator(f.repo.root() / ".n8n" / "backup")) backups.push_back(e.path());
      ASSERT_EQ(backups.size(), 1u);
      EXPECT_EQ(f.repo.read(backups[0]), edited);
      EXPECT_TRUE(has(r.err, "Saved your local changes to " + backups[0].string() + ".")) << r.err;
    }
    auto status = f.repo.run_json({"status"});
    ASSERT_EQ(status["workflows"].size(), 1u) << status.dump();
    EXPECT_EQ(status["workflows"][0]["state"], "clean");
  }
}

}  // namespace

}  // namespace one_file_cases
