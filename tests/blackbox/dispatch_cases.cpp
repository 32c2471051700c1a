// ls, get, pull <id> and diff against the in-process fake n8n.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "canonical.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/repo_server.h"
#include "support/text.h"
#include "support/wflo_runner.h"

namespace dispatch_cases {

namespace fs = std::filesystem;

namespace {

using fixture::parse;

// Runs the wflo binary against a fake n8n server and checks exit codes, both output streams and
// the files a command leaves behind. A test that needs a server builds its own RepoServer, which
// pairs a repository with that fake, so no state passes between tests. Within a test, steps build
// on one another: the server's stored workflow is replaced, a command runs, then files or logged
// requests are inspected. The request log has to be cleared before a command whose requests are
// counted, and the state folder removed before checking that none was made. The closing tests look
// at the binary itself: which libraries it needs at run time and which symbols it exposes.
const std::map<std::string, std::string> kNoToken = {{"WFLO_TOKEN_LOCAL", "<unset>"}};

using fixture::id_of;

// The pull refusals must leave no trace; the fixture's empty cache folder would hide one.
void forget_the_state_folder(const RepoServer& fx) { fs::remove_all(fx.repo.root() / ".n8n"); }

// Joins a repository-relative name to the root. Commands print rooted paths, as in pull's `Pulled
// <id> -> <path>` line, so expected messages are built from this and not from the short name.
fs::path file(const RepoServer& fx, const std::string& rel) { return fx.repo.root() / rel; }
std::string read(const RepoServer& fx, const std::string& rel) { return fx.repo.read(fx.repo.root() / rel); }
void write_in_repo(const RepoServer& fx, const std::string& rel, const std::string& text) {
  fx.repo.write(fx.repo.root() / rel, text);
}

// Expected text comes from the project's own serializer, so the exact comparisons with files and
// stdout follow its layout, final newline included, and no formatting is spelled out by hand.
std::string pretty(const Json& v) { return pretty_json_text(v).value(); }

// Follows one workflow through its life, so the steps cannot be reordered: the first pull sets the
// base, the pull after the rename replaces it, the local edit is measured against that second
// base, and the last server change turns the edit into a conflict.
TEST(DispatchCli, ListGetPullRenameAndDiff) {
  RepoServer fx;
  const std::string id = fx.add("Order Sync");

  // Listed, as JSON and as a table.
  auto ls = fx.repo.run({"ls", "--json"});
  // ASSERT and not EXPECT, because the next lines parse stdout and index into the result; after a
  // failed listing they would only bury the real error.
  ASSERT_EQ(ls.exit_code, 0) << ls.err;
  Json data = parse(ls.out)["data"];
  ASSERT_EQ(data["items"].size(), 1u);
  EXPECT_EQ(data["items"][0]["id"], id);
  EXPECT_EQ(data["items"][0]["name"], "Order Sync");
  EXPECT_EQ(data["total"], 1);
  EXPECT_EQ(data["truncated"], false);
  auto table = fx.repo.run({"ls", "--output", "text"});
  EXPECT_EQ(table.exit_code, 0);
  EXPECT_NE(table.out.find("ID                   ACTIVE   UPDATED                  NAME\n"), std::string::npos);
  EXPECT_NE(table.out.find(" Order Sync\n"), std::string::npos);

  // Printed as canonical JSON, by id and by exact name.
  const std::string canonical = pretty(canonical_workflow(*fx.n8n.workflow(id)).value());
  auto get = fx.repo.run({"get", id, "--output", "text"});
  EXPECT_EQ(get.exit_code, 0) << get.err;
  EXPECT_EQ(get.out, canonical);
  EXPECT_EQ(fx.repo.run({"get", "Order Sync", "--output", "text"}).out, canonical);
  EXPECT_EQ(parse(fx.repo.run({"get", id, "--json"}).out)["data"]["workflow"],
            canonical_workflow(*fx.n8n.workflow(id)).value());

  // Pulled into <slug>--<id>.workflow.json with sidecar and base snapshot.
  const std::string rel = "workflows/order-sync--" + id + ".workflow.json";
  const std::string meta_rel = "workflows/order-sync--" + id + ".meta.json";
  auto pull = fx.repo.run({"pull", id, "--output", "text"});
  ASSERT_EQ(pull.exit_code, 0) << pull.err;
  // In text mode the report of a pull belongs to stderr and stdout stays empty.
  EXPECT_EQ(pull.out, "");
  EXPECT_EQ(pull.err, "Pulled " + id + " -> " + file(fx, rel).string() + "\nMetadata: " +
                          file(fx, meta_rel).string() + "\n");
  EXPECT_EQ(read(fx, rel), canonical);
  Json meta = parse(read(fx, meta_rel));
  EXPECT_EQ(meta["workflow_id"], id);
  EXPECT_EQ(meta["instance"], "local");
  // This copy is the base that diff compares with. Its name is built from the instance alias and
  // the id, without the slug, so a rename on the server does not move it.
  EXPECT_EQ(read(fx, ".n8n/cache/local--" + id + ".workflow.json"), canonical);

  // Fresh pull: no local changes.
  auto clean = fx.repo.run({"diff", id, "--output", "text"});
  EXPECT_EQ(clean.exit_code, 0) << clean.err;
  EXPECT_NE(clean.out.find("Local state: clean\n"), std::string::npos) << clean.out;
  EXPECT_NE(clean.out.find("Base/local sections: none\nNo local changes relative to the cached base snapshot.\n"),
            std::string::npos);

  // Renamed on the server: the old pair goes, the new pair comes.
  Json renamed = *fx.n8n.workflow(id);
  renamed["name"] = "Order Sync v2";
  // Removing the document and adding an edited copy stands for a change made on the server. The
  // copy still carries the old id, so it comes back as the same workflow, which the `workflow_id`
  // check below relies on.
  fx.n8n.remove_workflow(id);
  fx.n8n.add_workflow(renamed);
  auto again = fx.repo.run({"pull", "Order Sync v2", "--json"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  const std::string rel2 = "workflows/order-sync-v2--" + id + ".workflow.json";
  Json pulled = parse(again.out)["data"];
  EXPECT_EQ(pulled["instance"], "local");
  EXPECT_EQ(pulled["workflow_path"], file(fx, rel2).string());
  EXPECT_EQ(pulled["meta_path"], file(fx, "workflows/order-sync-v2--" + id + ".meta.json").string());
  EXPECT_EQ(pulled["workflow_id"], id);
  EXPECT_EQ(pulled["warning_count"], 0);
  // The member is left out when there are no findings, not sent as an empty array;
  // PullReportsSecretLiterals covers the other case.
  EXPECT_FALSE(pulled.contains("diagnostics"));
  EXPECT_FALSE(fs::exists(file(fx, rel)));
  EXPECT_FALSE(fs::exists(file(fx, meta_rel)));
  EXPECT_TRUE(fs::exists(file(fx, rel2)));

  // A local edit shows as a unified diff against the base snapshot.
  Json doc = parse(read(fx, rel2));
  // Only a node is touched, so `nodes` must be the sole section reported. The file is written back
  // in the canonical layout to keep formatting out of the diff.
  doc["nodes"][0]["name"] = "Start here";
  write_in_repo(fx, rel2, pretty(doc));
  auto diff = fx.repo.run({"diff", id, "--output", "text"});
  EXPECT_EQ(diff.exit_code, 0) << diff.err;
  EXPECT_NE(diff.out.find("Local state: modified\n"), std::string::npos) << diff.out;
  EXPECT_NE(diff.out.find("Base/local sections: nodes\nBase vs local:\n--- base\n+++ local\n@@ "), std::string::npos)
      << diff.out;
  EXPECT_NE(diff.out.find("+      \"name\": \"Start here\",\n"), std::string::npos) << diff.out;
  // The sync state needs the server's side, so without --refresh the line is absent altogether.
  EXPECT_EQ(diff.out.find("Sync state:"), std::string::npos);

  // With --refresh the server's side is compared too; the server is unchanged: modified.
  auto refreshed = fx.repo.run({"diff", rel2, "--refresh", "--output", "text"});
  EXPECT_EQ(refreshed.exit_code, 0) << refreshed.err;
  // The state comes from three versions: here base and server agree and only the file differs,
  // which gives `modified`. Once the server's copy differs from the base as well, the same edit
  // gives `conflict` below.
  EXPECT_NE(refreshed.out.find("Sync state: modified\n"), std::string::npos) << refreshed.out;
  EXPECT_NE(refreshed.out.find("Remote/local sections: nodes\nRemote vs local:\n--- remote\n+++ local\n"),
            std::string::npos)
      << refreshed.out;

  // The server changes too: conflict; --remote is the same flag.
  Json changed = *fx.n8n.workflow(id);
  changed["name"] = "Order Sync v3";
  fx.n8n.remove_workflow(id);
  fx.n8n.add_workflow(changed);
  auto conflict = fx.repo.run({"diff", id, "--remote", "--json"});
  EXPECT_EQ(conflict.exit_code, 0) << conflict.err;
  Json cd = parse(conflict.out)["data"];
  EXPECT_EQ(cd["status"]["sync_state"], "conflict");
  EXPECT_EQ(cd["changed_sections"], Json::array({"nodes"}));
  // This list compares server with file, not server with base. The name differs because the server
  // has `Order Sync v3` and the file still `Order Sync v2`; the nodes differ because of the local
  // edit. Against the base, the file differs in nodes alone, as the line above checks.
  EXPECT_EQ(cd["remote_changed_sections"], Json::array({"name", "nodes"}));
  EXPECT_EQ(cd["remote_comparison_available"], true);
  // A backward search from position 0 can match only at the start, so this is a prefix test; the
  // same idiom is used with `0u` elsewhere.
  EXPECT_TRUE(cd["remote_patch"].get<std::string>().rfind("--- remote\n+++ local\n", 0) == 0);
}

// Inside the workflow folder a file name names the file there, for every command that takes a
// file; a path that exists below the repository root keeps its meaning.
TEST(DispatchCli, RelativeFileFromTheCurrentFolder) {
  RepoServer fx;
  const std::string id = fx.add("Order Sync");
  ASSERT_EQ(fx.repo.run({"pull", id}).exit_code, 0);
  const std::string tracked = "order-sync--" + id + ".workflow.json";
  const fs::path here = fx.repo.workflows();
  const std::string scratch = "scratch.workflow.json";
  // The scratch file is written without a metadata sidecar, and the editing commands below work on
  // it, so the pulled file stays equal to its base for the cases that expect `clean` and
  // `\"changed\": false`.
  fx.repo.write(here / scratch, FakeN8n::workflow_doc("Scratch").dump());
  const std::string scratch_path = "\"workflow_path\": \"" + (here / scratch).string() + "\"";
  struct Case {
    std::vector<std::string> args;
    std::string out_has;
  };
  // The rows run in order on shared files. The three edits need the scratch file and its original
  // connection, and `workflow rm` deletes it, so that row has to stay last; the check after the
  // loop confirms the deletion.
  const Case cases[] = {
      {{"push", tracked, "--json"}, "\"changed\": false"},
      {{"diff", tracked, "--output", "text"}, "Local state: clean\n"},
      {{"node", "ls", tracked, "--json"}, "\"Manual Trigger\""},
      {{"workflow", "show", tracked, "--output", "text"}, "Workflow: Order Sync\n"},
      {{"runs", "stats", tracked, "--json"}, "\"workflow_id\": \"" + id + "\""},
      {{"expr", "set", scratch, "Set", "parameters.x", "{{ 1 }}", "--json"}, scratch_path},
      {{"credential", "set", scratch, "Set", "--type", "httpHeaderAuth", "--id", "c1", "--json"}, scratch_path},
      {{"conn", "rm", scratch, "--from", "Manual Trigger", "--to", "Set", "--json"}, scratch_path},
      {{"workflow", "rm", scratch, "--local-only", "--yes", "--json"}, (here / scratch).string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    // Calls run_wflo directly to choose the working folder, which is what this test is about,
    // while still passing the repository's environment.
    auto r = run_wflo({c.args, fx.repo.env, "", here});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
  }
  EXPECT_FALSE(fs::exists(here / scratch));
  // The failure is the proof here: the message is about a header of node `Set`, so the command had
  // already resolved the bare file name and read the workflow.
  auto extract = run_wflo({{"secret", "extract", tracked, "Set"}, fx.repo.env, "", here});
  EXPECT_EQ(extract.err, error_line("not_found", "Node `Set` has no inline `Authorization` header to extract."));

  // The same name below the root and in the current folder: the root's file is meant.
  fx.repo.write(fx.repo.root() / "same.workflow.json", R"({"id":"root-copy","name":"At root","nodes":[],"connections":{}})");
  fx.repo.write(here / "same.workflow.json", R"({"id":"here-copy","name":"In folder","nodes":[],"connections":{}})");
  const Case root_wins[] = {
      {{"workflow", "show", "same.workflow.json", "--output", "text"}, "Workflow: At root\n"},
      {{"node", "ls", "same.workflow.json", "--json"}, (fx.repo.root() / "same.workflow.json").string()},
  };
  for (const auto& c : root_wins) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto r = run_wflo({c.args, fx.repo.env, "", here});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
  }
  // push and runs stats take the root's file too, and find it outside the workflow folder.
  for (const std::string command : {"push", "runs stats"}) {
    // `runs stats` is one label in the loop but two arguments on the command line, so the list is
    // put together piece by piece.
    std::vector<std::string> args = {command == "push" ? "push" : "runs"};
    if (command != "push") args.push_back("stats");
    args.push_back("same.workflow.json");
    auto r = run_wflo({args, fx.repo.env, "", here});
    // Being refused shows which file was chosen: the copy in the current folder lies inside the
    // workflow folder, so only the root's copy can lead to this message, and the path in it is
    // checked too.
    EXPECT_EQ(r.exit_code, 10) << r.err;
    EXPECT_TRUE(has(r.err, "`" + (fx.repo.root() / "same.workflow.json").string() + "` is outside the workflow folder"))
        << r.err;
  }
}

TEST(DispatchCli, RefusalsAndPreparationOrder) {
  RepoServer fx;
  const std::string id = fx.add("Alpha");
  const CliCase cases[] = {
      {.name = "pull needs an identifier or --all",
       .args = {"pull"},
       .exit_code = 2,
       .out_exact = "",
       .err_exact = R"({"error":{"kind":"usage","message":"Provide a workflow identifier or use --all."}})"
                    "\n"},
      {.name = "unknown alias before any token or request",
       .args = {"ls", "--instance", "nope"},
       .exit_code = 3,
       .out_exact = "",
       .err_exact = R"({"error":{"kind":"config","message":"Unknown instance alias `nope`.",)"
                    R"("hint":"Add it to n8n.toml: `[instances.nope]` with `base_url = \"https://n8n.example.com\"` below it."}})"
                    "\n"},
      {.name = "get of nothing",
       .args = {"get", "Missing flow"},
       .exit_code = 11,
       .out_exact = "",
       .err_exact = R"({"error":{"kind":"not_found","message":"No workflow matched `Missing flow`."}})"
                    "\n"},
      {.name = "get a node that is not there",
       .args = {"get", "Alpha", "--node", "Missing"},
       .exit_code = 11,
       .out_exact = "",
       .err_exact = R"({"error":{"kind":"not_found","message":"Node `Missing` was not found in workflow `Alpha`."}})"
                    "\n"},
      {.name = "get two output choices",
       .args = {"get", id, "--nodes", "--connections"},
       .exit_code = 2,
       .out_exact = ""},
      {.name = "diff of a path that does not exist",
       .args = {"diff", "workflows/none.workflow.json"},
       .exit_code = 11,
       .err_has = {"Workflow file not found: "}},
      {.name = "diff of an untracked id",
       .args = {"diff", "zzz"},
       .exit_code = 11,
       .err_exact = R"({"error":{"kind":"not_found","message":"No tracked workflow matches `zzz`.","hint":"Pass a `.workflow.json` path, or a tracked workflow id or slug (see `wflo status`)."}})"
                    "\n"},
      {.name = "diff of a file that is no workflow file",
       .args = {"diff", "n8n.toml"},
       .exit_code = 2,
       .err_has = {"n8n.toml` is not a `.workflow.json` file."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx.repo.check(c);
  }
  // None of the refusals reached the server except the lookups of get.
  for (const auto& r : fx.n8n.requests()) EXPECT_EQ(r.method, "GET") << r.target;

  // Without a token nothing is sent; the auth error comes after the alias check.
  fx.n8n.clear_requests();
  auto no_token = fx.repo.run({"ls"}, kNoToken);
  EXPECT_EQ(no_token.exit_code, 4) << no_token.err;
  EXPECT_EQ(fx.n8n.request_count(), 0u);

  // Outside a repository: pull without an identifier still fails as usage, ls as config.
  TempDir outside;
  auto bare = run_wflo({{"pull"}, {}, "", outside.path()});
  EXPECT_EQ(bare.exit_code, 2);
  auto doctor_outside = run_wflo({{"doctor"}, {}, "", outside.path()});
  EXPECT_EQ(doctor_outside.exit_code, 3);
  EXPECT_EQ(doctor_outside.out, "");
  auto ls_outside = run_wflo({{"ls"}, {}, "", outside.path()});
  EXPECT_EQ(ls_outside.exit_code, 3);
  EXPECT_NE(ls_outside.err.find("Could not find n8n.toml"), std::string::npos);
}

TEST(DispatchCli, ListPagingAndFields) {
  RepoServer fx;
  for (int i = 0; i < 12; ++i) fx.n8n.add_workflow(FakeN8n::workflow_doc("Flow " + std::to_string(i)));
  auto page = fx.repo.run({"ls", "--offset", "5", "--limit", "10", "--output", "text", "--quiet"});
  EXPECT_EQ(page.exit_code, 0) << page.err;
  // The paging note appears even though --quiet was given.
  EXPECT_EQ(page.err, "Showing 5-12 of 12 results. Use --offset and --limit to paginate.\n");
  EXPECT_EQ(std::count(page.out.begin(), page.out.end(), '\n'), 8);  // header + 7 rows
  // The server is asked for offset plus limit, 5 + 10 = 15 entries, and the first five are not
  // shown. With 12 workflows stored that leaves 12 - 5 = 7 rows, and nothing is truncated because
  // 15 covers them all.
  EXPECT_EQ(fx.n8n.requests().back().param("limit"), "15");

  Json data = parse(fx.repo.run({"ls", "--offset", "5", "--limit", "10", "--json"}).out)["data"];
  EXPECT_EQ(data["total"], 12);
  EXPECT_EQ(data["items"].size(), 7u);
  EXPECT_EQ(data["offset"], 5);
  EXPECT_EQ(data["limit"], 10);
  EXPECT_EQ(data["truncated"], false);

  auto more = fx.repo.run({"ls", "--limit", "3", "--output", "text"});
  EXPECT_EQ(more.err, "More workflows exist beyond --limit 3. Raise it to see them.\n");
  Json limited = parse(fx.repo.run({"ls", "--limit", "3", "--json", "--fields", "name,id,name,bogus"}).out)["data"];
  EXPECT_EQ(limited["truncated"], true);
  ASSERT_EQ(limited["items"].size(), 3u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : limited["items"][0].items()) keys.push_back(k);
  // From `name,id,name,bogus` the repeated name is kept once, the unknown field is dropped without
  // an error, and the order is the one asked for. Comparing the collected keys as a vector makes
  // that order count.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "id"}));

  // A limit of 0 is answered with an empty list and without contacting the server, so the log must
  // start empty for the count to show it.
  fx.n8n.clear_requests();
  Json none = parse(fx.repo.run({"ls", "--limit", "0", "--json"}).out)["data"];
  EXPECT_EQ(none["items"], Json::array());
  EXPECT_EQ(fx.n8n.request_count(), 0u);
}

TEST(DispatchCli, GetOutputChoices) {
  RepoServer fx;
  Json doc = FakeN8n::workflow_doc("Shapes");
  Json wf = fx.n8n.add_workflow(doc);
  const std::string id = id_of(wf);
  const Json stored = *fx.n8n.workflow(id);
  // A reference into `stored`, the test's own copy of the server's document, so that copy has to
  // stay alive and unchanged for the checks below.
  const Json& first = stored["nodes"][0];
  const std::string node_name = first["name"].get<std::string>();

  // One node exactly as the server sent it, keys in the server's order.
  auto node = fx.repo.run({"get", id, "--node", node_name, "--output", "text"});
  EXPECT_EQ(node.exit_code, 0) << node.err;
  EXPECT_EQ(node.out, pretty(first));
  Json node_json = parse(fx.repo.run({"get", id, "--node", node_name, "--json"}).out)["data"];
  EXPECT_EQ(node_json.size(), 1u);
  // Comparing serialized text makes the order of keys count as well as their values.
  EXPECT_EQ(compact_json(node_json["node"]), compact_json(first));

  Json conns = parse(fx.repo.run({"get", id, "--connections", "--json"}).out)["data"];
  // Unlike a single node, which is passed on as the server sent it, connections are expected in
  // their canonical form.
  EXPECT_EQ(conns["connections"], canonical_workflow(stored).value()["connections"]);

  auto rows = fx.repo.run({"get", id, "--nodes", "--output", "text"});
  EXPECT_EQ(rows.exit_code, 0) << rows.err;
  EXPECT_EQ(rows.out.rfind("Nodes:\nNAME", 0), 0u) << rows.out;
  Json rows_json = parse(fx.repo.run({"get", id, "--nodes", "--json"}).out)["data"]["nodes"];
  ASSERT_EQ(rows_json.size(), stored["nodes"].size());
  EXPECT_TRUE(rows_json[0].contains("name"));

  // No connections at all: an empty object.
  Json bare = FakeN8n::workflow_doc("Bare");
  bare.erase("connections");
  std::string bare_id = id_of(fx.n8n.add_workflow(bare));
  Json stored_bare = *fx.n8n.workflow(bare_id);
  // The fake may fill in connections when it stores a workflow. The empty-object case is checked
  // only if the stored document really lacks them.
  if (!stored_bare.contains("connections")) {
    EXPECT_EQ(fx.repo.run({"get", bare_id, "--connections", "--output", "text"}).out, "{}\n");
  }
}

// Both workflows are added without a set id and share one display name, so the name cannot select
// either. The refusal must come before any file or state folder is made, which is why the folder
// is removed first.
TEST(DispatchCli, PullByAmbiguousNameWritesNothing) {
  RepoServer fx;
  fx.n8n.add_workflow(FakeN8n::workflow_doc("Twin"));
  fx.n8n.add_workflow(FakeN8n::workflow_doc("Twin"));
  forget_the_state_folder(fx);
  fx.repo.check({.name = "ambiguous",
                 .args = {"pull", "Twin"},
                 .exit_code = 6,
                 .out_exact = "",
                 .err_exact = error_line("api", "Multiple workflows matched `Twin`.",
                                         "Use a workflow ID instead of the display name.")});
  EXPECT_TRUE(fs::is_empty(file(fx, "workflows")));
  EXPECT_FALSE(fs::exists(file(fx, ".n8n")));
}

TEST(DispatchCli, PullReportsSecretLiterals) {
  RepoServer fx;
  Json doc = FakeN8n::workflow_doc("Leaky");
  doc["nodes"][0]["parameters"]["apiKey"] = "sk-live-0123456789abcdefghijklmnop";
  std::string id = id_of(fx.n8n.add_workflow(doc));
  const std::string path = file(fx, "workflows/leaky--" + id + ".workflow.json").string();

  auto quiet = fx.repo.run({"pull", id, "--output", "text", "--quiet"});
  EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
  // --quiet drops the `Pulled` and `Metadata` lines, but the warning about findings is still
  // printed, on stdout.
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out.rfind("Warning: found ", 0), 0u) << quiet.out;
  EXPECT_NE(quiet.out.find(" potential sensitive-data warning(s) in " + path + ".\nRun `wflo validate " + path +
                           "` to inspect the findings.\n"),
            std::string::npos)
      << quiet.out;

  auto json = fx.repo.run({"pull", id, "--json"});
  Json data = parse(json.out)["data"];
  EXPECT_GT(data["warning_count"].get<int>(), 0);
  // The count and the list must agree, so that a reader of the JSON can rely on either.
  EXPECT_EQ(data["diagnostics"].size(), data["warning_count"].get<std::size_t>());
  EXPECT_EQ(json.out.find("Warning:"), std::string::npos);
}

// The pulled file is left alone while the server changes, so `Base/local sections` stays `none`
// and differences come from the remote side. The rename has to precede the deletion, since it
// starts from the stored document. A remote side that cannot be had is explained in the output
// while the exit code stays 0.
TEST(DispatchCli, DiffRemoteSideNeverFailsTheCommand) {
  RepoServer fx;
  std::string id = fx.add("Remote");
  ASSERT_EQ(fx.repo.run({"pull", id}).exit_code, 0);
  const std::string rel = "workflows/remote--" + id + ".workflow.json";

  // No token: the base part stays, the remote part explains.
  auto no_token = fx.repo.run({"diff", id, "--refresh", "--output", "text"}, kNoToken);
  EXPECT_EQ(no_token.exit_code, 0) << no_token.err;
  EXPECT_NE(no_token.out.find("Sync state: -\n"), std::string::npos) << no_token.out;
  EXPECT_NE(no_token.out.find("Remote detail: Remote refresh unavailable for `local`: "), std::string::npos);
  EXPECT_NE(no_token.out.find("Remote/local sections: unavailable\n"), std::string::npos);

  // Server changed, file did not: drifted.
  Json changed = *fx.n8n.workflow(id);
  changed["name"] = "Remote renamed";
  fx.n8n.remove_workflow(id);
  fx.n8n.add_workflow(changed);
  auto drift = fx.repo.run({"diff", id, "--refresh", "--output", "text"});
  EXPECT_NE(drift.out.find("Sync state: drifted\n"), std::string::npos) << drift.out;
  EXPECT_NE(drift.out.find("Base/local sections: none\n"), std::string::npos);
  EXPECT_NE(drift.out.find("Remote/local sections: name\n"), std::string::npos);

  // Deleted on the server.
  fx.n8n.remove_workflow(id);
  auto gone = fx.repo.run({"diff", id, "--refresh", "--output", "text"});
  EXPECT_EQ(gone.exit_code, 0);
  EXPECT_NE(gone.out.find("Sync state: missing_remote\n"), std::string::npos) << gone.out;
  EXPECT_NE(gone.out.find("Remote detail: Remote workflow was not found.\n"), std::string::npos);
  EXPECT_NE(gone.out.find("Remote/local sections: unavailable\n"), std::string::npos);

  // An untracked file: no request at all.
  write_in_repo(fx, "workflows/loose.workflow.json", R"({"name":"Loose","nodes":[],"connections":{}})");
  fx.n8n.clear_requests();
  auto loose = fx.repo.run({"diff", "workflows/loose.workflow.json", "--refresh", "--output", "text"});
  EXPECT_EQ(loose.exit_code, 0) << loose.err;
  EXPECT_EQ(loose.out.rfind("Local state: untracked\nSync state: -\n", 0), 0u) << loose.out;
  EXPECT_NE(loose.out.find("Detail: No metadata sidecar found.\n"), std::string::npos);
  EXPECT_NE(loose.out.find("Base/local sections: unavailable (no cached base snapshot)\nNo cached base snapshot "
                           "available. Re-pull the workflow to seed local diff data.\nRemote/local sections: "
                           "unavailable\n"),
            std::string::npos);
  EXPECT_EQ(fx.n8n.request_count(), 0u);
}

}  // namespace

namespace {

// A server id that cannot be part of a file name is refused before anything is written.
TEST(DispatchCli, PullRefusesIdsUnfitForFileNames) {
  RepoServer fx;
  for (const std::string id : {"../escape", "a/b", "dot.."}) {
    Json doc = FakeN8n::workflow_doc("Odd " + id);
    // Setting the id in the document makes the fake keep it instead of choosing one, which is how
    // an id with path characters gets onto the server.
    doc["id"] = id;
    fx.n8n.add_workflow(doc);
  }
  forget_the_state_folder(fx);
  // Their names read as paths, which name no file here: nothing is asked for them.
  for (const std::string name : {"Odd ../escape", "Odd a/b"}) {
    SCOPED_TRACE(name);
    auto r = fx.repo.run({"pull", name});
    EXPECT_EQ(r.exit_code, 11) << r.err;
    EXPECT_NE(r.err.find("Workflow file not found: "), std::string::npos) << r.err;
  }
  EXPECT_TRUE(fs::is_empty(file(fx, "workflows")));
  // This is where the id `../escape` would land if joined to the workflow folder:
  // `workflows/../escape.workflow.json` is a file directly below the root.
  EXPECT_FALSE(fs::exists(file(fx, "escape.workflow.json")));
  EXPECT_FALSE(fs::exists(file(fx, ".n8n")));
  // An id with dots inside is fine.
  EXPECT_EQ(fx.repo.run({"pull", "dot.."}).exit_code, 0);
}

}  // namespace

// libcurl and libsecret are opened when first used: a command that needs neither runs without
// them, and one that needs one says why it could not be used.
TEST(DispatchCli, LibrariesAreOpenedOnlyByCommandsThatUseThem) {
  RepoServer fx;
  const std::string id = fx.add("Order Sync");
  ASSERT_EQ(fx.repo.run({"pull", id}).exit_code, 0);
  struct Case {
    std::string library;
    bool token_in_environment;  // else the token is looked up in the credential store
    int ls_exit;
    std::string ls_err_has;
  };
  // Each row breaks one library. Without libcurl, `ls` cannot send its request and exits 5.
  // Without libsecret, it exits 4 only if the token has to come from the credential store; with a
  // token in the environment the store is not needed and it exits 0.
  const Case cases[] = {
      {"libcurl.so.4", true, 5, "\"network\",\"message\":\"Failed to build HTTP client: libcurl could not be loaded: "},
      {"libsecret-1.so.0", false, 4, "\"auth\",\"message\":\"Failed to read token for `local`: libsecret could not be loaded: "},
      {"libsecret-1.so.0", true, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    TempDir broken;
    broken.write(c.library, "");  // not a library
    // The loader searches LD_LIBRARY_PATH before the system folders, so it meets the empty file
    // under the library's name first and fails on it. The other library is not in this folder and
    // still loads normally.
    std::map<std::string, std::string> env = {{"LD_LIBRARY_PATH", broken.path().string()}};
    // An empty value replaces the token the repository's environment supplies and counts as no
    // token, which sends `ls` on to the credential store.
    if (!c.token_in_environment) env["WFLO_TOKEN_LOCAL"] = "";

    // `status` without --refresh and `validate` work from local files, so they must succeed in
    // every row, whichever library is broken.
    auto status = fx.repo.run({"status", "--json"}, env);
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_EQ(parse(status.out)["data"]["workflows"].size(), 1u) << status.out;
    EXPECT_EQ(fx.repo.run({"validate"}, env).exit_code, 0);

    auto ls = fx.repo.run({"ls", "--json"}, env);
    EXPECT_EQ(ls.exit_code, c.ls_exit) << ls.err;
    if (c.ls_exit != 0) {
      EXPECT_NE(ls.err.find(c.ls_err_has), std::string::npos) << ls.err;
      EXPECT_EQ(ls.out, "");
    }
  }
}

namespace {

// The names the binary defines in its dynamic symbol table, read from its ELF sections.
std::vector<std::string> defined_dynamic_symbols(const fs::path& binary) {
  std::ifstream in(binary, std::ios::binary);
  // The extra parentheses around the first iterator keep the compiler from reading this line as a
  // function declaration.
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> names;
  Elf64_Ehdr header{};
  // A missing, short or foreign file gives an empty list, not an error. The caller must treat
  // empty as a failure, or an unreadable binary would pass as one that exposes nothing.
  if (image.size() < sizeof header) return names;
  // Structures are copied out of the buffer, not reached through a cast pointer, because their
  // place in the string need not be aligned for them.
  std::memcpy(&header, image.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return names;
  // Finds a section header by its index: the table starts at e_shoff and entries are e_shentsize
  // bytes apart, so with 64-byte entries number 3 begins 192 bytes into the table.
  auto section = [&](std::size_t i) {
    Elf64_Shdr s{};
    std::memcpy(&s, image.data() + header.e_shoff + i * header.e_shentsize, sizeof s);
    return s;
  };
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr dynsym = section(i);
    // Only the dynamic table matters: the loader resolves names from it, while the ordinary symbol
    // table may list internal names that are not offered to other libraries.
    if (dynsym.sh_type != SHT_DYNSYM) continue;
    // For a symbol table, sh_link holds the index of the section with its names.
    const Elf64_Shdr strings = section(dynsym.sh_link);
    // The bound admits whole entries only. An entry is 24 bytes, so a section of 72 bytes is read
    // at 0, 24 and 48.
    for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= dynsym.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym sym{};
      std::memcpy(&sym, image.data() + dynsym.sh_offset + at, sizeof sym);
      // Undefined entries are names the binary imports, so they are left out; what remains is what
      // it offers. st_name is an offset into the string section, and the name runs from there to
      // its terminating zero.
      if (sym.st_shndx != SHN_UNDEF) names.emplace_back(image.data() + strings.sh_offset + sym.st_name);
    }
  }
  return names;
}

}  // namespace

// The stand-ins that carry libcurl's, libsecret's and GLib's names must never be offered to the
// libraries the binary opens: GLib's start-up would call ours and re-enter the opening.
TEST(DispatchCli, BinaryOffersNoneOfTheOpenedLibrariesNames) {
  const auto names = defined_dynamic_symbols(WFLO_BINARY);
  // Without this check an empty list would let the loop below pass without testing anything.
  ASSERT_FALSE(names.empty()) << "no dynamic symbols read from " << WFLO_BINARY;
  for (const auto& name : names)
    for (std::string_view prefix : {"curl_", "secret_", "g_"})
      EXPECT_FALSE(name.starts_with(prefix)) << name;
}

}  // namespace dispatch_cases
