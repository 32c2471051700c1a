// pull --all, push, push --all, status, activate/deactivate and archive/unarchive against the
// in-process fake n8n.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "api.h"
#include "canonical.h"
#include "support/another_client.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/repo_server.h"
#include "support/text.h"

namespace sync_cases {

namespace fs = std::filesystem;

namespace {

using fixture::sidecar_of;

// A structural fault that the validation reports as an error.
void duplicate_a_node_name(const SyncRepo& repo, const fs::path& file) {
  Json doc = repo.read_json(file);
  doc["nodes"][0]["name"] = "Set";
  repo.write_json(file, doc);
}

// ---------------------------------------------------------------- pull --all

TEST(SyncPullAll, PullsEveryWorkflowThenFindsThemUnchanged) {
  RepoServer f;
  std::string a = f.add("Alpha"), b = f.add("Beta Flow"), c = f.add("Gamma");
  Json first = f.repo.run_json({"pull", "--all"});
  EXPECT_EQ(first["instance"], "local");
  EXPECT_EQ(first["total"], 3);
  EXPECT_EQ(first["pulled"], 3);
  EXPECT_EQ(first["unchanged"], 0);
  EXPECT_EQ(first["pruned_results"], Json::array());
  ASSERT_EQ(first["results"].size(), 3u);
  EXPECT_EQ(first["results"][1]["workflow_id"], b);
  EXPECT_EQ(first["results"][1]["name"], "Beta Flow");
  EXPECT_EQ(first["results"][1]["status"], "pulled");
  for (const auto& id : {a, b, c}) {
    ASSERT_TRUE(f.repo.file_of(id)) << id;
    EXPECT_TRUE(fs::exists(f.repo.root() / ".n8n" / "cache" / ("local--" + id + ".workflow.json")));
  }
  EXPECT_TRUE(fs::exists(f.repo.workflows() / ("beta-flow--" + b + ".meta.json")));

  auto before = fs::last_write_time(*f.repo.file_of(a));
  auto second = f.repo.run({"--output", "text", "pull", "--all"});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_TRUE(has(second.err, "Unchanged " + a + " ("));
  EXPECT_TRUE(has(second.err, "---\nPulled: 0, Unchanged: 3, Failed: 0, Pruned: 0\n")) << second.err;
  EXPECT_EQ(fs::last_write_time(*f.repo.file_of(a)), before);

  auto quiet = f.repo.run({"--output", "text", "--quiet", "pull", "--all"});
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.err, "");
}

TEST(SyncPullAll, LocalEditKeptUntilTheServerChanges) {
  RepoServer f;
  std::string id = f.add("Edited");
  f.repo.run_json({"pull", "--all"});
  fs::path file = *f.repo.file_of(id);
  f.repo.edit_set_node(file, "mine");

  Json kept = f.repo.run_json({"pull", "--all"});
  EXPECT_EQ(kept["results"][0]["status"], "unchanged");
  EXPECT_FALSE(kept["results"][0].contains("meta_path"));
  EXPECT_TRUE(has(f.repo.read(file), "mine"));

  f.remote_edit(id, "Edited");  // same name, new updatedAt only: the canonical copy is the same
  f.remote_edit(id, "Edited on server");
  // Both sides changed: the batch refuses to overwrite the edit; naming the workflow takes the
  // server's copy.
  Json refused = f.repo.run_json({"pull", "--all"}, 6);
  EXPECT_EQ(refused["results"][0]["status"], "failed");
  EXPECT_TRUE(has(f.repo.read(file), "mine"));
  f.repo.run_json({"pull", id});
  auto renamed = f.repo.file_of(id);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->filename().string(), "edited-on-server--" + id + ".workflow.json");
  EXPECT_FALSE(fs::exists(file)) << "the pair under the old name is gone";
  EXPECT_FALSE(has(f.repo.read(*renamed), "mine"));
}

TEST(SyncPullAll, AWorkflowGoneBeforeItsFetchFailsAloneAndEndsAsPartialFailure) {
  RepoServer f;
  std::string a = f.add("Stays"), gone = f.add("Goes"), nameless = f.add("x");
  f.n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.method == "GET" && r.segments.size() >= 1 && r.segments.back() == gone)
      return FakeReply::json(404, {{"message", "Not Found"}});
    if (r.method == "GET" && r.segments.back() == "workflows") {
      // The listing: the third item arrives without a name.
      Json page = {{"data", Json::array()}, {"nextCursor", nullptr}};
      for (const auto& wf : {a, gone, nameless}) page["data"].push_back({{"id", wf}, {"name", wf == nameless ? Json(5) : Json("n-" + wf)}});
      return FakeReply::json(200, page);
    }
    return std::nullopt;
  });
  auto r = f.repo.run({"--json", "pull", "--all"});
  EXPECT_EQ(r.exit_code, 6);
  Json env = fixture::parse(r.out);
  Json data = env["data"];
  EXPECT_EQ(data["total"], 3);
  EXPECT_EQ(data["pulled"], 2);
  EXPECT_EQ(data["failed"], 1);
  EXPECT_EQ(data["results"][1]["status"], "failed");
  EXPECT_EQ(data["results"][1]["error"], "Workflow `" + gone + "` was not found.");
  EXPECT_FALSE(data["results"][1].contains("workflow_path"));
  EXPECT_EQ(data["results"][2]["name"], "<unnamed>");
  EXPECT_EQ(r.err, "{\"error\":{\"kind\":\"api\",\"message\":\"1 of 3 workflow(s) failed to pull.\"}}\n");

  auto text = f.repo.run({"--output", "text", "pull", "--all"});
  EXPECT_EQ(text.exit_code, 6);
  EXPECT_EQ(text.out, "");
  EXPECT_TRUE(has(text.err, "Failed " + gone + ": Workflow `" + gone + "` was not found.\n"));
  EXPECT_TRUE(has(text.err, "Pulled: 0, Unchanged: 2, Failed: 1, Pruned: 0\n"));
}

TEST(SyncPullAll, PruneRemovesOnlyTrackedFilesOfThisInstanceThatTheServerLost) {
  RepoServer fx;
  fx.repo.add_instance("other", "http://127.0.0.1:9");
  FakeN8n& n8n = fx.n8n;
  const SyncRepo& repo = fx.repo;
  std::string keep = n8n.add_workflow(FakeN8n::workflow_doc("Keep"))["id"];
  std::string gone = n8n.add_workflow(FakeN8n::workflow_doc("Gone"))["id"];
  repo.run_json({"pull", "--all"});
  fs::path gone_file = *repo.file_of(gone);

  // Things prune must never touch.
  repo.write(repo.workflows() / "loose--u1.workflow.json", R"({"id":"u1","name":"loose"})");
  repo.write(repo.workflows() / "orphan--o1.meta.json", repo.read(repo.workflows() / ("gone--" + gone + ".meta.json")));
  Json other_meta = repo.read_json(repo.workflows() / ("keep--" + keep + ".meta.json"));
  other_meta["instance"] = "other";
  other_meta["workflow_id"] = "x9";
  repo.write(repo.workflows() / "elsewhere--x9.workflow.json", R"({"id":"x9","name":"elsewhere","nodes":[],"connections":{}})");
  repo.write_json(repo.workflows() / "elsewhere--x9.meta.json", other_meta);

  n8n.remove_workflow(gone);
  Json data = repo.run_json({"pull", "--all", "--prune"});
  EXPECT_EQ(data["pruned"], 1);
  ASSERT_EQ(data["pruned_results"].size(), 1u);
  EXPECT_EQ(data["pruned_results"][0]["workflow_id"], gone);
  EXPECT_EQ(data["pruned_results"][0]["name"], "Gone");
  EXPECT_EQ(data["pruned_results"][0]["instance"], "local");
  EXPECT_EQ(data["pruned_results"][0]["workflow_path"], gone_file.string());
  EXPECT_FALSE(fs::exists(gone_file));
  EXPECT_FALSE(fs::exists(repo.workflows() / ("gone--" + gone + ".meta.json")));
  EXPECT_FALSE(fs::exists(repo.root() / ".n8n" / "cache" / ("local--" + gone + ".workflow.json")));
  EXPECT_TRUE(fs::exists(*repo.file_of(keep)));
  EXPECT_TRUE(fs::exists(repo.workflows() / "loose--u1.workflow.json"));
  EXPECT_TRUE(fs::exists(repo.workflows() / "orphan--o1.meta.json"));
  EXPECT_TRUE(fs::exists(repo.workflows() / "elsewhere--x9.workflow.json"));
}

