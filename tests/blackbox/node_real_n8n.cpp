// node, credential and secret through the wflo binary against a real n8n on 127.0.0.1 (started by
// tests/e2e/run.sh; skipped without it).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "api.h"
#include "cmd/node.h"
#include "http.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/real_peer.h"
#include "support/repo_server.h"
#include "support/sync_repo.h"
#include "support/text.h"

namespace node_real_n8n {

namespace fs = std::filesystem;

namespace {

// Every run's output, so a test can show that a secret never left the process.
struct Transcript {
  // Held by reference, so the repo must outlive the transcript; the tests declare the repo first.
  const SyncRepo& repo;
  // Stdout and stderr of each run, one after the other. Only runs made through this struct are
  // recorded, so a search of this text says nothing about a command started directly on the repo.
  std::string all;

  ProcessResult run(const std::vector<std::string>& args) {
    ProcessResult r = repo.run(args);
    all += r.out + r.err;
    return r;
  }
  // Puts `--json` in front of the arguments and checks the exit code with EXPECT, so the test
  // carries on after a mismatch. The result depends on the actual exit code, not the expected one:
  // a failed run gives the whole error document from stderr, a successful one only the `data`
  // member of stdout.
  Json json(const std::vector<std::string>& args, int expected_exit = 0) {
    std::vector<std::string> full = {"--json"};
    full.insert(full.end(), args.begin(), args.end());
    ProcessResult r = run(full);
    EXPECT_EQ(r.exit_code, expected_exit) << r.err;
    if (r.exit_code != 0) return fixture::parse(r.err);
    return fixture::parse(r.out)["data"];
  }
};

TEST(RealN8nNode, AddSetConnectRenamePushRemove) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  ApiClient api = client_of(*p);
  auto created = api.create_workflow(FakeN8n::workflow_doc(unique("wflo node edits")));
  ASSERT_TRUE(created.ok()) << created.error().message;
  const std::string id = (*created)["id"];

  SyncRepo repo(p->base_url, p->api_key);
  Transcript t{repo};
  t.json({"pull", id});
  const fs::path file = *repo.file_of(id);
  const std::string f = file.string();

  // The edits from here to the rename work on the pulled file; the server gets them with the push
  // further down.
  Json added = t.json({"node", "add", f, "--name", "Fetch", "--type", "n8n-nodes-base.httpRequest", "--type-version",
                       "4.2", "--x", "440"});
  EXPECT_EQ(added["changed"], true);
  EXPECT_EQ(added["node"], "Fetch");
  t.json({"node", "set", f, "Fetch", "url", "http://127.0.0.1:9/never-called"});
  // `--number` stores a JSON number, which the check against 5000 on the server relies on. The
  // dotted path ends up as a `timeout` member inside an `options` object.
  t.json({"node", "set", f, "Fetch", "options.timeout", "5000", "--number"});
  // Connected before the rename, so that the later look at the remote connections also shows that
  // a rename carries over to the connections pointing at the node.
  t.json({"conn", "add", f, "--from", "Set", "--to", "Fetch"});
  Json renamed = t.json({"node", "rename", f, "Fetch", "Fetch Orders"});
  EXPECT_EQ(renamed["to"], "Fetch Orders");

