/*
 * Runs commands against a backend where a renamed, moved or copied file, or a lost answer, could
 * lead to a second workflow or credential. Each check builds its own Instances, arranges files on
 * disk, runs a command and then a second one, and compares messages, files and what the server
 * lists under a name. The request record is cleared before the second command, so the counts read
 * after it belong to that command alone. Names from unique() are the key for both the listings and
 * the deletes at the end.
 */
#include "support/known_by_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "json.h"
#include "store.h"
#include "support/another_client.h"
#include "support/fixtures.h"
#include "support/one_copy_instances.h"
#include "support/real_peer.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace {

// An id as n8n gives them, kept by a workflow exported from another server.
constexpr const char* kExportedId = "Vx3kQ9pLmN2wR7tY";

// Deletes every workflow that carries the name, so duplicates left by a failed expectation go too.
// The results are dropped because this is only cleanup.
void delete_named(const Backend& server, const std::string& name) {
  for (const auto& id : workflow_ids_named(server, name)) (void)backend_client(server).delete_workflow(id);
}

// The expected refusal, word for word. The instance is fixed as `local`, so it fits only runs
// without `--instance`.
std::string copy_refusal(const fs::path& copy, const std::string& id, const fs::path& tracked) {
  return "`" + copy.string() + "` holds the id `" + id + "` of `" + tracked.string() +
         "` on `local`; creating it would make a second workflow there.";
}

}  // namespace

