#include "term.h"

#include "json.h"
#include "secrets.h"
#include "unicode.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace term_test {

namespace {

// Feeds `input` to standard input (and silences standard error) for one prompt call.
class StdinFeed {
 public:
  explicit StdinFeed(const std::string& input) {
    saved_in_ = dup(STDIN_FILENO);
    saved_err_ = dup(STDERR_FILENO);
    char path[] = "/tmp/wflo-stdin-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    lseek(fd, 0, SEEK_SET);
    unlink(path);
    dup2(fd, STDIN_FILENO);
    close(fd);
    char err_path[] = "/tmp/wflo-stderr-XXXXXX";
    err_fd_ = mkstemp(err_path);
    unlink(err_path);
    dup2(err_fd_, STDERR_FILENO);
    clearerr(stdin);
  }
  // What was written to standard error so far.
  std::string written() const {
    std::fflush(stderr);
    std::string out(4096, '\0');
    ssize_t n = pread(err_fd_, out.data(), out.size(), 0);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
  }
  ~StdinFeed() {
    dup2(saved_in_, STDIN_FILENO);
    dup2(saved_err_, STDERR_FILENO);
    close(saved_in_);
    close(saved_err_);
    close(err_fd_);
    clearerr(stdin);
  }

 private:
  int saved_in_ = -1, saved_err_ = -1, err_fd_ = -1;
};

TEST(Prompt, AnswersDefaultsAndEndOfInput) {
  struct Case { std::string input; std::optional<std::string> def; std::optional<std::string> answer; };
  const Case cases[] = {
      {"  word  \n", std::nullopt, "word"},
      {"\n", std::string("dflt"), "dflt"},
      {"   \n", std::nullopt, ""},
      {"\n", std::string(""), ""},
      {"last line without newline", std::nullopt, "last line without newline"},
      {"", std::string("dflt"), std::nullopt},   // end of input is an error, never an endless re-ask
      {"\xff\n", std::nullopt, std::nullopt},    // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Result<std::string> r = [&] {
      StdinFeed feed(c.input);
      return prompt_input(process_input(), write_prompt_to_stderr, "Label", "hint", c.def, false);
    }();
    if (c.answer) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(*r, *c.answer);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, "config");
      EXPECT_EQ(r.error().message.rfind("Failed to read input: ", 0), 0u);
    }
  }
  StdinFeed feed("");
  auto eof = prompt_input(process_input(), write_prompt_to_stderr, "Label", "", std::nullopt, false);
  ASSERT_FALSE(eof.ok());
  EXPECT_EQ(eof.error().message, "Failed to read input: end of input");
}

// The error report that follows a failed read starts on a line of its own, not after the prompt.
TEST(Prompt, EndOfInputEndsThePromptLine) {
  for (bool secret : {false, true}) {
    SCOPED_TRACE(secret ? "secret prompt" : "prompt");
    StdinFeed feed("");
    auto r = secret ? prompt_secret(process_input(), write_prompt_to_stderr, "API key", false)
                    : prompt_input(process_input(), write_prompt_to_stderr, "Instance alias", "", std::nullopt, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(feed.written(), secret ? "? API key: \n" : "? Instance alias: \n");
  }
}

TEST(Prompt, SecretPromptReadsWithoutATerminal) {
  StdinFeed feed(" s3cret \n");
  auto r = prompt_secret(process_input(), write_prompt_to_stderr, "API key", false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "s3cret");
}

TEST(Prompt, SecretPromptTurnsEchoOffAndRestoresIt) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const char answer[] = "hidden\n";
  ASSERT_EQ(write(master, answer, sizeof answer - 1), static_cast<ssize_t>(sizeof answer - 1));
  int saved_in = dup(STDIN_FILENO);
  auto r = [&] {
    StdinFeed quiet_stderr("");  // only to silence the prompt; stdin is put back to the pty below
    dup2(slave, STDIN_FILENO);
    clearerr(stdin);
    return prompt_secret(process_input(), write_prompt_to_stderr, "API key", false);
  }();
  termios after{};
  tcgetattr(slave, &after);
  dup2(saved_in, STDIN_FILENO);
  close(saved_in);
  clearerr(stdin);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, "hidden");
  EXPECT_TRUE(after.c_lflag & ECHO) << "echo must be back on after the prompt";
  close(master);
  close(slave);
}

