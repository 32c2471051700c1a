/*
 * Tests listings from the server's JSON to the printed output. The first tests call the row, field
 * and table functions directly on literal input. The later ones run whole command lines in this
 * process against a RepoServer, each run with its own CapturedContext, so the output checked
 * belongs to that run alone. Between them they cover both ways out: rows as JSON, which `--fields`
 * can narrow, and rows as a text table.
 */
#include "cmd/ls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "cli_table.h"
#include "schema.h"
#include "support/captured_context.h"
#include "support/fixtures.h"
#include "support/repo_server.h"
#include "support/scopes.h"

namespace ls_test {

namespace {

using fixture::parse;

// A value of the wrong type is replaced, not converted or rejected: the id 5 becomes an empty
// string and the state `yes` becomes null. An item that is no object at all still gives a full row
// of defaults.
TEST(ListRows, FromServerItems) {
  struct Case {
    const char* item;
    const char* row;
  };
  const Case cases[] = {
      {R"({"id":"W1","name":"A","active":true,"updatedAt":"2026-01-01T00:00:00.000Z"})",
       R"({"id":"W1","name":"A","active":true,"updated_at":"2026-01-01T00:00:00.000Z"})"},
      {R"({"id":5,"name":null})", R"({"id":"","name":"<unnamed>","active":null,"updated_at":null})"},
      {R"({"id":"W","name":"B","updated_at":"later"})", R"({"id":"W","name":"B","active":null,"updated_at":"later"})"},
      // A present `updatedAt` that is no string hides `updated_at`.
      {R"({"id":"W","name":"B","updatedAt":7,"updated_at":"later","active":"yes"})",
       R"({"id":"W","name":"B","active":null,"updated_at":null})"},
      {R"("text")", R"({"id":"","name":"<unnamed>","active":null,"updated_at":null})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compact_json(workflow_list_row_json(workflow_list_row(parse(c.item)))), c.row) << c.item;
}

// Names are split at commas and trimmed; empty, unknown and repeated ones are dropped. The result
// follows the order of the request, not of the row, so `id,id,name,id` gives id, then name. A null
// value is kept, and a list with no usable name gives an empty object, not an error.
TEST(ListRows, SelectFields) {
  Json row = parse(R"({"id":"W1","name":"A","active":true,"updated_at":null})");
  struct Case {
    const char* fields;
    const char* expected;
  };
  const Case cases[] = {
      {"name,id", R"({"name":"A","id":"W1"})"},
      {" updated_at , name ,, ", R"({"updated_at":null,"name":"A"})"},
      {"id,id,name,id", R"({"id":"W1","name":"A"})"},
      {"bogus,other", "{}"},
      {",", "{}"},
      {"", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_json(select_fields(row, c.fields)), c.expected) << c.fields;
}

// The first three columns are 20, 8 and 24 wide with one space between them; the name comes last
// and is not padded. The 25-letter id is cut to 17 letters plus `...` to fit its 20.
TEST(ListTable, PlainText) {
  // The initialisers run id, name, update time, state, which is not the column order of the table.
  std::vector<WorkflowListRow> rows = {
      {"abcdefghijklmnopqrstuvwxy", "Long id", std::string("2026-01-01T00:00:00.000Z"), true},
      {"W2", "No state", std::nullopt, std::nullopt},
      {"W3", "Off", std::string("t"), false},
  };
  // An empty list still prints the header line.
  EXPECT_EQ(workflow_table_text({}, TableStyle{}),
            "ID                   ACTIVE   UPDATED                  NAME\n");
  EXPECT_EQ(workflow_table_text(rows, TableStyle{}),
            "ID                   ACTIVE   UPDATED                  NAME\n"
            "abcdefghijklmnopq... true     2026-01-01T00:00:00.000Z Long id\n"
            "W2                   -        -                        No state\n"
            "W3                   false    t                        Off\n");
}

// Padding is counted on the bare text and sits inside the escape codes. If the codes were added
// first, their bytes would count towards the width and the columns would shift.
TEST(ListTable, TerminalStylesAfterPadding) {
  std::vector<WorkflowListRow> rows = {{"W1", "A", std::nullopt, false}, {"W2", "B", std::string("t"), true}};
  std::string text = workflow_table_text(rows, TableStyle{.colour = true});
  EXPECT_EQ(text,
            "\x1b[1mID                  \x1b[0m \x1b[1mACTIVE  \x1b[0m \x1b[1mUPDATED                 \x1b[0m "
            "\x1b[1mNAME\x1b[0m\n"
            "\x1b[36mW1                  \x1b[39m \x1b[2mfalse   \x1b[0m \x1b[2m-                       \x1b[0m A\n"
            "\x1b[36mW2                  \x1b[39m \x1b[32mtrue    \x1b[39m \x1b[2mt                       \x1b[0m B\n");
}

// Every command whose schema entry names a fields argument selects row fields as `ls` does, in
// JSON mode; text mode shows whole rows.
TEST(FieldsArgument, EveryListingSelectsRowFields) {
  RepoServer fx;
  for (const auto& [k, v] : fx.n8n.wflo_env()) fx.repo.env[k] = v;
  const std::string wf = fx.add("Alpha");
  // One workflow and one execution give each listing a single row, as the size check below
  // requires.
  fx.n8n.add_execution({{"workflowId", wf}, {"status", "success"}});
  struct Case {
    std::string path;
    std::vector<std::string> args;  // before --fields
    std::string rows;               // the member of `data` that holds the rows
    std::string fields;
    // Expected keys in the order requested. With only unknown names the row stays in the list as
    // an empty object.
    std::vector<std::string> keys;
    std::string text_has;  // text mode: what a whole row shows
  };
  const Case cases[] = {
      {"ls", {"ls"}, "items", "name, id", {"name", "id"}, "Alpha"},
      {"ls", {"ls"}, "items", "bogus,updated_at,name,updated_at", {"updated_at", "name"}, "Alpha"},
      {"runs ls", {"runs", "ls"}, "items", "workflow_id,workflow_name", {"workflow_id", "workflow_name"}, "success"},
      {"runs ls", {"runs", "ls"}, "items", "status,,nope, id", {"status", "id"}, "Alpha"},
      {"runs ls", {"runs", "ls"}, "items", "nope", {}, "Alpha"},
      {"auth list", {"auth", "list"}, "instances", "base_url,alias,bogus", {"base_url", "alias"}, "local"},
  };
  std::set<std::string> covered;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " --fields " + c.fields);
    covered.insert(c.path);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--fields", c.fields});
    CapturedContext json;
    Status s = fx.run_in_process(args, json);
    ASSERT_TRUE(s.ok()) << s.error().message;
    const Json rows = json.envelope_data()[c.rows];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(fixture::keys(rows[0]), c.keys);
    // `args` still holds `--fields`, so this run shows that text mode ignores it: the `runs ls`
    // case that asks for workflow id and name must still print `success`.
    args.insert(args.end(), {"--output", "text"});
    CapturedContext text;
    ASSERT_TRUE(fx.run_in_process(args, text).ok());
    EXPECT_NE(text.out.find(c.text_has), std::string::npos) << text.out;
  }
  // Comparing this set with the paths run above makes the test fail when a command gains a fields
  // argument without getting a case here. The six cases reduce to three names.
  std::set<std::string> with_fields;
  const Json schema = build_schema_document(root_command());
  for (const Json& entry : schema["commands"])
    if (entry.contains("fields_arg")) with_fields.insert(entry["name"].get<std::string>());
  EXPECT_EQ(covered, with_fields);
}

// The pattern of an in-process body test: the command line parsed and dispatched in this
// process against the fake server, output captured through the context.
TEST(LsInProcess, ModeTerminalAndPagingHintThroughTheContext) {
  RepoServer fx;
  const std::string a = fx.add("Alpha");
  const std::string b = fx.add("Beta");

  {  // Not a terminal: JSON by default, nothing on standard error.
    CapturedContext cap;
    ASSERT_TRUE(fx.run_in_process({"ls"}, cap).ok());
    Json data = cap.envelope_data();
    ASSERT_EQ(data["items"].size(), 2u);
    EXPECT_EQ(data["items"][0]["id"], a);
    EXPECT_EQ(data["items"][1]["name"], "Beta");
    EXPECT_EQ(data["total"], 2);
    EXPECT_EQ(cap.err, "");
  }
  {  // A terminal: the styled table; the paging hint goes to standard error.
    CapturedContext cap;
    cap.ctx.out_is_terminal = true;
    // A limit of 1 against two workflows leaves Beta out and triggers the hint.
    ASSERT_TRUE(fx.run_in_process({"ls", "--limit", "1"}, cap).ok());
    EXPECT_EQ(cap.out.rfind("\x1b[1mID", 0), 0u) << cap.out;
    EXPECT_NE(cap.out.find("\x1b[36m" + a), std::string::npos) << cap.out;
    EXPECT_EQ(cap.out.find("Beta"), std::string::npos) << cap.out;
    EXPECT_EQ(cap.err, "More workflows exist beyond --limit 1. Raise it to see them.\n");
  }
  {  // Text asked for off a terminal: the plain table.
    CapturedContext cap;
    ASSERT_TRUE(fx.run_in_process({"ls", "--output", "text"}, cap).ok());
    EXPECT_EQ(cap.out.rfind("ID                   ACTIVE   UPDATED", 0), 0u) << cap.out;
    EXPECT_EQ(cap.out.find('\x1b'), std::string::npos);
    EXPECT_TRUE(cap.sleeps.empty());
  }
  // Three runs made three requests, so the limited run learned that more workflows exist from its
  // one reply, without asking again.
  EXPECT_EQ(fx.count_requests("GET", "/api/v1/workflows"), 3u);
}

// The token of an in-process run comes from the context's table alone: the process's own
// environment is neither read nor changed.
TEST(LsInProcess, TheTokenComesFromTheContextNotTheProcess) {
  RepoServer fx;
  fx.add("Alpha");
  EnvScope process("WFLO_TOKEN_LOCAL", "process-token");
  // Stays empty if no request arrives, which keeps that case apart from an unset variable,
  // recorded as an empty string.
  std::optional<std::string> seen_by_process;
  fx.n8n.set_interceptor([&](const FakeRequest&) -> std::optional<FakeReply> {
    // Read while a request is being served, so a change the run made to the variable and later
    // undid would still show.
    const char* value = std::getenv("WFLO_TOKEN_LOCAL");
    seen_by_process = value ? value : "";
    // Returning nothing leaves the reply to the fake server, and the listing below needs its one
    // item.
    return std::nullopt;
  });
  CapturedContext cap;
  ASSERT_TRUE(fx.run_in_process({"ls"}, cap).ok()) << cap.err;
  EXPECT_EQ(cap.envelope_data()["items"].size(), 1u);
  // The key sent is the fake server's own, although the process holds a different value under the
  // same variable name.
  EXPECT_EQ(fx.n8n.last_request().header("X-N8N-API-KEY"), fx.n8n.api_key());
  EXPECT_EQ(seen_by_process, "process-token");
}

}  // namespace

}  // namespace ls_test
