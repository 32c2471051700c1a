#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/text.h"
#include "support/wflo_runner.h"

namespace checks_cases {

namespace {

constexpr const char* kConfig =
    "schema_version = 1\ndefault_instance = \"local\"\n\n[instances.local]\nbase_url = \"http://127.0.0.1:5678\"\n";

// Canonical text of a small workflow: two nodes, one hard-coded URL, one literal password.
constexpr const char* kOrders = R"({
  "id": "w1",
  "name": "Orders",
  "active": false,
  "nodes": [
    {
      "name": "Order hook",
      "parameters": {
        "path": "orders"
      },
      "type": "n8n-nodes-base.webhook"
    },
    {
      "name": "HTTP Request1",
      "parameters": {
        "password": "hunter2",
        "url": "https://api.test/orders"
      },
      "type": "n8n-nodes-base.httpRequest"
    }
  ],
  "connections": {
    "Order hook": {
      "main": [
        [
          {
            "index": 0,
            "node": "HTTP Request1",
            "type": "main"
          }
        ]
      ]
    }
  }
}
)";

constexpr const char* kBroken =
    R"({"id":"w2","name":"Broken","nodes":[{"name":"A","type":"x.noOp"},{"name":"A","type":"x.noOp","disabled":true}],"connections":{}})";

// A repository with two tracked workflows and their sidecars, plus a stray JSON file.
void write_repo(const TempDir& dir, const std::string& extra_config = "") {
  dir.write("n8n.toml", kConfig + extra_config);
  dir.write("workflows/orders--w1.workflow.json", kOrders);
  dir.write("workflows/orders--w1.meta.json", "{\n  \"instance\": \"local\",\n  \"workflow_id\": \"w1\"\n}\n");
  dir.write("workflows/broken--w2.workflow.json", kBroken);
  dir.write("notes.json", "{}");
}

const std::string kPasswordWarning =
    "[warning] workflows/orders--w1.workflow.json $.nodes[1].parameters.password Found a literal value in a field "
    "name that usually stores secrets.\n";

TEST(ChecksCli, Validate) {
  TempDir repo;
  write_repo(repo);
  const CliCase cases[] = {
      {.name = "warnings only pass", .args = {"validate", "--output", "text", "workflows/orders--w1.workflow.json"},
       .exit_code = 0,
       .out_exact = kPasswordWarning + "Validated 1 workflow file(s): 0 error(s), 1 warning(s).\n",
       .err_exact = ""},
      {.name = "errors fail after the lines", .args = {"validate", "--output", "text", "--quiet", "workflows"},
       .exit_code = 10,
       .out_exact = "[error] workflows/broken--w2.workflow.json $.nodes[1].name Duplicate node name `A`.\n" +
                    kPasswordWarning + "Validated 2 workflow file(s): 1 error(s), 1 warning(s).\n",
       .err_exact = "{\"error\":{\"kind\":\"validation\",\"message\":\"Validation failed with 1 error(s).\"}}\n"},
      // The error line names each file with a finding (warnings too) and what was found in it.
      {.name = "JSON mode with errors prints only the error, with the files and their findings",
       .args = {"validate", "--json", "workflows"}, .exit_code = 10, .out_exact = "",
       .err_exact = "{\"error\":{\"kind\":\"validation\",\"message\":\"Validation failed with 1 error(s).\",\"details\":"
                    "[{\"path\":\"workflows/broken--w2.workflow.json\",\"findings\":[{\"code\":\"workflow.duplicate_node_name\","
                    "\"severity\":\"error\",\"message\":\"Duplicate node name `A`.\",\"path\":\"$.nodes[1].name\","
                    "\"suggestion\":\"Rename the node so every node name is unique.\"}]},"
                    "{\"path\":\"workflows/orders--w1.workflow.json\",\"findings\":[{\"code\":\"workflow.sensitive_field_literal\","
                    "\"severity\":\"warning\",\"message\":\"Found a literal value in a field name that usually stores secrets.\","
                    "\"path\":\"$.nodes[1].parameters.password\",\"suggestion\":\"Move the value into n8n credentials or an "
                    "env-backed expression before committing.\"}]}]}}\n"},
      {.name = "sidecars and other JSON files are not workflows",
       .args = {"validate", "--json", "workflows/orders--w1.meta.json", "notes.json"}, .exit_code = 0,
       .out_has = {"\"files_checked\": 0,\n    \"error_count\": 0,\n    \"warning_count\": 0,\n    \"diagnostics\": []"}},
      {.name = "nothing found", .args = {"validate", "--output", "text", "notes.json"}, .exit_code = 0,
       .out_exact = "Validated 0 workflow file(s): 0 errors, 0 warnings.\n"},
      {.name = "missing path", .args = {"validate", "--output", "text", "nope"}, .exit_code = 10, .out_exact = "",
       .err_has = {"Failed to walk nope: "}},
  };
  for (const auto& c : cases) check_cli_case(c, repo.path());
}

