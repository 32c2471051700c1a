// A command line that wflo prints in a hint or a note acts where the printing run acted: run
// from outside the repository through --repo-root, on an instance named with --instance, each
// printed line is pasted into a shell in the same folder and must reach the same repository and
// the same server (here `be`; `local`, the default, is another server and hears nothing).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api.h"
#include "store.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/repo_server.h"
#include "support/sync_repo.h"
#include "support/text.h"
#include "support/wflo_runner.h"

namespace command_line_cases {

namespace fs = std::filesystem;

namespace {

// A node that sends an inline Authorization header, for `secret extract`.
const char* const kInlineDoc =
    R"({"name":"Inline","nodes":[{"id":"n1","name":"Fetch","type":"n8n-nodes-base.httpRequest","typeVersion":4,)"
    R"("position":[0,0],"parameters":{"url":"https://example.com","sendHeaders":true,"headerParameters":)"
    R"({"parameters":[{"name":"Authorization","value":"Bearer abc123"}]}}}],"connections":{},"settings":{}})";

struct World {
  FakeN8n be;
  RepoServer f{{{"be", be.base_url()}}};
  TempDir outside;  // where every run starts
  std::string root;  // the repository as named from there
  std::map<std::string, std::string> env;

  World() : root(fs::relative(f.repo.root(), outside.path()).string()) {
    env = f.repo.env;
    for (const auto& [k, v] : be.wflo_env("be")) env[k] = v;
    for (const auto& [k, v] : f.n8n.wflo_env("local")) env[k] = v;
  }

  ProcessResult run(std::vector<std::string> args, const std::map<std::string, std::string>& extra = {},
                    bool full_stdout = false) const {
    args.insert(args.begin(), {"--output", "text", "--repo-root", root});
    auto vars = env;
    for (const auto& [k, v] : extra) vars[k] = v;
    std::vector<std::string> launcher;
    if (full_stdout) launcher = {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh"};
    return run_wflo({.args = std::move(args), .env = vars, .cwd = outside.path(), .launcher = std::move(launcher)});
  }
  // The first request of `method` whose path ends in `last_segment` (any: "") is acted on and its
  // answer lost; with `gateway`, a gateway's 504 comes back in its place.
  void lose_answer(const std::string& method, const std::string& last_segment, bool gateway = false) {
    auto which = [method, last_segment](const FakeRequest& q) {
      return q.method == method && !q.segments.empty() && (last_segment.empty() || q.segments.back() == last_segment);
    };
    if (!gateway) return be.leave_unanswered(which);
    be.alter_served(which, [](FakeReply& r) {
      r = {.status = 504, .body = "<html>Gateway Time-out</html>", .content_type = "text/html"};
    });
  }
  // A workflow of `be` tracked here; its id.
  std::string tracked(const std::string& name, Json doc = Json()) {
    if (doc.is_null()) doc = FakeN8n::workflow_doc(name, "hook-" + name);
    const std::string id = be.add_workflow(std::move(doc))["id"];
    auto pulled = run({"pull", id, "--instance", "be"});
    EXPECT_EQ(pulled.exit_code, 0) << pulled.err;
    return id;
  }
  fs::path file_of(const std::string& id) const { return f.repo.file_of(id).value_or(fs::path()); }
  // A folder in the snapshot's place: a store can neither write it nor remove it.
  fs::path block_snapshot(const std::string& id) const {
    const fs::path snapshot = f.repo.root() / ".n8n" / "cache" / ("be--" + id + ".workflow.json");
    fs::remove(snapshot);
    fs::create_directories(snapshot);
    f.repo.write(snapshot / "in-the-way", "");
    return snapshot;
  }
  // A removal finishes on the empty folder that is left, a store only once it is gone.
  bool removing = false;
  void unblock_snapshots() const {
    for (const auto& e : fs::directory_iterator(f.repo.root() / ".n8n" / "cache"))
      if (fs::is_directory(e.path())) removing ? (void)fs::remove(e.path() / "in-the-way") : (void)fs::remove_all(e.path());
  }
  void edit_on_be(const std::string& id, const std::string& note) {
    auto api = ApiClient::create("test", be.base_url(), "v1", be.api_key());
    ASSERT_TRUE(api.ok());
    Json wf = *be.workflow(id);
    for (auto& node : wf["nodes"])
      if (node["name"] == "Set") node["parameters"]["note"] = note;
    ASSERT_TRUE(api->update_workflow(id, {{"name", wf["name"]}, {"nodes", wf["nodes"]},
                                          {"connections", wf["connections"]}, {"settings", wf["settings"]}})
                    .ok());
  }
};

// The command line that opens at the backtick of `lead` in `text`, up to its closing backtick.
std::string line_after(const std::string& text, const std::string& lead) {
  const auto at = text.find(lead);
  if (at == std::string::npos) return "";
  const auto start = at + lead.find('`') + 1;
  return text.substr(start, text.find('`', start) - start);
}

// A draft that `workflow create` takes, listening on `path`; with `production`, on the production
// URL of that path itself, where another active workflow's webhook clashes with it.
std::string draft(const std::string& path, bool production = false) {
  const std::string webhook_id = production ? R"("webhookId":")" + path + R"(",)" : "";
  return R"({"id":"draft-1","name":"Drafted","nodes":[
    {"id":"n1","name":"Hook","type":"n8n-nodes-base.webhook","typeVersion":2,"position":[0,0],)" + webhook_id + R"(
     "parameters":{"path":")" + path + R"(","httpMethod":"POST"}},
    {"id":"n2","name":"Reply","type":"n8n-nodes-base.set","typeVersion":3.4,"position":[220,0],
     "parameters":{"assignments":{"assignments":[{"name":"a","value":"b"}]}}}],
    "connections":{"Hook":{"main":[[{"node":"Reply","type":"main","index":0}]]}},"settings":{}})";
}

FakeReply refused(const std::string& message) { return FakeReply::json(400, {{"message", message}}); }

// Another workflow of `be`, active, listening on `path`.
void listening_elsewhere(World& w, const std::string& path) {
  Json other = FakeN8n::workflow_doc("Other", path);
  other["active"] = true;
  w.be.add_workflow(other);
}

// The id of the workflow the draft made on `be`.
std::string drafted_id(World& w) {
  for (const auto& wf : w.be.workflows())
    if (wf["name"] == "Drafted") return wf["id"];
  return "";
}

bool is_active(World& w, const std::string& id) { return w.be.workflow(id)->at("active") == true; }

