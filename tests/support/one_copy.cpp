/*
 * Runs wflo in a repository against named instances that stand in front of one server, and checks
 * when a create or an extract may make something new. A check writes a draft, runs wflo once,
 * changes files or the server by hand, runs it again, and compares exit code, messages, files and
 * what the server lists. The fronts count requests, so at.clear() between two runs is what ties a
 * later count to the second run. The server outlives a case, hence the unique names and the
 * deletions at the end.
 */
#include "support/one_copy.h"
#include "support/one_copy_instances.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api.h"
#include "json.h"
#include "payload.h"
#include "store.h"
#include "support/another_client.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/real_peer.h"
#include "support/sync_repo.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace one_copy_support {

// Asks the server itself and not a front, so the lookup leaves the request counts alone. A failed
// listing gives an empty list, the same as no credential of that name; a check that needs one
// therefore asserts a size of 1 before it reads made[0].
std::vector<std::string> credentials_named(const Backend& server, const std::string& name) {
  std::vector<std::string> ids;
  if (auto listed = backend_client(server).list_credentials(); listed.ok())
    for (const auto& item : listed->items)
      if (item.value("name", "") == name) ids.push_back(item["id"]);
  return ids;
}

// A hint's command line (between its first backticks), pasted into a shell in the repository
// with the binary under test in wflo's place.
ProcessResult paste_hint(const SyncRepo& repo, const std::string& hint) {
  // The space after wflo is part of the search, so a backticked path or id earlier in the hint is
  // passed over. In "Run `wflo push a` again" the opening backtick is at 4 and the closing one at
  // 16, which makes the line "wflo push a".
  const auto from = hint.find("`wflo ");
  // The search for the closing backtick starts one past the opening one, or it would find that one
  // again. With no opening backtick the npos is passed on, so the single test below covers both a
  // missing start and a missing end.
  const auto to = from == std::string::npos ? from : hint.find('`', from + 1);
  if (to == std::string::npos) {
    // ADD_FAILURE and not FAIL, because FAIL returns void and this function has a result to give.
    // The test is marked as failed and the caller goes on with an empty result.
    ADD_FAILURE() << "no command line in: " << hint;
    return {};
  }
  const std::string line = hint.substr(from + 1, to - from - 1);
  // substr(4) drops the word wflo and keeps the space after it, so the script reads "$1" push a.
  // The last "sh" fills $0, which leaves $1 for the binary that follows the launcher. Going
  // through a real shell means the quoting of paths and names in the hint is tested too, and the
  // root as working directory is where a user would paste it.
  return run_wflo({.env = repo.env, .cwd = repo.root(), .launcher = {"/bin/sh", "-c", "\"$1\"" + line.substr(4), "sh"}});
}

// Gives an empty object when stderr is not a JSON object with an error in it. On a result that is
// not const a missing member then reads as null: comparing it fails the check in the usual way,
// while get<std::string>() on it throws, which is why some callers test is_string() first.
Json error_line(const ProcessResult& r) {
  Json line = fixture::parse(r.err);
  return line.is_object() && line.contains("error") ? line["error"] : Json::object();
}

// The path must match exactly, so an update or a listing is not counted. The bool of the
// comparison adds 1 or 0.
std::size_t posts_to(const FakeN8n& front, const std::string& path) {
  std::size_t n = 0;
  for (const auto& r : front.requests()) n += r.method == "POST" && r.path == path;
  return n;
}

}  // namespace one_copy_support

