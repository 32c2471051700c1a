// Help read at a terminal fits its width; piped, it keeps one line per row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pty_spawn.h"
#include "support/wflo_runner.h"
#include "unicode.h"

namespace {

std::vector<std::string> terminal_lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

std::size_t longest_line(const std::vector<std::string>& lines) {
  std::size_t longest = 0;
  for (const auto& l : lines) longest = std::max(longest, utf8_length(l));
  return longest;
}

TEST(HelpPty, WrapsAtTheTerminalWidthOnlyAtATerminal) {
  TempDir dir;
  const std::vector<std::vector<std::string>> commands = {{"runs", "ls", "--help"}, {"node", "set", "--help"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(testing::PrintToString(args));
    auto piped = run_wflo({.args = args, .cwd = dir.path()});
    ASSERT_EQ(piped.exit_code, 0);
    const auto piped_lines = terminal_lines(piped.out);
    ASSERT_GT(longest_line(piped_lines), 100u) << "piped help is not wrapped";

    for (unsigned short columns : {80, 60}) {
      auto at_terminal = run_wflo_on_pty(args, {}, dir.path(), columns);
      ASSERT_EQ(at_terminal.exit_code, 0);
      const auto lines = terminal_lines(at_terminal.text);
      EXPECT_LE(longest_line(lines), columns) << at_terminal.text;
      EXPECT_GT(lines.size(), piped_lines.size());
    }
    // A terminal that reports no size, and no COLUMNS, leaves the help as it is.
    auto unsized = run_wflo_on_pty(args, {}, dir.path());
    EXPECT_EQ(terminal_lines(unsized.text), piped_lines);
    auto by_variable = run_wflo_on_pty(args, {{"COLUMNS", "72"}}, dir.path());
    EXPECT_LE(longest_line(terminal_lines(by_variable.text)), 72u);
  }
}

// A 50-column terminal: the pages whose options and values have the longest names fit too.
TEST(HelpPty, FitsANarrowTerminal) {
  TempDir dir;
  const std::vector<std::vector<std::string>> commands = {
      {"init", "--help"}, {"conn", "add", "--help"}, {"conn", "rm", "--help"}, {"node", "add", "--help"}, {"--help"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(testing::PrintToString(args));
    auto at_terminal = run_wflo_on_pty(args, {}, dir.path(), 50);
    ASSERT_EQ(at_terminal.exit_code, 0);
    for (const auto& line : terminal_lines(at_terminal.text)) EXPECT_LE(utf8_length(line), 50u) << line;
  }
}

}  // namespace
