/*
 * Checks the one-line progress display for batch commands: how a long label is shortened, how the
 * line is redrawn and cleared, and when nothing is printed.
 */
#include "cmd/progress.h"

#include <string>

#include <gtest/gtest.h>

#include "json.h"
#include "support/captured_context.h"
#include "unicode.h"

namespace progress_test {

namespace {

TEST(BatchProgressLine, CutsLongLabelsAtACharacterBoundary) {
  struct Case {
    std::string label, shown;
  };
  // 48 bytes is the longest label shown whole; with one more, 45 bytes and three dots remain,
  // again 48.
  const std::string ascii48(48, 'a');
  const Case cases[] = {
      {"short", "short"},
      {ascii48, ascii48},
      {ascii48 + "b", std::string(45, 'a') + "..."},
      // 44 ASCII bytes then "é": byte 45 falls inside it, so the cut steps back before it.
      {std::string(44, 'a') + "\xc3\xa9" + "tail", std::string(44, 'a') + "..."},
      // A control character becomes U+FFFD before the cut.
      {"a\x1b[2Jb", "a\xef\xbf\xbd[2Jb"},
  };
  for (const auto& c : cases) {
    CapturedContext cap;
    cap.ctx.err_is_terminal = true;
    BatchProgress progress(cap.ctx, "Pulling", 3);
    progress.step(2, c.label);
    EXPECT_EQ(cap.err, "\r\x1b[2KPulling 2/3: " + c.shown) << c.label;
    EXPECT_TRUE(is_valid_utf8(cap.err));
    progress.clear();
    // Clearing appends a carriage return and an erase-line sequence, without a newline.
    EXPECT_EQ(cap.err, "\r\x1b[2KPulling 2/3: " + c.shown + "\r\x1b[2K");
  }
}

TEST(BatchProgressLine, SilentWithoutATerminalOrWhenQuiet) {
  CapturedContext plain;
  BatchProgress(plain.ctx, "Pushing", 1).step(1, "x");
  CapturedContext quiet(std::nullopt, false, true);
  // With a terminal present, quiet mode is the one reason left for silence.
  quiet.ctx.err_is_terminal = true;
  BatchProgress(quiet.ctx, "Pushing", 1).step(1, "x");
  EXPECT_EQ(plain.err + quiet.err, "");
}

}  // namespace

}  // namespace progress_test