TEST(SyncPullAll, PruneWithAnActiveFilterKeepsWorkflowsThatStillExist) {
  RepoServer f;
  std::string on = f.add("On", "hook-on"), off = f.add("Off");
  f.repo.run_json({"pull", "--all"});
  f.repo.run_json({"activate", on});
  Json data = f.repo.run_json({"pull", "--all", "--active", "--prune"});
  EXPECT_EQ(data["total"], 1);
  EXPECT_EQ(data["pruned"], 0);
  EXPECT_TRUE(f.repo.file_of(off)) << "an inactive workflow is not gone from the server";

  f.n8n.remove_workflow(off);
  Json second = f.repo.run_json({"pull", "--all", "--active", "--prune"});
  EXPECT_EQ(second["pruned"], 1);
  EXPECT_FALSE(f.repo.file_of(off));
}

TEST(SyncPullAll, PruneAgainstAnEmptyInstanceRemovesEveryTrackedWorkflow) {
  RepoServer f;
  std::string a = f.add("One"), b = f.add("Two");
  f.repo.run_json({"pull", "--all"});
  f.n8n.remove_workflow(a);
  f.n8n.remove_workflow(b);
  auto r = f.repo.run({"--output", "text", "pull", "--all", "--prune"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "Pruned " + a + " ("));
  EXPECT_TRUE(has(r.err, "Pulled: 0, Unchanged: 0, Failed: 0, Pruned: 2\n"));
  EXPECT_FALSE(f.repo.file_of(a));
  EXPECT_FALSE(f.repo.file_of(b));
}

// The listing pages by offset. A workflow another client deletes or adds while a reader pages
// through it moves the later pages by one, so one workflow is skipped or another listed twice;
// only its own GET answering 404 makes one gone. Here: five workflows in pages of two, all
// tracked, and a sixth tracked whose workflow the server no longer has.
struct MovingListing {
  enum class Move { delete_listed, add_first };
  RepoServer f;
  std::vector<std::string> ids;  // what the server holds, in listing order
  std::string gone;
  std::atomic<bool> moved = false;

  MovingListing() {
    f.n8n.set_workflow_page_cap(2);
    for (const char* name : {"W0", "W1", "W2", "W3", "W4", "Gone"}) ids.push_back(f.add(name));
    f.repo.run_json({"pull", "--all"});
    gone = ids.back();
    ids.pop_back();
    f.n8n.remove_workflow(gone);
  }
  // Pages [W0 W1] [W2 W3] [W4]. Deleting W0 before the second page makes it [W3 W4], W2 skipped;
  // a workflow added in front makes it [W1 W2], W1 twice.
  const std::string& skipped() const { return ids[2]; }
  void arm(Move move, std::optional<FakeReply> skipped_reply = std::nullopt) {
    f.n8n.set_interceptor([this, move, skipped_reply](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.method != "GET") return std::nullopt;
      if (r.segments.back() == "workflows" && r.param("cursor") && !moved.exchange(true)) {
        if (move == Move::delete_listed) f.n8n.remove_workflow(ids[0]);
        else f.n8n.add_workflow_listed_first(FakeN8n::workflow_doc("Newcomer"));
      }
      if (r.segments.back() == skipped() && skipped_reply) return *skipped_reply;
      return std::nullopt;
    });
  }
};

