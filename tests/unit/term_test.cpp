#include "term.h"

#include "json.h"

#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(null);
    clearerr(stdin);
  }
  ~StdinFeed() {
    dup2(saved_in_, STDIN_FILENO);
    dup2(saved_err_, STDERR_FILENO);
    close(saved_in_);
    close(saved_err_);
    clearerr(stdin);
  }

 private:
  int saved_in_ = -1, saved_err_ = -1;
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
      return prompt_input("Label", "hint", c.def);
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
  auto eof = prompt_input("Label", "", std::nullopt);
  ASSERT_FALSE(eof.ok());
  EXPECT_EQ(eof.error().message, "Failed to read input: end of input");
}

TEST(Prompt, SecretPromptReadsWithoutATerminal) {
  StdinFeed feed(" s3cret \n");
  auto r = prompt_secret("API key");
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
    return prompt_secret("API key");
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

TEST(Marks, PlainWhenStdoutIsNotATerminal) {
  if (stdout_is_terminal()) GTEST_SKIP() << "standard output is a terminal";
  EXPECT_EQ(check_mark(), "\u2714");
  EXPECT_EQ(cross_mark(), "\u2716");
  EXPECT_EQ(dim_text("x"), "x");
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

}  // namespace