// The error line of a failed check names every file with a finding, one with warnings only too,
// with the findings text mode prints for it.
TEST(ChecksCli, TheErrorLineNamesEveryFileWithFindings) {
  TempDir repo;
  write_repo(repo, "\n[lint]\nno-disabled-nodes = \"error\"\n");
  for (const std::string command : {"validate", "lint"}) {
    SCOPED_TRACE(command);
    auto json = run_wflo({.args = {"--json", command, "workflows"}, .cwd = repo.path()});
    auto text = run_wflo({.args = {"--output", "text", command, "workflows"}, .cwd = repo.path()});
    EXPECT_EQ(json.exit_code, 10) << json.err;
    const Json details = fixture::parse(json.err)["error"]["details"];
    ASSERT_TRUE(details.is_array()) << json.err;
    std::vector<std::string> paths;
    std::size_t findings = 0;
    for (const auto& file : details) {
      paths.push_back(file["path"]);
      findings += file["findings"].size();
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"workflows/broken--w2.workflow.json", "workflows/orders--w1.workflow.json"}));
    std::size_t lines = 0;
    for (char ch : text.out) lines += ch == '\n';
    if (command == "validate") --lines;  // its summary line
    EXPECT_EQ(findings, lines) << text.out;
  }
}

TEST(ChecksCli, Lint) {
  TempDir repo, strict;
  write_repo(repo);
  write_repo(strict, "\n[lint]\nrequire-error-handler = \"ERROR\"\nno-disabled-nodes = \"loud\"\n");
  const std::string url_line = "[warn] workflows/orders--w1.workflow.json node=HTTP Request1 (no-hardcoded-urls) Hardcoded URL "
                               "`https://api.test/orders` " + kDash + " consider using an expression or environment variable.\n";
  const std::string name_line = "[warn] workflows/orders--w1.workflow.json node=HTTP Request1 (no-default-names) Node uses a "
                                "default name " + kDash + " consider renaming to describe its purpose.\n";
  const std::string kKnownRules = "Known rules: no-hardcoded-urls, no-disabled-nodes, require-error-handler, "
                                  "no-default-names, no-empty-expressions, params-match-type-version.";
  const CliCase cases[] = {
      {.name = "defaults warn and pass", .args = {"lint", "--output", "text", "workflows/orders--w1.workflow.json"},
       .exit_code = 0, .out_exact = url_line + name_line, .err_exact = "1 file(s), 2 warning(s), 0 error(s).\n"},
      {.name = "one rule", .args = {"lint", "--output", "text", "--rule", "no-default-names", "workflows"},
       .exit_code = 0, .out_exact = name_line, .err_exact = "2 file(s), 1 warning(s), 0 error(s).\n"},
      // A misspelt rule is refused rather than reporting every file clean.
      {.name = "unknown rule is a usage error naming the rules",
       .args = {"lint", "--output", "text", "--rule", "nope", "workflows"}, .exit_code = 2, .out_exact = "",
       .err_exact = error_line("usage", "Unknown lint rule `nope`. " + kKnownRules)},
      {.name = "rule names are exact, in JSON mode too",
       .args = {"lint", "--json", "--rule", "No-Default-Names", "workflows"}, .exit_code = 2, .out_exact = "",
       .err_exact = error_line("usage", "Unknown lint rule `No-Default-Names`. " + kKnownRules)},
      {.name = "an empty rule name is no rule", .args = {"lint", "--json", "--rule", "", "workflows"},
       .exit_code = 2, .out_exact = "", .err_exact = error_line("usage", "Unknown lint rule ``. " + kKnownRules)},
      {.name = "configured error fails, JSON envelope still printed",
       .args = {"lint", "--json", "--repo-root", strict.path().string(), "--rule", "require-error-handler",
                (strict / "workflows/orders--w1.workflow.json").string()},
       .exit_code = 10,
       .err_exact = "{\"error\":{\"kind\":\"validation\",\"message\":\"Lint failed with 1 error(s).\",\"details\":[{\"path\":\"" +
                    (strict / "workflows/orders--w1.workflow.json").string() +
                    "\",\"findings\":[{\"severity\":\"error\",\"rule\":\"require-error-handler\",\"message\":\"Workflow has no "
                    "error-trigger node.\"}]}]}}\n",
       .out_has = {"\"command\": \"lint\"", "\"files_checked\": 1,\n    \"error_count\": 1,\n    \"warning_count\": 0",
                   "\"severity\": \"error\",\n            \"rule\": \"require-error-handler\",\n            \"message\": "
                   "\"Workflow has no error-trigger node.\""}},
      {.name = "an unknown severity keeps the default",
       .args = {"lint", "--output", "text", "--repo-root", strict.path().string(), "--rule", "no-disabled-nodes",
                (strict / "workflows").string()},
       .exit_code = 0,
       .out_exact = "[warn] " + (strict / "workflows/broken--w2.workflow.json").string() + " node=A (no-disabled-nodes) Node is disabled.\n"},
  };
  for (const auto& c : cases) check_cli_case(c, repo.path());
}