TEST(SyncPullAll, APageThatMovesWhileListedLosesAndRepeatsNothing) {
  using Move = MovingListing::Move;
  struct Case {
    const char* name;
    Move move;
    std::optional<FakeReply> skipped_reply;  // what the skipped workflow answers by id (none: as usual)
    int exit_code;
    std::string skipped_status;  // its row; empty when none is skipped
  };
  const Case cases[] = {
      {"a listed workflow deleted", Move::delete_listed, std::nullopt, 0, "unchanged"},
      {"a workflow added in front", Move::add_first, std::nullopt, 0, ""},
      {"the skipped one answers 500", Move::delete_listed, FakeReply::json(500, {{"message", "busy"}}), 6, "failed"},
      {"the skipped one answers 200 without a body", Move::delete_listed, FakeReply{.status = 200}, 6, "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MovingListing m;
    m.arm(c.move, c.skipped_reply);
    auto r = m.f.repo.run({"--json", "pull", "--all", "--prune"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    ASSERT_TRUE(m.moved);
    Json data = fixture::parse(r.out)["data"];
    EXPECT_EQ(data["total"], 5);
    std::map<std::string, std::string> status_of;
    for (const auto& row : data["results"])
      EXPECT_TRUE(status_of.emplace(row["workflow_id"].get<std::string>(), row["status"].get<std::string>()).second) << "listed twice: " << row;
    for (const auto& id : m.ids) {
      EXPECT_TRUE(status_of.count(id)) << id;
      EXPECT_TRUE(m.f.repo.file_of(id)) << "a workflow the server holds lost its file: " << id;
    }
    if (!c.skipped_status.empty()) {
      EXPECT_EQ(status_of[m.skipped()], c.skipped_status);
    }
    ASSERT_EQ(data["pruned_results"].size(), 1u);
    EXPECT_EQ(data["pruned_results"][0]["workflow_id"], m.gone);
    EXPECT_FALSE(m.f.repo.file_of(m.gone));
  }
}

TEST(SyncPullAll, SecretFindingsStayInsideTheEnvelope) {
  RepoServer f;
  Json doc = FakeN8n::workflow_doc("Leaky");
  doc["nodes"][1]["parameters"]["apiKey"] = "sk_live_0123456789abcdefghijklmnop";
  std::string id = f.n8n.add_workflow(doc)["id"];
  auto r = f.repo.run({"--json", "pull", "--all"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  Json data = fixture::parse(r.out)["data"];
  EXPECT_GE(data["warning_count"].get<int>(), 1);
  EXPECT_EQ(data["results"][0]["warning_count"], data["warning_count"]);
  EXPECT_TRUE(data["results"][0]["diagnostics"].is_array());
  EXPECT_FALSE(has(r.out, "sk_live_0123456789abcdefghijklmnop"));

  f.repo.run({"pull", "--all"});  // unchanged now; pull a fresh copy in text mode
  fs::remove(*f.repo.file_of(id));
  auto text = f.repo.run({"--output", "text", "--quiet", "pull", "--all"});
  EXPECT_TRUE(has(text.out, "Warning: found ")) << text.out;
  EXPECT_TRUE(has(text.out, "Run `wflo validate ")) << text.out;
}

// ---------------------------------------------------------------- push

TEST(SyncPush, AnEditIsPushedAndThenReadsBackUnchanged) {
  RepoServer f;
  std::string id = f.add("Pushy");
  f.repo.run_json({"pull", "--all"});
  fs::path file = *f.repo.file_of(id);

  auto none = f.repo.run({"--output", "text", "push", id});
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.err, "No changes to push for " + id + ".\n");
  EXPECT_EQ(f.count_requests("PUT", "/workflows/"), 0u);
  Json none_json = f.repo.run_json({"push", file.string()});
  EXPECT_EQ(none_json, (Json{{"workflow_id", id}, {"changed", false}, {"kept_local_edit", false}}));

  f.repo.edit_set_node(file, "v2");
  Json pushed = f.repo.run_json({"push", id, "--verify"});
  EXPECT_EQ(pushed["workflow_id"], id);
  EXPECT_EQ(pushed["changed"], true);
  EXPECT_EQ(pushed["workflow_path"], file.string());
  EXPECT_EQ(pushed["warning_count"], 0);
  EXPECT_EQ(pushed["verified"], true);
  EXPECT_FALSE(pushed.contains("verify_drift"));

  ASSERT_EQ(f.count_requests("PUT", "/workflows/"), 1u);
  FakeRequest put;
  for (const auto& r : f.n8n.requests())
    if (r.method == "PUT") put = r;
  Json body = fixture::parse(put.body);
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "settings", "nodes", "connections"}));
  EXPECT_EQ(body["settings"]["saveManualExecutions"], true) << "defaults are filled in";
  EXPECT_TRUE(has(f.n8n.workflow(id)->dump(), "v2"));

  Json again = f.repo.run_json({"pull", "--all"});
  EXPECT_EQ(again["results"][0]["status"], "unchanged");
  EXPECT_EQ(f.repo.run_json({"push", id})["changed"], false);
  auto status = f.repo.run_json({"status"});
  EXPECT_EQ(status["summary"]["clean"], 1);
}

TEST(SyncPush, TextOutputOfAPushWithStrippedSettings) {
  RepoServer f;
  std::string id = f.add("Settings");
  f.repo.run_json({"pull", "--all"});
  fs::path file = *f.repo.file_of(id);
  Json doc = f.repo.read_json(file);
  doc["name"] = "Settings renamed";
  f.repo.write_json(file, doc);
  auto r = f.repo.run({"--output", "text", "push", file.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto renamed = *f.repo.file_of(id);
  EXPECT_EQ(r.err, "Pushed " + id + ".\nUpdated local file: " + renamed.string() + "\n");
  EXPECT_EQ(renamed.filename().string(), "settings-renamed--" + id + ".workflow.json");
  EXPECT_FALSE(fs::exists(file));
}

TEST(SyncPush, RefusalsLeaveTheLocalFileAndTheServerAlone) {
  RepoServer f;
  std::string id = f.add("Guarded");
  f.repo.run_json({"pull", "--all"});
  fs::path file = *f.repo.file_of(id);
  const std::string pristine = f.repo.read(file);
  Json doc = f.repo.read_json(file);

  struct Case {
    std::string name;
    std::function<void(Json&)> edit;
    std::vector<std::string> extra_args;
    int exit_code;
    std::string error_line_part;
  };
  const Case cases[] = {
      {"active is not pushed", [](Json& d) { d["active"] = true; }, {}, 10,
       "\"message\":\"`push` only updates `name`, `nodes`, `connections`, and `settings`. Local changes also modified "
       "unsupported field(s): active.\",\"hint\":\"Use `activate`/`deactivate` for workflow state changes, or re-pull "
       "after editing unsupported fields in n8n.\""},
      {"editor-only setting", [](Json& d) { d["settings"]["binaryMode"] = "separate"; }, {}, 10,
       "\"message\":\"The n8n public API cannot change these editor-only setting(s): binaryMode.\",\"hint\":\"Change "
       "them in the n8n editor, or revert them locally before pushing.\""},
      {"id that differs from the sidecar", [](Json& d) { d["id"] = "other"; }, {}, 10,
       "\"message\":\"Workflow ID `other` does not match metadata sidecar ID `" + id + "`.\""},
      {"numeric id", [](Json& d) { d["id"] = 7; }, {}, 10, "\"message\":\"Workflow file is missing `id`.\""},
      {"unknown instance", [](Json& d) { d["name"] = "x"; }, {"--instance", "nope"}, 3,
       "\"message\":\"Unknown instance alias `nope`.\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json edited = doc;
    c.edit(edited);
    f.repo.write_json(file, edited);
    std::vector<std::string> args = {"push", file.string()};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    auto r = f.repo.run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_TRUE(has(r.err, c.error_line_part)) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(f.count_requests("PUT", "/workflows/"), 0u);
  f.repo.write(file, pristine);
}

TEST(SyncPush, ARemoteChangeIsAConflictAndNothingLocalIsLost) {
  RepoServer f;
  std::string id = f.add("Shared");
  f.repo.run_json({"pull", "--all"});
  fs::path file = *f.repo.file_of(id);
  f.repo.edit_set_node(file, "local work");
  const std::string mine = f.repo.read(file);
  const std::string meta = f.repo.read(fs::path(file).replace_filename("shared--" + id + ".meta.json"));
  f.remote_edit(id, "Shared, changed by a colleague");

  auto r = f.repo.run({"push", id});
  EXPECT_EQ(r.exit_code, 12);
  EXPECT_TRUE(has(r.err, "{\"error\":{\"kind\":\"conflict\",\"message\":\"Remote workflow changed since the last pull. local=sha256:"))
      << r.err;
  EXPECT_TRUE(has(r.err, ", recorded=sha256:"));
  EXPECT_TRUE(has(r.err, "\"hint\":\"Run `wflo pull " + id + "` again before pushing.\"}}\n"));
  EXPECT_EQ(f.repo.read(file), mine);
  EXPECT_EQ(f.repo.read(fs::path(file).replace_filename("shared--" + id + ".meta.json")), meta);
  EXPECT_EQ(f.n8n.workflow(id)->at("name"), "Shared, changed by a colleague");
  EXPECT_EQ(f.count_requests("PUT", "/workflows/"), 1u) << "only the colleague's";
}

// Another client changes what push never sends (tags, active) of a workflow whose file is clean:
// the push takes the server's copy as a pull would and has nothing to push. A change to the
// nodes, or a file edited here, is still a conflict.
TEST(SyncPush, AnotherClientsTagsOrActivationOfACleanFileIsNoConflict) {
  struct Case {
    std::string name;
    bool tag = false, activate = false, nodes = false, edit_here = false;
    int push_one_exit, push_all_exit;
  };
  const Case cases[] = {
      {.name = "tagged", .tag = true, .push_one_exit = 0, .push_all_exit = 0},
      {.name = "switched on", .activate = true, .push_one_exit = 0, .push_all_exit = 0},
      {.name = "both", .tag = true, .activate = true, .push_one_exit = 0, .push_all_exit = 0},
      // A clean file is not fetched by push --all, so the server's change waits for a pull.
      {.name = "nodes changed", .nodes = true, .push_one_exit = 12, .push_all_exit = 0},
      {.name = "tagged, file edited", .tag = true, .edit_here = true, .push_one_exit = 12, .push_all_exit = 6},
  };
  for (const auto& c : cases) {
    for (bool all : {false, true}) {
      SCOPED_TRACE(c.name + (all ? ", push --all" : ", push FILE"));
      RepoServer f;
      const std::string id = f.add("Shared", "shared-hook");
      ASSERT_EQ(f.repo.run({"pull", id}).exit_code, 0);
      const fs::path file = *f.repo.file_of(id);
      const fs::path snapshot = f.repo.root() / ".n8n" / "cache" / ("local--" + id + ".workflow.json");
      if (c.edit_here) f.repo.edit_set_node(file, "local work");
      const std::string before = f.repo.read(file), meta_before = f.repo.read(sidecar_of(file));
      if (c.tag) {
        ASSERT_EQ(tag_workflow_on(f.n8n.base_url(), f.n8n.api_key(), id, "reviewed"), 200);
      }
      if (c.activate) {
        auto api = ApiClient::create("test", f.n8n.base_url(), "v1", f.n8n.api_key());
        ASSERT_TRUE(api.ok() && api->activate_workflow(id).ok());
      }
      if (c.nodes) f.remote_edit_note(id, "colleague");
      f.n8n.clear_requests();

      auto r = f.repo.run({"--output", "text", "push", all ? "--all" : file.string()});
      EXPECT_EQ(r.exit_code, all ? c.push_all_exit : c.push_one_exit) << r.err;
      EXPECT_EQ(f.count_requests("PUT", "/workflows/"), 0u);
      const bool taken = !all && r.exit_code == 0;
      if (r.exit_code == 0) {
        EXPECT_TRUE(has(r.err, all ? "Unchanged " + id + " (" : "No changes to push for " + id + ".")) << r.err;
      }
      if (!taken) {
        EXPECT_EQ(f.repo.read(file), before);
        EXPECT_EQ(f.repo.read(sidecar_of(file)), meta_before);
        continue;
      }
      // The file, its sidecar and the base snapshot all hold the server's copy now.
      const Json server = canonical_workflow(*f.n8n.workflow(id)).value();
      const Json local = f.repo.read_json(file);
      EXPECT_EQ(local["tags"], server["tags"]);
      EXPECT_EQ(local["active"], server["active"]);
      EXPECT_EQ(local["tags"].size(), c.tag ? 1u : 0u);
      EXPECT_EQ(local["active"], c.activate);
      EXPECT_EQ(f.repo.read_json(sidecar_of(file))["remote_hash"], canonical_workflow_hash(server).value());
      EXPECT_EQ(canonical_workflow(f.repo.read_json(snapshot)).value(), server);
      EXPECT_EQ(f.repo.run_json({"status"})["workflows"][0]["state"], "clean");
      Json again = f.repo.run_json({"push", id});
      EXPECT_EQ(again["changed"], false);
    }
  }
}

TEST(SyncPush, EntryErrorsComeBeforeAnyRepository) {
  TempDir empty;
  const CliCase cases[] = {
      {.name = "verify with all", .args = {"push", "--all", "--verify"}, .exit_code = 2, .out_exact = "",
       .err_exact = "{\"error\":{\"kind\":\"usage\",\"message\":\"`--verify` verifies one workflow at a time and is not "
                    "supported with --all.\"}}\n"},
      {.name = "no target", .args = {"push"}, .exit_code = 2, .out_exact = "",
       .err_exact = "{\"error\":{\"kind\":\"usage\",\"message\":\"Provide a workflow file, id, or slug, or use --all.\"}}\n"},
  };
  for (const auto& c : cases) check_cli_case(c, empty.path());
}

TEST(SyncPush, ATrackedFileGoesOnlyToItsOwnInstance) {
  RepoServer fx;
  fx.repo.add_instance("other", fx.n8n.base_url());
  FakeN8n& n8n = fx.n8n;
  const SyncRepo& repo = fx.repo;
  std::string id = n8n.add_workflow(FakeN8n::workflow_doc("Mine"))["id"];
  repo.run_json({"pull", "--all"});
  repo.edit_set_node(*repo.file_of(id), "x");
  auto r = repo.run({"push", id, "--instance", "other"}, {{"WFLO_TOKEN_OTHER", n8n.api_key()}});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_TRUE(has(r.err, "Workflow is tracked against `local` but push was requested for `other`.")) << r.err;
}

// A tracked file turned into a link to an edited copy, pushed by that name: nothing is sent, and
// the link stays a link (the stored copy would have replaced it and cut the edit off).
TEST(SyncWalks, APushOfALinkSendsNothingAndKeepsTheLink) {
  RepoServer f;
  const std::string id = f.add("Linked");
  ASSERT_EQ(f.repo.run({"pull", id}).exit_code, 0);
  const fs::path file = *f.repo.file_of(id);
  const fs::path copy = f.repo.root() / "edited-copy.json";
  fs::copy_file(file, copy);
  f.repo.edit_set_node(copy, "edited through the link");
  fs::remove(file);
  fs::create_symlink(copy, file);

  auto pushed = f.repo.run({"--output", "json", "push", file.string()});
  EXPECT_EQ(pushed.exit_code, 10) << pushed.err;
  EXPECT_NE(pushed.err.find("is not a regular file; replace it with the file itself to check or push it."),
            std::string::npos)
      << pushed.err;
  EXPECT_EQ(f.count_requests("PUT", "/workflows/"), 0u);
  EXPECT_TRUE(fs::is_symlink(file));
}

// Every walk of the workflow folder over an entry that is not what its name promises, or that a
// walk could count twice. A link to an edited copy, a folder and a name that is not UTF-8 are an
// invalid row of every check, with one message (U+FFFD in place of a byte that is not UTF-8), and
// no pull writes a second file for their workflow: the row of it fails. A hard link outside or
// inside the folder, the state folder inside the workflow folder and a long name are one file
// each, counted once, and pulled again under the same name.
TEST(SyncWalks, EveryWalkNamesWhatItCannotReadAndCountsNothingTwice) {
  enum class Entry { symlink, hard_link_outside, hard_link_inside, directory, name_not_utf8, state_folder, long_name };
  struct Setup {
    std::string name;
    Entry entry;
  };
  const Setup setups[] = {
      {"a link to an edited copy", Entry::symlink},
      {"a hard link outside the folder", Entry::hard_link_outside},
      {"a hard link inside the folder", Entry::hard_link_inside},
      {"a folder", Entry::directory},
      {"a name that is not UTF-8", Entry::name_not_utf8},
      {"the state folder inside the workflow folder", Entry::state_folder},
      {"a name of 300 characters", Entry::long_name},
  };
  std::string long_name;
  for (int i = 0; i < 60; ++i) long_name += "Flöw ";  // 300 characters, 360 bytes

  for (const auto& setup : setups) {
    SCOPED_TRACE(setup.name);
    RepoServer f;
    fs::path dir = f.repo.workflows();
    if (setup.entry == Entry::state_folder) {
      const fs::path toml = f.repo.root() / "n8n.toml";
      std::string config = f.repo.read(toml);
      config.replace(config.find("workflow_dir = \"workflows\""), 26, "workflow_dir = \".\"");
      f.repo.write(toml, config);
      dir = f.repo.root();
    }
    const std::string good = f.add("Good"), id = f.add(setup.entry == Entry::long_name ? long_name : "Odd");
    ASSERT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
    std::optional<fs::path> pulled;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().ends_with("--" + id + ".workflow.json")) pulled = e.path();
    ASSERT_TRUE(pulled);
    const fs::path file = *pulled;
    EXPECT_LE(file.filename().string().size(), 200u);

    // What the checks must say of the entry, when they cannot read it as a workflow file.
    fs::path entry = file;
    std::string shown = file.string(), message, pull_message;
    std::size_t files = 2, untracked = 0;
    const std::string not_regular = "` is not a regular file; replace it with the file itself to check or push it.";
    switch (setup.entry) {
      case Entry::symlink: {
        const fs::path copy = f.repo.root() / "edited-copy.json";
        fs::copy_file(file, copy);
        f.repo.edit_set_node(copy, "edited through the link");
        fs::remove(file);
        fs::create_symlink(copy, file);
        message = pull_message = "`" + shown + not_regular;
        break;
      }
      case Entry::directory:
        fs::remove(file);
        fs::create_directories(file / "inner");
        message = pull_message = "`" + shown + not_regular;
        break;
      case Entry::name_not_utf8:
        // Renamed, as a copy tool may do, with a byte that starts no UTF-8 sequence, and edited.
        entry = dir / ("bad\xff--" + id + ".workflow.json");
        fs::rename(sidecar_of(file), sidecar_of(entry));
        fs::rename(file, entry);
        f.repo.edit_set_node(entry, "never pushed unseen");
        shown = (dir / ("bad\xEF\xBF\xBD--" + id + ".workflow.json")).string();
        message = "The file name is not valid UTF-8; rename the file to check or push it.";
        pull_message = "The file name is not valid UTF-8; rename the file to pull it.";
        break;
      case Entry::hard_link_outside: fs::create_hard_link(file, f.repo.root() / "outside.workflow.json"); break;
      case Entry::hard_link_inside:
        fs::create_hard_link(file, dir / "second-name.workflow.json");
        files = 3;
        untracked = 1;
        break;
      case Entry::state_folder:
      case Entry::long_name: break;
    }
    const bool unfit = !message.empty();
    auto entry_state = [&] {
      const auto st = fs::symlink_status(entry);
      return std::to_string(static_cast<int>(st.type())) + (fs::is_regular_file(st) ? f.repo.read(entry) : "");
    };
    auto names_in_dir = [&] {
      std::set<std::string> names;
      for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.path().string().find("/.n8n") != std::string::npos) continue;
        names.insert(e.path().string());
      }
      return names;
    };
    const std::string entry_before = entry_state();
    const std::set<std::string> names_before = names_in_dir();
    f.n8n.clear_requests();

    // The rows of `rows` whose `key` names the entry: exactly one, holding the message.
    auto one_row = [&](const Json& rows, const std::string& key, const std::string& text) {
      std::size_t found = 0;
      for (const auto& row : rows) {
        if (!row.contains(key) || row[key] != shown) continue;
        ++found;
        EXPECT_NE(row.dump().find(text), std::string::npos) << row.dump();
      }
      EXPECT_EQ(found, 1u) << rows.dump();
    };
    struct Walk {
      std::vector<std::string> args;
      int exit_code;         // over an entry no walk reads
      std::string text_part;  // then in the text run's output or error
      std::function<void(const Json& out, const Json& err)> check_json;  // the JSON run's envelope and error line
      int fine_exit = 0;      // otherwise
      std::function<void(const Json& data)> check_fine = nullptr;
    };
    const Walk walks[] = {
        {{"status"}, 0, shown + "\n  " + message + "\n",
         [&](const Json& out, const Json&) {
           one_row(out["data"]["workflows"], "file", message);
           EXPECT_EQ(out["data"]["summary"]["invalid"], 1);
         },
         0,
         [&](const Json& data) {
           EXPECT_EQ(data["workflows"].size(), files) << data.dump();
           EXPECT_EQ(data["summary"]["invalid"], 0);
           EXPECT_EQ(data["summary"]["untracked"], untracked);
         }},
        {{"status", "--refresh"}, 0, shown + "\n  " + message + "\n",
         [&](const Json& out, const Json&) { one_row(out["data"]["workflows"], "file", message); }, 0,
         [&](const Json& data) {
           EXPECT_EQ(data["workflows"].size(), files) << data.dump();
           EXPECT_EQ(data["sync_summary"]["clean"], 2);
         }},
        // The error line alone names the file and what was found.
        {{"validate"}, 10, "[error] " + shown + " - " + message + "\n",
         [&](const Json&, const Json& err) {
           EXPECT_EQ(err["error"]["message"], "Validation failed with 1 error(s).");
           one_row(err["error"]["details"], "path", message);
         },
         0, [&](const Json& data) { EXPECT_EQ(data["files_checked"], files); }},
        {{"lint"}, 10, "[error] " + shown + " (file-name) " + message + "\n",
         [&](const Json& out, const Json& err) {
           one_row(out["data"]["results"], "file", message);
           EXPECT_EQ(out["data"]["files_checked"], 2);
           one_row(err["error"]["details"], "path", message);
         },
         0, [&](const Json& data) { EXPECT_EQ(data["files_checked"], files); }},
        {{"fmt", "--check"}, 10, "Failed to format " + shown + ": " + message,
         [&](const Json&, const Json& err) {
           EXPECT_EQ(err["error"]["message"], "Failed to format 1 file(s).");
           ASSERT_EQ(err["error"]["details"]["failed"].size(), 1u) << err.dump();
           EXPECT_EQ(err["error"]["details"]["failed"][0]["message"], "Failed to format " + shown + ": " + message);
         }},
        {{"push", "--all"}, 0, "Skipped " + id + " (" + shown + ") \u2014 invalid: " + message + "\n",
         [&](const Json& out, const Json&) {
           one_row(out["data"]["results"], "workflow_path", message);
           EXPECT_EQ(out["data"]["skipped"], 1);
         },
         0, [&](const Json& data) { EXPECT_EQ(data["total"], files); }},
        // The workflow's row fails, once: no second file is written for it.
        {{"pull", "--all"}, 6, "Failed " + id + ": " + pull_message,
         [&](const Json& out, const Json&) {
           const Json& data = out["data"];
           EXPECT_EQ(data["total"], 2) << data.dump();
           EXPECT_EQ(data["failed"], 1);
           const Json* row = result_row(data["results"], id);
           ASSERT_TRUE(row) << data.dump();
           EXPECT_EQ((*row)["error"], pull_message);
         },
         0,
         [&](const Json& data) {
           EXPECT_EQ(data["total"], 2) << data.dump();
           EXPECT_EQ(data["unchanged"], 2);
         }},
        {{"pull", id}, 10, pull_message,
         [&](const Json&, const Json& err) { EXPECT_EQ(err["error"]["message"], pull_message); }, 0,
         [&](const Json& data) { EXPECT_EQ(data["workflow_path"], file.string()); }},
    };
    for (const auto& walk : walks) {
      SCOPED_TRACE(walk.args[0] + (walk.args.size() > 1 ? " " + walk.args[1] : ""));
      for (const bool json : {false, true}) {
        std::vector<std::string> args = {"--output", json ? "json" : "text"};
        args.insert(args.end(), walk.args.begin(), walk.args.end());
        auto r = f.repo.run(args);
        EXPECT_EQ(r.exit_code, unfit ? walk.exit_code : walk.fine_exit) << r.out << r.err;
        if (unfit && !json) {
          EXPECT_TRUE(has(r.out + r.err, walk.text_part)) << r.out << r.err;
        } else if (unfit) {
          walk.check_json(r.out.empty() ? Json() : fixture::parse(r.out),
                          r.err.empty() ? Json() : fixture::parse(r.err.substr(r.err.rfind("{\"error\""))));
        } else if (json && walk.check_fine) {
          walk.check_fine(fixture::parse(r.out)["data"]);
        }
      }
      EXPECT_EQ(entry_state(), entry_before) << "the entry stays as it is";
      EXPECT_EQ(names_in_dir(), names_before) << "no file is added or taken away";
    }
    EXPECT_EQ(f.count_requests("PUT", "/workflows/"), 0u);
  }
}

// ---------------------------------------------------------------- push --all

TEST(SyncPushAll, PushesModifiedFilesReportsTheRestAndFailsPartly) {
  RepoServer f;
  std::string clean = f.add("Clean"), edited = f.add("Edited"), conflicted = f.add("Conflicted"), bad = f.add("Bad");
  f.repo.run_json({"pull", "--all"});
  duplicate_a_node_name(f.repo, *f.repo.file_of(bad));
  f.repo.edit_set_node(*f.repo.file_of(edited), "e");
  f.repo.edit_set_node(*f.repo.file_of(conflicted), "c");
  f.remote_edit(conflicted, "Conflicted remotely");
  f.repo.write(f.repo.workflows() / "zz-loose--u1.workflow.json", R"({"id":"u1","name":"loose"})");
  f.n8n.clear_requests();

  auto r = f.repo.run({"--json", "push", "--all"});
  EXPECT_EQ(r.exit_code, 6);
  EXPECT_EQ(r.out, "") << "no envelope after failures";
  Json error = fixture::parse(r.err)["error"];
  EXPECT_EQ(error["message"], "1 of 5 workflow(s) failed to push.") << r.err;
  // The line carries the whole result: what landed, what was skipped and why, and what failed.
  const Json& details = error["details"];
  EXPECT_EQ(details["total"], 5) << r.err;
  EXPECT_EQ(details["pushed"], 1);
  EXPECT_EQ(details["unchanged"], 1);
  EXPECT_EQ(details["skipped"], 2);
  EXPECT_EQ(details["failed"], 1);
  ASSERT_EQ(details["results"].size(), 5u) << r.err;
  struct Row {
    std::string id, status;
  };
  for (const Row& want : {Row{clean, "unchanged"}, Row{edited, "pushed"}, Row{conflicted, "failed"}, Row{bad, "skipped"},
                          Row{"u1", "skipped"}}) {
    const Json* row = result_row(details["results"], want.id);
    ASSERT_TRUE(row) << want.id << " " << r.err;
    EXPECT_EQ((*row)["status"], want.status) << row->dump();
  }
  const Json& failed = *result_row(details["results"], conflicted);
  EXPECT_EQ(failed["pushed"], false);
  EXPECT_EQ(failed["kind"], "conflict");
  EXPECT_TRUE(failed["message"].get<std::string>().starts_with("Remote workflow changed since the last pull."))
      << failed.dump();
  EXPECT_EQ(failed["hint"], "Run `wflo pull " + conflicted + "` again before pushing.");
  EXPECT_TRUE(has(result_row(details["results"], bad)->dump(), "Workflow is invalid")) << r.err;
  EXPECT_TRUE(has(f.n8n.workflow(edited)->dump(), "\"note\":\"e\""));
  EXPECT_EQ(f.count_requests("PUT", "/workflows/"), 1u);
  EXPECT_EQ(f.count_requests("GET", "/workflows/" + clean), 0u) << "clean files need no request";

  auto text = f.repo.run({"--output", "text", "push", "--all"});
  EXPECT_EQ(text.exit_code, 6);
  EXPECT_TRUE(has(text.err, "Unchanged " + clean + " (")) << text.err;
  EXPECT_TRUE(has(text.err, "Failed " + conflicted + ": Remote workflow changed since the last pull.")) << text.err;
  EXPECT_TRUE(has(text.err, "Skipped u1 (" + (f.repo.workflows() / "zz-loose--u1.workflow.json").string() +
                                ") \u2014 untracked\n"))
      << text.err;
  EXPECT_TRUE(has(text.err, "Skipped " + bad + " (" + f.repo.file_of(bad)->string() + ") \u2014 invalid\n"));
  EXPECT_TRUE(has(text.err, "---\nPushed: 0, Unchanged: 2, Skipped: 2, Failed: 1\n")) << text.err;
}

TEST(SyncPushAll, CleanRunPrintsTheEnvelopeAndMakesNoRequest) {
  RepoServer f;
  std::string a = f.add("A"), b = f.add("B");
  f.repo.run_json({"pull", "--all"});
  f.repo.edit_set_node(*f.repo.file_of(b), "bb");
  Json data = f.repo.run_json({"push", "--all"});
  EXPECT_EQ(data["total"], 2);
  EXPECT_EQ(data["pushed"], 1);
  EXPECT_EQ(data["unchanged"], 1);
  EXPECT_EQ(data["results"][0]["status"], "unchanged");
  EXPECT_EQ(data["results"][0]["meta_path"], (f.repo.workflows() / ("a--" + a + ".meta.json")).string());
  EXPECT_EQ(data["results"][1]["status"], "pushed");
  f.n8n.clear_requests();
  Json clean = f.repo.run_json({"push", "--all"});
  EXPECT_EQ(clean["unchanged"], 2);
  EXPECT_EQ(f.n8n.request_count(), 0u);
}

// The files a batch push knows from its status pass: a renamed workflow, a pair moved into a
// subfolder and a file whose sidecar is gone each end with the right pair, and no other.
TEST(SyncPushAll, KnownPathsOfRenamedMovedAndUntrackedFiles) {
  RepoServer f;
  std::string renamed = f.add("Old Name"), moved = f.add("Moved"), loose = f.add("Loose");
  f.repo.run_json({"pull", "--all"});
  fs::path renamed_file = *f.repo.file_of(renamed);
  Json doc = f.repo.read_json(renamed_file);
  doc["name"] = "New Name";
  f.repo.write_json(renamed_file, doc);
  f.repo.edit_set_node(renamed_file, "r");
  fs::path moved_from = *f.repo.file_of(moved);
  fs::path moved_file = f.repo.workflows() / "sub" / moved_from.filename();
  fs::create_directories(moved_file.parent_path());
  fs::rename(moved_from, moved_file);
  fs::rename(sidecar_of(moved_from), sidecar_of(moved_file));
  f.repo.edit_set_node(moved_file, "m");
  fs::path loose_file = *f.repo.file_of(loose);
  fs::remove(sidecar_of(loose_file));
  f.repo.edit_set_node(loose_file, "l");
  const std::string loose_bytes = f.repo.read(loose_file);
  f.n8n.clear_requests();

  Json data = f.repo.run_json({"push", "--all"});
  EXPECT_EQ(data["pushed"], 2);
  EXPECT_EQ(data["skipped"], 1);
  EXPECT_EQ((*result_row(data["results"], loose))["error"], "Workflow is untracked");
  EXPECT_EQ(f.count_requests("GET", "/workflows/" + loose), 0u);
  EXPECT_EQ(f.repo.read(loose_file), loose_bytes);
  EXPECT_EQ((*result_row(data["results"], renamed))["workflow_path"],
            (f.repo.workflows() / ("new-name--" + renamed + ".workflow.json")).string());
  EXPECT_EQ((*result_row(data["results"], moved))["workflow_path"],
            (f.repo.workflows() / moved_from.filename()).string());
  // One pair per pushed id, under its new name; the renamed and the moved pairs are gone.
  std::map<std::string, int> files_of;
  for (const auto& [rel, bytes] : f.repo.written_files())
    for (const auto& id : {renamed, moved, loose})
      if (rel.starts_with("workflows/") && has(rel, "--" + id + ".")) ++files_of[id];
  EXPECT_EQ(files_of[renamed], 2);
  EXPECT_EQ(files_of[moved], 2);
  EXPECT_EQ(files_of[loose], 1);
  EXPECT_FALSE(fs::exists(renamed_file));
  EXPECT_FALSE(fs::exists(moved_file));
  EXPECT_TRUE(has(f.n8n.workflow(moved)->dump(), "\"note\":\"m\""));
  EXPECT_EQ(f.repo.run_json({"push", "--all"})["pushed"], 0) << "the pushed files read back unchanged";
}

// ---------------------------------------------------------------- status

TEST(SyncStatus, ShowsEveryLocalStateAndWithRefreshEverySyncState) {
  RepoServer f;
  std::string clean = f.add("Clean"), mod = f.add("Mod"), drift = f.add("Drift"), conflict = f.add("Conflict"),
              gone = f.add("Gone"), dupe = f.add("Dupe");
  f.repo.run_json({"pull", "--all"});
  duplicate_a_node_name(f.repo, *f.repo.file_of(dupe));
  f.repo.edit_set_node(*f.repo.file_of(mod), "m");
  f.repo.edit_set_node(*f.repo.file_of(conflict), "c");
  f.remote_edit(drift, "Drift 2");
  f.remote_edit(conflict, "Conflict 2");
  f.n8n.remove_workflow(gone);
  f.repo.write(f.repo.workflows() / "loose--u1.workflow.json", R"({"id":"u1","name":"loose"})");
  f.repo.write(f.repo.workflows() / "broken--b1.workflow.json", "{not json");
  f.repo.write(f.repo.workflows() / "orphan--o1.meta.json",
               f.repo.read(f.repo.workflows() / ("clean--" + clean + ".meta.json")));

  Json local = f.repo.run_json({"status"});
  EXPECT_EQ(local["summary"], (Json{{"clean", 3}, {"modified", 2}, {"untracked", 1}, {"invalid", 2}, {"orphaned_meta", 1}}));
  EXPECT_FALSE(local.contains("sync_summary"));
  EXPECT_EQ(local["workflows"].size(), 9u);
  for (const auto& row : local["workflows"]) {
    if (row.value("workflow_id", "") == dupe) {
      EXPECT_EQ(row["state"], "invalid");
      EXPECT_EQ(row["detail"], "Duplicate node name `Set`.");
    }
  }

  Json synced = f.repo.run_json({"status", "--refresh"});
  EXPECT_EQ(synced["sync_summary"], (Json{{"clean", 1}, {"modified", 1}, {"drifted", 1}, {"conflict", 1},
                                          {"missing_remote", 1}, {"unavailable", 0}}));
  std::map<std::string, std::string> sync_of;
  for (const auto& row : synced["workflows"])
    if (row.contains("sync_state")) sync_of[row["workflow_id"]] = row["sync_state"];
  EXPECT_EQ(sync_of[clean], "clean");
  EXPECT_EQ(sync_of[mod], "modified");
  EXPECT_EQ(sync_of[drift], "drifted");
  EXPECT_EQ(sync_of[conflict], "conflict");
  EXPECT_EQ(sync_of[gone], "missing_remote");

  auto text = f.repo.run({"--output", "text", "status", "--refresh"});
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_TRUE(text.out.rfind("LOCAL          SYNC           INSTANCE       ID                   LOCAL HASH           FILE\n", 0) == 0)
      << text.out;
  EXPECT_TRUE(has(text.out, "  Remote workflow was not found.\n"));
  EXPECT_TRUE(has(text.out, "untracked      -              -              u1                   sha256:"));
  EXPECT_TRUE(has(text.out, "...")) << "hashes are cut to 20 bytes";
  EXPECT_TRUE(has(text.out, "\n  Duplicate node name `Set`.\n"));
  EXPECT_TRUE(has(text.err, "Local summary: clean=3, modified=2, untracked=1, invalid=2, orphaned_meta=1\n"));
  EXPECT_TRUE(has(text.err, "Sync summary: clean=1, modified=1, drifted=1, conflict=1, missing_remote=1, unavailable=0\n"));
}

TEST(SyncStatus, EmptyMissingAndUnavailable) {
  RepoServer fx;
  fx.repo.add_instance("notoken", fx.n8n.base_url());
  FakeN8n& n8n = fx.n8n;
  const SyncRepo& repo = fx.repo;
  auto empty = repo.run({"--output", "text", "status"});
  EXPECT_EQ(empty.exit_code, 0);
  EXPECT_EQ(empty.out, "STATE          INSTANCE       ID                   LOCAL HASH           FILE\n");
  EXPECT_EQ(empty.err, "Local summary: clean=0, modified=0, untracked=0, invalid=0, orphaned_meta=0\n");
  Json none = repo.run_json({"status", "--refresh"});
  EXPECT_EQ(none["workflows"], Json::array());

  // Two rows tracked against an alias without a token: both unavailable, one lookup.
  std::string a = n8n.add_workflow(FakeN8n::workflow_doc("A"))["id"];
  std::string b = n8n.add_workflow(FakeN8n::workflow_doc("B"))["id"];
  repo.run_json({"pull", "--all"});
  for (const auto& id : {a, b}) {
    fs::path meta = repo.workflows() / ((id == a ? "a--" : "b--") + id + ".meta.json");
    Json m = repo.read_json(meta);
    m["instance"] = "notoken";
    repo.write_json(meta, m);
  }
  Json un = repo.run_json({"status", "--refresh"}, 0, {{"WFLO_TOKEN_NOTOKEN", "<unset>"}});
  EXPECT_EQ(un["sync_summary"]["unavailable"], 2);
  for (const auto& row : un["workflows"]) {
    EXPECT_FALSE(row.contains("sync_state"));
    EXPECT_TRUE(row["remote_detail"].get<std::string>().rfind("Remote refresh unavailable for `notoken`: ", 0) == 0)
        << row["remote_detail"];
  }

  fs::remove_all(repo.workflows());
  auto missing = repo.run({"status"});
  EXPECT_EQ(missing.exit_code, 10);
  EXPECT_TRUE(has(missing.err, "Failed to walk ")) << missing.err;
}

// ---------------------------------------------------------------- activate / deactivate

// A workflow listed twice takes its first listed copy, as any other listed one, and only the
// tracked ones the listing missed are fetched by id.
TEST(SyncStatus, RefreshUnderAMovingListingCallsMissingOnlyWhatAnswers404) {
  for (auto move : {MovingListing::Move::delete_listed, MovingListing::Move::add_first}) {
    SCOPED_TRACE(move == MovingListing::Move::delete_listed ? "a listed workflow deleted" : "a workflow added in front");
    MovingListing m;
    m.arm(move);
    m.f.n8n.clear_requests();
    Json data = m.f.repo.run_json({"status", "--refresh"});
    ASSERT_TRUE(m.moved);
    EXPECT_EQ(data["sync_summary"]["clean"], 5) << data;
    EXPECT_EQ(data["sync_summary"]["missing_remote"], 1) << data;
    for (const auto& row : data["workflows"])
      EXPECT_EQ(row["sync_state"], row["workflow_id"] == m.gone ? "missing_remote" : "clean") << row;
    std::set<std::string> fetched;
    for (const auto& r : m.f.n8n.requests())
      if (r.method == "GET" && r.segments.size() == 4) fetched.insert(r.segments.back());
    std::set<std::string> missed = {m.gone};
    if (move == MovingListing::Move::delete_listed) missed.insert(m.skipped());
    EXPECT_EQ(fetched, missed);
  }
}

// A page whose list the reader starts over (a repeated `data` member: the last one is the page)
// holds only what it holds at the end: a copy in the list left behind stands for nothing. Here
// it is the only copy of a workflow the server no longer has.
TEST(SyncStatus, APageReadAgainFromItsStartHoldsOnlyItsLastList) {
  for (const bool status : {true, false}) {
    SCOPED_TRACE(status ? "status --refresh" : "pull --all --prune");
    RepoServer f;
    std::vector<std::string> ids;
    for (const char* name : {"A", "B", "C", "Gone"}) ids.push_back(f.add(name));
    f.repo.run_json({"pull", "--all"});
    const Json gone = *f.n8n.workflow(ids[3]);
    f.n8n.remove_workflow(ids[3]);
    f.n8n.set_workflow_page_cap(2);
    f.n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.method != "GET" || r.segments.back() != "workflows" || r.param("cursor")) return std::nullopt;
      std::string listed;
      for (std::size_t i = 0; i < 2; ++i) listed += (i ? "," : "") + compact_json(*f.n8n.workflow(ids[i]));
      return FakeReply{200, R"({"data":[)" + compact_json(gone) + R"(],"data":[)" + listed + R"(],"nextCursor":")" +
                                fake_base64_encode(R"({"limit":2,"offset":2})") + R"("})"};
    });
    if (status) {
      Json data = f.repo.run_json({"status", "--refresh"});
      for (const auto& row : data["workflows"])
        EXPECT_EQ(row["sync_state"], row["workflow_id"] == ids[3] ? "missing_remote" : "clean") << row;
    } else {
      Json data = f.repo.run_json({"pull", "--all", "--prune"});
      EXPECT_EQ(data["total"], 3);
      ASSERT_EQ(data["pruned_results"].size(), 1u);
      EXPECT_EQ(data["pruned_results"][0]["workflow_id"], ids[3]);
    }
  }
}