  // Parsed before the push, so that the comparisons after it reveal any change the push made to
  // the nodes or connections in the file.
  const Json local = repo.read_json(file);
  Json pushed = t.json({"push", id});
  EXPECT_EQ(pushed["changed"], true) << pushed.dump();
  // Kept as raw text, not parsed, so that the comparison after the second pull also covers key
  // order and whitespace.
  const std::string after_push = repo.read(file);
  EXPECT_EQ(repo.read_json(file)["nodes"], local["nodes"]) << "the server kept exactly what the edits wrote";
  EXPECT_EQ(repo.read_json(file)["connections"], local["connections"]);
  t.json({"pull", id});
  EXPECT_EQ(repo.read(file), after_push) << "a re-pull is byte-identical";
  const Json remote = **api.get_workflow(id);
  // Without this flag the loop would pass silently if no remote node had the new name.
  bool found = false;
  for (const auto& node : remote["nodes"]) {
    if (node["name"] != "Fetch Orders") continue;
    found = true;
    EXPECT_EQ(node["parameters"]["url"], "http://127.0.0.1:9/never-called");
    EXPECT_EQ(node["parameters"]["options"]["timeout"], 5000);
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(remote["connections"]["Set"]["main"][0][0]["node"], "Fetch Orders");

  Json removed = t.json({"node", "rm", f, "Fetch Orders"});
  EXPECT_EQ(removed["changed"], true);
  EXPECT_EQ(t.json({"push", id})["changed"], true);
  // The workflow starts with `Manual Trigger` and `Set`; one node was added and the same one
  // removed, which leaves two.
  EXPECT_EQ((**api.get_workflow(id))["nodes"].size(), 2u);

  // Bad input is refused and the file stays as it was.
  t.json({"node", "set", f, "Set", "mode", "manual"});
  // Read after `mode` was set to the string `manual`, because the `mode.deeper` case needs a value
  // there that is not an object. Each refusal below is compared with this text.
  const std::string before = repo.read(file);
  // Valid JSON, but an array at the top, so it is refused for its shape and not for its syntax.
  repo.write(repo.root() / "list.workflow.json", "[1]\n");
  // `message` is searched for as a part of stderr, so a row may give just a fragment, such as
  // `10000` or `Cannot read `.
  struct Refusal {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  const Refusal refusals[] = {
      {{"node", "set", f, "Ghost", "url", "x"}, 11, "Node `Ghost` was not found."},
      {{"node", "add", f, "--name", "Set", "--type", "t"}, 10, "Node `Set` already exists."},
      {{"node", "set", f, "Set", "mode.deeper", "x"}, 10, "Cannot descend through `mode` because it is not an object."},
      {{"node", "set", f, "Set", "rules[10001]", "x"}, 10, "10000"},
      {{"node", "set", f, "Set", "url", "--value-file", (repo.root() / "missing.txt").string()}, 3, "Cannot read "},
      {{"node", "add", (repo.root() / "list.workflow.json").string(), "--name", "N", "--type", "t"}, 10,
       "Workflow payload must be a JSON object."},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.args[3]);
    ProcessResult out = t.run(r.args);
    EXPECT_EQ(out.exit_code, r.exit_code) << out.err;
    EXPECT_TRUE(has(out.err, r.message)) << out.err;
    // Checked after each refusal, so that a changed file is tied to the row that caused it.
    EXPECT_EQ(repo.read(file), before);
  }
  EXPECT_EQ(repo.read(repo.root() / "list.workflow.json"), "[1]\n");
  ProcessResult unknown = t.run({"node", "set", f, "Ghost", "url", "x"});
  EXPECT_TRUE(has(unknown.err, "Known nodes: `Manual Trigger`, `Set`.")) << unknown.err;
  (void)api.delete_workflow(id);
}

TEST(RealN8nNode, SetRemoteOnAnActiveWebhookWorkflow) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  ApiClient api = client_of(*p);
  // The same unique path goes into the workflow document and into the URL requested below, so the
  // two cannot drift apart.
  const std::string hook = unique("node-remote-hook");
  Json doc = FakeN8n::workflow_doc(unique("wflo node remote"), hook);
  // n8n serves a webhook under its bare path only if the node has a `webhookId`; otherwise the
  // workflow id and node name become part of the path, and the URL below would not answer.
  doc["nodes"][0]["webhookId"] = "6b3f0c1e-0000-4000-8000-00000000b001";
  auto created = api.create_workflow(doc);
  ASSERT_TRUE(created.ok()) << created.error().message;
  const std::string id = (*created)["id"];
  ASSERT_TRUE(api.activate_workflow(id).ok());
  const std::string url = p->base_url + "/webhook/" + hook;
  // The webhook has to answer before the edit, or the same check after it would prove nothing
  // about the edit.
  ASSERT_EQ(webhook_status_settled(url, 200), 200);