// The first run posts through `cut` and loses the answer, which leaves a record of an unfinished
// run. The second run then names its instance differently, or not at all. If it were let through
// it would post on another instance and the object made by the first run would be left over, so it
// has to be refused before a request is sent, with a command that finishes the run on `cut`.
void expect_an_interrupted_run_is_finished_on_its_own_instance(const Backend& server) {
  using namespace one_copy_support;
  struct Case {
    std::string name;
    bool extract;
    std::vector<std::string> other;  // how the second run names its instance
    bool renamed = false;            // the second extract gives the credential another --name
  };
  const Case cases[] = {
      {"create, --instance dropped", false, {}},
      {"create, another --instance", false, {"--instance", "peer"}},
      {"extract, --instance dropped", true, {}},
      {"extract, another --instance", true, {"--instance", "peer"}},
      {"extract, another --instance and --name", true, {"--instance", "peer"}, true},
      {"extract, --instance dropped, another --name", true, {}, true},
      // The same instance: the same run, finished without a second credential.
      {"extract, another --name", true, {"--instance", "cut"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so records, counters and the lost flag start fresh. The server
    // behind it is the same one, and the unique name keeps a case from finding what another one
    // made.
    Instances at(server);
    const std::string name = unique("wflo one instance");
    Json doc = FakeN8n::workflow_doc(name);
    doc["id"] = "draft-one-instance";
    // The literal Authorization value is what the extract turns into a credential. The node is
    // appended after the two that workflow_doc gives, and the checks below read it as nodes[2]; a
    // change in that number of nodes would make them look at the wrong node.
    doc["nodes"].push_back(fixture::parse(R"({"name":"Fetch","type":"n8n-nodes-base.httpRequest","typeVersion":4.2,
        "position":[440,0],"parameters":{"url":"http://127.0.0.1:9/never-called","sendHeaders":true,
        "headerParameters":{"parameters":[{"name":"Authorization","value":"Bearer wflo-one-instance"}]}}})"));
    const fs::path draft = at.repo.workflows() / "d.workflow.json";
    at.repo.write_json(draft, doc);
    const std::string credential = name + " key";
    // The flag matters to an extract alone: with it the name "X key" becomes "X key other". A
    // create takes no name, so its command is the same both times.
    auto named = [&](bool renamed) {
      return c.extract ? std::vector<std::string>{"secret", "extract", draft.string(), "Fetch", "--name",
                                                  renamed ? credential + " other" : credential}
                       : std::vector<std::string>{"workflow", "create", draft.string()};
    };

    auto on_cut = named(false);
    on_cut.insert(on_cut.end(), {"--instance", "cut"});
    auto lost = at.repo.run(on_cut);
    // Without this the rest would prove nothing: if the POST had not arrived, there would be no
    // object on the server for a second run to find or to duplicate.
    ASSERT_TRUE(at.lost->load()) << "the create never reached the server: " << lost.err;
    EXPECT_TRUE(has(error_line(lost)["message"].get<std::string>(), "may have been created on the server")) << lost.err;
    const auto records = at.records();
    ASSERT_EQ(records.size(), 1u);
    // Taken after the first run and not before it, so the comparison further down shows what the
    // refused run did to the draft and nothing else.
    const std::string before = at.repo.read(draft);

    at.clear();
    auto other = named(c.renamed);
    other.insert(other.end(), c.other.begin(), c.other.end());
    auto refused = at.repo.run(other);
    // The instance is the one in the record, so the run is finished and not refused. The name
    // asked for the second time is not used: with "X key" posted and "X key other" asked for, the
    // credential found is "X key", none exists under the other name, and the node refers to it as
    // "X key".
    if (c.other == std::vector<std::string>{"--instance", "cut"}) {
      EXPECT_EQ(refused.exit_code, 0) << refused.err;
      EXPECT_EQ(posts_to(at.cut, "/api/v1/credentials"), 0u) << "posted again";
      const auto made = credentials_named(server, credential);
      ASSERT_EQ(made.size(), 1u) << refused.err;
      EXPECT_TRUE(credentials_named(server, credential + " other").empty());
      EXPECT_TRUE(has(refused.out + refused.err, "Found credential `" + made[0] + "`, made by the interrupted run."))
          << refused.out << refused.err;
      const Json used = at.repo.read_json(draft)["nodes"][2]["credentials"]["httpHeaderAuth"];
      EXPECT_EQ(used["id"], made[0]);
      EXPECT_EQ(used["name"], credential);
      EXPECT_TRUE(at.records().empty());
      for (const auto& id : made) (void)delete_credential_on(server.base_url, server.api_key, id);
      continue;
    }
    EXPECT_EQ(refused.exit_code, 10) << refused.err;
    Json error = error_line(refused);  // not const: a member it lacks reads as null
    const std::string what = c.extract ? "extract" : "create";
    EXPECT_EQ(error["message"], "`" + draft.string() + "` has an interrupted " + what + " on `cut`; finish it there first.");
    // The command is built from the first run's arguments, so it carries the first --name even
    // where the refused run gave another. Its path is the full one, and the expected text includes
    // the quoting: the extract has its values in single quotes, the create has none.
    const std::string line =
        c.extract ? "wflo secret extract '" + draft.string() + "' 'Fetch' --name '" + credential + "' --instance 'cut'"
                  : "wflo workflow create " + draft.string() + " --instance cut";
    EXPECT_EQ(error["hint"], "Run `" + line + "` again to finish; it will not create a second one.");
    EXPECT_EQ(at.requests(), 0u) << "no request, to any instance";
    EXPECT_EQ(at.records(), records) << "the record on `cut` is as its run left it";
    EXPECT_EQ(at.repo.read(draft), before);

    // The comparison above has already reported a hint that is missing. Going on would throw in
    // get and lose the cases that follow.
    if (!error["hint"].is_string()) continue;
    auto finished = paste_hint(at.repo, error["hint"].get<std::string>());
    EXPECT_EQ(finished.exit_code, 0) << finished.err;
    // The hint's run must stay on `cut`. A request at either of the other fronts would mean that
    // the instance in the command was not the one used.
    EXPECT_EQ(at.local.request_count() + at.peer.request_count(), 0u);
    EXPECT_TRUE(at.records().empty());
    if (c.extract) {
      const auto made = credentials_named(server, credential);
      ASSERT_EQ(made.size(), 1u) << "one credential: " << finished.err;
      EXPECT_EQ(at.repo.read_json(draft)["nodes"][2]["credentials"]["httpHeaderAuth"]["id"], made[0]);
      for (const auto& id : made) (void)delete_credential_on(server.base_url, server.api_key, id);
    } else {
      const auto made = workflow_ids_named(server, name);
      ASSERT_EQ(made.size(), 1u) << "one workflow: " << finished.err;
      EXPECT_TRUE(has(finished.out, "Found workflow `" + made[0] + "`, made by the interrupted run.")) << finished.out;
      const auto file = at.repo.file_of(made[0]);
      ASSERT_TRUE(file);
      // The sidecar has to name `cut`, since later runs on this file go to the instance it was
      // created on. The draft is gone because the tracked file has taken its place.
      EXPECT_EQ(at.repo.read_json(sidecar_path_for(*file))["instance"], "cut");
      EXPECT_FALSE(fs::exists(draft));
      for (const auto& id : made) (void)backend_client(server).delete_workflow(id);
    }
  }
}

// Plays an editor that still has a file open under a name a pull has moved away from. Saving it
// brings the old name back without a sidecar, so by its name alone it looks like a new draft; the
// id inside tells that the workflow is tracked already.
void expect_a_copy_of_a_tracked_file_is_not_created_again(const Backend& server) {
  using namespace one_copy_support;
  Instances at(server);
  const std::string name = unique("wflo copied");
  Json doc = FakeN8n::workflow_doc(name);
  doc["id"] = "draft-copied";
  const fs::path draft = at.repo.workflows() / "d.workflow.json";
  at.repo.write_json(draft, doc);
  Json made = at.repo.run_json({"workflow", "create", draft.string()});
  const std::string id = made["workflow_id"];
  const fs::path old_name = made["workflow_path"].get<std::string>();
  // Read after the create, so these bytes hold the server's id and no longer `draft-copied`. The
  // refusals below name that id.
  const std::string held = at.repo.read(old_name);  // what the editor still holds

  // The workflow is renamed on the server; the pull moves its file; the editor saves the old name.
  const std::string renamed = name + " renamed";
  // The rename is made straight on the server, so the repository learns of it from the pull alone.
  // The current workflow is fetched, taken out of its envelope and turned into an update payload,
  // so that nothing but the name differs from what the server had.
  auto current = backend_client(server).get_workflow(id);
  ASSERT_TRUE(current.ok() && *current);
  Json body = unwrap_data_envelope(std::move(**current));
  body["name"] = renamed;
  auto update = remote_update_payload(body);
  ASSERT_TRUE(update.ok() && backend_client(server).update_workflow(id, update->payload).ok());
  ASSERT_EQ(at.repo.run({"pull", id}).exit_code, 0);
  const auto tracked = at.repo.file_of(id);
  ASSERT_TRUE(tracked);
  // The case depends on these two: the pull must have moved the file and left nothing under the
  // old name. Otherwise the write below would overwrite the tracked file in place of adding a
  // copy.
  ASSERT_NE(*tracked, old_name);
  ASSERT_FALSE(fs::exists(old_name));
  at.repo.write(old_name, held);

  Json status = at.repo.run_json({"status"});
  // Starts false and is set by the row of the old name, so a status that leaves the file out fails
  // the check as well as one with the wrong detail.
  bool named = false;
  for (const auto& row : status["workflows"])
    if (row["file"] == old_name.string()) {
      EXPECT_EQ(row["state"], "untracked");
      named = row["detail"].is_string() && has(row["detail"].get<std::string>(), "holds the id of `" + tracked->string() + "`");
    }
  EXPECT_TRUE(named) << status.dump();

  at.clear();
  auto pushed = at.repo.run({"push", old_name.string()});
  EXPECT_EQ(pushed.exit_code, 10) << pushed.err;
  EXPECT_EQ(error_line(pushed)["message"], "`" + old_name.string() + "` holds the id `" + id + "` of `" +
                                               tracked->string() + "` on `local`; creating it would make a second workflow there.");
  auto created = at.repo.run({"workflow", "create", old_name.string()});
  EXPECT_EQ(created.exit_code, 10) << created.err;
  const Json error = error_line(created);
  EXPECT_EQ(error["message"], "`" + old_name.string() + "` holds the id `" + id + "` of `" + tracked->string() +
                                  "` on `local`; creating it would make a second workflow there.");
  EXPECT_EQ(error["hint"], "Push your edit through `" + tracked->string() +
                               "`, or set its `id` to null to create it as a new workflow.");
  EXPECT_EQ(at.requests(), 0u);
  EXPECT_EQ(at.repo.read(old_name), held);
  // The lookup is by the name on the server, which is now the new one. A workflow under the first
  // name could therefore come only from the stale copy having been posted.
  EXPECT_EQ(workflow_ids_named(server, name).size(), 0u);
  EXPECT_EQ(workflow_ids_named(server, renamed), std::vector<std::string>{id});

  // Taken to another instance, the same copy is a new workflow there.
  at.clear();
  // The refusal holds for the instance where the id is tracked, here `local`. `peer` is another
  // instance to wflo though the same server answers behind it, so a new workflow with an id of its
  // own is expected there.
  Json copied = at.repo.run_json({"workflow", "create", old_name.string(), "--instance", "peer"});
  EXPECT_EQ(posts_to(at.peer, "/api/v1/workflows"), 1u);
  const std::string copy_id = copied["workflow_id"];
  EXPECT_NE(copy_id, id);
  EXPECT_EQ(copied["instance"], "peer");
  EXPECT_FALSE(fs::exists(old_name));
  // Two ways of deleting, because the two workflows have different names by now: the copy was
  // posted under the first name and is found by it, the original goes by its id.
  for (const auto& gone : workflow_ids_named(server, name)) (void)backend_client(server).delete_workflow(gone);
  (void)backend_client(server).delete_workflow(id);
}

// The draft changes its name in the middle of the create, while the POST is at the front. The
// create must still find the file it posted, or it would leave a draft behind that a second create
// could send again.
void expect_a_draft_renamed_during_its_create_makes_one_workflow(const Backend& server) {
  using namespace one_copy_support;
  struct Case {
    std::string name;
    bool edited;       // an edit is saved under the new name
    bool editor_save;  // written as editors write: a new file renamed over the name
  };
  const Case cases[] = {
      {"renamed", false, false},
      {"renamed, then edited", true, false},
      {"renamed, then saved as editors save", false, true},
      {"renamed, then an edit saved as editors save", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Instances at(server);
    const std::string name = unique("wflo renamed while created");
    Json doc = FakeN8n::workflow_doc(name);
    doc["id"] = "draft-renamed";
    const fs::path draft = at.repo.workflows() / "d.workflow.json";
    const fs::path renamed = at.repo.workflows() / "e.workflow.json";
    at.repo.write_json(draft, doc);
    const std::string held = at.repo.read(draft);  // what the editor holds
    const SyncRepo& repo = at.repo;
    const std::string to = server.base_url;
    // Runs inside the front while wflo waits for its answer. The test for the draft's existence
    // makes the move happen once, since the name is gone after it, and other requests are simply
    // passed on. The repository and the case are captured by reference, and both outlive the runs
    // that call this.
    at.local.set_interceptor([&repo, &c, to, draft, renamed](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.method == "POST" && r.path == "/api/v1/workflows" && fs::exists(draft)) {
        fs::rename(draft, renamed);
        if (c.edited) repo.edit_set_node(renamed, "saved under the new name");
        if (c.editor_save) {
          // The same bytes arrive as a new file under the name, so neither the old path nor the
          // identity of the file leads to it any more. What is left to know it by is its content
          // and the id in it.
          const fs::path beside = renamed.string() + "~new";
          repo.write(beside, repo.read(renamed));
          fs::rename(beside, renamed);
        }
      }
      return forward_to(to, r);
    });
    auto created = at.repo.run({"--json", "workflow", "create", draft.string()});
    ASSERT_EQ(created.exit_code, 0) << created.err;
    const Json data = fixture::parse(created.out)["data"];
    // True for the two cases with an edit and false for the others. In "renamed, then saved as
    // editors save" the file is new but its content is what was posted, so it must not count as an
    // edit.
    EXPECT_EQ(data["kept_local_edit"], c.edited);
    EXPECT_FALSE(fs::exists(renamed)) << "the renamed draft went";
    const std::string id = data["workflow_id"];
    const fs::path tracked = data["workflow_path"].get<std::string>();

    // Nothing is left to create a second time; the edit goes up with a push.
    auto again = at.repo.run({"workflow", "create", renamed.string()});
    EXPECT_NE(again.exit_code, 0);
    EXPECT_EQ(workflow_ids_named(server, name), std::vector<std::string>{id});
    if (c.edited) {
      auto pushed = at.repo.run({"push", id});
      EXPECT_EQ(pushed.exit_code, 0) << pushed.err;
      auto on_server = backend_client(server).get_workflow(id);
      ASSERT_TRUE(on_server.ok() && *on_server);
      EXPECT_TRUE(has((**on_server).dump(), "saved under the new name"));
    }

    // The editor saves its buffer once more: that file, holding the draft's id, is a copy of
    // the tracked file.
    at.repo.write(renamed, held);
    Json status = at.repo.run_json({"status"});
    bool named = false;
    for (const auto& row : status["workflows"])
      if (row["file"] == renamed.string())
        named = row["detail"] == "No metadata sidecar found: a copy of the draft that `" + tracked.string() +
                                     "` was created from.";
    EXPECT_TRUE(named) << status.dump();
    at.clear();
    auto copied = at.repo.run({"workflow", "create", renamed.string()});
    EXPECT_EQ(copied.exit_code, 10) << copied.err;
    EXPECT_EQ(error_line(copied)["message"], "`" + renamed.string() + "` holds the id `draft-renamed` of `" +
                                                 tracked.string() +
                                                 "` on `local`; creating it would make a second workflow there.");
    EXPECT_EQ(at.requests(), 0u);
    EXPECT_EQ(at.repo.read(renamed), held);
    EXPECT_EQ(workflow_ids_named(server, name), std::vector<std::string>{id});
    for (const auto& gone : workflow_ids_named(server, name)) (void)backend_client(server).delete_workflow(gone);
  }
}

// Separates two situations that both leave a file without a sidecar under its own name. After mv
// the sidecar stands alone, so the advice is to rename the file back; after cp the tracked file is
// still there, so the advice is to push through it. What the user runs next must not change the
// answer.
void expect_a_moved_or_copied_tracked_file_is_not_sent_again(const Backend& server) {
  using namespace one_copy_support;
  enum class Then { create, extract, push };
  struct Case {
    std::string name;
    bool moved;  // else copied
    Then then;
  };
  const Case cases[] = {
      {"mv, then workflow create", true, Then::create},
      {"mv, then secret extract", true, Then::extract},
      {"mv, then push", true, Then::push},
      {"cp, then secret extract", false, Then::extract},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Instances at(server);
    const std::string name = unique("wflo moved");
    Json doc = FakeN8n::workflow_doc(name);
    doc["id"] = "draft-moved";
    doc["nodes"].push_back(fixture::parse(R"({"name":"Fetch","type":"n8n-nodes-base.httpRequest","typeVersion":4.2,
        "position":[440,0],"parameters":{"url":"http://127.0.0.1:9/never-called","sendHeaders":true,
        "headerParameters":{"parameters":[{"name":"Authorization","value":"Bearer wflo-moved"}]}}})"));
    const fs::path draft = at.repo.workflows() / "d.workflow.json";
    at.repo.write_json(draft, doc);
    Json made = at.repo.run_json({"workflow", "create", draft.string()});
    const std::string id = made["workflow_id"];
    const fs::path tracked = made["workflow_path"].get<std::string>();
    const fs::path sidecar = made["meta_path"].get<std::string>();
    const fs::path mine = at.repo.workflows() / "mine.workflow.json";
    if (c.moved) fs::rename(tracked, mine);
    else fs::copy_file(tracked, mine);
    // Taken after the move or copy and before wflo runs, so the comparison below covers the files
    // of the whole repository and not just the one named in the command.
    const auto before = at.repo.written_files();

    const std::string message =
        c.moved ? "`" + mine.string() + "` holds the id `" + id + "` that `" + sidecar.string() +
                      "` tracks on `local`: it is that sidecar's workflow file, moved."
                : "`" + mine.string() + "` holds the id `" + id + "` of `" + tracked.string() +
                      "` on `local`; creating it would make a second workflow there.";
    const std::string hint =
        c.moved ? "Rename it to `" + tracked.string() +
                      "` to go on tracking it, or set its `id` to null to create it as a new workflow."
                : "Push your edit through `" + tracked.string() +
                      "`, or set its `id` to null to create it as a new workflow.";
    // For a moved file status gives the same sentence as the refusal. For a copy it has wording of
    // its own, because nothing is being created at that point.
    Json status = at.repo.run_json({"status"});
    bool named = false;
    for (const auto& row : status["workflows"])
      if (row["file"] == mine.string())
        named = row["state"] == "untracked" &&
                row["detail"] == (c.moved ? message
                                          : "No metadata sidecar found: a copy that holds the id of `" +
                                                tracked.string() + "`.");
    EXPECT_TRUE(named) << status.dump();

    at.clear();
    const std::string credential = name + " key";
    std::vector<std::string> args = {"workflow", "create", mine.string()};
    if (c.then == Then::extract) args = {"secret", "extract", mine.string(), "Fetch", "--name", credential};
    if (c.then == Then::push) args = {"push", mine.string()};
    auto refused = at.repo.run(args);
    EXPECT_EQ(refused.exit_code, 10) << refused.err;
    EXPECT_EQ(error_line(refused)["message"], message);
    EXPECT_EQ(error_line(refused)["hint"], hint);
    EXPECT_EQ(at.requests(), 0u) << "no request";
    EXPECT_EQ(at.repo.written_files(), before) << "every file as it was";
    EXPECT_EQ(workflow_ids_named(server, name), std::vector<std::string>{id});
    EXPECT_TRUE(credentials_named(server, credential).empty());

    std::error_code back;
    // The overload with an error_code does not throw, so the deletions below are still reached if
    // the rename fails. For a copy nothing is renamed and the code stays clear.
    if (c.moved) fs::rename(mine, tracked, back);
    EXPECT_FALSE(back) << back.message();
    if (c.moved && !back) {
      // Follows the hint's first advice: back under its old name the file is tracked again and
      // clean. One row and not two shows that the refused run left no second entry behind.
      Json again = at.repo.run_json({"status"});
      ASSERT_EQ(again["workflows"].size(), 1u) << again.dump();
      EXPECT_EQ(again["workflows"][0]["state"], "clean") << again.dump();
    }
    for (const auto& gone : workflow_ids_named(server, name)) (void)backend_client(server).delete_workflow(gone);
  }
}

// An interrupted run's record is the one trace of what it may have made. The draft is changed by
// hand so that the repeated run no longer matches it, and the record may go only after the user
// has been told the id of the leftover object.
void expect_a_record_goes_only_once_what_it_made_is_named(const Backend& server) {
  using namespace one_copy_support;
  enum Change { header_removed, node_renamed, value_changed, draft_changed };
  struct Case {
    std::string name;
    Change change;  // made by hand after the first run's gateway error
    // With 0 the run goes on to make a new object beside the first one; with 11 there is nothing
    // left to extract under the name in the hint and the run fails.
    int exit_code;  // of the hint's run once the server lists again
  };
  const Case cases[] = {
      {"extract, the header removed", header_removed, 11},
      {"extract, the node renamed", node_renamed, 11},
      {"extract, the header's value changed", value_changed, 0},
      {"create, a node of the draft renamed", draft_changed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Instances at(server, 502);
    const bool extract = c.change != draft_changed;
    const std::string name = unique("wflo named before it goes");
    Json doc = FakeN8n::workflow_doc(name);
    doc["id"] = "draft-named";
    doc["nodes"].push_back(fixture::parse(R"({"name":"Fetch","type":"n8n-nodes-base.httpRequest","typeVersion":4.2,
        "position":[440,0],"parameters":{"url":"http://127.0.0.1:9/never-called","sendHeaders":true,
        "headerParameters":{"parameters":[{"name":"Authorization","value":"Bearer wflo-named"}]}}})"));
    const fs::path draft = at.repo.workflows() / "d.workflow.json";
    at.repo.write_json(draft, doc);
    const std::string credential = name + " key";
    auto lost = at.repo.run(extract ? std::vector<std::string>{"secret", "extract", draft.string(), "Fetch", "--name",
                                                               credential, "--instance", "cut"}
                                    : std::vector<std::string>{"workflow", "create", draft.string(), "--instance", "cut"});
    ASSERT_TRUE(at.lost->load()) << "the create never reached the server: " << lost.err;
    const Json hint = error_line(lost)["hint"];
    ASSERT_TRUE(hint.is_string()) << lost.err;
    const auto records = at.records();
    ASSERT_EQ(records.size(), 1u);
    // Asks the server again at each call, so it serves both for the object the first run made and
    // for the count at the end.
    auto made_now = [&] { return extract ? credentials_named(server, credential) : workflow_ids_named(server, name); };
    const auto made = made_now();
    ASSERT_EQ(made.size(), 1u);

    Json edited = at.repo.read_json(draft);
    // References into `edited`, so the assignments below change the document that is then written
    // back. The header list is replaced through its reference, which leaves the node itself in
    // place.
    Json& fetch = edited["nodes"][2];
    Json& headers = fetch["parameters"]["headerParameters"]["parameters"];
    if (c.change == header_removed) headers = Json::array();
    if (c.change == value_changed) headers[0]["value"] = "Bearer wflo-named, another";
    // The same edit has two effects. The extract's hint still says Fetch, a node that is no longer
    // there, so it fails with 11; the create sends the whole draft, which now differs from what
    // was posted, so it posts anew.
    if (c.change == node_renamed || c.change == draft_changed) fetch["name"] = "Fetched";
    at.repo.write_json(draft, edited);

    // The server cannot list: nothing is posted, and the record stays, as the error says.
    at.unlisted->store(true);
    at.clear();
    auto unlooked = paste_hint(at.repo, hint.get<std::string>());
    EXPECT_NE(unlooked.exit_code, 0) << unlooked.err;
    const std::string kept = std::string("The interrupted ") + (extract ? "extract" : "create") +
                             "'s record is kept: looking for the " + (extract ? "credential" : "workflow") +
                             " it may have made failed: ";
    Json error = error_line(unlooked);
    // rfind with position 0 tests for a prefix. What comes after the colon is the cause of the
    // failed lookup, which is not fixed here.
    EXPECT_TRUE(error["message"].is_string() && error["message"].get<std::string>().rfind(kept, 0) == 0) << unlooked.err;
    // The hint is the one the first run gave, so the user can repeat the same command until the
    // server lists again.
    EXPECT_EQ(error["hint"], hint) << unlooked.err;
    EXPECT_EQ(posts_to(at.cut, extract ? "/api/v1/credentials" : "/api/v1/workflows"), 0u);
    EXPECT_EQ(at.records(), records);

    // Listed again, what the interrupted run made is named, and only then does its record go.
    at.unlisted->store(false);
    auto again = paste_hint(at.repo, hint.get<std::string>());
    EXPECT_EQ(again.exit_code, c.exit_code) << again.err;
    const std::string named =
        extract ? "Credential `" + made[0] + "` (" + credential +
                      ") was made by the interrupted extract; the node no longer references it. Run `wflo credential ls "
                      "--instance cut` to see it."
                : "Workflow `" + made[0] + "` (" + name +
                      ") was made by the interrupted create; the draft no longer matches it. Run `wflo ls --name '" +
                      name + "' --instance cut` to see it, or `wflo workflow rm " + made[0] +
                      " --instance cut` to remove it.";
    // A run that succeeds reports the leftover object in its output. One that fails has it in the
    // error's hint, where it must not be lost behind the message about the node.
    if (c.exit_code == 0) {
      EXPECT_TRUE(has(again.out, named)) << again.err << again.out;
    } else {
      Json refused = error_line(again);
      EXPECT_TRUE(refused["hint"].is_string() && has(refused["hint"].get<std::string>(), named)) << again.err;
    }
    EXPECT_TRUE(at.records().empty());
    const auto now = made_now();
    // For the changed header value that is the first credential and the one just posted, so 2; for
    // the removed header nothing is posted and the first remains, so 1. The check after it shows
    // that wflo named the first object but did not delete it.
    EXPECT_EQ(now.size(), c.exit_code == 0 ? 2u : 1u) << again.err;
    EXPECT_NE(std::find(now.begin(), now.end(), made[0]), now.end());
    for (const auto& id : now) {
      if (extract) (void)delete_credential_on(server.base_url, server.api_key, id);
      else (void)backend_client(server).delete_workflow(id);
    }
  }
}

// A name is what a user edits most readily, so a changed one must not hide the workflow that was
// posted. This differs from a changed node, after which the draft no longer matches and a second
// workflow is made.
void expect_a_draft_renamed_after_a_lost_answer_makes_one_workflow(const Backend& server) {
  using namespace one_copy_support;
  Instances at(server);
  const std::string name = unique("wflo posted name");
  const std::string renamed = name + " renamed";
  Json doc = FakeN8n::workflow_doc(name);
  doc["id"] = "draft-posted-name";
  const fs::path draft = at.repo.workflows() / "d.workflow.json";
  at.repo.write_json(draft, doc);
  auto lost = at.repo.run({"workflow", "create", draft.string(), "--instance", "cut"});
  ASSERT_TRUE(at.lost->load()) << "the create never reached the server: " << lost.err;
  const Json error = error_line(lost);
  EXPECT_TRUE(has(error["message"].get<std::string>(), "may have been created on the server")) << lost.err;
  const auto made = workflow_ids_named(server, name);
  ASSERT_EQ(made.size(), 1u);

  // A new name is saved in the draft; the create is run again as its hint says.
  Json now = at.repo.read_json(draft);
  // Nothing but the name changes, and the workflow on the server keeps the one that was posted. A
  // lookup by the draft's present name would find nothing and post again.
  now["name"] = renamed;
  at.repo.write_json(draft, now);
  at.clear();
  ASSERT_TRUE(error["hint"].is_string()) << lost.err;
  auto again = paste_hint(at.repo, error["hint"].get<std::string>());
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_TRUE(has(again.out, "Found workflow `" + made[0] + "`, made by the interrupted run.")) << again.out;
  EXPECT_EQ(posts_to(at.cut, "/api/v1/workflows"), 0u) << "posted a second time";
  EXPECT_EQ(workflow_ids_named(server, name), made);
  EXPECT_TRUE(workflow_ids_named(server, renamed).empty());
  EXPECT_FALSE(fs::exists(draft));
  EXPECT_TRUE(at.records().empty());

  // The new name is the tracked file's local change, and a push sends it.
  const auto file = at.repo.file_of(made[0]);
  ASSERT_TRUE(file);
  // Finding the workflow must not overwrite the file with the server's name, or the user's edit
  // would be lost. The push then renames the same workflow: the ids found under the new name equal
  // those made by the first run.
  EXPECT_EQ(at.repo.read_json(*file)["name"], renamed);
  auto pushed = at.repo.run({"push", file->string()});
  EXPECT_EQ(pushed.exit_code, 0) << pushed.err;
  EXPECT_EQ(workflow_ids_named(server, renamed), made);
  for (const auto& id : made) (void)backend_client(server).delete_workflow(id);
}

// Three files hold one draft id: the draft, a copy with the same bytes, and a variant with another
// node value. Once the draft is created the id belongs to a tracked workflow, so the copy can go
// without loss, while the variant holds work found nowhere else and has to stay.
void expect_the_files_holding_a_drafts_id_go_with_its_create(const Backend& server) {
  using namespace one_copy_support;
  Instances at(server);
  const std::string name = unique("wflo draft id");
  Json doc = FakeN8n::workflow_doc(name);
  doc["id"] = "draft-twins";
  const fs::path draft = at.repo.workflows() / "d.workflow.json";
  const fs::path same = at.repo.workflows() / "same.workflow.json";
  const fs::path variant = at.repo.workflows() / "variant.workflow.json";
  at.repo.write_json(draft, doc);
  at.repo.write(same, at.repo.read(draft));
  at.repo.write_json(variant, doc);
  at.repo.edit_set_node(variant, "a variant of its own");
  const std::string variant_bytes = at.repo.read(variant);

  Json made = at.repo.run_json({"workflow", "create", draft.string()});
  const std::string id = made["workflow_id"];
  const fs::path tracked = made["workflow_path"].get<std::string>();
  EXPECT_EQ(made["kept_local_edit"], false);
  EXPECT_FALSE(fs::exists(draft));
  EXPECT_FALSE(fs::exists(same)) << "a copy of what was posted went with the draft";
  EXPECT_EQ(at.repo.read(variant), variant_bytes);
  // Keeping the variant is not enough, as the user has to learn why a file with the draft's id is
  // still there. The note is looked for in the dumped list, so its place among other notes does
  // not matter.
  EXPECT_TRUE(has(made["notes"].dump(), variant.string() + " holds the draft's id but not what was posted: it is kept."))
      << made.dump();
  EXPECT_EQ(workflow_ids_named(server, name), std::vector<std::string>{id});

  at.clear();
  // Both commands could lead to a create of the kept file, so both must give the same refusal. The
  // request count is checked once after the loop and covers the two together.
  for (const auto& args : {std::vector<std::string>{"workflow", "create", variant.string()},
                           std::vector<std::string>{"secret", "extract", variant.string(), "Set"}}) {
    SCOPED_TRACE(args[0]);
    auto refused = at.repo.run(args);
    EXPECT_EQ(refused.exit_code, 10) << refused.err;
    EXPECT_EQ(error_line(refused)["message"], "`" + variant.string() + "` holds the id `draft-twins` of `" +
                                                  tracked.string() +
                                                  "` on `local`; creating it would make a second workflow there.");
  }
  EXPECT_EQ(at.requests(), 0u);
  EXPECT_EQ(at.repo.read(variant), variant_bytes);
  EXPECT_EQ(workflow_ids_named(server, name), std::vector<std::string>{id});
  for (const auto& gone : workflow_ids_named(server, name)) (void)backend_client(server).delete_workflow(gone);
}
