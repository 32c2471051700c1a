/*
 * Each check puts a `FakeN8n` between wflo and the given server, with an interceptor that forwards
 * requests and holds, drops or delays the answer at the request under test. wflo runs in a
 * `SyncRepo` whose base URL is that front, while the helpers ask the server directly through
 * `backend_client`, so their own requests are neither counted nor intercepted. Counters and flags
 * shared between the interceptor and the test body sit behind shared pointers. After the disturbed
 * run the same command runs again, and the check compares what the server and the repository hold
 * before it deletes its workflows.
 */
#include "support/text.h"
#include "support/sent_once.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "api.h"
#include "json.h"
#include "payload.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/real_peer.h"
#include "support/sync_repo.h"

namespace fs = std::filesystem;

// Built anew for each call, so an interceptor and the test body do not share a client.
ApiClient backend_client(const Backend& server) {
  auto made = ApiClient::create("test", server.base_url, "v1", server.api_key);
  EXPECT_TRUE(made.ok()) << made.error().message;
  return std::move(made).value();
}

std::vector<std::string> workflow_ids_named(const Backend& server, const std::string& name) {
  WorkflowListQuery query;
  query.name_filter = name;
  std::vector<std::string> ids;
  // The comparison with the whole name drops workflows the filter lets through under a similar
  // one. A failed listing gives an empty list, just as no match does.
  if (auto listed = backend_client(server).list_workflows(query); listed.ok())
    for (const auto& item : listed->items)
      if (item.value("name", "") == name) ids.push_back(item["id"]);
  return ids;
}