TEST(PrintedCommandLines, ActWhereTheirRunActed) {
  struct Case {
    std::string name;
    // Sets the scene and returns the run that prints the line (`--instance be` among its words).
    std::function<std::vector<std::string>(World&)> provoke;
    std::map<std::string, std::string> env;  // of that run
    std::string lead;                        // the text just before the line
    bool talks_to_server = true;             // the pasted line asks `be` for something
    // What the pasted line must have done, once the fault is gone (none: reaching is enough).
    std::function<void(World&, const ProcessResult&)> done;
    bool full_stdout = false;  // the run writes its result to a full disk
  };
  std::string id;  // the case's workflow
  const auto active_on_be = [&](World& w, const ProcessResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(w.be.workflow(id)->at("active"), true);
  };
  const auto succeeded = [](World&, const ProcessResult& r) { EXPECT_EQ(r.exit_code, 0) << r.err; };
  const auto inactive_on_be = [&](World& w, const ProcessResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(is_active(w, id));
  };
  // The pasted line leaves the tracked file as the server holds it, the edit there.
  const auto clean_here = [&](World& w, const ProcessResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(w.be.workflow(id)->dump(), "mine"));
    auto again = w.run({"push", id, "--instance", "be"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_TRUE(has(again.err, "No changes to push")) << again.err;
  };
  const auto edited = [&](World& w, const std::string& name) {
    id = w.tracked(name);
    w.f.repo.edit_set_node(w.file_of(id), "mine");
    return id;
  };
  const Case cases[] = {
      {"node set-remote whose reactivation is refused",
       [&](World& w) -> std::vector<std::string> {
         Json doc = FakeN8n::workflow_doc("Remote", "orders");
         doc["active"] = true;
         id = w.be.add_workflow(doc)["id"];
         w.be.set_interceptor([&w, &id](const FakeRequest& q) -> std::optional<FakeReply> {
           if (q.method == "PUT") {
             Json wf = *w.be.workflow(id);
             wf["active"] = false;
             return FakeReply::json(200, wf);
           }
           if (q.method == "POST" && q.segments.back() == "activate") return refused("act failed");
           return std::nullopt;
         });
         return {"node", "set-remote", id, "Set", "mode", "raw", "--instance", "be"};
       },
       {}, "Run `", true, active_on_be},
      {"workflow execute whose run failed",
       [&](World& w) -> std::vector<std::string> {
         id = w.be.add_workflow(FakeN8n::workflow_doc("Run me"))["id"];
         w.be.set_interceptor([](const FakeRequest& q) -> std::optional<FakeReply> {
           if (q.method == "GET" && has(q.path, "/api/v1/executions/"))
             return FakeReply::json(200, {{"id", q.segments.back()}, {"finished", true}, {"mode", "manual"},
                                          {"workflowId", "x"}, {"status", "error"}});
           return std::nullopt;
         });
         return {"workflow", "execute", id, "--instance", "be"};
       },
       {}, "Inspect it with `", true, {}},
      {"workflow execute that outlived its wait",
       [&](World& w) -> std::vector<std::string> {
         id = w.be.add_workflow(FakeN8n::workflow_doc("Run me"))["id"];
         w.be.set_interceptor([](const FakeRequest& q) -> std::optional<FakeReply> {
           if (q.method == "GET" && has(q.path, "/api/v1/executions/"))
             return FakeReply::json(200, {{"id", q.segments.back()}, {"finished", false}, {"mode", "manual"},
                                          {"workflowId", "x"}, {"status", "running"}});
           return std::nullopt;
         });
         return {"workflow", "execute", id, "--instance", "be", "--timeout", "0"};
       },
       {}, "Check `", true, {}},
      {"workflow create whose store failed",
       [&](World& w) -> std::vector<std::string> {
         w.f.repo.write(w.f.repo.workflows() / "d.workflow.json", draft("one"));
         w.be.set_interceptor([&w, &id](const FakeRequest& q) -> std::optional<FakeReply> {
           if (q.method != "POST" || q.segments.back() != "workflows") return std::nullopt;
           Json made = w.be.add_workflow(fixture::parse(q.body));
           id = made["id"];
           w.block_snapshot(id);
           return FakeReply::json(200, made);
         });
         return {"workflow", "create", "workflows/d.workflow.json", "--instance", "be"};
       },
       {}, "Run `", true,
       [&](World& w, const ProcessResult& r) {
         EXPECT_EQ(r.exit_code, 0) << r.err;
         EXPECT_TRUE(has(r.out, "Finished the interrupted create of `" + id + "`.")) << r.out;
         EXPECT_EQ(w.be.workflows().size(), 1u);
       }},
      {"workflow create --activate whose activation is refused",
       [&](World& w) -> std::vector<std::string> {
         w.f.repo.write(w.f.repo.workflows() / "d.workflow.json", draft("taken"));
         w.be.set_interceptor([](const FakeRequest& q) -> std::optional<FakeReply> {
           if (q.method == "POST" && q.segments.back() == "activate")
             return refused("There is a conflict with one of the webhooks.");
           return std::nullopt;
         });
         return {"workflow", "create", "workflows/d.workflow.json", "--activate", "--instance", "be"};
       },
       {}, "Run `", true,
       [&](World& w, const ProcessResult& r) {
         id = w.be.workflows().back()["id"];
         active_on_be(w, r);
       }},
      {"workflow create after a run cut off before the answer",
       [&](World& w) -> std::vector<std::string> {
         w.f.repo.write(w.f.repo.workflows() / "d.workflow.json", draft("one"));
         const std::vector<std::string> args = {"workflow", "create", "workflows/d.workflow.json", "--instance", "be"};
         EXPECT_NE(w.run(args, {{"WFLO_TEST_CRASH_AT", "create-answered"}}).exit_code, 0);
         for (const auto& wf : w.be.workflows()) w.be.remove_workflow(wf["id"]);
         return args;
       },
       {}, "if `", true, succeeded},
      {"secret extract whose files did not reach the disk",
       [&](World& w) -> std::vector<std::string> {
         id = w.tracked("Inline", fixture::parse(kInlineDoc));
         return {"secret", "extract", w.file_of(id).string(), "Fetch", "--instance", "be"};
       },
       // The extract is done: what is left is the push it asks for, not a second extract.
       {{"WFLO_TEST_FLUSH_FAIL", "Input/output error"}}, "Run `", true,
       [&](World& w, const ProcessResult& r) {
         EXPECT_EQ(r.exit_code, 0) << r.err;
         EXPECT_EQ(w.be.credentials().size(), 1u) << "the pasted line makes no second";
         EXPECT_TRUE(has(w.be.workflow(id)->dump(), "httpHeaderAuth")) << "pushed to be";
       }},
      {"secret extract, then the push it asks for",
       [&](World& w) -> std::vector<std::string> {
         id = w.tracked("Inline", fixture::parse(kInlineDoc));
         return {"secret", "extract", w.file_of(id).string(), "Fetch", "--instance", "be"};
       },
       {}, "Run `", true,
       [&](World& w, const ProcessResult& r) {
         EXPECT_EQ(r.exit_code, 0) << r.err;
         EXPECT_TRUE(has(w.be.workflow(id)->dump(), "httpHeaderAuth")) << "pushed to be";
       }},
      {"secret extract of a draft, then the create it asks for",
       [&](World& w) -> std::vector<std::string> {
         Json doc = fixture::parse(kInlineDoc);
         doc["id"] = "draft-inline";
         w.f.repo.write(w.f.repo.workflows() / "inline.workflow.json", doc.dump());
         return {"secret", "extract", "workflows/inline.workflow.json", "Fetch", "--instance", "be"};
       },
       {}, "Run `", true,
       [&](World& w, const ProcessResult& r) {
         EXPECT_EQ(r.exit_code, 0) << r.err;
         ASSERT_EQ(w.be.workflows().size(), 1u);
         EXPECT_TRUE(has(w.be.workflows()[0].dump(), "httpHeaderAuth")) << "created on be, with the credential";
       }},
      // The interrupted run made a workflow that this draft, edited since, is not: the note names
      // it with the line that removes it (a usage error once, when it named no id).
      {"workflow create after an interrupted create of another form of the draft",
       [&](World& w) -> std::vector<std::string> {
         const fs::path d = w.f.repo.workflows() / "d.workflow.json";
         w.f.repo.write(d, draft("one"));
         w.lose_answer("POST", "workflows", true);
         auto lost = w.run({"workflow", "create", "workflows/d.workflow.json", "--instance", "be"});
         EXPECT_EQ(lost.exit_code, 6) << lost.err;
         id = drafted_id(w);
         Json edited = fixture::parse(draft("one"));
         edited["nodes"][1]["type"] = "n8n-nodes-base.noOp";
         w.f.repo.write(d, edited.dump());
         return {"workflow", "create", "workflows/d.workflow.json", "--instance", "be"};
       },
       {}, "to see it, or `", false,
       [&](World& w, const ProcessResult& r) {
         EXPECT_EQ(r.exit_code, 2) << r.err;
         EXPECT_TRUE(has(r.err, "Removing workflow '" + id + "' requires confirmation.")) << r.err;
         EXPECT_TRUE(w.be.workflow(id)) << "asked first";
       }},
      {"workflow create whose files did not reach the disk",
       [&](World& w) -> std::vector<std::string> {
         w.f.repo.write(w.f.repo.workflows() / "d.workflow.json", draft("one"));
         return {"workflow", "create", "workflows/d.workflow.json", "--instance", "be"};
       },
       {{"WFLO_TEST_FLUSH_FAIL", "Input/output error"}}, "Run `", true,
       [&](World& w, const ProcessResult& r) {
         EXPECT_EQ(r.exit_code, 0) << r.err;
         ASSERT_EQ(w.be.workflows().size(), 1u) << "the pasted line makes no second";
         EXPECT_TRUE(w.f.repo.file_of(drafted_id(w)));
       }},
      // A fix made in the file is not on the server until it is pushed: activating again as it
      // stands would fail the same way.
      {"activate refused for a webhook path that clashes, fixed in the file",
       [&](World& w) -> std::vector<std::string> {
         listening_elsewhere(w, "orders");
         id = w.tracked("Mine", FakeN8n::workflow_doc("Mine", "orders"));
         auto fixed = w.run({"node", "set", w.file_of(id).string(), "Webhook", "path", "orders-2"});
         EXPECT_EQ(fixed.exit_code, 0) << fixed.err;
         return {"activate", id, "--instance", "be"};
       },
       {}, "; run `", true,
       [&](World& w, const ProcessResult& r) {
         EXPECT_EQ(r.exit_code, 0) << r.err;
         active_on_be(w, w.run({"activate", id, "--instance", "be"}));
       }},
      {"workflow create --activate refused for a clash, the draft fixed after a cut",
       [&](World& w) -> std::vector<std::string> {
         listening_elsewhere(w, "taken");
         w.f.repo.write(w.f.repo.workflows() / "d.workflow.json", draft("taken", true));
         const std::vector<std::string> args = {"workflow", "create", "workflows/d.workflow.json", "--activate",
                                                "--instance", "be"};
         EXPECT_NE(w.run(args, {{"WFLO_TEST_CRASH_AT", "create-recorded"}}).exit_code, 0);
         w.f.repo.write(w.f.repo.workflows() / "d.workflow.json", draft("taken-2", true));
         return args;
       },
       {}, "; run `", true,
       [&](World& w, const ProcessResult& r) {
         EXPECT_EQ(r.exit_code, 0) << r.err;
         id = drafted_id(w);
         active_on_be(w, w.run({"activate", id, "--instance", "be"}));
       }},
      {"workflow create of a tracked file",
       [&](World& w) -> std::vector<std::string> {
         id = w.tracked("Mine");
         return {"workflow", "create", w.file_of(id).string(), "--instance", "be"};
       },
       {}, "Use `", true, succeeded},
      {"push of a name nothing tracks",
       [&](World&) -> std::vector<std::string> { return {"push", "nothing-here", "--instance", "be"}; },
       {}, "(see `", false, succeeded},
      {"trigger of a webhook that is not listening: its workflow's file",
       [&](World& w) -> std::vector<std::string> {
         id = w.tracked("Hooked");
         return {"trigger", "webhook/hook-Hooked", "--instance", "be"};
       },
       {}, "Check `", false,
       [&](World& w, const ProcessResult& r) {
         EXPECT_EQ(r.exit_code, 0) << r.err;
         EXPECT_TRUE(has(r.out, w.be.base_url() + "/webhook/hook-Hooked")) << r.out;
       }},
      {"secret extract after a run cut off before the answer",
       [&](World& w) -> std::vector<std::string> {
         w.f.repo.write(w.f.repo.workflows() / "inline.workflow.json", kInlineDoc);
         const std::vector<std::string> args = {"secret", "extract", "workflows/inline.workflow.json", "Fetch",
                                                "--name", "Hdr", "--instance", "be"};
         EXPECT_NE(w.run(args, {{"WFLO_TEST_CRASH_AT", "extract-answered"}}).exit_code, 0);
         w.be.add_credential({{"name", "Hdr"}, {"type", "httpHeaderAuth"}, {"data", Json::object()}});
         return args;
       },
       {}, "if `", true, succeeded},
      {"workflow rm whose local removal failed",
       [&](World& w) -> std::vector<std::string> {
         id = w.tracked("Gone");
         w.block_snapshot(id);
         w.removing = true;
         return {"workflow", "rm", id, "--yes", "--instance", "be"};
       },
       {}, "Run `", true,
       [&](World& w, const ProcessResult& r) {
         EXPECT_EQ(r.exit_code, 0) << r.err;
         EXPECT_FALSE(w.f.repo.file_of(id));
       }},
      {"activate whose store failed",
       [&](World& w) -> std::vector<std::string> {
         id = w.tracked("Hooked");
         w.block_snapshot(id);
         return {"activate", id, "--instance", "be"};
       },
       {}, "Run `", true, active_on_be},
      {"archive whose store failed",
       [&](World& w) -> std::vector<std::string> {
         id = w.tracked("Hooked");
         w.block_snapshot(id);
         return {"archive", id, "--instance", "be"};
       },
       {}, "Run `", true, succeeded},
      {"push whose store failed",
       [&](World& w) -> std::vector<std::string> {
         id = w.tracked("Edited");
         w.f.repo.edit_set_node(w.file_of(id), "mine");
         w.block_snapshot(id);
         return {"push", id, "--instance", "be"};
       },
       {}, "Run `", true, succeeded},
      {"pull --all row refused for a local edit: take the server's copy",
       [&](World& w) -> std::vector<std::string> {
         id = w.tracked("Both");
         w.f.repo.edit_set_node(w.file_of(id), "mine");
         w.edit_on_be(id, "theirs");
         return {"pull", "--all", "--instance", "be"};
       },
       {}, "Run `", true,
       [&](World& w, const ProcessResult& r) {
         EXPECT_EQ(r.exit_code, 0) << r.err;
         EXPECT_TRUE(has(w.f.repo.read(w.file_of(id)), "theirs"));
       }},
      {"pull --all row refused for a local edit: compare",
       [&](World& w) -> std::vector<std::string> {
         id = w.tracked("Both");
         w.f.repo.edit_set_node(w.file_of(id), "mine");
         w.edit_on_be(id, "theirs");
         return {"pull", "--all", "--instance", "be"};
       },
       {}, "or `", true, succeeded},
      // A change whose answer was lost: the line says what running it again does, and does it.
      {"archive whose answer was lost",
       [&](World& w) -> std::vector<std::string> {
         id = w.tracked("Boxed");
         w.lose_answer("POST", "archive");
         return {"archive", id, "--instance", "be"};
       },
       {}, "Run `", true,
       [&](World& w, const ProcessResult& r) {
         EXPECT_EQ(r.exit_code, 0) << r.err;
         EXPECT_EQ(w.be.workflow(id)->at("isArchived"), true);
       }},
      {"unarchive whose answer was lost",
       [&](World& w) -> std::vector<std::string> {
         id = w.tracked("Boxed");
         EXPECT_EQ(w.run({"archive", id, "--instance", "be"}).exit_code, 0);
         w.lose_answer("POST", "unarchive");
         return {"unarchive", id, "--instance", "be"};
       },
       {}, "Run `", true,
       [&](World& w, const ProcessResult& r) {
         EXPECT_EQ(r.exit_code, 0) << r.err;
         EXPECT_NE(w.be.workflow(id)->at("isArchived"), true);
       }},
      {"activate whose answer was lost",
       [&](World& w) -> std::vector<std::string> {
         id = w.tracked("Hooked");
         w.lose_answer("POST", "activate");
         return {"activate", id, "--instance", "be"};
       },
       {}, "Run `", true, active_on_be},
      {"deactivate whose answer was lost",
       [&](World& w) -> std::vector<std::string> {
         id = w.tracked("Hooked");
         EXPECT_EQ(w.run({"activate", id, "--instance", "be"}).exit_code, 0);
         w.lose_answer("POST", "deactivate");
         return {"deactivate", id, "--instance", "be"};
       },
       {}, "Run `", true, inactive_on_be},
      {"push whose answer was lost",
       [&](World& w) -> std::vector<std::string> {
         edited(w, "Edited");
         w.lose_answer("PUT", "", true);
         return {"push", id, "--instance", "be"};
       },
       {}, "Run `", true, clean_here},
      {"push --all whose row's answer was lost",
       [&](World& w) -> std::vector<std::string> {
         edited(w, "Edited");
         w.lose_answer("PUT", "", true);
         return {"push", "--all", "--instance", "be"};
       },
       {}, "Run `", true, clean_here},
      {"workflow rm whose answer was lost",
       [&](World& w) -> std::vector<std::string> {
         id = w.tracked("Gone");
         w.lose_answer("DELETE", "");
         return {"workflow", "rm", w.file_of(id).string(), "--yes", "--instance", "be"};
       },
       {}, "Run `", true,
       [&](World& w, const ProcessResult& r) {
         EXPECT_EQ(r.exit_code, 0) << r.err;
         EXPECT_FALSE(w.f.repo.file_of(id));
         EXPECT_FALSE(w.be.workflow(id));
       }},
      {"node set-remote over an active workflow whose answer was lost",
       [&](World& w) -> std::vector<std::string> {
         Json doc = FakeN8n::workflow_doc("Remote", "orders");
         doc["active"] = true;
         id = w.be.add_workflow(doc)["id"];
         w.lose_answer("PUT", "", true);
         return {"node", "set-remote", id, "Set", "mode", "raw", "--instance", "be"};
       },
       {}, "then run `", true, active_on_be},
      {"node set-remote over an inactive workflow whose answer was lost",
       [&](World& w) -> std::vector<std::string> {
         id = w.be.add_workflow(FakeN8n::workflow_doc("Remote", "orders"))["id"];
         w.lose_answer("PUT", "", true);
         return {"node", "set-remote", id, "Set", "mode", "raw", "--instance", "be"};
       },
       {}, "Run `", true,
       [&](World& w, const ProcessResult& r) {
         EXPECT_EQ(r.exit_code, 0) << r.err;
         EXPECT_TRUE(has(w.be.workflow(id)->dump(), R"("mode":"raw")"));
       }},
      {"workflow execute whose start was lost",
       [&](World& w) -> std::vector<std::string> {
         id = w.be.add_workflow(FakeN8n::workflow_doc("Run me"))["id"];
         w.lose_answer("POST", "run");
         return {"workflow", "execute", id, "--instance", "be"};
       },
       {}, "Check `", true, succeeded},
      // The server took the change, and what followed failed here.
      {"push whose files did not reach the disk",
       [&](World& w) -> std::vector<std::string> {
         edited(w, "Edited");
         return {"push", id, "--instance", "be"};
       },
       {{"WFLO_TEST_FLUSH_FAIL", "Input/output error"}}, "Run `", true, clean_here},
      {"activate whose result could not be written",
       [&](World& w) -> std::vector<std::string> {
         id = w.tracked("Hooked");
         return {"activate", id, "--instance", "be"};
       },
       {}, "Run `", true, active_on_be, true},
      {"activate whose wait never saw the workflow active",
       [&](World& w) -> std::vector<std::string> {
         id = w.tracked("Hooked");
         w.be.set_interceptor([&w, &id](const FakeRequest& q) -> std::optional<FakeReply> {
           if (q.method != "GET" || q.segments.back() != id) return std::nullopt;
           Json wf = *w.be.workflow(id);
           wf["active"] = false;
           return FakeReply::json(200, wf);
         });
         return {"activate", id, "--instance", "be"};
       },
       {}, "inspect the workflow with `", true, succeeded},
      {"push refused for a change on the server",
       [&](World& w) -> std::vector<std::string> {
         edited(w, "Both");
         w.edit_on_be(id, "theirs");
         return {"push", id, "--instance", "be"};
       },
       {}, "Run `", true,
       [&](World& w, const ProcessResult& r) {
         EXPECT_EQ(r.exit_code, 0) << r.err;
         EXPECT_TRUE(has(w.f.repo.read(w.file_of(id)), "theirs"));
       }},
      {"pull of a workflow with an inline secret",
       [&](World& w) -> std::vector<std::string> {
         Json doc = FakeN8n::workflow_doc("Leaky");
         doc["nodes"][0]["parameters"]["apiKey"] = "sk-live-0123456789abcdefghijklmnop";
         id = w.be.add_workflow(doc)["id"];
         return {"pull", id, "--instance", "be"};
       },
       {}, "Run `", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    id.clear();
    auto printed = w.run(c.provoke(w), c.env, c.full_stdout);
    const std::string line = line_after(printed.err + printed.out, c.lead);
    if (line.rfind("wflo ", 0) != 0) {
      ADD_FAILURE() << "no line after `" << c.lead << "` (exit " << printed.exit_code << "):\n" << printed.out << printed.err;
      continue;
    }
    EXPECT_TRUE(has(line, " --repo-root " + w.f.repo.root().string())) << line;

    w.be.set_interceptor(nullptr);
    w.unblock_snapshots();
    w.be.clear_requests();
    w.f.n8n.clear_requests();
    const std::string script = "\"$1\"" + line.substr(4);  // the binary under test in wflo's place
    auto pasted = run_wflo({.env = w.env, .cwd = w.outside.path(), .launcher = {"/bin/sh", "-c", script, "sh"}});
    SCOPED_TRACE(line);
    EXPECT_FALSE(has(pasted.err, "n8n.toml")) << pasted.err;
    EXPECT_EQ(w.f.n8n.request_count(), 0u) << "the default instance is another server";
    if (c.talks_to_server) {
      EXPECT_GT(w.be.request_count(), 0u);
    }
    if (c.done) c.done(w, pasted);
  }
}

// Every command line a run printed: each `wflo …` between backticks.
std::vector<std::string> printed_lines(const std::string& text) {
  std::vector<std::string> out;
  for (auto at = text.find("`wflo "); at != std::string::npos; at = text.find("`wflo ", at + 1)) {
    const auto end = text.find('`', at + 1);
    if (end == std::string::npos) break;
    out.push_back(text.substr(at + 1, end - at - 1));
  }
  return out;
}

// Pastes `line` into a shell in the folder outside the repository, the binary under test in
// wflo's place, once the faults of the run that printed it are gone.
ProcessResult paste(World& w, const std::string& line) {
  w.be.set_interceptor(nullptr);
  w.unblock_snapshots();
  w.be.clear_requests();
  w.f.n8n.clear_requests();
  const std::string script = "\"$1\"" + line.substr(4);
  return run_wflo({.env = w.env, .cwd = w.outside.path(), .launcher = {"/bin/sh", "-c", script, "sh"}});
}

// The default instance holds a workflow of the same id as `be`'s (both servers number theirs
// alike), so a request sent to the wrong server would be answered and go unseen.
void same_id_on_local(World& w, const std::string& id) {
  Json doc = FakeN8n::workflow_doc("Same id, other server");
  doc["id"] = id;
  w.f.n8n.add_workflow(doc);
}

// A workflow tracked on `be`, named by its file or its id with no --instance: the command acts
// on `be`, where the file is tracked, and the default instance hears nothing. Every command line
// it prints, pasted from another folder, reaches `be` too.
TEST(PrintedCommandLines, ATrackedWorkflowIsActedOnWhereItIsTracked) {
  struct Case {
    std::string name;
    // Sets the scene around the tracked workflow `id` and returns the run (no --instance).
    std::function<std::vector<std::string>(World&)> provoke;
    bool succeeds;                // the run exits 0
    std::size_t lines;            // the command lines it prints
    bool run_asks_be = true;      // a refusal asks nobody
    std::function<void(World&)> done = {};  // what the run left on `be`
  };
  std::string id;
  const auto file = [&](World& w) { return w.file_of(id).string(); };
  const auto edited = [&](World& w) { w.f.repo.edit_set_node(w.file_of(id), "mine"); };
  const auto active = [&](World& w) {
    auto on = w.run({"activate", id, "--instance", "be"});
    EXPECT_EQ(on.exit_code, 0) << on.err;
  };
  const Case cases[] = {
      {"pull of the id", [&](World&) -> std::vector<std::string> { return {"pull", id}; }, true, 0},
      {"push refused for a change on the server",
       [&](World& w) -> std::vector<std::string> {
         edited(w);
         w.edit_on_be(id, "theirs");
         return {"push", id};
       },
       false, 1},
      {"push whose answer was lost",
       [&](World& w) -> std::vector<std::string> {
         edited(w);
         w.lose_answer("PUT", "", true);
         return {"push", id};
       },
       false, 1},
      {"push of the file whose store failed",
       [&](World& w) -> std::vector<std::string> {
         edited(w);
         w.block_snapshot(id);
         return {"push", file(w)};
       },
       false, 1},
      {"push of the file",
       [&](World& w) -> std::vector<std::string> {
         edited(w);
         return {"push", file(w)};
       },
       true, 0, true, [&](World& w) { EXPECT_TRUE(has(w.be.workflow(id)->dump(), "mine")); }},
      {"diff --refresh", [&](World&) -> std::vector<std::string> { return {"diff", id, "--refresh"}; }, true, 0},
      {"activate",
       [&](World&) -> std::vector<std::string> { return {"activate", id}; }, true, 0, true,
       [&](World& w) { EXPECT_TRUE(is_active(w, id)); }},
      {"activate whose answer was lost",
       [&](World& w) -> std::vector<std::string> {
         w.lose_answer("POST", "activate");
         return {"activate", id};
       },
       false, 1},
      {"activate whose store failed",
       [&](World& w) -> std::vector<std::string> {
         w.block_snapshot(id);
         return {"activate", id};
       },
       false, 1},
      {"deactivate whose answer was lost",
       [&](World& w) -> std::vector<std::string> {
         active(w);
         w.lose_answer("POST", "deactivate");
         return {"deactivate", id};
       },
       false, 1},
      {"archive whose answer was lost",
       [&](World& w) -> std::vector<std::string> {
         w.lose_answer("POST", "archive");
         return {"archive", id};
       },
       false, 2},
      {"archive whose store failed",
       [&](World& w) -> std::vector<std::string> {
         w.block_snapshot(id);
         return {"archive", id};
       },
       false, 1},
      {"unarchive whose answer was lost",
       [&](World& w) -> std::vector<std::string> {
         EXPECT_EQ(w.run({"archive", id, "--instance", "be"}).exit_code, 0);
         w.lose_answer("POST", "unarchive");
         return {"unarchive", id};
       },
       false, 2},
      {"workflow rm of the id whose answer was lost",
       [&](World& w) -> std::vector<std::string> {
         w.lose_answer("DELETE", "");
         return {"workflow", "rm", id, "--yes"};
       },
       false, 1},
      {"workflow rm of the file whose answer was lost",
       [&](World& w) -> std::vector<std::string> {
         w.lose_answer("DELETE", "");
         return {"workflow", "rm", file(w), "--yes"};
       },
       false, 1},
      {"node set-remote over an active workflow whose answer was lost",
       [&](World& w) -> std::vector<std::string> {
         active(w);
         w.lose_answer("PUT", "", true);
         return {"node", "set-remote", id, "Set", "mode", "raw"};
       },
       false, 2},  // the same command, then the activation if the workflow is off
      {"credential ls --workflow",
       [&](World&) -> std::vector<std::string> { return {"credential", "ls", "--workflow", id}; }, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    id = w.tracked("Tracked");
    same_id_on_local(w, id);
    auto args = c.provoke(w);
    w.be.clear_requests();
    w.f.n8n.clear_requests();
    auto printed = w.run(args);
    EXPECT_EQ(printed.exit_code == 0, c.succeeds) << printed.exit_code << "\n" << printed.out << printed.err;
    EXPECT_EQ(w.f.n8n.request_count(), 0u) << "the default instance is another server\n" << printed.err;
    if (c.run_asks_be) {
      EXPECT_GT(w.be.request_count(), 0u);
    }
    if (c.done) c.done(w);
    const std::vector<std::string> lines = printed_lines(printed.out + printed.err);
    EXPECT_EQ(lines.size(), c.lines) << printed.out << printed.err;
    for (const auto& line : lines) {
      SCOPED_TRACE(line);
      EXPECT_TRUE(has(line, " --repo-root " + w.f.repo.root().string())) << line;
      auto pasted = paste(w, line);
      EXPECT_EQ(pasted.exit_code, 0) << pasted.err;
      EXPECT_EQ(w.f.n8n.request_count(), 0u) << "the default instance is another server\n" << pasted.err;
      EXPECT_GT(w.be.request_count(), 0u);
    }
  }
}

// `secret extract` of a file tracked on `be`: without --instance the credential is made there,
// and the push it asks for takes the workflow to the same server; with --instance naming the
// default, the credential is made on the default as asked, and the run says that the file's push
// goes to `be`, where that credential does not exist.
TEST(PrintedCommandLines, AnExtractMakesTheCredentialWhereTheFileIsTracked) {
  struct Case {
    std::string name;
    std::vector<std::string> instance;  // the --instance words of the run
    bool on_be;                         // the credential is made on `be`
  };
  const Case cases[] = {{"no --instance", {}, true}, {"--instance naming the default", {"--instance", "local"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const std::string id = w.tracked("Inline", fixture::parse(kInlineDoc));
    const std::string file = w.file_of(id).string();
    std::vector<std::string> args = {"secret", "extract", file, "Fetch", "--name", "Hdr"};
    args.insert(args.end(), c.instance.begin(), c.instance.end());
    auto printed = w.run(args);
    ASSERT_EQ(printed.exit_code, 0) << printed.err;
    FakeN8n& made_on = c.on_be ? w.be : w.f.n8n;
    FakeN8n& other = c.on_be ? w.f.n8n : w.be;
    ASSERT_EQ(made_on.credentials().size(), 1u) << printed.err;
    EXPECT_TRUE(other.credentials().empty());
    const std::string credential = made_on.credentials().front()["id"];
    const std::string note = "`" + file + "` is tracked on `be`: a push sends it there, where credential `" +
                             credential + "` does not exist.";
    EXPECT_EQ(has(printed.err, note), !c.on_be) << printed.err;

    const std::string line = line_after(printed.err, "Run `");
    ASSERT_EQ(line.rfind("wflo push ", 0), 0u) << printed.err;
    EXPECT_TRUE(has(line, " --instance be")) << line;
    auto pasted = paste(w, line);
    EXPECT_EQ(pasted.exit_code, 0) << pasted.err;
    EXPECT_EQ(w.f.n8n.request_count(), 0u) << "the push goes where the file is tracked";
    EXPECT_TRUE(has(w.be.workflow(id)->dump(), credential)) << "pushed to be";
  }
}

// A pull from the default over a file that tracks the same id on `be` is refused and changes
// nothing, in `pull <id> --instance local` and in a row of `pull --all`: the file would be tied
// to another server. (`pull <id>` alone pulls from `be`, where the file tracks it.)
TEST(PrintedCommandLines, APullNeverMovesATrackedFileToAnotherServer) {
  struct Case {
    std::string name;
    std::vector<std::string> args;  // the id stands for "{id}"
    bool asks_local;                // the listing of `pull --all` is the default's
  };
  const Case cases[] = {{"pull --all", {"pull", "--all"}, true},
                        {"pull <id> --instance local", {"pull", "{id}", "--instance", "local"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const std::string id = w.tracked("Tracked");
    same_id_on_local(w, id);
    const std::string file = w.file_of(id).string();
    const auto before = w.f.repo.written_files();
    std::vector<std::string> args = c.args;
    for (auto& a : args)
      if (a == "{id}") a = id;
    w.f.n8n.clear_requests();
    auto printed = w.run(args);
    EXPECT_NE(printed.exit_code, 0) << printed.err;
    EXPECT_EQ(w.f.repo.written_files(), before) << "nothing is written, backed up or re-tied";
    if (!c.asks_local) {
      EXPECT_EQ(w.f.n8n.request_count(), 0u) << "the id is refused before it is asked for";
    }
    // The file as the run names it, below the --repo-root it was given.
    const std::string named = (fs::path(w.root) / fs::relative(file, w.f.repo.root())).string();
    EXPECT_TRUE(has(printed.err, "`" + named + "` tracks `" + id + "` on `be`; pulling it from `local` would tie the file to `local`."))
        << printed.err;
    const std::string line = line_after(printed.err, "Run `");
    EXPECT_TRUE(has(printed.err, "Run `" + line + "` to pull it from `be`, or move the file out of the workflow "
                                 "folder to pull it from `local`."))
        << printed.err;
    ASSERT_EQ(line.rfind("wflo pull " + id + " --instance be", 0), 0u) << line;
    w.edit_on_be(id, "theirs");
    auto pasted = paste(w, line);
    EXPECT_EQ(pasted.exit_code, 0) << pasted.err;
    EXPECT_EQ(w.f.n8n.request_count(), 0u);
    EXPECT_TRUE(has(w.f.repo.read(file), "theirs")) << "pulled from be";
  }
}

}  // namespace

namespace {

// The words /bin/sh makes of a pasted line, the program's own first.
std::vector<std::string> pasted_words(const std::string& line) {
  auto r = run_wflo({.launcher = {"/bin/sh", "-c", "printf '%s\\n' " + line, "sh"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> words;
  for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    words.push_back(r.out.substr(at, end - at));
  return words;
}

void fill(std::string& line, const std::string& placeholder, const std::string& value) {
  if (auto at = line.find(placeholder); at != std::string::npos) line.replace(at, placeholder.size(), value);
}

}  // namespace

// A missing or spoiled secret names the command that stores it. These runs have no system
// credential store, so the printing run and the pasted line run in process over one memory
// store: the line, its placeholders filled in as the person would, stores the secret that the
// printing run missed, for the repository and the instance it named.
TEST(PrintedCommandLines, AMissingSecretIsStoredWhereTheRunLookedForIt) {
  struct Case {
    std::string name;
    std::function<std::vector<std::string>(World&)> provoke;  // without --repo-root
    std::vector<std::string> drop;                              // variables the printing run lacks
    std::string stdin_text;                                      // what the pasted line reads
  };
  std::string id;
  const Case cases[] = {
      {"no token", [](World&) -> std::vector<std::string> { return {"ls", "--instance", "be"}; },
       {"WFLO_TOKEN_BE"}, ""},
      {"no session", [&](World& w) -> std::vector<std::string> {
         id = w.be.add_workflow(FakeN8n::workflow_doc("Boxed"))["id"];
         return {"archive", id, "--instance", "be"};
       },
       {"WFLO_SESSION_COOKIE_BE", "WFLO_BROWSER_ID_BE"}, ""},
      {"a token stored with a control character", [&](World&) -> std::vector<std::string> {
         return {"ls", "--instance", "be"};
       },
       {"WFLO_TOKEN_BE"}, "{token}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    CapturedContext cap;
    if (!c.stdin_text.empty()) cap.secret_store.entries["be"] = {"bad\x01token", std::nullopt};
    auto env = w.env;
    for (const auto& name : c.drop) env.erase(name);
    std::vector<std::string> args = c.provoke(w);
    args.insert(args.begin(), {"--output", "text", "--repo-root", w.f.repo.root().string()});
    Status printed = run_in_process(w.f.repo, args, cap, env);
    ASSERT_FALSE(printed.ok());
    ASSERT_TRUE(printed.error().hint) << printed.error().message;
    std::string line = line_after(*printed.error().hint, "Run `");
    ASSERT_EQ(line.rfind("wflo ", 0), 0u) << *printed.error().hint;
    EXPECT_TRUE(has(line, " --repo-root " + w.f.repo.root().string())) << line;
    fill(line, "<api_key>", w.be.api_key());
    fill(line, "<n8n-auth=...>", w.be.session_cookie());
    fill(line, "<browser-id>", w.be.browser_id());
    SCOPED_TRACE(line);

    std::vector<std::string> words = pasted_words(line);
    ASSERT_FALSE(words.empty());
    words.erase(words.begin());
    w.f.n8n.clear_requests();
    cap.stdin_text = c.stdin_text;
    fill(cap.stdin_text, "{token}", w.be.api_key());
    Status stored = run_in_process(w.f.repo, words, cap, env);
    EXPECT_TRUE(stored.ok()) << stored.error().message;
    // The printing run's command now finds its secret.
    Status again = run_in_process(w.f.repo, args, cap, env);
    EXPECT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(w.f.n8n.request_count(), 0u) << "the default instance is another server";
  }
}

namespace {

// "Orders", with a webhook to be activated by, a manual trigger to be executed from, a Set node
// for `node set-remote` and an inline header for `secret extract`.
Json orders_doc(const std::string& name = "Orders") {
  Json doc = FakeN8n::workflow_doc(name, "hook-" + workflow_slug(name));
  Json fetch = fixture::parse(kInlineDoc)["nodes"][0];
  fetch["position"] = {440, 0};
  doc["nodes"].push_back(fetch);
  doc["nodes"].push_back({{"id", "m1"}, {"name", "Start"}, {"type", "n8n-nodes-base.manualTrigger"},
                          {"typeVersion", 1}, {"position", {0, 200}}, {"parameters", Json::object()}});
  doc["connections"]["Start"] = {{"main", Json::array({Json::array({{{"node", "Set"}, {"type", "main"}, {"index", 0}}})})}};
  return doc;
}

// The words of a case with the naming text in place of "{w}".
std::vector<std::string> naming_words(std::vector<std::string> args, const std::string& named) {
  for (auto& a : args)
    if (a == "{w}") a = named;
  return args;
}

// Every command line a run printed, pasted from the folder outside: each reaches only the
// instance it names (`--instance local` the default; else `be`, where the workflow is tracked).
void paste_each_printed(World& w, const ProcessResult& printed) {
  for (const auto& line : printed_lines(printed.out + printed.err)) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(has(line, " --repo-root " + w.f.repo.root().string())) << line;
    const bool on_local = has(line, " --instance local");
    auto pasted = paste(w, line);
    EXPECT_EQ(pasted.exit_code, 0) << pasted.out << pasted.err;
    EXPECT_EQ((on_local ? w.be : w.f.n8n).request_count(), 0u) << "the pasted line reached the other server";
  }
}

struct NamingCase {
  std::string name;
  std::vector<std::string> args;  // "{w}" names the workflow
  std::vector<std::string> namings;  // among "file", "id", "name", "slug"
  std::function<void(World&, const std::string& id)> before = {};
};

const auto kEdited = [](World& w, const std::string& id) { w.f.repo.edit_set_node(w.file_of(id), "mine"); };

const std::vector<NamingCase>& naming_cases() {
  static const std::vector<NamingCase> cases = {
      {"get", {"get", "{w}"}, {"id", "name", "slug"}},
      {"runs ls --workflow", {"runs", "ls", "--workflow", "{w}"}, {"id", "name", "slug"}},
      {"runs watch --workflow", {"runs", "watch", "--workflow", "{w}", "--iterations", "1"}, {"id", "name", "slug"}},
      {"runs stats", {"runs", "stats", "{w}"}, {"file", "id", "name", "slug"}},
      {"pull", {"pull", "{w}"}, {"id", "name", "slug"}},
      {"push", {"push", "{w}"}, {"file", "id", "slug"}, kEdited},
      {"diff --refresh", {"diff", "{w}", "--refresh"}, {"file", "id", "slug"}},
      {"activate", {"activate", "{w}"}, {"id", "name", "slug"}},
      {"deactivate", {"deactivate", "{w}"}, {"id", "name", "slug"}},
      {"archive", {"archive", "{w}"}, {"id", "name", "slug"}},
      {"unarchive", {"unarchive", "{w}"}, {"id", "name", "slug"}},
      {"node set-remote", {"node", "set-remote", "{w}", "Set", "mode", "raw"}, {"id", "name", "slug"}},
      {"secret extract", {"secret", "extract", "{w}", "Fetch", "--name", "Hdr"}, {"file", "id", "slug"}},
      {"credential ls --workflow", {"credential", "ls", "--workflow", "{w}"}, {"id", "name", "slug"}},
      {"workflow rm", {"workflow", "rm", "{w}", "--yes"}, {"file", "id", "name", "slug"}},
      {"workflow execute", {"workflow", "execute", "{w}", "--no-wait"}, {"id", "name", "slug"}},
  };
  return cases;
}

}  // namespace

// A repository whose default `local` and second instance `be` are two servers that both hold a
// workflow of the id and of the name of the one tracked on `be`: every command that names it (by
// its file, id, name or slug) asks `be` alone, and with --instance naming the default asks the
// default alone. Every line either run prints, pasted from another folder, reaches the server it
// names and no other.
TEST(PrintedCommandLines, EveryCommandThatNamesAWorkflowAsksWhereItIsTracked) {
  for (const auto& c : naming_cases()) {
    for (const std::string& naming : c.namings) {
      for (const bool to_default : {false, true}) {
        SCOPED_TRACE(c.name + " by " + naming + (to_default ? " --instance local" : ""));
        World w;
        const std::string id = w.tracked("Orders", orders_doc());
        Json same_id = orders_doc("Same id, other server");
        same_id["id"] = id;
        w.f.n8n.add_workflow(same_id);
        Json other = orders_doc();
        other["id"] = "L77";
        w.f.n8n.add_workflow(other);
        if (c.name == "unarchive")
          for (const std::string alias : {"be", "local"}) {
            auto boxed = w.run({"archive", id, "--instance", alias});
            EXPECT_EQ(boxed.exit_code, 0) << boxed.err;
          }
        if (c.before) c.before(w, id);
        const std::string named = naming == "file" ? w.file_of(id).string()
                                  : naming == "id" ? id
                                  : naming == "name" ? "Orders"
                                                     : "orders";
        std::vector<std::string> args = naming_words(c.args, named);
        if (to_default) args.insert(args.end(), {"--instance", "local"});
        w.be.clear_requests();
        w.f.n8n.clear_requests();
        auto printed = w.run(args);
        FakeN8n& asked = to_default ? w.f.n8n : w.be;
        FakeN8n& other_server = to_default ? w.be : w.f.n8n;
        EXPECT_EQ(other_server.request_count(), 0u) << printed.out << printed.err;
        if (!to_default) {
          EXPECT_EQ(printed.exit_code, 0) << printed.out << printed.err;
          EXPECT_GT(asked.request_count(), 0u);
        }
        paste_each_printed(w, printed);
      }
    }
  }
}

// A command that takes an id or a name, given the path of a tracked workflow file (as named from
// the repository's root, or from anywhere), sends nothing and names the file's id on its instance;
// that line, pasted from another folder, acts there alone.
TEST(PrintedCommandLines, AWorkflowFileGivenForAnIdSendsNothing) {
  for (const auto& c : naming_cases()) {
    if (std::find(c.namings.begin(), c.namings.end(), "file") != c.namings.end()) continue;
    for (const bool relative : {false, true}) {
      SCOPED_TRACE(c.name + (relative ? " by the path below the root" : " by the absolute path"));
      World w;
      const std::string id = w.tracked("Orders", orders_doc());
      same_id_on_local(w, id);
      if (c.name == "unarchive") {
        auto boxed = w.run({"archive", id});
        EXPECT_EQ(boxed.exit_code, 0) << boxed.err;
      }
      const std::string file = relative ? fs::relative(w.file_of(id), w.f.repo.root()).string() : w.file_of(id).string();
      std::string command = c.args[0];
      if (command == "runs" || command == "node" || command == "credential" || command == "workflow")
        command += " " + c.args[1];
      w.be.clear_requests();
      w.f.n8n.clear_requests();
      auto printed = w.run(naming_words(c.args, file));
      EXPECT_EQ(printed.exit_code, 2) << printed.out << printed.err;
      EXPECT_TRUE(has(printed.err, "`" + file + "` is a workflow file; `" + command + "` takes a workflow's id or name."))
          << printed.err;
      EXPECT_EQ(w.be.request_count() + w.f.n8n.request_count(), 0u) << printed.err;
      const auto lines = printed_lines(printed.err);
      ASSERT_EQ(lines.size(), 1u) << printed.err;
      EXPECT_TRUE(has(lines[0], " " + id + " ") && has(lines[0], "--instance be")) << lines[0];
      paste_each_printed(w, printed);
    }
  }
}

// A name or slug tracked on both instances is refused before any request, naming each file and
// its instance; the hint carries each instance (a command without --instance names each file),
// and each of its lines, pasted from another folder, acts there alone.
TEST(PrintedCommandLines, ANameTrackedOnTwoInstancesIsRefusedBeforeAnyRequest) {
  for (const auto& c : naming_cases()) {
    for (const std::string& naming : c.namings) {
      if (naming != "name" && naming != "slug") continue;
      const std::string named = naming == "name" ? "Orders" : "orders";
      SCOPED_TRACE(c.name + " " + named);
      World w;
      const std::string be_id = w.tracked("Orders", orders_doc());
      Json other = orders_doc();
      other["id"] = "L77";
      w.f.n8n.add_workflow(other);
      auto pulled = w.run({"pull", "L77"});
      ASSERT_EQ(pulled.exit_code, 0) << pulled.err;
      if (c.before) c.before(w, be_id);
      w.be.clear_requests();
      w.f.n8n.clear_requests();
      auto printed = w.run(naming_words(c.args, named));
      EXPECT_NE(printed.exit_code, 0);
      EXPECT_EQ(w.be.request_count() + w.f.n8n.request_count(), 0u) << printed.err;
      const auto shown = [&](const std::string& id) {
        return "`" + (fs::path(w.root) / fs::relative(w.file_of(id), w.f.repo.root())).string() + "` on `";
      };
      EXPECT_TRUE(has(printed.err, "`" + named + "` names workflows tracked on more than one instance: ")) << printed.err;
      EXPECT_TRUE(has(printed.err, shown(be_id) + "be`")) << printed.err;
      EXPECT_TRUE(has(printed.err, shown("L77") + "local`")) << printed.err;
      const auto lines = printed_lines(printed.err);
      ASSERT_EQ(lines.size(), 2u) << printed.err;
      if (c.args.front() != "diff") {
        EXPECT_TRUE(has(lines[0] + lines[1], " --instance be") && has(lines[0] + lines[1], " --instance local"))
            << printed.err;
      }
      for (const auto& line : lines) {
        SCOPED_TRACE(line);
        const bool on_local = has(line, " --instance local") || has(line, "L77");
        auto pasted = paste(w, line);
        EXPECT_EQ(pasted.exit_code, 0) << pasted.out << pasted.err;
        EXPECT_EQ((on_local ? w.be : w.f.n8n).request_count(), 0u) << "the pasted line reached the other server";
      }
    }
  }
}

// A removal refused because the file tracks the workflow on another instance points at the file's
// own instance, not at a removal on the instance it was refused for: pasted, the line acts there.
TEST(PrintedCommandLines, ARefusalForAnotherInstanceNamesTheFilesInstance) {
  struct Case {
    std::string name;
    std::function<std::vector<std::string>(World&, const std::string& id)> provoke;
    std::string lead;
    std::function<void(World&, const std::string& id)> done;
  };
  const auto removed_on_be = [](World& w, const std::string& id) {
    EXPECT_FALSE(w.be.workflow(id).has_value());
    EXPECT_TRUE(w.f.n8n.workflow(id).has_value());
    EXPECT_FALSE(w.f.repo.file_of(id));
  };
  const Case cases[] = {
      {"workflow rm of the id on the default",
       [](World&, const std::string& id) -> std::vector<std::string> {
         return {"workflow", "rm", id, "--yes", "--instance", "local"};
       },
       "Run `", removed_on_be},
      {"workflow rm of the file on the default",
       [](World& w, const std::string& id) -> std::vector<std::string> {
         return {"workflow", "rm", w.file_of(id).string(), "--yes", "--instance", "local"};
       },
       "Run `", removed_on_be},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const std::string id = w.tracked("Tracked");
    same_id_on_local(w, id);
    auto printed = w.run(c.provoke(w, id));
    EXPECT_NE(printed.exit_code, 0);
    const std::string line = line_after(printed.err, c.lead);
    ASSERT_TRUE(has(line, "wflo ")) << printed.err;
    EXPECT_FALSE(has(line, "--keep-local")) << line;
    auto pasted = paste(w, line);
    EXPECT_EQ(pasted.exit_code, 0) << pasted.err;
    EXPECT_EQ(w.f.n8n.request_count(), 0u) << "the default instance is another server\n" << pasted.err;
    EXPECT_GT(w.be.request_count(), 0u);
    c.done(w, id);
  }
}

}  // namespace command_line_cases
