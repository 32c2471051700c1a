#include "support/sent_once.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "api.h"
#include "json.h"
#include "payload.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/real_peer.h"
#include "support/sync_repo.h"

namespace fs = std::filesystem;

namespace {

using fixture::parse;

ApiClient client_of(const Backend& server) {
  auto made = ApiClient::create("test", server.base_url, "v1", server.api_key);
  EXPECT_TRUE(made.ok()) << made.error().message;
  return std::move(made).value();
}

std::optional<Json> workflow_on(const Backend& server, const std::string& id) {
  auto got = client_of(server).get_workflow(id);
  if (!got.ok() || !*got) return std::nullopt;
  return unwrap_data_envelope(std::move(**got));
}

// A parameter of the node "Set" as the server holds it ("" when it has none).
std::string set_parameter(const Json& workflow, const std::string& key) {
  for (const auto& node : workflow["nodes"])
    if (node["name"] == "Set" && node["parameters"].contains(key)) return node["parameters"][key].get<std::string>();
  return "";
}

// Another client saves an edit of its own over what the server holds now: the node "Set" gains
// the parameter `theirs`.
bool save_their_edit(const Backend& server, const std::string& id) {
  auto current = workflow_on(server, id);
  if (!current) return false;
  for (auto& node : (*current)["nodes"])
    if (node["name"] == "Set") node["parameters"]["theirs"] = "their edit";
  auto body = remote_update_payload(*current);
  return body.ok() && client_of(server).update_workflow(id, body->payload).ok();
}

std::vector<std::string> ids_named(const Backend& server, const std::string& name) {
  WorkflowListQuery query;
  query.name_filter = name;
  std::vector<std::string> ids;
  if (auto listed = client_of(server).list_workflows(query); listed.ok())
    for (const auto& item : listed->items)
      if (item.value("name", "") == name) ids.push_back(item["id"]);
  return ids;
}

Json error_of(const ProcessResult& r) {
  Json line = parse(r.err);
  return line.is_object() && line.contains("error") ? line["error"] : Json::object();
}

// The failed row of `id` in a batch's error line.
Json failed_row(const Json& error, const std::string& id) {
  if (error.contains("details") && error["details"].is_object() && error["details"]["results"].is_array())
    for (const auto& row : error["details"]["results"])
      if (row.value("workflow_id", "") == id && row.value("status", "") == "failed") return row;
  return Json::object();
}

bool begins(const Json& text, const std::string& head) {
  return text.is_string() && text.get<std::string>().rfind(head, 0) == 0;
}

}  // namespace

