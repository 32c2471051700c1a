/*
 * Runs the `node` subcommands in process and checks the printed text, the reported errors and the
 * workflow they leave behind. The local tests edit a file in a repository and read it back from
 * disk; the set-remote tests work on a workflow held by a fake server, whose request log shows
 * what was sent. Some go through `run_in_process` with a full argument list, while others call
 * `run_node_set_remote` or its `_with` form and fill the environment themselves. Several case
 * tables share one fixture, so there a row starts from what the row before it left.
 */
#include "cmd/node.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/fixtures.h"
#include "support/repo_server.h"

namespace node_test {

namespace {

using fixture::keys;
using fixture::parse;

// A repository with one local workflow file `w.workflow.json` (nodes A and B, A feeds B).
struct LocalFile {
  // Must stay declared before `path`, whose initializer asks `fx` for the repository root.
  RepoServer fx;
  std::string path = (fx.repo.root() / "w.workflow.json").string();
  // A has no id and can be addressed by name alone, while B has one, so a test can pick it by
  // `b-id`. B's expression names A, which is what makes a rename of A warn.
  LocalFile() {
    fx.repo.write(path, R"({"id":"w1","name":"W","nodes":[{"name":"A","type":"t","parameters":{}},
      {"name":"B","id":"b-id","type":"t","parameters":{"v":"={{ $('A').item.json.x }}"}}],
      "connections":{"A":{"main":[[{"node":"B","type":"main","index":0}]]}}})");
  }
  // Reads the file again on every call, so a check sees the last write and not an earlier copy.
  Json doc() const { return fx.repo.read_json(path); }
};

