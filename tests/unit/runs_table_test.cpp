/*
 * Checks the text table of executions: column widths, cut cells, colours and the treatment of
 * control characters. Rows hold optional fields, and an absent one is drawn as a dash. Colour and
 * character replacement are separate style switches, both off by default.
 */
#include <gtest/gtest.h>

#include "runs_table.h"

namespace runs_table_test {

namespace {

// Fields not passed here, such as mode and duration, stay unset and show up as dashes.
ExecutionListRow row(std::string id, std::optional<std::string> status, std::optional<std::string> name,
                     std::optional<std::string> workflow_id) {
  ExecutionListRow r;
  r.id = std::move(id);
  r.status = std::move(status);
  r.workflow_name = std::move(name);
  r.workflow_id = std::move(workflow_id);
  return r;
}

TEST(RunsTable, PlainColumns) {
  ExecutionListRow full = row("42", "success", "Hello", "w1");
  full.mode = "webhook";
  full.duration_ms = 1500;
  full.started_at = "2024-03-01T10:00:00.000Z";
  std::vector<ExecutionListRow> rows = {
      full,
      row("0123456789abcdef0123456789abcdef0123", std::nullopt, "Named only", std::nullopt),
      row("8", "error", std::nullopt, "w2"),
      row("9", "crashed", std::nullopt, std::nullopt),
  };
  rows[1].mode = "a-very-long-mode";
  // An id of 36 bytes is printed whole and pushes its row to the right, but a long mode is cut to
  // 7 bytes plus three dots. The workflow cell falls back from name with id to name, then id, then
  // a dash.
  EXPECT_EQ(render_execution_table(rows, {}),
            "ID         STATUS     MODE       DURATION   STARTED                  WORKFLOW\n"
            "42         success    webhook    1.50s      2024-03-01T10:00:00.000Z Hello (w1)\n"
            "0123456789abcdef0123456789abcdef0123 -          a-very-... -          -                        Named only\n"
            "8          error      -          -          -                        w2\n"
            "9          crashed    -          -          -                        -\n");
  EXPECT_EQ(render_execution_table({}, {}),
            "ID         STATUS     MODE       DURATION   STARTED                  WORKFLOW\n");
}

TEST(RunsTable, StyledCellsKeepTheirColumns) {
  std::vector<ExecutionListRow> rows = {row("1", "success", std::nullopt, std::nullopt),
                                        row("2", "waiting", std::nullopt, std::nullopt),
                                        row("3", "canceled", std::nullopt, std::nullopt)};
  std::string text = render_execution_table(rows, {.colour = true, .safe_text = true});
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "\x1b[1mID        \x1b[0m \x1b[1mSTATUS    \x1b[0m \x1b[1mMODE      \x1b[0m \x1b[1mDURATION  \x1b[0m "
            "\x1b[1mSTARTED                 \x1b[0m \x1b[1mWORKFLOW\x1b[0m");
  // Padding sits inside the colour codes, so the visible width of a cell stays the same with and
  // without colour.
  EXPECT_NE(text.find("\x1b[36m1         \x1b[39m \x1b[32msuccess   \x1b[39m -"), std::string::npos) << text;
  EXPECT_NE(text.find("\x1b[33mwaiting   \x1b[39m"), std::string::npos);
  EXPECT_NE(text.find("\x1b[39m canceled   -"), std::string::npos);  // uncoloured
}

TEST(RunsTable, ServerTextIsMadeSafeOnATerminal) {
  std::vector<ExecutionListRow> rows = {row("1", "success", "evil\x1b]0;title\x07", "w1")};
  std::string plain = render_execution_table(rows, {});
  EXPECT_NE(plain.find("evil\x1b]0;title\x07 (w1)"), std::string::npos);
  std::string safe = render_execution_table(rows, {.safe_text = true});
  // The escape and bell bytes each become U+FFFD, which is three bytes in UTF-8; the printable
  // rest of the sequence stays.
  EXPECT_NE(safe.find("evil\xEF\xBF\xBD]0;title\xEF\xBF\xBD (w1)"), std::string::npos);
}

TEST(RunsTable, CellsCountBytesAndCutAtCharacters) {
  EXPECT_EQ(pad_text("\xc3\xa9", 4), "\xc3\xa9  ");
  TableStyle plain;
  // The text is 11 bytes long and must fit in 10. Seven bytes remain beside the dots, but that
  // would split the fourth two-byte character, so three characters are kept.
  EXPECT_EQ(server_cell("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9x", plain, 10), "\xc3\xa9\xc3\xa9\xc3\xa9...");
  EXPECT_EQ(server_cell("short", plain, 10), "short");
}

}  // namespace

}  // namespace runs_table_test