  SyncRepo repo(p->base_url, p->api_key);
  Transcript t{repo};
  // A dry run reports the change it would make, with `changed` true, while the server's copy must
  // still lack the parameter. The real run that follows depends on that, as it expects a change
  // too.
  Json dry = t.json({"node", "set-remote", id, "Set", "includeOtherFields", "true", "--bool", "--dry-run"});
  EXPECT_EQ(dry["changed"], true);
  EXPECT_EQ(dry["dry_run"], true);
  EXPECT_FALSE((**api.get_workflow(id))["nodes"][1]["parameters"].contains("includeOtherFields"));

  Json done = t.json({"node", "set-remote", id, "Set", "includeOtherFields", "true", "--bool"});
  EXPECT_EQ(done["changed"], true);
  EXPECT_EQ(done["active"], true);
  const Json remote = **api.get_workflow(id);
  EXPECT_EQ(remote["nodes"][1]["parameters"]["includeOtherFields"], true);
  EXPECT_EQ(remote["active"], true);
  EXPECT_EQ(webhook_status_settled(url, 200), 200) << "the webhook still answers";

  // The value is already in place from the run before, so this is a success without a change.
  // Stdout is compared in full, so text mode is requested and no other line may appear.
  ProcessResult same = t.run({"--output", "text", "node", "set-remote", id, "Set", "includeOtherFields", "true", "--bool"});
  EXPECT_EQ(same.exit_code, 0) << same.err;
  EXPECT_EQ(same.out, "No change for `Set` on remote workflow " + id + "\n");
  (void)api.deactivate_workflow(id);
  (void)api.delete_workflow(id);
}

TEST(RealN8nNode, SetRemoteRefusesARemoteEditBetweenReadAndUpdate) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  ApiClient api = client_of(*p);
  auto created = api.create_workflow(FakeN8n::workflow_doc(unique("wflo node conflict")));
  ASSERT_TRUE(created.ok()) << created.error().message;
  const std::string id = (*created)["id"];
  SyncRepo repo(p->base_url, p->api_key);
  // The command runs inside the test process here, because the test has to step in between its
  // read and its update. It is given the repository's root and environment through this context.
  CapturedContext cap(repo.root());
  cap.env.set(repo.env);
  NodeSetRemoteArgs args;
  args.workflow = id;
  args.node = "Set";
  args.path = "mode";
  args.value = "raw";
  const std::string colleague = unique("wflo renamed by a colleague");
  // The callback plays the colleague: it renames the workflow and sends back the nodes,
  // connections and settings as just read. The conflict is thus found even though the edited
  // parameter was not touched by anyone else. A failed ASSERT inside leaves only the callback, not
  // the test.
  auto status = run_node_set_remote_with(args, cap.ctx, [&] {
    Json wf = **api.get_workflow(id);
    ASSERT_TRUE(api.update_workflow(id, {{"name", colleague}, {"nodes", wf["nodes"]},
                                         {"connections", wf["connections"]}, {"settings", wf["settings"]}})
                    .ok());
  });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().exit_code, 12);
  EXPECT_EQ(status.error().message, "Workflow `" + id + "` changed on the remote since it was read.");
  const Json remote = **api.get_workflow(id);
  EXPECT_EQ(remote["name"], colleague);
  EXPECT_FALSE(remote["nodes"][1]["parameters"].contains("mode")) << "nothing was sent";
  (void)api.delete_workflow(id);
}