void expect_a_lost_put_reverts_nothing(const Backend& server) {
  struct Case {
    std::string name;
    std::vector<std::string> args;  // "{id}": the workflow
    int exit_code;                  // of the run whose answer is lost
    int again_exit_code;            // of the same command run again
  };
  const Case cases[] = {
      {"push", {"push", "{id}"}, 5, 12},
      {"push --all", {"push", "--all"}, 6, 6},
      {"node set-remote", {"node", "set-remote", "{id}", "Set", "mode", "raw"}, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto created = client_of(server).create_workflow(FakeN8n::workflow_doc(unique("wflo lost put")));
    ASSERT_TRUE(created.ok()) << created.error().message;
    const std::string id = (*created)["id"];
    FakeN8n front;
    SyncRepo repo(front.base_url(), server.api_key);
    const std::string path = "/api/v1/workflows/" + id;
    auto puts = std::make_shared<std::atomic<int>>(0);
    auto theirs_saved = std::make_shared<std::atomic<bool>>(false);
    front.set_interceptor([&server, path, id, puts, theirs_saved](const FakeRequest& r) -> std::optional<FakeReply> {
      FakeReply reply = forward_to(server.base_url, r);
      if (r.method != "PUT" || r.path != path || ++*puts > 1) return reply;
      // The server took it; another client saves before the answer would come back, which never does.
      theirs_saved->store(save_their_edit(server, id));
      return FakeReply{.unanswered = true};
    });
    ASSERT_EQ(repo.run({"pull", id}).exit_code, 0);
    const fs::path file = *repo.file_of(id);
    if (c.args[0] == "push") repo.edit_set_node(file, "mine");
    std::vector<std::string> args = {"--output", "json"};
    for (const auto& a : c.args) args.push_back(a == "{id}" ? id : a);

    auto lost = repo.run(args);
    ASSERT_TRUE(theirs_saved->load());
    EXPECT_EQ(puts->load(), 1) << "the PUT was sent again";
    EXPECT_EQ(lost.exit_code, c.exit_code) << lost.err;
    Json error = error_of(lost);  // not const: a member it lacks reads as null
    const std::string may = "`" + id + "` may have been updated on the server: ";
    if (c.args[1] == "--all") {
      Json row = failed_row(error, id);
      EXPECT_TRUE(begins(row["message"], may)) << lost.err;
      EXPECT_TRUE(row.contains("pushed") && row["pushed"].is_null()) << lost.err;
      EXPECT_TRUE(begins(row["hint"], "Run `wflo push " + id + "` again: it compares")) << lost.err;
    } else {
      EXPECT_TRUE(begins(error["message"], may)) << lost.err;
      if (c.args[0] == "push") {
        EXPECT_TRUE(begins(error["hint"], "Run `wflo push " + id + "` again: it compares")) << lost.err;
      }
    }
    auto held = workflow_on(server, id);
    ASSERT_TRUE(held);
    EXPECT_EQ(set_parameter(*held, "theirs"), "their edit") << "the other client's edit was reverted";
    if (c.args[0] == "push") {
      EXPECT_EQ(set_parameter(*held, "note"), "mine");
    } else {
      EXPECT_EQ(set_parameter(*held, "mode"), "raw");
    }

    // Run again, it compares first: the server's copy moved, so push stops as a conflict; the
    // remote edit finds its change already made.
    auto again = repo.run(args);
    EXPECT_EQ(again.exit_code, c.again_exit_code) << again.err;
    if (c.args[1] == "--all") {
      EXPECT_EQ(failed_row(error_of(again), id)["kind"], "conflict") << again.err;
    } else if (c.args[0] == "push") {
      EXPECT_EQ(error_of(again)["kind"], "conflict") << again.err;
    } else {
      EXPECT_EQ(parse(again.out)["data"]["changed"], false) << again.out;
    }
    EXPECT_EQ(puts->load(), 1);
    held = workflow_on(server, id);
    ASSERT_TRUE(held);
    EXPECT_EQ(set_parameter(*held, "theirs"), "their edit");
    (void)client_of(server).delete_workflow(id);
  }
}

void expect_a_pull_during_the_create_makes_one_workflow(const Backend& server) {
  FakeN8n front;
  SyncRepo repo(front.base_url(), server.api_key);
  const std::string name = unique("wflo pulled while created");
  Json draft = FakeN8n::workflow_doc(name);
  draft["id"] = "draft-pulled";
  const fs::path draft_file = repo.workflows() / "d.workflow.json";
  repo.write_json(draft_file, draft);
  auto pulled = std::make_shared<std::optional<ProcessResult>>();
  front.set_interceptor([&server, &repo, pulled](const FakeRequest& r) -> std::optional<FakeReply> {
    FakeReply reply = forward_to(server.base_url, r);
    if (r.method != "POST" || r.path != "/api/v1/workflows" || *pulled) return reply;
    Json made = unwrap_data_envelope(parse(reply.body));
    if (made.is_object() && made.contains("id")) *pulled = repo.run({"pull", made["id"].get<std::string>()});
    return reply;
  });

  auto created = repo.run({"--output", "json", "workflow", "create", draft_file.string()});
  ASSERT_TRUE(*pulled) << "the create's answer named no id: " << created.err;
  EXPECT_EQ((*pulled)->exit_code, 0) << (*pulled)->err;
  EXPECT_EQ(created.exit_code, 0) << created.err;
  auto again = repo.run({"--output", "json", "workflow", "create", draft_file.string()});
  const auto ids = ids_named(server, name);
  EXPECT_EQ(ids.size(), 1u) << "a second workflow: " << again.err;
  if (ids.size() == 1) {
    const auto file = repo.file_of(ids[0]);
    ASSERT_TRUE(file);
    EXPECT_EQ(repo.read_json(*file)["name"], name);
  }
  EXPECT_FALSE(fs::exists(draft_file));
  std::size_t records = 0;
  std::error_code ec;
  for (fs::directory_iterator it(repo.root() / ".n8n" / "pending", ec), end; !ec && it != end; it.increment(ec))
    records += it->path().filename().string().front() != '.';
  EXPECT_EQ(records, 0u) << "the create's record was ended";
  Json status = repo.run_json({"status", "--refresh"});
  ASSERT_EQ(status["workflows"].size(), 1u) << status.dump();
  EXPECT_EQ(status["workflows"][0]["sync_state"], "clean") << status.dump();
  for (const auto& id : ids) (void)client_of(server).delete_workflow(id);
}