TEST(SyncActivate, WebhookAnswersWhileActiveAndStopsAfterDeactivate) {
  RepoServer f;
  std::string id = f.add("Hooked", "sync-hook");
  f.repo.run_json({"pull", "--all"});
  auto hook = [&]() -> long {
    auto http = HttpClient::create().value();
    HttpRequest req;
    req.method = "POST";
    req.url = f.n8n.base_url() + "/webhook/sync-hook";
    req.headers = {{"Content-Type", "application/json"}};
    req.body = "{}";
    HttpResponse resp;
    HttpError err;
    if (!http || !http->send(req, resp, err)) return -1;
    return resp.status;
  };
  Json on = f.repo.run_json({"activate", "Hooked"});
  EXPECT_EQ(on["workflow_id"], id);
  EXPECT_EQ(on["kept_local_edit"], false);
  EXPECT_EQ(on["active"], true);
  ASSERT_EQ(on["webhooks"].size(), 1u);
  EXPECT_EQ(on["webhooks"][0]["production_url"], f.n8n.base_url() + "/webhook/sync-hook");
  EXPECT_EQ(f.repo.read_json(*f.repo.file_of(id))["active"], true) << "a clean tracked file follows the server";
  EXPECT_EQ(hook(), 200);

  auto off = f.repo.run({"--output", "text", "deactivate", id});
  EXPECT_EQ(off.exit_code, 0) << off.err;
  EXPECT_EQ(off.err, "Deactivated " + id + ".\n");
  EXPECT_EQ(off.out, "");
  EXPECT_EQ(hook(), 404);

  auto again = f.repo.run({"--output", "text", "--quiet", "activate", id});
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.out, "Webhooks:\n  Webhook [POST] path=sync-hook webhook_id=sync-hook\n  production: " +
                           f.n8n.base_url() + "/webhook/sync-hook\n  test: " + f.n8n.base_url() +
                           "/webhook-test/sync-hook\n");
}