namespace {

using fixture::parse;

std::optional<Json> workflow_on(const Backend& server, const std::string& id) {
  auto got = backend_client(server).get_workflow(id);
  // A failed request and an answer without a workflow both become nullopt.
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
  // The lost PUT has already landed when this reads the workflow, so the save keeps wflo's change
  // and adds `theirs` to it. That is why the later checks can expect both parameters on the
  // server.
  auto current = workflow_on(server, id);
  if (!current) return false;
  for (auto& node : (*current)["nodes"])
    if (node["name"] == "Set") node["parameters"]["theirs"] = "their edit";
  auto body = remote_update_payload(*current);
  return body.ok() && backend_client(server).update_workflow(id, body->payload).ok();
}

Json error_of(const ProcessResult& r) {
  // When standard error holds no object with an `error`, the result is an empty object, so the
  // caller's lookups read null and its expectations fail with the run's output beside them.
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

// A search that may only match at position 0 is a prefix test. A missing member arrives as null
// and gives false instead of throwing.
bool begins(const Json& text, const std::string& head) {
  return text.is_string() && text.get<std::string>().rfind(head, 0) == 0;
}


// The records a create left in the repository (not their locks).
std::size_t pending_records(const SyncRepo& repo) {
  std::size_t records = 0;
  std::error_code ec;
  // Names that start with a dot are left out of the count. A folder that does not exist sets `ec`
  // and ends the loop, so it counts as 0 records.
  for (fs::directory_iterator it(repo.root() / ".n8n" / "pending", ec), end; !ec && it != end; it.increment(ec))
    records += it->path().filename().string().front() != '.';
  return records;
}

// A draft of `name` in the repository's workflow folder, as a user writes one.
fs::path write_draft(const SyncRepo& repo, const std::string& file, const std::string& name) {
  Json draft = FakeN8n::workflow_doc(name);
  // For the file `d` this gives d.workflow.json with the id draft-d. The name lacks the `--<id>`
  // ending, so `SyncRepo::file_of` does not take the draft for a tracked file.
  draft["id"] = "draft-" + file;
  const fs::path path = repo.workflows() / (file + ".workflow.json");
  repo.write_json(path, draft);
  return path;
}

// The creates that went through a forwarder.
struct Posts {
  // Atomic because the interceptor counts while the test body may be polling the value.
  std::atomic<int> arrived{0};
};

}  // namespace

void expect_a_lost_put_reverts_nothing(const Backend& server) {
  struct Case {
    std::string name;
    std::vector<std::string> args;  // "{id}": the workflow
    int exit_code;                  // of the run whose answer is lost
    int again_exit_code;            // of the same command run again
  };
  // `push --all` exits with 6 both times, so only its result row tells the lost answer of the
  // first run from the conflict of the second.
  const Case cases[] = {
      {"push", {"push", "{id}"}, 5, 12},
      {"push --all", {"push", "--all"}, 6, 6},
      {"node set-remote", {"node", "set-remote", "{id}", "Set", "mode", "raw"}, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto created = backend_client(server).create_workflow(FakeN8n::workflow_doc(unique("wflo lost put")));
    ASSERT_TRUE(created.ok()) << created.error().message;
    const std::string id = (*created)["id"];
    FakeN8n front;
    SyncRepo repo(front.base_url(), server.api_key);
    const std::string path = "/api/v1/workflows/" + id;
    auto puts = std::make_shared<std::atomic<int>>(0);
    auto theirs_saved = std::make_shared<std::atomic<bool>>(false);
    front.set_interceptor([&server, path, id, puts, theirs_saved](const FakeRequest& r) -> std::optional<FakeReply> {
      FakeReply reply = forward_to(server.base_url, r);
      // The request was forwarded above, so the server has already applied the PUT here. The order
      // of the conditions matters: the counter moves only for a PUT to this workflow. The first
      // goes on to the other client's edit and loses its answer; a second would be answered as
      // usual and show up in the count.
      if (r.method != "PUT" || r.path != path || ++*puts > 1) return reply;
      // The server took it; another client saves before the answer would come back, which never does.
      theirs_saved->store(save_their_edit(server, id));
      return FakeReply{.unanswered = true};
    });
    // The pull writes the file that `file_of` looks up next, and its requests pass through the
    // same front with their answers intact.
    ASSERT_EQ(repo.run({"pull", id}).exit_code, 0);
    const fs::path file = *repo.file_of(id);
    // Both forms of push need a local change to send, while set-remote carries its change in its
    // arguments.
    if (c.args[0] == "push") repo.edit_set_node(file, "mine");
    std::vector<std::string> args = {"--output", "json"};
    for (const auto& a : c.args) args.push_back(a == "{id}" ? id : a);

    auto lost = repo.run(args);
    // If the other client's edit was not saved, there is nothing a second PUT could revert, and
    // the checks below would prove nothing.
    ASSERT_TRUE(theirs_saved->load());
    EXPECT_EQ(puts->load(), 1) << "the PUT was sent again";
    EXPECT_EQ(lost.exit_code, c.exit_code) << lost.err;
    Json error = error_of(lost);  // not const: a member it lacks reads as null
    const std::string may = "`" + id + "` may have been updated on the server: ";
    // A batch reports the failure in the workflow's row, the other two commands in the error
    // itself.
    if (c.args[1] == "--all") {
      Json row = failed_row(error, id);
      EXPECT_TRUE(begins(row["message"], may)) << lost.err;
      // The test for the member comes first because reading a missing one from a non-const Json
      // also gives null. Null has to be written there explicitly, as it is neither true nor false
      // whether the push took effect.
      EXPECT_TRUE(row.contains("pushed") && row["pushed"].is_null()) << lost.err;
      EXPECT_TRUE(begins(row["hint"], "Run `wflo push " + id + "` again: it compares")) << lost.err;
    } else {
      EXPECT_TRUE(begins(error["message"], may)) << lost.err;
      if (c.args[0] == "push") {
        EXPECT_TRUE(begins(error["hint"], "Run `wflo push " + id + "` again: it compares")) << lost.err;
      }
    }
    // Both edits must be there: wflo's because its PUT landed, the other client's because it was
    // saved on top. A resent PUT would carry a body made without `theirs` and wipe it out.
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
    // The counter spans both runs, so 1 here means that the re-run sent no PUT of its own.
    EXPECT_EQ(puts->load(), 1);
    held = workflow_on(server, id);
    ASSERT_TRUE(held);
    EXPECT_EQ(set_parameter(*held, "theirs"), "their edit");
    (void)backend_client(server).delete_workflow(id);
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
    // `pulled` doubles as a flag: once it is filled, a further create gets its answer without
    // another pull.
    if (r.method != "POST" || r.path != "/api/v1/workflows" || *pulled) return reply;
    Json made = unwrap_data_envelope(parse(reply.body));
    // The pull runs to its end while the create is still waiting for its answer. Its own requests
    // come through the same front, so the front has to serve them while this one is held.
    if (made.is_object() && made.contains("id")) *pulled = repo.run({"pull", made["id"].get<std::string>()});
    return reply;
  });

  auto created = repo.run({"--output", "json", "workflow", "create", draft_file.string()});
  // The results below are read through this optional, so the check has to stop here when no pull
  // took place.
  ASSERT_TRUE(*pulled) << "the create's answer named no id: " << created.err;
  EXPECT_EQ((*pulled)->exit_code, 0) << (*pulled)->err;
  EXPECT_EQ(created.exit_code, 0) << created.err;
  // The exit code of this run is not checked; what counts is how many workflows the server lists
  // afterwards.
  auto again = repo.run({"--output", "json", "workflow", "create", draft_file.string()});
  const auto ids = workflow_ids_named(server, name);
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
  // The create and the pull both handled the same id, so a single clean entry shows that they did
  // not leave two.
  ASSERT_EQ(status["workflows"].size(), 1u) << status.dump();
  EXPECT_EQ(status["workflows"][0]["sync_state"], "clean") << status.dump();
  for (const auto& id : ids) (void)backend_client(server).delete_workflow(id);
}

void expect_a_lost_answer_while_the_new_id_is_tracked_makes_one_workflow(const Backend& server) {
  struct Case {
    std::string name;
    std::function<void(const SyncRepo&, const std::string& id, const std::string& name)> track;
  };
  const Case cases[] = {
      {"pull <id>", [](const SyncRepo& repo, const std::string& id,
                       const std::string&) { EXPECT_EQ(repo.run({"pull", id}).exit_code, 0); }},
      {"pull --all", [](const SyncRepo& repo, const std::string&, const std::string&) {
         auto pulled = repo.run({"pull", "--all"});
         EXPECT_TRUE(pulled.exit_code == 0 || pulled.exit_code == 6) << pulled.err;  // others' workflows may fail
       }},
      {"a file of the id written by hand",
       [](const SyncRepo& repo, const std::string& id, const std::string& name) {
         Json copy = FakeN8n::workflow_doc(name);
         copy["id"] = id;
         // The name ends in `--<id>.workflow.json`, the form `file_of` searches for, so the file
         // counts as the one of that id although no command wrote it.
         repo.write_json(repo.workflows() / ("by-hand--" + id + ".workflow.json"), copy);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeN8n front;
    SyncRepo repo(front.base_url(), server.api_key);
    const std::string name = unique("wflo lost while tracked");
    const fs::path draft = write_draft(repo, "d", name);
    auto posts = std::make_shared<Posts>();
    auto made = std::make_shared<std::optional<std::string>>();
    front.set_interceptor([&server, &repo, &c, name, posts, made](const FakeRequest& r) -> std::optional<FakeReply> {
      FakeReply reply = forward_to(server.base_url, r);
      if (r.method != "POST" || r.path != "/api/v1/workflows" || ++posts->arrived > 1) return reply;
      Json answer = unwrap_data_envelope(parse(reply.body));
      // Without an id there is nothing to track: the answer goes back as it came, `made` stays
      // empty, and the assertion after the run ends the check.
      if (!answer.is_object() || !answer.contains("id")) return reply;
      *made = answer["id"].get<std::string>();
      // Another process tracks the new id while the answer is held; then it is lost.
      c.track(repo, **made, name);
      return FakeReply{.unanswered = true};
    });

    auto lost = repo.run({"--output", "json", "workflow", "create", draft.string()});
    ASSERT_TRUE(*made) << "the server made nothing: " << lost.err;
    EXPECT_NE(lost.exit_code, 0) << lost.out;
    EXPECT_TRUE(begins(error_of(lost)["message"], "The workflow may have been created on the server: ")) << lost.err;
    // The record outlives the lost answer. The re-run has to end it, which the later count of 0
    // confirms.
    EXPECT_EQ(pending_records(repo), 1u);

    // Text output this time, because the check below looks for a plain sentence on standard error.
    auto again = repo.run({"--output", "text", "workflow", "create", draft.string()});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    // A second create would have been forwarded and answered normally, so a repeated POST shows up
    // here and as a second id under the name.
    EXPECT_EQ(posts->arrived.load(), 1) << "posted again: " << again.err;
    EXPECT_TRUE(has(again.err, "Found workflow `" + **made + "`, made by the interrupted run.")) << again.err;
    EXPECT_EQ(workflow_ids_named(server, name), std::vector<std::string>{**made});
    EXPECT_FALSE(fs::exists(draft));
    EXPECT_EQ(pending_records(repo), 0u);
    const auto file = repo.file_of(**made);
    ASSERT_TRUE(file);
    EXPECT_EQ(repo.read_json(*file)["name"], name);
    for (const auto& id : workflow_ids_named(server, name)) (void)backend_client(server).delete_workflow(id);
  }
}

void expect_a_create_killed_while_posting_makes_one_workflow(const Backend& server,
                                                             std::chrono::milliseconds& longest) {
  using std::chrono::milliseconds;
  // Reset once, before both rounds, so it ends as the longest of all 1 + 3 = 4 re-runs.
  longest = milliseconds(0);
  for (const int drafts : {1, 3}) {
    SCOPED_TRACE(std::to_string(drafts) + " at once");
    FakeN8n front;
    SyncRepo repo(front.base_url(), server.api_key);
    std::vector<std::string> names;
    std::vector<fs::path> paths;
    for (int i = 0; i < drafts; ++i) {
      names.push_back(unique("wflo killed while posting"));
      paths.push_back(write_draft(repo, "d" + std::to_string(i), names.back()));
    }
    auto posts = std::make_shared<Posts>();
    auto killed = std::make_shared<std::atomic<bool>>(false);
    // Each create is held on its way until its run is killed, and a while longer: the server
    // gets it while the re-run already lists the name.
    front.set_interceptor([&server, posts, killed](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.method == "POST" && r.path == "/api/v1/workflows") {
        ++posts->arrived;
        // Unlike in the other checks, the request is held before it is forwarded, so the server
        // knows nothing of the workflow when wflo dies. The loop gives up after 400 × 50 ms = 20
        // s; the further 1.5 s leave the re-runs time to start looking before the create lands.
        for (int i = 0; i < 400 && !killed->load(); ++i) std::this_thread::sleep_for(milliseconds(50));
        std::this_thread::sleep_for(milliseconds(1500));
      }
      // The request is passed on although the process that sent it is gone, which is how a killed
      // run still makes a workflow.
      return forward_to(server.base_url, r);
    });

    std::vector<std::thread> runs;
    // Sized before the threads start, so the elements stay in place and each thread writes only
    // its own, without a lock.
    std::vector<ProcessResult> first(drafts);
    for (int i = 0; i < drafts; ++i) {
      const fs::path pid_file = repo.root() / ("run" + std::to_string(i) + ".pid");
      // With `sh -c`, the first word after the script is $0, here the pid file, and the words
      // after it are $@. The shell writes its own pid and then calls exec, which keeps the pid, so
      // the file names the process that becomes wflo.
      WfloRun run{{"workflow", "create", paths[i].string()}, repo.env, "", repo.root(),
                  {"/bin/sh", "-c", "echo $$ > \"$0\"; exec \"$@\"", pid_file.string()}};
      // `run` and `i` are copied because they go out of scope while the thread is still running.
      runs.emplace_back([run, &first, i] { first[i] = run_wflo(run); });
    }
    // Waits up to 20 s until every create has reached the forwarder, so that the kill falls after
    // the sending and before any answer.
    for (int i = 0; i < 400 && posts->arrived.load() < drafts; ++i) std::this_thread::sleep_for(milliseconds(50));
    ASSERT_EQ(posts->arrived.load(), drafts) << "the creates did not all reach the forwarder";
    for (int i = 0; i < drafts; ++i) {
      // The shell wrote this file before it started wflo, and wflo's create has arrived since, so
      // the pid is already there.
      std::ifstream in(repo.root() / ("run" + std::to_string(i) + ".pid"));
      pid_t pid = 0;
      in >> pid;
      // A pid of 0 would make kill signal the test's own process group.
      ASSERT_GT(pid, 0);
      ::kill(pid, SIGKILL);
    }
    for (auto& t : runs) t.join();
    // Set after the joins, so the first runs are over before the flag lets the held creates go on.
    killed->store(true);
    // Shows that the runs died from the kill and did not end by themselves beforehand.
    for (const auto& r : first) EXPECT_EQ(r.signal, SIGKILL) << r.err;

    // Run again at once, all at the same time.
    std::vector<ProcessResult> again(drafts);
    std::vector<milliseconds> took(drafts);
    runs.clear();
    for (int i = 0; i < drafts; ++i)
      runs.emplace_back([&, i] {
        const auto start = std::chrono::steady_clock::now();
        again[i] = repo.run({"--output", "text", "workflow", "create", paths[i].string()});
        took[i] = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
      });
    for (auto& t : runs) t.join();
    for (int i = 0; i < drafts; ++i) {
      SCOPED_TRACE(names[i]);
      EXPECT_EQ(again[i].exit_code, 0) << again[i].err;
      // This message shows that the re-run had to wait for the workflow, and the next one that it
      // took over the killed run's workflow.
      EXPECT_TRUE(has(again[i].err, "Waiting up to ")) << again[i].err;
      EXPECT_TRUE(has(again[i].err, ", made by the interrupted run.")) << again[i].err;
      EXPECT_EQ(workflow_ids_named(server, names[i]).size(), 1u) << "a second workflow: " << again[i].err;
      EXPECT_FALSE(fs::exists(paths[i]));
      longest = std::max(longest, took[i]);
    }
    // The first runs account for exactly `drafts` arrivals, so any create from a re-run would
    // raise the count.
    EXPECT_EQ(posts->arrived.load(), drafts) << "a re-run posted";
    EXPECT_EQ(pending_records(repo), 0u);
    for (const auto& name : names)
      for (const auto& id : workflow_ids_named(server, name)) (void)backend_client(server).delete_workflow(id);
  }
}