// A secret's question is written only once the terminal neither echoes nor edits lines: a paste
// that follows the question at once is not shown, and a line longer than the line buffer is not
// cut. The writer looks at the terminal when it is called, and the paste comes right after.
TEST(Prompt, TheTerminalIsQuietBeforeASecretsQuestionIsWritten) {
  struct Case {
    std::string name, paste, ending, want;
  };
  const std::string key(6000, 'k');
  const Case cases[] = {
      {"init's API key", key + "\n", "", key},
      {"a secret given on standard input", key + "\n", "\x04", key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios when_asked{};
    std::string asked;
    auto paste = [&](std::string_view question) {
      asked += question;
      tcgetattr(slave, &when_asked);
      // Written by a thread, as a terminal would: a long paste does not fit the terminal at once.
      return std::thread([&, master] {
        for (std::size_t at = 0; at < c.paste.size();) {
          ssize_t n = write(master, c.paste.data() + at, c.paste.size() - at);
          if (n <= 0) break;
          at += static_cast<std::size_t>(n);
        }
        // Ctrl-D, once the paste is in, ends a secret read to its end.
        if (!c.ending.empty()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          (void)!write(master, c.ending.data(), c.ending.size());
        }
      });
    };
    std::thread typist;
    int saved_in = dup(STDIN_FILENO);
    dup2(slave, STDIN_FILENO);
    Result<std::string> r = c.ending.empty()
                                ? prompt_secret(process_input(),
                                                [&](std::string_view q) -> Status {
                                                  typist = paste(q);
                                                  return {};
                                                },
                                                "API key", false)
                                : read_secret(process_input(), "token", "token",
                                              [&](std::string_view q) { typist = paste(q); });
    dup2(saved_in, STDIN_FILENO);
    close(saved_in);
    clearerr(stdin);
    if (typist.joinable()) typist.join();
    close(master);
    close(slave);
    EXPECT_FALSE(asked.empty());
    EXPECT_EQ(when_asked.c_lflag & ECHO, 0u) << "the question was written while the terminal echoed";
    EXPECT_EQ(when_asked.c_lflag & ICANON, 0u) << "the question was written while the terminal edited lines";
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->size(), c.want.size());
  }
}

// The caller's terminal decision alone styles a mark, whatever the process's own streams are.
TEST(Marks, StyledOnlyWhenTheCallerSaysTerminal) {
  struct Case { bool colour; std::string check, cross, dim; };
  const Case cases[] = {
      {false, "\u2714", "\u2716", "x"},
      {true, "\x1b[32m\u2714\x1b[39m", "\x1b[31m\u2716\x1b[39m", "\x1b[2mx\x1b[0m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colour ? "terminal" : "not a terminal");
    EXPECT_EQ(check_mark(c.colour), c.check);
    EXPECT_EQ(cross_mark(c.colour), c.cross);
    EXPECT_EQ(dim_text("x", c.colour), c.dim);
  }
}

TEST(TableCells, TruncateCell) {
  struct Case {
    std::string text;
    std::size_t width;
    std::string expected;
  };
  const Case cases[] = {
      {"abcdefghijklmnopqrstuvwxy", 20, "abcdefghijklmnopq..."},
      {"abcdefghijklmnopqrst", 20, "abcdefghijklmnopqrst"},
      {"abcdef", 2, "..."},
      {"abcdef", 3, "..."},
      {"", 0, ""},
      // "é" is two bytes; the cut would fall inside it.
      {"abcdefghijklmnop\xc3\xa9xyz", 20, "abcdefghijklmnop..."},
      {"\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", 6, "\xe2\x82\xac..."},
      {"\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", 5, "..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncate_cell(c.text, c.width), c.expected) << c.text;
    EXPECT_TRUE(is_valid_utf8(truncate_cell(c.text, c.width)));
  }
}

TEST(TableCells, AdaptersPadInsideTheEscapes) {
  struct Case {
    StyledText styled;
    std::string on, off;
  };
  const Case cases[] = {
      {BoldText("ID", 5), "\x1b[1mID   \x1b[0m", "ID   "},
      {DimText("7", 3, Align::Right), "\x1b[2m  7\x1b[0m", "  7"},
      {BoldYellowText("warn"), "\x1b[1m\x1b[33mwarn\x1b[39m\x1b[0m", "warn"},
      {BoldRedText("error", 7), "\x1b[1m\x1b[31merror  \x1b[39m\x1b[0m", "error  "},
      // Widths count bytes: "é" is two, so width 3 adds one space and width 2 none.
      {BoldRedText("\xc3\xa9", 3), "\x1b[1m\x1b[31m\xc3\xa9 \x1b[39m\x1b[0m", "\xc3\xa9 "},
      {BoldText("\xc3\xa9", 2), "\x1b[1m\xc3\xa9\x1b[0m", "\xc3\xa9"},
      {DimText("ab", 4, Align::Right), "\x1b[2m  ab\x1b[0m", "  ab"},
      {ColourText(Colour::Green, "ok", 4), "\x1b[32mok  \x1b[39m", "ok  "},
      {ColourText(Colour::Red, "x"), "\x1b[31mx\x1b[39m", "x"},
      {ColourText(Colour::Yellow, "y", 2, Align::Right), "\x1b[33m y\x1b[39m", " y"},
      {ColourText(Colour::Cyan, "too long", 3), "\x1b[36mtoo long\x1b[39m", "too long"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.styled.str(), c.on) << c.off;
    EXPECT_EQ(c.styled.str(true), c.on) << c.off;
    EXPECT_EQ(c.styled.str(false), c.off) << c.off;
    EXPECT_EQ(strip_ansi_sequences(c.on), c.off);
  }
  EXPECT_EQ(pad_text("long", 2), "long");
  EXPECT_EQ(pad_text("\xe2\x82\xac", 4, Align::Right), " \xe2\x82\xac");
}

TEST(TableCells, ServerTextFollowsTheContextNotTheProcess) {
  EXPECT_EQ(display_text("a\x1b[2Jb", true), "a\xef\xbf\xbd[2Jb");
  EXPECT_EQ(display_text("a\x1b[2Jb", false), "a\x1b[2Jb");
}

}  // namespace

}  // namespace term_test