TEST(SyncActivate, LocalEditsSurviveAStateChange) {
  RepoServer f;
  std::string id = f.add("Careful", "careful-hook");
  f.repo.run_json({"pull", "--all"});
  fs::path file = *f.repo.file_of(id);
  f.repo.edit_set_node(file, "unsaved");
  const std::string mine = f.repo.read(file);
  auto r = f.repo.run({"--output", "text", "activate", id});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "Kept local changes in " + file.string())) << r.err;
  // The edit stays; only `active` follows the server, so the next push is not refused for it.
  Json expected = fixture::parse(mine);
  expected["active"] = true;
  EXPECT_EQ(f.repo.read_json(file), expected);
  Json snapshot = f.repo.read_json(f.repo.root() / ".n8n" / "cache" / ("local--" + id + ".workflow.json"));
  EXPECT_EQ(snapshot["active"], true) << "the base moved to the server's copy";
  Json status = f.repo.run_json({"status", "--refresh"});
  EXPECT_EQ(status["workflows"][0]["state"], "modified");
  EXPECT_EQ(status["workflows"][0]["sync_state"], "modified") << "the sidecar records the new remote copy";
  Json pushed = f.repo.run_json({"push", id});
  EXPECT_EQ(pushed["changed"], true);
  EXPECT_TRUE(has(f.n8n.workflow(id)->dump(), "unsaved"));
}