// The rows form one script over one file: the nodes go from A, B to A, B, C, then Alpha, B, C, and
// end as Alpha, C. Reordering them breaks the expected texts and the final document.
TEST(NodeCommand, LocalEditsInTextMode) {
  LocalFile lf;
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  const std::string& f = lf.path;
  // The same `set` stands twice on purpose: the first stores 5, the second finds 5 already there
  // and must report no change. The new name is given with blanks around it and is expected to be
  // stored without them.
  const Case cases[] = {
      {{"node", "add", f, "--name", "C", "--type", "t"}, "Added node to " + f + ".\n", ""},
      {{"node", "set", f, "C", "options.timeout", "5", "--number"}, "Updated node in " + f + ".\n", ""},
      {{"node", "set", f, "C", "options.timeout", "5", "--number"}, "No node changes for " + f + ".\n", ""},
      {{"node", "rename", f, "A", " Alpha "}, "Renamed node in " + f + ".\n",
       "Warning: node `B` still refers to `A` in an expression; update it to the new name.\n"},
      {{"node", "rm", f, "b-id"}, "Removed node from " + f + ".\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    CapturedContext cap;
    std::vector<std::string> args = {"--output", "text"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto status = lf.fx.run_in_process(args, cap);
    // Stops at the first failed row, since the rows after it depend on its edit.
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(cap.out, c.out);
    EXPECT_EQ(cap.err, c.err);
  }
  const Json doc = lf.doc();
  // B is gone, so C has moved up to index 1.
  ASSERT_EQ(doc["nodes"].size(), 2u);
  EXPECT_EQ(doc["nodes"][0]["name"], "Alpha");
  // A dotted path is resolved below `parameters`, not at the top of the node, and `--number` makes
  // the value the number 5 instead of the text "5".
  EXPECT_FALSE(doc["nodes"][1].contains("options"));
  EXPECT_EQ(doc["nodes"][1]["parameters"]["options"]["timeout"], 5);
  // The rename moved the connection's key from A to Alpha. Removing B took out the link to it but
  // kept the output slot, hence one empty inner list and not an empty object.
  EXPECT_EQ(doc["connections"], parse(R"({"Alpha":{"main":[[]]}})"));
}

// Again one script over one file: C is added, edited, renamed to D and removed. It pins the fields
// of each reply, where the text test pins the wording.
TEST(NodeCommand, LocalEditsInJsonMode) {
  LocalFile lf;
  const std::string& f = lf.path;
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> keys;
    std::string extra;  // the fields after warning_count, as JSON
  };
  // In the first row the `=` ties a value that begins with a dash to its option. The rename
  // reports `to` as typed, " D " with its blanks, yet the next row removes the node as `D`, which
  // works only if the stored name was trimmed.
  const Case cases[] = {
      {{"node", "add", f, "--name", "C", "--type", "n8n-nodes-base.webhook", "--x=-5"},
       {"workflow_path", "changed", "warning_count", "workflow_id", "node"}, R"({"workflow_id":"w1","node":"C"})"},
      {{"node", "set", f, "C", "url", "u"},
       {"workflow_path", "changed", "warning_count", "workflow_id", "node", "path"},
       R"({"workflow_id":"w1","node":"C","path":"url"})"},
      {{"node", "rename", f, "C", " D "},
       {"workflow_path", "changed", "warning_count", "workflow_id", "from", "to"},
       R"({"workflow_id":"w1","from":"C","to":" D "})"},
      {{"node", "rm", f, "D"}, {"workflow_path", "changed", "warning_count", "workflow_id", "node"},
       R"({"workflow_id":"w1","node":"D"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    CapturedContext cap;
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(lf.fx.run_in_process(args, cap).ok()) << cap.err;
    const Json data = cap.envelope_data();
    // The expected lists are not in alphabetical order, so this comparison fixes the order of the
    // fields as well as their presence.
    EXPECT_EQ(keys(data), c.keys);
    EXPECT_EQ(data["workflow_path"], f);
    EXPECT_EQ(data["changed"], true);
    const Json extra = parse(c.extra);
    // Compares just the fields named in `extra`; the value of `warning_count` is left open here.
    for (const auto& [k, v] : extra.items()) EXPECT_EQ(data[k], v) << k;
    EXPECT_EQ(cap.err, "") << "no warning in JSON mode";
  }
}

TEST(NodeCommand, ListsNodes) {
  LocalFile lf;
  CapturedContext cap;
  ASSERT_TRUE(lf.fx.run_in_process({"--json", "node", "ls", lf.path}, cap).ok());
  const Json data = cap.envelope_data();
  EXPECT_EQ(keys(data), (std::vector<std::string>{"workflow_path", "workflow_id", "count", "nodes"}));
  EXPECT_EQ(data["count"], 2);
  EXPECT_EQ(data["nodes"][1]["node_id"], "b-id");

  // A document with neither `id` nor `nodes` still gives a complete reply: count 0, a null id and
  // an empty array, so a consumer finds the same fields as for a full file.
  lf.fx.repo.write(lf.fx.repo.root() / "bare.workflow.json", R"({"name":"bare"})");
  CapturedContext bare;
  ASSERT_TRUE(lf.fx.run_in_process({"--json", "node", "ls", "bare.workflow.json"}, bare).ok());
  EXPECT_EQ(bare.envelope_data()["count"], 0);
  EXPECT_EQ(bare.envelope_data()["workflow_id"], nullptr);
  EXPECT_EQ(bare.envelope_data()["nodes"], Json::array());

  CapturedContext text;
  ASSERT_TRUE(lf.fx.run_in_process({"--output", "text", "node", "ls", lf.path}, text).ok());
  // `rfind(text, 0)` can match at position 0 alone, so a result of 0 means "starts with". The same
  // idiom is used for the error messages below.
  EXPECT_EQ(text.out.rfind("Workflow: " + lf.path + "\n", 0), 0u) << text.out;
}

TEST(NodeCommand, ValueFile) {
  LocalFile lf;
  const auto dir = lf.fx.repo.root();
  lf.fx.repo.write(dir / "value.txt", "42\n");
  const std::string vf = (dir / "value.txt").string();
  CapturedContext cap;
  // Without `--number` the file's text becomes the value byte for byte, with its final newline.
  // With `--number` the same "42\n" gives the number 42, so the newline does not get in the way.
  ASSERT_TRUE(lf.fx.run_in_process({"node", "set", lf.path, "A", "text", "--value-file", vf}, cap).ok());
  ASSERT_TRUE(lf.fx.run_in_process({"node", "set", lf.path, "A", "number", "--value-file", vf, "--number"}, cap).ok());
  EXPECT_EQ(lf.doc()["nodes"][0]["parameters"]["text"], "42\n");
  EXPECT_EQ(lf.doc()["nodes"][0]["parameters"]["number"], 42);

  // Taken after the two good edits, so the last check proves that the failing runs left the file's
  // bytes alone.
  const std::string before = lf.fx.repo.read(lf.path);
  // The byte E9 opens a multi-byte sequence in UTF-8 and nothing follows it, so the file exists
  // and can be opened but is not valid text.
  lf.fx.repo.write(dir / "latin1.txt", "caf\xe9");
  for (const std::string& bad : {(dir / "missing.txt").string(), (dir / "latin1.txt").string()}) {
    SCOPED_TRACE(bad);
    CapturedContext c;
    // `Ghost` is not a node of the file, so this command has two reasons to fail; the exit code
    // tells which one is found first.
    auto status = lf.fx.run_in_process({"node", "set", lf.path, "Ghost", "x", "--value-file", bad}, c);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().exit_code, 3) << "value errors come before the node lookup";
    EXPECT_EQ(status.error().message.rfind("Cannot read " + bad + ": ", 0), 0u) << status.error().message;
  }
  EXPECT_EQ(lf.fx.repo.read(lf.path), before);
}

// set-remote against the fake server.
struct Remote {
  RepoServer fx;
  std::string id;
  // The given settings are laid over those of the stock document before it is stored, so the
  // server already holds them when a command first reads the workflow.
  explicit Remote(Json settings = Json::object()) {
    Json doc = FakeN8n::workflow_doc("Remote", "orders");
    for (const auto& [k, v] : settings.items()) doc["settings"][k] = v;
    id = fx.n8n.add_workflow(doc)["id"];
  }
  // Gives the state the server holds now. The lookup is dereferenced unchecked, which relies on
  // the workflow added by the constructor still being there.
  Json remote() const { return *fx.n8n.workflow(id); }
  // Fills the four fields the tests vary; the others keep the defaults of `NodeSetRemoteArgs`.
  NodeSetRemoteArgs args(std::string node, std::string path, std::string value) const {
    NodeSetRemoteArgs a;
    a.workflow = id;
    a.node = std::move(node);
    a.path = std::move(path);
    a.value = std::move(value);
    return a;
  }
};

// None of the rows stores anything, so one server serves them all and the webhook's method stays
// POST throughout.
TEST(NodeSetRemote, ReportsWithoutSendingWhenNothingChangesOrDryRun) {
  Remote r;
  struct Case {
    std::vector<std::string> extra;
    std::string value, out;
  };
  // The stored method is POST. Setting POST is therefore no change, with or without `--dry-run`,
  // and GET under `--dry-run` is a change that is announced but not made.
  const Case cases[] = {
      {{}, "POST", "No change for `Webhook` on remote workflow " + r.id + "\n"},
      {{"--dry-run"}, "GET", "Would update `Webhook` on remote workflow " + r.id + "\n"},
      {{"--dry-run"}, "POST", "No change for `Webhook` on remote workflow " + r.id + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    // Empties the log so that the count below covers this row alone.
    r.fx.n8n.clear_requests();
    CapturedContext cap;
    std::vector<std::string> args = {"--output", "text", "node", "set-remote", r.id, "Webhook", "httpMethod", c.value};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ASSERT_TRUE(r.fx.run_in_process(args, cap).ok()) << cap.err;
    EXPECT_EQ(cap.out, c.out);
    EXPECT_EQ(r.fx.n8n.request_count(), 1u) << "one read, no re-read, no update";
  }
  CapturedContext json;
  ASSERT_TRUE(r.fx.run_in_process({"--json", "node", "set-remote", r.id, "Webhook", "httpMethod", "POST", "--dry-run"},
                                  json)
                  .ok());
  // Compares the whole object, so an additional field would fail the test too. `changed` is false
  // because the values are equal, not because the run is dry.
  EXPECT_EQ(json.envelope_data(), parse(R"({"workflow_id":")" + r.id +
                                        R"(","node":"Webhook","path":"httpMethod","changed":false,"dry_run":true,)"
                                        R"("active":false,"reactivated":false})"));
}

