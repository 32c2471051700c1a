#include "cmd/ls.h"

#include <gtest/gtest.h>
#include "support/fixtures.h"

namespace {

using fixture::parse;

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

TEST(ListTable, PlainText) {
  std::vector<WorkflowListRow> rows = {
      {"abcdefghijklmnopqrstuvwxy", "Long id", std::string("2026-01-01T00:00:00.000Z"), true},
      {"W2", "No state", std::nullopt, std::nullopt},
      {"W3", "Off", std::string("t"), false},
  };
  EXPECT_EQ(workflow_table_text({}, false),
            "ID                   ACTIVE   UPDATED                  NAME\n");
  EXPECT_EQ(workflow_table_text(rows, false),
            "ID                   ACTIVE   UPDATED                  NAME\n"
            "abcdefghijklmnopq... true     2026-01-01T00:00:00.000Z Long id\n"
            "W2                   -        -                        No state\n"
            "W3                   false    t                        Off\n");
}

TEST(ListTable, TerminalStylesAfterPadding) {
  std::vector<WorkflowListRow> rows = {{"W1", "A", std::nullopt, false}, {"W2", "B", std::string("t"), true}};
  std::string text = workflow_table_text(rows, true);
  EXPECT_EQ(text,
            "\x1b[1mID                  \x1b[0m \x1b[1mACTIVE  \x1b[0m \x1b[1mUPDATED                 \x1b[0m "
            "\x1b[1mNAME\x1b[0m\n"
            "\x1b[36mW1                  \x1b[39m \x1b[2mfalse   \x1b[0m \x1b[2m-                       \x1b[0m A\n"
            "\x1b[36mW2                  \x1b[39m \x1b[32mtrue    \x1b[39m \x1b[2mt                       \x1b[0m B\n");
}

}  // namespace