TEST(RealN8nNode, CredentialSchemaSetAndSecretExtract) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  ApiClient api = client_of(*p);
  SyncRepo repo(p->base_url, p->api_key);
  Transcript t{repo};

  const Json schema = t.json({"credential", "schema", "httpHeaderAuth"});
  EXPECT_EQ(schema["instance"], "local");
  EXPECT_EQ(schema["schema"], *api.get_credential_schema("httpHeaderAuth"));
  ProcessResult text = t.run({"--output", "text", "credential", "schema", "httpHeaderAuth"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  // `rfind` with position 0 matches only at the start, so this is a prefix test: the heading line,
  // then an opening brace on a line of its own.
  EXPECT_EQ(text.out.rfind("Credential schema: httpHeaderAuth\n{\n", 0), 0u) << text.out;
  EXPECT_EQ(t.run({"credential", "schema", "doesNotExist"}).exit_code, 6);

  auto created = api.create_workflow(FakeN8n::workflow_doc(unique("wflo node secret")));
  ASSERT_TRUE(created.ok()) << created.error().message;
  const std::string id = (*created)["id"];
  t.json({"pull", id});
  const std::string f = repo.file_of(id)->string();
  const std::string canary = "Bearer wflo-canary-" + unique("secret");
  t.json({"node", "add", f, "--name", "Fetch", "--type", "n8n-nodes-base.httpRequest", "--type-version", "4.2"});
  t.json({"node", "set", f, "Fetch", "url", "http://127.0.0.1:9/never-called"});
  t.json({"node", "set", f, "Fetch", "sendHeaders", "true", "--bool"});
  // `--json-value` stores the argument as an object instead of a string. The secret is passed on
  // the command line here, so the final search of the transcript also covers what this command
  // prints.
  t.json({"node", "set", f, "Fetch", "headerParameters.parameters[0]",
          R"({"name":"Authorization","value":")" + canary + R"("})", "--json-value"});
  t.json({"push", id});

  const std::string credential_name = unique("wflo extracted");
  Json extracted = t.json({"secret", "extract", f, "Fetch", "--name", credential_name});
  const std::string credential_id = extracted["credential"]["id"];
  EXPECT_EQ(extracted["credential"]["type"], "httpHeaderAuth");
  EXPECT_EQ(extracted["header"], "Authorization");
  EXPECT_EQ(extracted["changed"], true);
  auto listed = api.list_credentials();
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  bool visible = false;
  for (const auto& c : listed->items) visible = visible || (c["id"] == credential_id && c["name"] == credential_name);
  EXPECT_TRUE(visible) << "the credential exists on the server";

  // The added node comes after the two the workflow started with, hence index 2. The ASSERT on its
  // name guards the checks that follow against looking at another node.
  const Json node = repo.read_json(f)["nodes"][2];
  ASSERT_EQ(node["name"], "Fetch");
  EXPECT_EQ(node["credentials"]["httpHeaderAuth"]["id"], credential_id);
  EXPECT_EQ(node["parameters"]["authentication"], "genericCredentialType");
  EXPECT_FALSE(node["parameters"].contains("headerParameters"));
  EXPECT_FALSE(has(repo.read(f), canary));
  Json pushed = t.json({"push", id});
  EXPECT_EQ(pushed["changed"], true);
  EXPECT_EQ((**api.get_workflow(id))["nodes"][2]["credentials"]["httpHeaderAuth"]["id"], credential_id);

  // Pointing the node at the credential again changes nothing.
  Json again = t.json({"credential", "set", f, "Fetch", "--type", "httpHeaderAuth", "--id", credential_id});
  EXPECT_EQ(again["changed"], false);
  // A second extraction finds no header left, and says so without the value.
  ProcessResult none = t.run({"secret", "extract", f, "Fetch"});
  EXPECT_EQ(none.exit_code, 11) << none.err;
  // Both listings are run only for their output, which joins the transcript searched below.
  t.run({"node", "ls", f});
  t.run({"--json", "node", "ls", f});

  // `Bearer ` is seven characters long. Dropping it leaves the secret part alone, so an output
  // that shows the value without its scheme is caught too.
  EXPECT_FALSE(has(t.all, canary.substr(7))) << "the secret appeared in an output";
  (void)api.delete_workflow(id);
}

}  // namespace

