// A command line that wflo prints in a hint or a note acts where the printing run acted: run
// from outside the repository through --repo-root, on an instance named with --instance, each
// printed line is pasted into a shell in the same folder and must reach the same repository and
// the same server (here `be`; `local`, the default, is another server and hears nothing).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/repo_server.h"
#include "support/sync_repo.h"
#include "support/wflo_runner.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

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

  ProcessResult run(std::vector<std::string> args, const std::map<std::string, std::string>& extra = {}) const {
    args.insert(args.begin(), {"--output", "text", "--repo-root", root});
    auto vars = env;
    for (const auto& [k, v] : extra) vars[k] = v;
    return run_wflo({.args = std::move(args), .env = vars, .cwd = outside.path()});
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

// A draft that `workflow create` takes, listening on `path`.
std::string draft(const std::string& path) {
  return R"({"id":"draft-1","name":"Drafted","nodes":[
    {"id":"n1","name":"Hook","type":"n8n-nodes-base.webhook","typeVersion":2,"position":[0,0],
     "parameters":{"path":")" + path + R"(","httpMethod":"POST"}},
    {"id":"n2","name":"Reply","type":"n8n-nodes-base.set","typeVersion":3.4,"position":[220,0],
     "parameters":{"assignments":{"assignments":[{"name":"a","value":"b"}]}}}],
    "connections":{"Hook":{"main":[[{"node":"Reply","type":"main","index":0}]]}},"settings":{}})";
}

FakeReply refused(const std::string& message) { return FakeReply::json(400, {{"message", message}}); }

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
  };
  std::string id;  // the case's workflow
  const auto active_on_be = [&](World& w, const ProcessResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(w.be.workflow(id)->at("active"), true);
  };
  const auto succeeded = [](World&, const ProcessResult& r) { EXPECT_EQ(r.exit_code, 0) << r.err; };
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
         w.f.repo.write(w.f.repo.workflows() / "inline.workflow.json", kInlineDoc);
         return {"secret", "extract", "workflows/inline.workflow.json", "Fetch", "--instance", "be"};
       },
       // The record finishes here: the credential on `be` is known, and nothing is asked.
       {{"WFLO_TEST_FLUSH_FAIL", "Input/output error"}}, "Run `wflo secret", false,
       [&](World& w, const ProcessResult&) {
         EXPECT_EQ(w.be.credentials().size(), 1u) << "the pasted line makes no second";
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
    auto printed = w.run(c.provoke(w), c.env);
    const std::string line = line_after(printed.err + printed.out, c.lead);
    ASSERT_EQ(line.rfind("wflo ", 0), 0u) << printed.out << printed.err;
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

}  // namespace
