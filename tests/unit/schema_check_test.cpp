// The test support's check of what a command prints against `wflo schema`: what it finds, what
// it leaves alone, and that a member printed but not described fails the test that printed it,
// in process and through the built binary alike.
#include "support/schema_check.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>

#include "error.h"
#include "output.h"
#include "support/fixtures.h"
#include "support/repo_server.h"

namespace schema_check_test {

namespace {

using fixture::parse;

// Compact form (`pretty` false) matters where two envelopes are joined into a stream with one
// envelope to a line; the other cases use the indented form.
std::string envelope(const std::string& command, const std::string& data, bool pretty = true) {
  return json_envelope_text(command, parse(data), pretty);
}

// The progress line in front makes the check find the error object among other standard error
// text, not just at the start.
std::string error_line_with(const std::string& error) { return "Some progress\n{\"error\":" + error + "}\n"; }

// One run as the check sees it: the command path, what was printed to each stream, and the
// problems expected. An empty `problems` means the output must pass. `path` is the full path, such
// as `runs stats`, while the envelope itself may say only `runs`.
struct Case {
  std::string name;
  std::string path;
  std::string out;
  std::string err = "";
  std::vector<std::string> problems = {};  // each names the place of one problem, in order
};

TEST(SchemaCheck, FindsWhatIsNotDescribed) {
  const std::string row = R"({"id":"1","name":"A","active":true,"updated_at":null})";
  // Two rows share the undescribed `extra`, yet one problem is expected, because problems are told
  // apart by member path and not by row.
  const std::string rows_with_extra = R"({"id":"1","name":"A","extra":1},{"id":"2","name":"B","extra":2})";
  const std::string watch_poll = R"({"event":"snapshot","poll":1,"interval_seconds":5,"count":0,"new_count":0,)"
                                 R"("executions":[],"new_executions":[]})";
  // Only this second poll carries `lag`, so finding it proves that the check reads past the first
  // line of a stream. `new_executions` leaves it out, which keeps the expected count at one.
  const std::string watch_rows = R"({"event":"update","poll":2,"interval_seconds":5,"count":1,"new_count":1,)"
                                 R"("executions":[{"id":"7","lag":3}],"new_executions":[{"id":"7"}]})";
  // Number types are one-sided: 1 passes for `success_rate`, a number, but 1.5 fails for `total`,
  // an integer. Null passes only where the description allows it. Output that is no envelope, or
  // broken JSON, yields no problem at all. When both streams have problems, those of standard
  // output come first.
  const Case cases[] = {
      {"described", "ls", envelope("ls", R"({"items":[)" + row + R"(],"total":1,"limit":100,"offset":0,"truncated":false})")},
      {"member of data", "ls", envelope("ls", R"({"items":[],"total":0,"bogus":true})"), "", {"`data.bogus`"}},
      // Once for the member, however many rows print it.
      {"member of every row", "ls", envelope("ls", R"({"items":[)" + rows_with_extra + "]}"), "", {"`data.items[].extra`"}},
      {"wrong type", "ls", envelope("ls", R"({"total":"1"})"), "", {"`data.total` = \"1\", described as integer"}},
      {"integer for a number", "runs stats", envelope("runs", R"({"success_rate":1})")},
      {"number for an integer", "ls", envelope("ls", R"({"total":1.5})"), "", {"`data.total`"}},
      {"null where none is", "ls", envelope("ls", R"({"total":null})"), "", {"`data.total` is null"}},
      {"null where it may be", "ls", envelope("ls", R"({"items":[{"id":"1","active":null}]})")},
      {"none of the values", "doctor", envelope("doctor", R"({"checks":[{"status":"maybe"}]})"), "", {"is none of"}},
      {"element of an array of texts", "fmt", envelope("fmt", R"({"changed":["a",2]})"), "", {"`data.changed[]` = 2"}},
      // The server's own members of an open object pass; those it lists are still held to their type.
      {"open object", "get", envelope("get", R"({"node":{"name":"Set","color":"red","parameters":{"x":1}}})")},
      {"listed member of an open object", "get", envelope("get", R"({"node":{"name":5}})"), "", {"`data.node.name`"}},
      {"object of no members", "get", envelope("get", R"({"workflow":{"tags":[{"id":"t","name":"n","color":"red"}]}})"),
       "", {"`data.workflow.tags[].color`"}},
      {"one envelope a line", "runs watch", envelope("runs", watch_poll, false) + envelope("runs", watch_rows, false),
       "", {"`data.executions[].lag`"}},
      {"envelope member", "ls", R"({"ok":true,"command":"ls","version":"1","contract_version":1,"data":{},"extra":1})",
       "", {"`extra`"}},
      {"envelope without its version", "ls", R"({"ok":true,"command":"ls","data":{}})", "", {"`version`"}},
      {"envelope of no fields", "schema", envelope("schema", "{}"), "", {"no output_fields"}},
      {"envelope of no entry", "nope", envelope("nope", "{}"), "", {"no entry"}},
      // What is no envelope is not checked.
      {"text", "ls", "ID  NAME\n1   A\n"},
      {"a document, no envelope", "get", R"({"id":"1","name":"A","nodes":[]})"},
      {"broken JSON", "ls", R"({"ok":true,"command":"ls","data":{"bogus":)"},
      {"no path", "", envelope("ls", R"({"bogus":1})")},
      // The error line: its members, its kind, and details only where the entry describes them.
      {"error line", "ls", "", error_line_with(R"({"kind":"api","message":"m","hint":"h"})")},
      {"error member", "ls", "", error_line_with(R"({"kind":"api","message":"m","code":"x"})"), {"`error.code`"}},
      {"error kind", "ls", "", error_line_with(R"({"kind":"odd","message":"m"})"), {"error kind \"odd\""}},
      {"error without message", "ls", "", error_line_with(R"({"kind":"api"})"), {"lacks `message`"}},
      {"error line of another shape", "ls", "", "{\"error\":\"m\",\"x\":1}\n", {"not {\"error\""}},
      {"details where none are", "ls", "", error_line_with(R"({"kind":"api","message":"m","details":{}})"),
       {"describes no error_details"}},
      {"details described", "push", "",
       error_line_with(R"({"kind":"api","message":"m","details":{"total":1,"results":[{"workflow_id":"1",)"
                       R"("status":"failed","pushed":false,"kind":"api","message":"refused","hint":null}]}})")},
      {"details not described", "push", "",
       error_line_with(R"({"kind":"api","message":"m","details":{"results":[{"retry":true}]}})"),
       {"`error.details.results[].retry`"}},
      {"details of failing files", "lint", "",
       error_line_with(R"({"kind":"validation","message":"m","details":[{"path":"a","findings":[{"level":1}]}]})"),
       {"`error.details[].findings[].level`"}},
      {"error line and envelope", "pull", envelope("pull", R"({"total":1,"pruned":"x"})"),
       error_line_with(R"({"kind":"api","message":"m","details":[]})"), {"`data.pruned`", "error_details"}},
      {"stderr that is no error line", "ls", "", "warning: something\n"},
      {"internal failure", "ls", "", "wflo: internal error: boom\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto problems = schema_problems(c.path, c.out, c.err);
    // The counts must agree before the loop below uses one index for both lists; the assertion
    // ends the test otherwise, and later cases do not run.
    ASSERT_EQ(problems.size(), c.problems.size()) << ::testing::PrintToString(problems);
    for (std::size_t i = 0; i < problems.size(); ++i)
      EXPECT_NE(problems[i].find(c.problems[i]), std::string::npos) << problems[i] << "\nlacks: " << c.problems[i];
  }
}

// The path is what remains after options, option values and positional arguments are dropped and
// aliases are replaced: `--repo-root /x list` becomes `ls`, and `cred ls` becomes `credential ls`.
// A group on its own, an unknown option or an empty line gives an empty path, for which
// `schema_problems` checks nothing.
TEST(SchemaCheck, CommandPathOfALine) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--json", "runs", "get", "7", "--details"}, "runs get"},
      {{"runs", "get", "7", "--output", "json"}, "runs get"},
      {{"--repo-root", "/x", "list"}, "ls"},
      {{"cred", "ls"}, "credential ls"},
      {{"auth", "session", "test", "prod"}, "auth session test"},
      {{"ls", "--bogus"}, ""},
      {{"runs"}, ""},
      {{}, ""},
  };
  for (const auto& [args, path] : cases) EXPECT_EQ(schema_command_path(args), path) << ::testing::PrintToString(args);
}

// A server whose tags carry a member the schema does not describe: the run that prints it
// fails, whichever runner ran it.
TEST(SchemaCheck, AnUndescribedMemberFailsTheTestThatPrintedIt) {
  RepoServer fx;
  Json doc = FakeN8n::workflow_doc("Tagged");
  // The braces build an array holding one tag object, which the `[0]` below relies on.
  doc["tags"] = {{{"id", "t1"}, {"name", "ops"}}};
  const std::string described = fx.n8n.add_workflow(doc)["id"];
  // Set after the first workflow was added, so the two workflows differ in this one tag member and
  // only the second should be reported.
  doc["tags"][0]["colour"] = "red";
  const std::string undescribed = fx.n8n.add_workflow(doc)["id"];
  // Both runners are wrapped in one signature so the same expectations apply to each. Their
  // results are discarded because the check speaks through a test failure, not through a return
  // value. The in-process runner gets a new capture on each call, so output of an earlier run
  // cannot mix in.
  const std::function<void(const std::string&)> runs[] = {
      [&](const std::string& id) {
        CapturedContext cap;
        (void)fx.run_in_process({"--json", "get", id}, cap);
      },
      [&](const std::string& id) { (void)fx.repo.run({"--json", "get", id}); },
  };
  for (const auto& run : runs) {
    // The macro catches the failure raised inside it and passes only if there is exactly one,
    // non-fatal, containing this text. The described run stands outside the macro on purpose: a
    // failure there is not caught and fails this test.
    EXPECT_NONFATAL_FAILURE(run(undescribed), "`data.workflow.tags[].colour` = \"red\" is printed but not described");
    run(described);
  }
}

}  // namespace

}  // namespace schema_check_test