// Addresses the workflow by its name and gives a path with slashes at both ends: "/new/" must be
// stored as "new", both as the parameter and as the node's `webhookId`.
TEST(NodeSetRemote, SendsThePushBodyAndKeepsTheWebhookInStep) {
  // Stores a setting that the command has to leave out of its update and mention in a note.
  Remote r(parse(R"({"binaryMode":"separate"})"));
  CapturedContext cap;
  ASSERT_TRUE(r.fx.run_in_process({"--output", "text", "node", "set-remote", "Remote", "Webhook", "path", "/new/"}, cap)
                  .ok())
      << cap.err;
  EXPECT_EQ(cap.out, "Updated `Webhook` on remote workflow " + r.id + "\n");
  EXPECT_EQ(cap.err,
            "Note: omitted API-incompatible setting(s): binaryMode (the server keeps its stored values).\n");
  // Keeps the last PUT in the log. If none was sent it stays empty and the checks on the body
  // fail.
  FakeRequest put;
  for (const auto& q : r.fx.n8n.requests())
    if (q.method == "PUT") put = q;
  const Json body = parse(put.body);
  // Exactly these four fields may go out; anything else the server returned with the workflow,
  // such as its id, must be dropped.
  EXPECT_EQ(keys(body), (std::vector<std::string>{"name", "nodes", "connections", "settings"}));
  EXPECT_FALSE(body["settings"].contains("binaryMode"));
  const Json hook = r.remote()["nodes"][0];
  EXPECT_EQ(hook["parameters"]["path"], "new");
  EXPECT_EQ(hook["webhookId"], "new");
  EXPECT_EQ(r.fx.count_requests("GET", "/workflows/" + r.id), 2u) << "the name lookup is followed by the id";
}