// Changes the files while a create is under way, then expects one workflow on the server and
// neither the draft nor its other name left on disk. In the rename cases the interceptor makes the
// change when the POST arrives, which is after the command has sent the draft and before the
// backend sees it. A last create from the old content must then be refused.
void expect_an_exported_draft_renamed_during_its_create_makes_one_workflow(const Backend& server) {
  using namespace one_copy_support;
  enum class Then { editor_save, edit_saved_as_editors_save, copy_beside };
  struct Case {
    std::string name;
    Then then;
  };
  const Case cases[] = {
      {"renamed, then saved as editors save", Then::editor_save},
      {"renamed, then an edit saved as editors save", Then::edit_saved_as_editors_save},
      {"a copy of what is posted beside it", Then::copy_beside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Instances at(server);
    const std::string name = unique("wflo exported renamed");
    Json doc = FakeN8n::workflow_doc(name);
    doc["id"] = kExportedId;
    const fs::path draft = at.repo.workflows() / "d.workflow.json";
    const fs::path renamed = at.repo.workflows() / "e.workflow.json";
    at.repo.write_json(draft, doc);
    const std::string held = at.repo.read(draft);  // what the editor holds
    // This copy has to exist before the create starts, since no interceptor changes files in this
    // case.
    if (c.then == Then::copy_beside) at.repo.write(renamed, held);
    const bool edited = c.then == Then::edit_saved_as_editors_save;
    const SyncRepo& repo = at.repo;
    const std::string to = server.base_url;
    // The lambda holds `at.repo` by reference and the paths by value; it is set on a member of the
    // same `at`, within one pass of the loop.
    if (c.then != Then::copy_beside)
      at.local.set_interceptor([&repo, edited, to, draft, renamed](const FakeRequest& r) -> std::optional<FakeReply> {
        // The test for `draft` makes the change happen once: after the rename the file is gone, so
        // a later POST would pass straight through.
        if (r.method == "POST" && r.path == "/api/v1/workflows" && fs::exists(draft)) {
          fs::rename(draft, renamed);
          // Saved as editors save: a new file (another inode) renamed over the name.
          const fs::path beside = renamed.string() + "~new";
          repo.write(beside, repo.read(renamed));
          // The edit goes into the side file first, so the rename puts the finished content under
          // the name in one step.
          if (edited) repo.edit_set_node(beside, "saved under the new name");
          fs::rename(beside, renamed);
        }
        // Every request still reaches the backend, so the workflow is really created there.
        return forward_to(to, r);
      });
    auto created = at.repo.run({"--json", "workflow", "create", draft.string()});
    ASSERT_EQ(created.exit_code, 0) << created.err;
    const Json data = fixture::parse(created.out)["data"];
    const std::string id = data["workflow_id"];
    const fs::path tracked = data["workflow_path"].get<std::string>();
    // Only a real edit counts as kept: a file saved again with the same content must give false.
    EXPECT_EQ(data["kept_local_edit"], edited);
    EXPECT_FALSE(fs::exists(draft));
    EXPECT_FALSE(fs::exists(renamed)) << "the file holding the draft's id went with it: " << created.out;
    EXPECT_EQ(workflow_ids_named(server, name), std::vector<std::string>{id});
    if (edited) {
      EXPECT_TRUE(has(at.repo.read(tracked), "saved under the new name"));
    }

    // The editor saves its buffer once more: a copy of the tracked file, not a new workflow.
    at.repo.write(renamed, held);
    // Without this the requests of the first create would be counted in the zero expected below.
    at.clear();
    auto again = at.repo.run({"workflow", "create", renamed.string()});
    EXPECT_EQ(again.exit_code, 10) << again.err;
    // The id in the message is the one in the saved buffer, the exported id, while `tracked` is
    // the file the first create wrote.
    EXPECT_EQ(error_line(again)["message"], copy_refusal(renamed, kExportedId, tracked));
    EXPECT_EQ(at.requests(), 0u);
    EXPECT_EQ(workflow_ids_named(server, name), std::vector<std::string>{id});
    delete_named(server, name);
  }
}

// Interrupts a create after the server has acted, then moves the draft and changes its name before
// trying again. Neither path nor name matches the first run any more, so the second run must find
// the earlier workflow some other way and post nothing. It is run with a draft id and with an id
// as a server gives them.
void expect_a_draft_moved_and_renamed_after_a_lost_answer_makes_one_workflow(const Backend& server) {
  using namespace one_copy_support;
  for (const std::string draft_id : {"draft-moved-and-renamed", kExportedId}) {
    SCOPED_TRACE(draft_id);
    Instances at(server);
    const std::string name = unique("wflo moved after a lost answer");
    const std::string renamed = name + " renamed";
    Json doc = FakeN8n::workflow_doc(name);
    doc["id"] = draft_id;
    const fs::path draft = at.repo.workflows() / "d.workflow.json";
    const fs::path moved = at.repo.workflows() / "mine.workflow.json";
    at.repo.write_json(draft, doc);
    auto lost = at.repo.run({"workflow", "create", draft.string(), "--instance", "cut"});
    // Shows that the answer was lost after the request arrived; a create that failed earlier would
    // leave nothing to find again.
    ASSERT_TRUE(at.lost->load()) << "the create never reached the server: " << lost.err;
    ASSERT_TRUE(has(error_line(lost)["message"].get<std::string>(), "may have been created on the server")) << lost.err;
    const auto made = workflow_ids_named(server, name);
    // The command failed but the workflow exists; stopping here on any other count also keeps
    // `made[0]` valid.
    ASSERT_EQ(made.size(), 1u);

    // Moved with `mv`, then a new name saved in it; the moved file is created.
    fs::rename(draft, moved);
    Json now = at.repo.read_json(moved);
    now["name"] = renamed;
    at.repo.write_json(moved, now);
    at.clear();
    auto again = at.repo.run({"workflow", "create", moved.string(), "--instance", "cut"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_TRUE(has(again.out, "Found workflow `" + made[0] + "`, made by the interrupted run.")) << again.out;
    EXPECT_EQ(posts_to(at.cut, "/api/v1/workflows"), 0u) << "posted a second time";
    // The server still lists the workflow under the old name, and nothing under the new one:
    // finding it again does not push the rename.
    EXPECT_EQ(workflow_ids_named(server, name), made);
    EXPECT_TRUE(workflow_ids_named(server, renamed).empty());
    EXPECT_FALSE(fs::exists(moved));
    EXPECT_TRUE(at.records().empty());
    const auto file = at.repo.file_of(made[0]);
    ASSERT_TRUE(file);
    EXPECT_EQ(at.repo.read_json(*file)["name"], renamed) << "the new name is the tracked file's local change";
    delete_named(server, name);
    delete_named(server, renamed);
  }
}

// Loses the answer to a credential's creation, renames the node, and extracts again under the new
// node name. The second run must take up the credential already made, link it to the node and
// leave no record behind.
void expect_an_extract_of_a_renamed_node_after_a_lost_answer_makes_one_credential(const Backend& server) {
  using namespace one_copy_support;
  Instances at(server);
  const std::string name = unique("wflo renamed node");
  Json doc = FakeN8n::workflow_doc(name);
  doc["id"] = "draft-renamed-node";
  doc["nodes"].push_back(fixture::parse(R"({"id":"5b0c3f2e-call","name":"Call","type":"n8n-nodes-base.httpRequest",
      "typeVersion":4.2,"position":[440,0],"parameters":{"url":"http://127.0.0.1:9/never-called","sendHeaders":true,
      "headerParameters":{"parameters":[{"name":"Authorization","value":"Bearer wflo-renamed-node"}]}}})"));
  const fs::path draft = at.repo.workflows() / "d.workflow.json";
  at.repo.write_json(draft, doc);
  const std::string credential = name + " key";
  auto lost = at.repo.run({"secret", "extract", draft.string(), "Call", "--name", credential, "--instance", "cut"});
  ASSERT_TRUE(at.lost->load()) << "the extract never reached the server: " << lost.err;
  ASSERT_TRUE(has(error_line(lost)["message"].get<std::string>(), "may have been created on the server")) << lost.err;
  const auto made = credentials_named(server, credential);
  ASSERT_EQ(made.size(), 1u);

  auto renamed = at.repo.run({"node", "rename", draft.string(), "Call", "Call API"});
  ASSERT_EQ(renamed.exit_code, 0) << renamed.err;
  at.clear();
  // `--name` is left out on purpose. A fresh extract would not be asked for the first credential's
  // name, so the listing under `Call API Authorization` below shows whether a second one was made.
  auto again = at.repo.run({"secret", "extract", draft.string(), "Call API", "--instance", "cut"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_TRUE(has(again.out + again.err, "Found credential `" + made[0] + "`, made by the interrupted run."))
      << again.out << again.err;
  EXPECT_EQ(posts_to(at.cut, "/api/v1/credentials"), 0u) << "posted the secret a second time";
  EXPECT_EQ(credentials_named(server, credential), made);
  EXPECT_TRUE(credentials_named(server, "Call API Authorization").empty());
  // Index 2 is the node pushed above, which relies on workflow_doc supplying two nodes before it.
  const Json used = at.repo.read_json(draft)["nodes"][2];
  EXPECT_EQ(used["name"], "Call API");
  EXPECT_EQ(used["credentials"]["httpHeaderAuth"]["id"], made[0]);
  EXPECT_TRUE(at.records().empty());
  for (const auto& id : credentials_named(server, credential)) (void)delete_credential_on(server.base_url, server.api_key, id);
  // Expected to find nothing; it removes the second credential if the expectation above failed.
  for (const auto& id : credentials_named(server, "Call API Authorization"))
    (void)delete_credential_on(server.base_url, server.api_key, id);
}

// Brings about the refusal of a copy in three ways, then follows the hint: with `id` set to null
// the same file must become a second workflow, while the first stays tracked.
void expect_a_copy_with_a_null_id_is_created_as_a_new_workflow(const Backend& server) {
  using namespace one_copy_support;
  enum class Road { copy_of_tracked, copy_of_draft, moved_out };
  struct Case {
    std::string name;
    Road road;
  };
  const Case cases[] = {
      {"a cp of a tracked file", Road::copy_of_tracked},
      {"a cp of a draft, created since", Road::copy_of_draft},
      {"a copied pair moved out of the workflow folder", Road::moved_out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Instances at(server);
    const std::string name = unique("wflo null id");
    Json doc = FakeN8n::workflow_doc(name);
    doc["id"] = "draft-null-id";
    const fs::path draft = at.repo.workflows() / "d.workflow.json";
    at.repo.write_json(draft, doc);
    fs::path copy = at.repo.workflows() / "copy.workflow.json";
    // Copied before the create, because the draft is gone afterwards. The edit matters: the first
    // check in this file expects an unchanged copy to be removed with the draft.
    if (c.road == Road::copy_of_draft) {
      at.repo.write(copy, at.repo.read(draft));
      at.repo.edit_set_node(copy, "a variant of its own");  // kept by the draft's create
    }
    Json made = at.repo.run_json({"workflow", "create", draft.string()});
    const std::string id = made["workflow_id"];
    const fs::path tracked = made["workflow_path"].get<std::string>();
    // Can only be copied now, as the create is what writes the tracked file.
    if (c.road == Road::copy_of_tracked) fs::copy_file(tracked, copy);
    if (c.road == Road::moved_out) {
      // Copied with its sidecar and both files edited: the walk names both and says to move the
      // others out of the workflow folder, which is done with the copy's pair.
      const fs::path variants = at.repo.workflows() / "variants";
      fs::create_directories(variants);
      const fs::path copied = variants / tracked.filename();
      fs::copy_file(tracked, copied);
      fs::copy_file(sidecar_path_for(tracked), sidecar_path_for(copied));
      at.repo.edit_set_node(tracked, "the main file's edit");
      at.repo.edit_set_node(copied, "the copy's edit");
      Json status = at.repo.run_json({"status"});
      ASSERT_TRUE(has(status.dump(), "keep one and move the others out of the workflow folder.")) << status.dump();
      copy = at.repo.root() / "copy.workflow.json";
      fs::rename(copied, copy);
      // With its sidecar removed and its place outside the workflow folder, only the `id` inside
      // the copy still ties it to the tracked workflow.
      fs::remove(sidecar_path_for(copied));
    }
    // A copy of the tracked file carries the server's id, while a copy of the draft still holds
    // `draft-null-id`; the refusal must quote whichever is in the file.
    const std::string shown_id = c.road == Road::copy_of_tracked || c.road == Road::moved_out ? id : "draft-null-id";

    at.clear();
    auto refused = at.repo.run({"workflow", "create", copy.string()});
    EXPECT_EQ(refused.exit_code, 10) << refused.err;
    const Json error = error_line(refused);
    EXPECT_EQ(error["message"], copy_refusal(copy, shown_id, tracked));
    EXPECT_EQ(error["hint"], "Push your edit through `" + tracked.string() +
                                 "`, or set its `id` to null to create it as a new workflow.");
    // The refusal has to come from local files alone, before anything is sent.
    EXPECT_EQ(at.requests(), 0u);

    // As the hint says: its `id` set to null, the copy is a new workflow.
    Json nulled = at.repo.read_json(copy);
    nulled["id"] = nullptr;
    at.repo.write_json(copy, nulled);
    auto created = at.repo.run({"--json", "workflow", "create", copy.string()});
    ASSERT_EQ(created.exit_code, 0) << created.err;
    const std::string new_id = fixture::parse(created.out)["data"]["workflow_id"];
    EXPECT_NE(new_id, id);
    // Both sides are sorted so that the order in which the server lists the two does not matter.
    auto named = workflow_ids_named(server, name);
    std::sort(named.begin(), named.end());
    std::vector<std::string> both = {id, new_id};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(named, both);
    EXPECT_TRUE(at.repo.file_of(new_id)) << "tracked under its new id";
    EXPECT_TRUE(at.repo.file_of(id)) << "the first workflow's file stays";
    // Both workflows share the name, as only the copy's `id` and nodes were changed, so one call
    // removes the pair.
    delete_named(server, name);
  }
}