// A local change found and kept is a kept edit in JSON as well; text mode keeps its own line.
TEST(SyncStateCommands, AKeptLocalChangeIsAKeptEditInJson) {
  struct Case {
    std::string command;
    std::string before;  // the state command that sets the workflow up, if any
    std::string done;    // its line in text mode, as without the change
  };
  const Case cases[] = {{"activate", "", "Activated {id}.\n"},
                        {"deactivate", "activate", "Deactivated {id}.\n"},
                        {"archive", "", "Archived \"Careful\" ({id}) on local\n"},
                        {"unarchive", "archive", "Unarchived \"Careful\" ({id}) on local\n"}};
  for (const auto& c : cases) {
    for (bool json : {true, false}) {
      SCOPED_TRACE(c.command + (json ? ", json" : ", text"));
      RepoServer f;
      f.repo.env["WFLO_SESSION_COOKIE_LOCAL"] = f.n8n.session_cookie();
      f.repo.env["WFLO_BROWSER_ID_LOCAL"] = f.n8n.browser_id();
      std::string id = f.add("Careful", "careful-hook");
      ASSERT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
      if (!c.before.empty()) {
        ASSERT_EQ(f.repo.run({c.before, id}).exit_code, 0);
      }
      fs::path file = *f.repo.file_of(id);
      f.repo.edit_set_node(file, "unsaved");
      auto r = f.repo.run({"--output", json ? "json" : "text", c.command, id});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_TRUE(has(f.repo.read(file), "unsaved"));
      if (json) {
        EXPECT_EQ(fixture::parse(r.out)["data"]["kept_local_edit"], true) << r.out;
      } else {
        EXPECT_TRUE(has(r.err, "Kept local changes in " + file.string() +
                                   "; refreshed its metadata and base snapshot only.\n"))
            << r.err;
        std::string done = c.done;
        done.replace(done.find("{id}"), 4, id);
        EXPECT_TRUE(has(r.err, done)) << r.err;
      }
    }
  }
}