TEST(NodeSetRemote, ARemoteChangeAfterTheReadIsAConflict) {
  Remote r;
  // The command is called directly here, so the test gives the context its root directory and
  // environment.
  CapturedContext cap(r.fx.repo.root());
  cap.env.set(r.fx.repo.env);
  // The callback stands for something happening between the command's read and its update. Here
  // the workflow is edited in that gap, which the command has to notice before it sends its own
  // version.
  auto status = run_node_set_remote_with(r.args("Set", "mode", "raw"), cap.ctx,
                                         [&] { r.fx.remote_edit(r.id, "Renamed by a colleague"); });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().exit_code, 12);
  EXPECT_EQ(status.error().message, "Workflow `" + r.id + "` changed on the remote since it was read.");
  EXPECT_EQ(status.error().hint, "Re-run the command to edit the current version.");
  EXPECT_EQ(r.fx.count_requests("PUT", "/workflows/"), 1u) << "only the colleague's edit";
  // `Set` is the second node of the stock workflow; its missing `mode` shows that the edit was not
  // stored.
  EXPECT_FALSE(r.remote()["nodes"][1]["parameters"].contains("mode"));
}

TEST(NodeSetRemote, ReactivatesAWorkflowTheUpdateSwitchedOff) {
  Remote r;
  CapturedContext on;
  // Turns the workflow on before the interceptor is set. This is the first of the two activation
  // requests counted at the end.
  ASSERT_TRUE(r.fx.run_in_process({"--json", "activate", r.id}, on).ok()) << on.err;
  // A server whose update reply shows the workflow inactive.
  r.fx.n8n.set_interceptor([&](const FakeRequest& q) -> std::optional<FakeReply> {
    // Returning nothing hands the request to the fake server's normal handling. The PUT is
    // answered here instead, so the stored workflow stays active and the first read after
    // reactivation finds it so.
    if (q.method != "PUT") return std::nullopt;
    Json wf = r.remote();
    wf["active"] = false;
    return FakeReply::json(200, wf);
  });
  CapturedContext cap(r.fx.repo.root());
  cap.env.set(r.fx.repo.env);
  ASSERT_TRUE(run_node_set_remote(r.args("Set", "mode", "raw"), cap.ctx).ok()) << cap.err;
  EXPECT_EQ(cap.out, "Updated `Set` on remote workflow " + r.id +
                         "\nReactivated the workflow: the update had cleared `active`.\n");
  EXPECT_EQ(r.fx.count_requests("POST", "/workflows/" + r.id + "/activate"), 2u);
  EXPECT_TRUE(cap.sleeps.empty()) << "active at the first look";
}