TEST(ChecksCli, Search) {
  TempDir repo, outside;
  write_repo(repo);
  repo.write("workflows/sub/deep--w3.workflow.json", R"({"id":"w3","name":"Orders deep","nodes":[]})");
  outside.write("orders--w1.workflow.json", kOrders);
  const CliCase cases[] = {
      {.name = "no criteria", .args = {"search"}, .exit_code = 2,
       .err_exact = "{\"error\":{\"kind\":\"usage\",\"message\":\"At least one of <QUERY>, --node-type, --credential, or "
                    "--expression must be provided.\"}}\n"},
      {.name = "query matches the name, then node leaves", .args = {"search", "--output", "text", "ORD"},
       .exit_code = 0,
       .out_exact = "workflows/orders--w1.workflow.json\n  Orders\n    name: \"Orders\"\n  Order hook (n8n-nodes-base.webhook)\n"
                    "    name: \"Order hook\"\n    parameters.path: \"orders\"\n  HTTP Request1 (n8n-nodes-base.httpRequest)\n"
                    "    parameters.url: \"https://api.test/orders\"\n",
       .err_exact = "4 match(es) across 1 workflow(s).\n"},
      {.name = "case-sensitive miss", .args = {"search", "--case-sensitive", "ORD"}, .exit_code = 11,
       .out_exact = "", .err_exact = "{\"error\":{\"kind\":\"not_found\",\"message\":\"No matches found.\"}}\n"},
      {.name = "an empty query is a query and matches every leaf", .args = {"search", "--json", ""}, .exit_code = 0,
       .out_has = {"\"workflows_matched\": 2", "\"field\": \"parameters.password\""}},
      {.name = "type filter alone", .args = {"search", "--json", "--node-type", "webhook"}, .exit_code = 0,
       .out_has = {"\"total_matches\": 1,\n    \"workflows_matched\": 1", "\"workflow_path\": \"workflows/orders--w1.workflow.json\"",
                   "\"workflow_id\": \"w1\"", "\"field\": \"type\",\n            \"value\": \"n8n-nodes-base.webhook\""}},
  };
  for (const auto& c : cases) check_cli_case(c, repo.path());
  // A URL's password is masked in both forms, also when it is what matched.
  TempDir masked;
  write_repo(masked);
  masked.write("workflows/orders--w1.workflow.json",
               replaced(kOrders, "https://api.test/orders", "https://u:PASSWORD@api.test/orders"));
  for (const auto& mode : {"text", "json"}) {
    check_cli_case({.name = std::string("a URL password is masked in ") + mode,
                    .args = {"search", "--output", mode, "PASSWORD"}, .exit_code = 0,
                    .out_has = {"https://u:***@api.test/orders"}},
                   masked.path());
    auto r = run_wflo({.args = {"search", "--output", mode, "api.test"}, .cwd = masked.path()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(has(r.out + r.err, "PASSWORD")) << r.out;
  }
  check_cli_case({.name = "outside a repository", .args = {"search", "ord"}, .exit_code = 3,
                  .out_exact = "", .err_has = {"\"kind\":\"config\"", "Could not find n8n.toml"}},
                 outside.path());
}

TEST(ChecksCli, FmtLeavesFormattedFilesAndBrokenFilesAlone) {
  TempDir repo;
  write_repo(repo);
  repo.write("workflows/messy--w4.workflow.json", R"({"versionId":"x","nodes":[],"name":"M","id":"w4","connections":{}})");
  const std::string messy_formatted = "{\n  \"id\": \"w4\",\n  \"name\": \"M\",\n  \"nodes\": [],\n  \"connections\": {}\n}\n";
  // Check first: nothing is written.
  check_cli_case({.name = "check finds files to change",
                  .args = {"fmt", "--output", "text", "--check", "workflows"}, .exit_code = 10, .out_exact = "",
                  .err_exact = "{\"error\":{\"kind\":\"validation\",\"message\":\"2 file(s) would be reformatted.\"}}\n"},
                 repo.path());
  EXPECT_EQ(repo.read("workflows/broken--w2.workflow.json"), kBroken);
  check_cli_case({.name = "fmt rewrites", .args = {"fmt", "--json", "workflows"}, .exit_code = 0,
                  .out_has = {"\"changed\": [\n      \"workflows/broken--w2.workflow.json\",\n      "
                              "\"workflows/messy--w4.workflow.json\"\n    ]"}},
                 repo.path());
  EXPECT_EQ(repo.read("workflows/messy--w4.workflow.json"), messy_formatted);
  EXPECT_EQ(repo.read("workflows/orders--w1.workflow.json"), kOrders);  // formatted already: not a byte changed
  const std::string sidecar = repo.read("workflows/orders--w1.meta.json");
  check_cli_case({.name = "fmt twice equals fmt once", .args = {"fmt", "--output", "text", "workflows"},
                  .exit_code = 0, .out_exact = "", .err_exact = "All files are already formatted.\n"},
                 repo.path());
  EXPECT_EQ(repo.read("workflows/messy--w4.workflow.json"), messy_formatted);
  EXPECT_EQ(repo.read("workflows/orders--w1.meta.json"), sidecar);

  repo.write("workflows/bad--w5.workflow.json", "{\"id\": ");
  check_cli_case({.name = "syntax error names the file", .args = {"fmt", "--output", "text", "workflows"},
                  .exit_code = 10, .out_exact = "",
                  .err_has = {"\"kind\":\"validation\"", "Failed to parse workflows/bad--w5.workflow.json: "}},
                 repo.path());
  EXPECT_EQ(repo.read("workflows/bad--w5.workflow.json"), "{\"id\": ");
}

// A repository named by --repo-root, or found above the current folder, whose n8n.toml cannot be
// read is the error of every walk: the current folder (here full of workflow files of its own)
// is never checked in its place.
TEST(ChecksCli, AnUnreadableRepositoryIsReportedNotWalkedAround) {
  TempDir here, broken, missing;
  write_repo(here);
  std::filesystem::remove(here / "n8n.toml");  // its files, but no repository
  broken.write("n8n.toml", "this is not toml [");
  broken.write("workflows/other--w9.workflow.json", kOrders);
  missing.write("workflows/other--w9.workflow.json", kOrders);
  const std::string parse = "Failed to parse n8n.toml: ", read = "Failed to read " + (missing / "n8n.toml").string() + ": ";
  struct Case {
    std::vector<std::string> args;
    std::string message;
    const TempDir* cwd;
  };
  const Case cases[] = {
      {{"validate"}, parse, &here},
      {{"lint"}, parse, &here},
      {{"fmt"}, parse, &here},
      {{"validate"}, read, &here},
      {{"lint"}, read, &here},
      {{"validate"}, parse, &broken},
      {{"lint", "workflows"}, parse, &broken},
  };
  for (const auto& c : cases) {
    for (const char* mode : {"--json", "--output=text"}) {
      CliCase run{.args = {mode}, .exit_code = 3, .out_exact = ""};
      if (c.cwd == &here) run.args.insert(run.args.end(), {"--repo-root", (c.message == read ? missing : broken).path().string()});
      run.args.insert(run.args.end(), c.args.begin(), c.args.end());
      run.name = testing::PrintToString(run.args);
      run.err_has = {"{\"error\":{\"kind\":\"config\",\"message\":\"" + c.message};
      check_cli_case(run, c.cwd->path());
    }
  }
  EXPECT_EQ(broken.read("workflows/other--w9.workflow.json"), kOrders);
}

TEST(ChecksCli, FmtNeedsPathsOutsideARepository) {
  TempDir outside;
  outside.write("a.json", R"({"b":1,"a":2})");
  check_cli_case({.name = "no paths, no repository", .args = {"fmt"}, .exit_code = 2, .out_exact = "",
                  .err_exact = "{\"error\":{\"kind\":\"usage\",\"message\":\"Provide the files to format, or run inside a "
                               "repository.\"}}\n"},
                 outside.path());
  EXPECT_EQ(outside.read("a.json"), R"({"b":1,"a":2})");
  check_cli_case({.name = "named file outside", .args = {"fmt", "--output", "text", "a.json"}, .exit_code = 0,
                  .err_exact = "Formatted 1 file(s).\n"},
                 outside.path());
  EXPECT_EQ(outside.read("a.json"), "{\n  \"a\": 2,\n  \"b\": 1\n}\n");
}


// An exported workflow carries members the repository does not keep. Rewriting it (fmt, or any
// local edit) says once per file which ones held something, in every output mode; members that
// are null, {} or [] go unmentioned, and what is written is the same as before.
TEST(ChecksCli, RewritingAnExportSaysWhatIsDropped) {
  constexpr const char* kExport =
      R"({"id":"w7","name":"Export","meta":{"templateId":"t"},"pinData":{"A":[{"json":{}}]},"nodes":)"
      R"([{"name":"A","type":"x.noOp","parameters":{}}],"notes":"why","staticData":null,"tags":[],)"
      R"("description":{},"versionId":"v9","connections":{},"triggerCount":[]})";
  auto note_for = [](const std::string& path) {
    return "Dropped `meta`, `pinData`, `notes`, `versionId` from " + path +
           ": the repository keeps only the members the server takes back.\n";
  };
  const std::string canonical =
      "{\n  \"id\": \"w7\",\n  \"name\": \"Export\",\n  \"tags\": [],\n  \"nodes\": [\n    {\n      \"name\": \"A\",\n"
      "      \"parameters\": {},\n      \"type\": \"x.noOp\"\n    }\n  ],\n  \"connections\": {}\n}\n";
  // fmt names a file as it was given; an edit names it from the repository root.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool from_root;
    std::string after, err_again;
  };
  const std::string file = "workflows/export--w7.workflow.json";
  const Case cases[] = {
      {"fmt, text", {"fmt", "--output", "text", file}, false, "Formatted 1 file(s).\n", "All files are already formatted.\n"},
      {"fmt, quiet", {"--quiet", "fmt", "--output", "text", file}, false, "", ""},
      {"fmt, json", {"--json", "fmt", file}, false, "", ""},
      {"node set, quiet", {"--quiet", "--output", "text", "node", "set", file, "A", "notes", "hi"}, true, "", ""},
      {"node set, json", {"--json", "node", "set", file, "A", "notes", "hi"}, true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir repo;
    write_repo(repo);
    repo.write(file, kExport);
    const std::string note = note_for(c.from_root ? (repo.path() / file).string() : file);
    check_cli_case({.name = c.name, .args = c.args, .exit_code = 0, .err_exact = note + c.after}, repo.path());
    if (!c.from_root) {
      EXPECT_EQ(repo.read(file), canonical);
    }
    // The rewritten file has nothing left to drop: a second rewrite is silent about it.
    check_cli_case({.name = c.name + ", again", .args = c.args, .exit_code = 0, .err_exact = c.err_again}, repo.path());
  }
  // --check writes nothing, so nothing is dropped.
  TempDir repo;
  write_repo(repo);
  repo.write("workflows/export--w7.workflow.json", kExport);
  check_cli_case({.name = "fmt --check",
                  .args = {"fmt", "--output", "text", "--check", "workflows/export--w7.workflow.json"}, .exit_code = 10,
                  .err_exact = error_line("validation", "1 file(s) would be reformatted.")},
                 repo.path());
  EXPECT_EQ(repo.read("workflows/export--w7.workflow.json"), kExport);
}

}  // namespace

}  // namespace checks_cases
