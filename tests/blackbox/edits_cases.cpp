// conn add|rm and expr set on local workflow files, as a user runs them.
#include <gtest/gtest.h>

#include <filesystem>

#include "json.h"
#include "support/fixtures.h"
#include "support/wflo_runner.h"

namespace edits_cases {

namespace fs = std::filesystem;

namespace {

using fixture::parse;

// Not canonical on purpose: keys out of order and an extra top-level member.
const std::string kWorkflow =
    R"({"name":"Flow","id":"wf-7","isArchived":false,"nodes":[{"type":"t","name":"A"},{"name":"B","id":"b-id","type":"t"}],"connections":{}})";

const std::string kCanonical = R"({
  "id": "wf-7",
  "name": "Flow",
  "nodes": [
    {
      "name": "A",
      "type": "t"
    },
    {
      "id": "b-id",
      "name": "B",
      "type": "t"
    }
  ],
  "connections": {}
}
)";

// Each case seeds the same file, runs one command and checks what it printed. Cases that also give
// the file's final text have its bytes compared, so both an edit's rewriting and a refusal's
// leaving the file alone are covered.
TEST(EditsCli, TextLinesAndErrors) {
  struct Case {
    CliCase cli;
    // A case's braces are filled by position: the command, then the seed, then the final file. A
    // case that checks the final file must therefore spell out its seed even when it is the
    // default, which is why several end in `kWorkflow, kWorkflow`.
    std::string seed = kWorkflow;
    // Left empty, the file is not looked at after the run. The refusals give the seed again: it is
    // not in canonical form, so even a harmless reformatting by a failed command would show as a
    // difference.
    std::optional<std::string> file_after;  // the file as it must stand afterwards
  };
  TempDir dir;
  const std::string wf = (dir / "w.workflow.json").string();
  // Two cases look alike but differ in what they accept as a node. `expr set` takes `b-id`, the id
  // of node B, while `conn add --to b-id` is refused with exit code 11, since connections name
  // their ends by node name. The existing-connection case reports no change, yet its file is
  // rewritten: `x` goes, `nodes` moves before `connections`, and the keys of the connection are
  // sorted. The refusals exit with 11 for something not found, 10 for invalid content and 2 for a
  // path the command does not support.
  const std::vector<Case> cases = {
      {{.name = "conn add",
        .args = {"conn", "add", wf, "--from", "A", "--to", "B", "--output", "text", "--quiet"},
        .out_exact = "Updated connections in " + wf + ".\n",
        // The seed's `isArchived` is not kept; saying so is not silenced by --quiet.
        .err_exact = "Dropped `isArchived` from " + wf + ": the repository keeps only the members the server takes back.\n"}},
      {{.name = "conn add of an existing connection still canonicalises",
        .args = {"conn", "add", wf, "--from", "A", "--to", "B", "--output", "text"},
        .out_exact = "No connection changes for " + wf + ".\n"},
       R"({"connections":{"A":{"main":[[{"node":"B","type":"main","index":0}]]}},"nodes":[{"name":"A"},{"name":"B"}],"x":1})",
       "{\n  \"nodes\": [\n    {\n      \"name\": \"A\"\n    },\n    {\n      \"name\": \"B\"\n    }\n  ],\n"
       "  \"connections\": {\n    \"A\": {\n      \"main\": [\n        [\n          {\n            \"index\": 0,\n"
       "            \"node\": \"B\",\n            \"type\": \"main\"\n          }\n        ]\n      ]\n    }\n  }\n}\n"},
      {{.name = "conn rm",
        .args = {"conn", "rm", wf, "--from", "A", "--to", "B", "--output", "text"},
        .out_exact = "Removed connections from " + wf + ".\n"},
       R"({"nodes":[{"name":"A"},{"name":"B"}],"connections":{"A":{"main":[[{"node":"B","type":"main","index":0}]]}}})"},
      {{.name = "expr set",
        .args = {"expr", "set", wf, "b-id", "url", "$json.u", "--output", "text"},
        .out_exact = "Updated expression in " + wf + ".\n"}},
      {{.name = "expr set to the same value",
        .args = {"expr", "set", wf, "A", "url", "={{1}}", "--output", "text"},
        .out_exact = "No expression changes for " + wf + ".\n"},
       R"({"nodes":[{"name":"A","parameters":{"url":"={{1}}"}}],"connections":{}})"},
      {{.name = "conn add to a node named by id",
        .args = {"conn", "add", wf, "--from", "A", "--to", "b-id"},
        .exit_code = 11,
        .out_exact = "",
        .err_exact = error_line("not_found", "Node `b-id` was not found.")},
       kWorkflow, kWorkflow},
      {{.name = "conn rm without connections",
        .args = {"conn", "rm", wf, "--from", "A", "--to", "B"},
        .exit_code = 11,
        .out_exact = "",
        .err_exact = error_line("not_found", "Node `A` has no recorded outbound connections.")},
       kWorkflow, kWorkflow},
      {{.name = "conn add on a broken bucket",
        .args = {"conn", "add", wf, "--from", "A", "--to", "B"},
        .exit_code = 10,
        .err_exact = error_line("validation", "Connection bucket for node `A` must be an object.")},
       R"({"nodes":[{"name":"A"},{"name":"B"}],"connections":{"A":[]}})",
       R"({"nodes":[{"name":"A"},{"name":"B"}],"connections":{"A":[]}})"},
      {{.name = "expr set on an unknown node",
        .args = {"expr", "set", wf, "Ghost", "url", "x"},
        .exit_code = 11,
        .err_exact = error_line("not_found", "Node `Ghost` was not found.", "Known nodes: `A`, `B`.")},
       kWorkflow, kWorkflow},
      {{.name = "expr set on a refused path",
        .args = {"expr", "set", wf, "A", "type", "x"},
        .exit_code = 2,
        .err_exact = error_line("usage",
                                "Node path `type` is not supported. This field is not editable through `node set` yet.")},
       kWorkflow, kWorkflow},
      {{.name = "file that does not parse",
        .args = {"conn", "add", wf, "--from", "A", "--to", "B"},
        .exit_code = 10,
        .err_has = {R"("kind":"validation")", "Failed to parse " + wf}},
       "{", "{"},
      {{.name = "nodes of the wrong type",
        .args = {"expr", "set", wf, "A", "url", "x"},
        .exit_code = 10,
        .err_exact = error_line("validation", "Workflow `nodes` field must be an array.")},
       R"({"nodes":{}})", R"({"nodes":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cli.name);
    // Writing the seed anew for each case keeps the cases independent: an earlier edit of the
    // shared file cannot turn a later "Updated" into "No changes".
    dir.write("w.workflow.json", c.seed);
    check_cli_case(c.cli, dir.path());
    if (c.file_after) {
      EXPECT_EQ(dir.read("w.workflow.json"), *c.file_after);
    }
  }
}

// Compares the `data` object of the JSON output as compact text, so the order of its members is
// checked along with their values. Adding, removing or moving a member in the output means
// changing these strings.
TEST(EditsCli, JsonResults) {
  TempDir dir;
  const std::string wf = (dir / "w.workflow.json").string();
  struct Case {
    std::string name, seed;
    std::vector<std::string> args;
    std::string data;
  };
  // A seed that already has the connection from A to B. `conn rm` needs it, because on the default
  // seed, whose `connections` is empty, the command fails with exit code 11.
  const std::string connected =
      R"({"id":"wf-7","nodes":[{"name":"A"},{"name":"B"}],"connections":{"A":{"main":[[{"node":"B","type":"main","index":0}]]}}})";
  // An index that is not given is reported differently by the two commands. `conn add` with only
  // `--input-index 1` gives `output_index` 0, the slot it used, while `conn rm` without indices
  // gives null for both, not 0. The last seed has the number 7 as its id, which is reported as
  // null rather than as the text "7".
  const Case cases[] = {
      {"conn add carries its indices", kWorkflow, {"conn", "add", wf, "--from", "A", "--to", "B", "--input-index", "1"},
       R"({"workflow_path":")" + wf + R"(","changed":true,"warning_count":0,"workflow_id":"wf-7","from":"A","to":"B","kind":"main","output_index":0,"input_index":1})"},
      {"conn rm without indices gives nulls", connected, {"conn", "rm", wf, "--from", "A", "--to", "B"},
       R"({"workflow_path":")" + wf + R"(","changed":true,"warning_count":0,"workflow_id":"wf-7","from":"A","to":"B","kind":"main","output_index":null,"input_index":null})"},
      {"an id that is not text is null", R"({"id":7,"nodes":[{"name":"A"}]})", {"expr", "set", wf, "A", "notes", "x"},
       R"({"workflow_path":")" + wf + R"(","changed":true,"warning_count":0,"workflow_id":null,"node":"A","path":"notes"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("w.workflow.json", c.seed);
    auto args = c.args;
    args.push_back("--json");
    auto r = run_wflo({args, {}, "", dir.path()});
    // Stops the test on a failed run, because the lines below parse standard output as a JSON
    // result. Standard error is printed to show the reason.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Json out = parse(r.out);
    // Only the first word is the command's name here: `conn` or `expr`, without `add`, `rm` or
    // `set`.
    EXPECT_EQ(out["command"], c.args[0]);
    EXPECT_EQ(compact_json(out["data"]), c.data);
  }
}

// The command runs two folders below the root and names the file as seen from the root. `deep/sub`
// has no `workflows` folder, so resolving the path against the working directory would find
// nothing.
TEST(EditsCli, RelativeFileIsTakenFromTheRepositoryRoot) {
  TempDir dir;
  // The config marks the root that the search from `deep/sub` must reach. It names a server
  // address, but the test starts no server, so the edit has to succeed without one.
  dir.write("n8n.toml", fixture::local_repo_toml("http://127.0.0.1:9"));
  dir.write("workflows/w.workflow.json", kWorkflow);
  fs::create_directories(dir / "deep/sub");
  const std::string wf = (dir / "workflows/w.workflow.json").string();
  auto r = run_wflo({{"conn", "add", "workflows/w.workflow.json", "--from", "A", "--to", "B", "--output", "text"},
                     {},
                     "",
                     dir / "deep/sub"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Updated connections in " + wf + ".\n");
  EXPECT_EQ(parse(dir.read("workflows/w.workflow.json"))["connections"]["A"]["main"][0][0]["node"], "B");
}

// The same command runs twice on one file, and the order matters: the first run adds the
// connection, so the second finds nothing to change. The findings must be reported both times,
// since they concern the file's content and not the edit.
TEST(EditsCli, SecretFindingsAreReported) {
  TempDir dir;
  const std::string wf = (dir / "w.workflow.json").string();
  // The literal bearer value in the header is what the findings are about. The seed has no
  // `connections` member, so the first run must also create it.
  dir.write("w.workflow.json",
            R"({"nodes":[{"name":"A","parameters":{"headerParameters":{"parameters":[{"name":"Authorization","value":"Bearer abcdefghijklmnopqrstuvwxyz0123456789"}]}}},{"name":"B"}]})");
  auto json = run_wflo({{"conn", "add", wf, "--from", "A", "--to", "B", "--json"}, {}, "", dir.path()});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  Json data = parse(json.out)["data"];
  ASSERT_GT(data["warning_count"].get<int>(), 0) << json.out;
  ASSERT_TRUE(data.contains("diagnostics"));
  // `diagnostics` must be the last member, after those that are present without findings. `back()`
  // can check this because the JSON type keeps members in their written order.
  EXPECT_EQ(data.back(), data["diagnostics"]);
  // `--quiet` does not silence the warning, which follows the result line on standard output.
  auto lines = run_wflo({{"conn", "add", wf, "--from", "A", "--to", "B", "--output", "text", "--quiet"}, {}, "", dir.path()});
  EXPECT_NE(lines.out.find("No connection changes for " + wf + ".\nWarning: found "), std::string::npos) << lines.out;
  EXPECT_NE(lines.out.find("Run `wflo validate " + wf + "` to inspect the findings.\n"), std::string::npos);
}

TEST(EditsCli, LongPathsAndWidePaddingAreRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  const std::string wf = (dir / "w.workflow.json").string();
  // Builds a path of n segments: `keys(3)` is `k.k.k`. The loop starts at 1 because the first `k`
  // is already there.
  auto keys = [](int n) {
    std::string path = "k";
    for (int i = 1; i < n; ++i) path += ".k";
    return path;
  };
  // `x` with 99 indices after it, each asking for 10000 elements of padding. The refusal must name
  // the padding and not the number of segments.
  std::string chained = "x";
  for (int i = 0; i < 99; ++i) chained += "[10000]";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;  // of the refusal
  };
  // The cases sit on the edges of the limits: 100 segments pass and 101 do not, for `node set` and
  // `expr set` alike. Padding is limited by its sum over the whole path: in `x[6000][4001]`
  // neither index exceeds 10000 alone, but together they make 10001.
  const Case cases[] = {
      {{"node", "set", wf, "A", keys(100), "1"}, 0, ""},
      {{"node", "set", wf, "A", keys(101), "1"}, 10, "The field path has 101 segments, above the limit of 100."},
      {{"expr", "set", wf, "A", keys(101), "$json.u"}, 10, "The field path has 101 segments, above the limit of 100."},
      {{"node", "set", wf, "A", chained, "1"}, 10, "The field path would pad arrays with more than 10000 elements."},
      {{"node", "set", wf, "A", "x[6000][4001]", "1"}, 10, "The field path would pad arrays with more than 10000 elements."},
  };
  for (const auto& c : cases) {
    // `args[4]` is the field path in every case. It is cut to 40 characters because the chained
    // one is 694 long.
    SCOPED_TRACE(c.args[4].substr(0, 40));
    dir.write("w.workflow.json", kWorkflow);
    auto r = run_wflo({c.args, {}, "", dir.path()});
    ASSERT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.exit_code == 0) {
      // The file the edit wrote is one the next command reads.
      auto again = run_wflo({{"node", "set", wf, "A", "notes", "n"}, {}, "", dir.path()});
      EXPECT_EQ(again.exit_code, 0) << again.err;
      continue;
    }
    EXPECT_EQ(r.err, error_line("validation", c.message));
    // The seed is not canonical, so equal bytes show that the refused command did not even
    // reformat the file.
    EXPECT_EQ(dir.read("w.workflow.json"), kWorkflow);
  }
}

}  // namespace

}  // namespace edits_cases