namespace {

// The real n8n plays the repository's second instance, `real`; the default, `local`, is a fake
// that answers for nothing and records what it is asked. A file tracked on `real` has its
// secret extracted without --instance: the credential is made on the real server, and the push
// the run prints, pasted from another folder, takes the workflow there, where n8n accepts the
// node's reference to it.
TEST(RealN8nNode, AnExtractOfAFileTrackedOnTheSecondInstanceStaysOnItsServer) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  ApiClient api = client_of(*p);
  Json doc = fixture::parse(
      R"({"nodes":[{"id":"n1","name":"Fetch","type":"n8n-nodes-base.httpRequest","typeVersion":4.2,)"
      R"("position":[0,0],"parameters":{"url":"http://127.0.0.1:9/never-called","sendHeaders":true,)"
      R"("headerParameters":{"parameters":[{"name":"Authorization","value":"Bearer wflo-second-instance"}]}}}],)"
      R"("connections":{},"settings":{}})");
  doc["name"] = unique("wflo tracked on the second instance");
  auto created = api.create_workflow(doc);
  ASSERT_TRUE(created.ok()) << created.error().message;
  const std::string id = (*created)["id"];

  FakeN8n local;
  SyncRepo repo(local.base_url(), local.api_key(), {{"real", p->base_url}});
  repo.env["WFLO_TOKEN_REAL"] = p->api_key;
  // Commands run from this folder, outside the repository, so they must find it through their
  // arguments and not through the working directory.
  TempDir outside;
  auto run = [&](std::vector<std::string> args, std::vector<std::string> launcher = {}) {
    return run_wflo({.args = std::move(args), .env = repo.env, .cwd = outside.path(), .launcher = std::move(launcher)});
  };
  const std::string root = repo.root().string();
  auto pulled = run({"--repo-root", root, "pull", id, "--instance", "real"});
  ASSERT_EQ(pulled.exit_code, 0) << pulled.err;
  const std::string file = repo.file_of(id)->string();

  const std::string name = unique("wflo extracted on the second instance");
  // Cleared after the pull, so the two zero counts below cover the extraction and then the push as
  // well.
  local.clear_requests();
  auto extracted = run({"--output", "text", "--repo-root", root, "secret", "extract", file, "Fetch", "--name", name});
  ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
  EXPECT_EQ(local.request_count(), 0u) << "the default instance is another server";
  EXPECT_TRUE(local.credentials().empty());
  auto listed = api.list_credentials();
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  std::string credential_id;
  for (const auto& c : listed->items)
    if (c["name"] == name) credential_id = c["id"];
  ASSERT_FALSE(credential_id.empty()) << "made on the real server";

  const std::string lead = "Run `";
  const auto at = extracted.err.find(lead);
  ASSERT_NE(at, std::string::npos) << extracted.err;
  // Takes the text between the backtick that ends `lead` and the next one. For "Run `wflo push x`"
  // at position 0, the text starts at 5, the closing backtick is at 16, and the length is 16 - 0 -
  // 5 = 11, which gives `wflo push x`.
  const std::string line = extracted.err.substr(at + lead.size(), extracted.err.find('`', at + lead.size()) - at - lead.size());
  // The next step cuts off the first four characters as the program name, so the line must really
  // begin with `wflo`.
  ASSERT_EQ(line.rfind("wflo push ", 0), 0u) << line;
  // The shell parses the printed line as if it had been pasted, quoting included. `sh` becomes
  // `$0`, and the binary that follows the launcher becomes `$1`, which takes the place of the
  // `wflo` removed by `substr(4)`. The argument list is empty, so everything else comes from the
  // printed line.
  auto pushed = run({}, {"/bin/sh", "-c", "\"$1\"" + line.substr(4), "sh"});
  EXPECT_EQ(pushed.exit_code, 0) << line << "\n" << pushed.err;
  EXPECT_EQ(local.request_count(), 0u) << line;
  EXPECT_EQ((**api.get_workflow(id))["nodes"][0]["credentials"]["httpHeaderAuth"]["id"], credential_id);
  (void)api.delete_workflow(id);
}

}  // namespace

}  // namespace node_real_n8n