// ---------------------------------------------------------------- archive / unarchive

TEST(SyncArchive, ArchiveAndUnarchiveWithASession) {
  RepoServer f;
  std::string id = f.add("Boxed", "boxed-hook");
  f.repo.run_json({"pull", "--all"});
  f.repo.run_json({"activate", id});
  std::map<std::string, std::string> session = {{"WFLO_SESSION_COOKIE_LOCAL", f.n8n.session_cookie()},
                                                {"WFLO_BROWSER_ID_LOCAL", f.n8n.browser_id()}};
  auto r = f.repo.run({"--output", "text", "archive", id}, session);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Archived \"Boxed\" (" + id + ") on local\n  Workflow was deactivated automatically\n"
                   "  Note: uses n8n internal API (session auth required)\n");
  FakeRequest sent;
  for (const auto& q : f.n8n.requests())
    if (q.method == "POST" && has(q.path, "/rest/workflows/")) sent = q;
  EXPECT_EQ(sent.path, "/rest/workflows/" + id + "/archive");
  EXPECT_EQ(sent.header("Cookie"), f.n8n.session_cookie());
  EXPECT_EQ(sent.header("browser-id"), f.n8n.browser_id());
  EXPECT_EQ(sent.header("X-N8N-API-KEY"), "");
  EXPECT_EQ(f.repo.read_json(*f.repo.file_of(id))["active"], false);

  Json already = f.repo.run_json({"archive", id});  // no session needed
  EXPECT_EQ(already, (Json{{"action", "archive"}, {"instance", "local"}, {"workflow_id", id}, {"workflow_name", "Boxed"},
                           {"active_before", false}, {"active_after", false}, {"already_archived", true},
                           {"note", "Uses n8n internal API (session auth)"}, {"kept_local_edit", false}}));
  auto already_text = f.repo.run({"--output", "text", "archive", "Boxed"});
  EXPECT_EQ(already_text.err, "Already archived: \"Boxed\" (" + id + ")\n");

  Json back = f.repo.run_json({"unarchive", id}, 0, session);
  EXPECT_EQ(back["action"], "unarchive");
  EXPECT_EQ(back["kept_local_edit"], false);
  EXPECT_EQ(back["active_after"], false);
  EXPECT_FALSE(back.contains("already_unarchived"));
  Json twice = f.repo.run_json({"unarchive", id});
  EXPECT_EQ(twice["already_unarchived"], true);
}

TEST(SyncArchive, WhenThePublicApiLosesTheWorkflowAfterwards) {
  RepoServer f;
  std::string id = f.add("Vanishing");
  std::map<std::string, std::string> session = {{"WFLO_SESSION_COOKIE_LOCAL", f.n8n.session_cookie()},
                                                {"WFLO_BROWSER_ID_LOCAL", f.n8n.browser_id()}};
  int gets = 0;
  f.n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.method == "GET" && r.segments.back() == id && ++gets > 1) return FakeReply::json(404, {{"message", "Not Found"}});
    return std::nullopt;
  });
  auto r = f.repo.run({"--output", "text", "archive", id}, session);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "  Warning: could not re-fetch workflow after archive (public API may not expose archived "
                         "workflows)\n"));
  gets = 0;
  auto un = f.repo.run({"unarchive", id}, session);
  EXPECT_EQ(un.exit_code, 11);
  // The server had unarchived it: the failure says so first.
  EXPECT_TRUE(has(un.err, "Unarchived `" + id + "`, but workflow " + id + " not found after unarchive.")) << un.err;
}

}  // namespace

}  // namespace sync_cases
