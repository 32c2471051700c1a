#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "execute_backend.h"
#include "support/fixtures.h"
#include "support/wflo_runner.h"

namespace fs = std::filesystem;

namespace {

ExecuteInvocation invocation() {
  ExecuteInvocation inv;
  inv.instance_alias = "prod";
  inv.base_url = "http://127.0.0.1:5678";
  inv.workflow_id = "abc";
  inv.workflow_name = "My flow";
  return inv;
}

TEST(ExecutePlaceholders, OnePassTable) {
  struct Case {
    std::string argument, alias, name, want;
  };
  const Case cases[] = {
      {"--id", "prod", "My flow", "--id"},
      {"{workflow_id}", "prod", "My flow", "abc"},
      {"{workflow_id}:{workflow_name}", "prod", "My flow", "abc:My flow"},
      {"{instance_alias}@{base_url}", "prod", "My flow", "prod@http://127.0.0.1:5678"},
      // Inserted text is never expanded again, whichever placeholder brought it in.
      {"{workflow_name}", "prod", "run {workflow_id} now", "run {workflow_id} now"},
      {"{instance_alias}", "{workflow_id}", "My flow", "{workflow_id}"},
      {"{workflow_name}{workflow_id}", "prod", "{base_url}", "{base_url}abc"},
      {"{{workflow_id}}", "prod", "My flow", "{abc}"},
      {"{workflow_id", "prod", "My flow", "{workflow_id"},
      {"{WORKFLOW_ID} {other} {}", "prod", "My flow", "{WORKFLOW_ID} {other} {}"},
      {"", "prod", "My flow", ""},
  };
  for (const Case& c : cases) {
    ExecuteInvocation inv = invocation();
    inv.instance_alias = c.alias;
    inv.workflow_name = c.name;
    EXPECT_EQ(substitute_execute_placeholders(c.argument, inv), c.want) << c.argument;
  }
}

TEST(ExecuteRequest, CompactObjectInKeyOrder) {
  ExecuteInvocation inv = invocation();
  EXPECT_EQ(execute_request_json(inv),
            R"({"tool":"execute_workflow","instance_alias":"prod","base_url":"http://127.0.0.1:5678",)"
            R"("workflow":{"id":"abc","name":"My flow","active":null},"input":null})");
  inv.workflow_active = false;
  inv.input = fixture::parse(R"({"b": [1, 2.5, "x"], "a": {}})");
  EXPECT_EQ(execute_request_json(inv),
            R"({"tool":"execute_workflow","instance_alias":"prod","base_url":"http://127.0.0.1:5678",)"
            R"("workflow":{"id":"abc","name":"My flow","active":false},"input":{"b":[1,2.5,"x"],"a":{}}})");
}

TEST(ExecuteEnvironment, SecretsDroppedExecuteVariablesSet) {
  const char* parent[] = {"PATH=/usr/bin",
                          "WFLO_TOKEN_PROD=t",
                          "WFLO_SESSION_COOKIE_PROD=c",
                          "WFLO_BROWSER_ID_OTHER=b",
                          "WFLO_TOKENS=kept",  // not an instance secret
                          "WFLO_EXECUTE_WORKFLOW_ID=stale",
                          "WFLO_EXECUTE_WORKFLOW_ACTIVE=inherited",
                          "WFLO_EXECUTE_INPUT_JSON=inherited",
                          "EMPTY=",
                          nullptr};
  ExecuteInvocation inv = invocation();
  EXPECT_EQ(execute_child_environment(parent, inv),
            (std::vector<std::string>{"PATH=/usr/bin", "WFLO_TOKENS=kept", "WFLO_EXECUTE_WORKFLOW_ACTIVE=inherited",
                                      "WFLO_EXECUTE_INPUT_JSON=inherited", "EMPTY=",
                                      "WFLO_EXECUTE_INSTANCE_ALIAS=prod",
                                      "WFLO_EXECUTE_BASE_URL=http://127.0.0.1:5678",
                                      "WFLO_EXECUTE_WORKFLOW_ID=abc", "WFLO_EXECUTE_WORKFLOW_NAME=My flow"}));
  inv.workflow_active = true;
  inv.input = fixture::parse(R"({"k": "v w"})");
  auto env = execute_child_environment(parent, inv);
  std::vector<std::string> tail(env.end() - 2, env.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"WFLO_EXECUTE_WORKFLOW_ACTIVE=true", R"(WFLO_EXECUTE_INPUT_JSON={"k":"v w"})"}));
  EXPECT_EQ(std::count_if(env.begin(), env.end(), [](const std::string& e) { return e.rfind("WFLO_EXECUTE_INPUT_JSON=", 0) == 0; }), 1);
}

TEST(ExecuteOutput, ReadingTable) {
  struct Case {
    std::string bytes;
    std::optional<std::string> want;  // compact JSON of the output, nullopt for none
  };
  const Case cases[] = {
      {"  \n{\"ok\": true, \"n\": [1]}\n\t", R"({"ok":true,"n":[1]})"},
      {"done\n", R"("done")"},
      {"42", "42"},
      {"null", "null"},
      {" \n\t \xE2\x80\x83", std::nullopt},  // white space only, an em space included
      {"", std::nullopt},
      {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},
      {"{\"unterminated\": ", R"("{\"unterminated\":")"},
  };
  for (const Case& c : cases) {
    auto out = read_backend_output(c.bytes);
    ASSERT_EQ(out.has_value(), c.want.has_value()) << c.bytes;
    if (out) {
      EXPECT_EQ(compact_json(*out), *c.want) << c.bytes;
    }
  }
  EXPECT_EQ(read_backend_stderr("\n  warn \xC3\n"), "warn \xEF\xBF\xBD");
  EXPECT_EQ(read_backend_stderr(" \n"), std::nullopt);
}

TEST(ExecuteOutput, JsonFormOmitsAbsentMembers) {
  WorkflowExecuteOutput o;
  o.program = "/bin/tool";
  EXPECT_EQ(compact_json(execute_output_json(o)), R"({"backend":"command","program":"/bin/tool"})");
  o.args = {"a", "b c"};
  o.cwd = fs::path("/work");
  o.output = Json::array({1});
  o.stderr_text = "w";
  EXPECT_EQ(compact_json(execute_output_json(o)),
            R"({"backend":"command","program":"/bin/tool","args":["a","b c"],"cwd":"/work","output":[1],"stderr":"w"})");
}

TEST(ExecuteStderrTail, LinesBytesAndControls) {
  std::string many;
  for (int i = 1; i <= 25; ++i) many += (i > 1 ? "\n" : "") + std::string("line ") + std::to_string(i);
  std::string tail = backend_stderr_tail(many);
  EXPECT_EQ(tail.substr(0, 7), "line 6\n");
  EXPECT_EQ(tail.substr(tail.size() - 7), "line 25");
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 19);
  EXPECT_EQ(backend_stderr_tail("one\ntwo"), "one\ntwo");

  // One long line: the last 2,000 bytes, never starting inside a character.
  std::string wide;
  for (int i = 0; i < 1200; ++i) wide += "\xC3\xA9";  // é, two bytes each
  wide += "!";  // makes the 2,000-byte cut fall inside a character
  std::string cut = backend_stderr_tail(wide);
  EXPECT_EQ(cut.size(), 1999u);
  EXPECT_EQ(cut.substr(0, 2), "\xC3\xA9");
  EXPECT_EQ(cut.back(), '!');

  EXPECT_EQ(backend_stderr_tail("\x1B[2Jred\tok\xC2\x9B"), "\xEF\xBF\xBD[2Jred\tok\xEF\xBF\xBD");
}

}  // namespace