// The update stands on the server and the workflow is off when turning it back on fails: the
// failure says both, names the whole command, and its hint turns it on.
TEST(NodeSetRemote, AFailedReactivationSaysTheUpdateWasMade) {
  struct Case {
    std::string name;
    bool refused;  // the activation request fails; else the server never shows it active
    std::string cause;
  };
  const Case cases[] = {
      {"the activation is refused", true, "act failed"},
      {"the server never shows it active", false, "did not report `active` after `node set-remote`."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Remote r;
    CapturedContext on;
    ASSERT_TRUE(r.fx.run_in_process({"--json", "activate", r.id}, on).ok()) << on.err;
    // A server whose update switches the workflow off.
    std::atomic<bool> put{false};
    // Set after the activation above, so that request is still handled normally and the workflow
    // is on when the command starts.
    r.fx.n8n.set_interceptor([&](const FakeRequest& q) -> std::optional<FakeReply> {
      Json wf = r.remote();
      wf["active"] = false;
      if (q.method == "PUT") {
        // From this point reads show the workflow as off. Earlier ones must show the stored,
        // active state, or the command would have nothing to turn back on.
        put = true;
        return FakeReply::json(200, wf);
      }
      if (q.method == "POST" && q.segments.back() == "activate") {
        // A refused activation ends the run at once. An accepted one that still shows the workflow
        // as off makes the command wait and look again until it gives up.
        if (c.refused) return FakeReply::json(400, parse(R"({"message":"act failed"})"));
        return FakeReply::json(200, wf);
      }
      if (q.method == "GET" && put) return FakeReply::json(200, wf);
      return std::nullopt;
    });
    CapturedContext cap(r.fx.repo.root());
    cap.env.set(r.fx.repo.env);
    auto status = run_node_set_remote(r.args("Set", "mode", "raw"), cap.ctx);
    ASSERT_FALSE(status.ok());
    const std::string lead = "Updated `" + r.id + "` on the server, but reactivating it failed: ";
    EXPECT_EQ(status.error().message.rfind(lead, 0), 0u) << status.error().message;
    EXPECT_NE(status.error().message.find(c.cause), std::string::npos) << status.error().message;
    EXPECT_EQ(status.error().hint, "Run `wflo activate " + r.id + "` to turn it back on.");
    EXPECT_EQ(status.error().command, "node");
    // The failure comes after the update, which must not be sent a second time.
    EXPECT_EQ(r.fx.count_requests("PUT", "/workflows/" + r.id), 1u);
    EXPECT_EQ(cap.out, "");
    EXPECT_EQ(cap.sleeps.empty(), c.refused) << "only a sent activation is waited for";
  }
}

TEST(NodeSetRemote, Refusals) {
  Remote r;
  struct Case {
    std::string node, path, kind, message;
  };
  // The three rows fail for different reasons: the node does not exist, the field cannot be
  // edited, and the array index is too large. The last expects just the limit, 10000, somewhere in
  // the message.
  const Case cases[] = {
      {"Ghost", "x", "not_found", "Node `Ghost` was not found."},
      {"Set", "name", "usage", "Node path `name` is not supported. This field is not editable through `node set` yet."},
      {"Set", "rules[10001]", "validation", "10000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    r.fx.n8n.clear_requests();
    CapturedContext cap(r.fx.repo.root());
    cap.env.set(r.fx.repo.env);
    auto status = run_node_set_remote(r.args(c.node, c.path, "v"), cap.ctx);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind, c.kind);
    EXPECT_NE(status.error().message.find(c.message), std::string::npos) << status.error().message;
    // A slash occurs in any request path, so this counts every PUT.
    EXPECT_EQ(r.fx.count_requests("PUT", "/"), 0u);
  }
}

}  // namespace

}  // namespace node_test
