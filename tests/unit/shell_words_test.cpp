/*
 * Checks the quoting of words for a shell twice over: against the exact text expected, and against
 * what a real /bin/sh makes of it. A printed word or line goes to run_process as part of a printf
 * command, and the brackets in the output show where each argument began and ended. The expected
 * strings pin the form; the round trip proves that the form still means the same words.
 */
#include "shell_words.h"

#include <gtest/gtest.h>

#include "process.h"

namespace shell_words_test {

namespace {

// What a POSIX shell makes of the printed line: each word it passes, one per line.
std::string words_the_shell_sees(const std::string& line) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  // printf repeats its format until the arguments run out, so `a 'b c'` comes back as [a] and [b
  // c] on two lines.
  spec.args = {"-c", "printf '[%s]\\n' " + line};
  spec.timeout_ms = 10000;
  auto r = run_process(spec);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

TEST(ShellWords, EachWordReachesTheShellAsOneArgument) {
  struct Case {
    std::string word;
    std::string printed;  // as shell_word prints it
  };
  const Case cases[] = {
      {"workflows/a--1.workflow.json", "workflows/a--1.workflow.json"},
      {"42", "42"},
      {"--instance", "--instance"},
      {"http://127.0.0.1:5678/api,v1@x%20+y", "http://127.0.0.1:5678/api,v1@x%20+y"},
      {"/tmp/my repo/workflows/x.workflow.json", "'/tmp/my repo/workflows/x.workflow.json'"},
      {"it's", "'it'\\''s'"},
      {"$HOME", "'$HOME'"},
      {"a`id`b", "'a`id`b'"},
      {"x;rm -rf y", "'x;rm -rf y'"},
      {"http://h/?a=1&b=2", "'http://h/?a=1&b=2'"},
      {"~user", "'~user'"},
      {"#not-a-comment", "'#not-a-comment'"},
      {"*.json", "'*.json'"},
      {"tab\there", "'tab\there'"},
      {"line\nbreak", "'line\nbreak'"},
      {"", "''"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // The empty word depends on this check: printf prints [] both for one empty argument and for
    // none at all.
    EXPECT_EQ(shell_word(c.word), c.printed);
    EXPECT_EQ(words_the_shell_sees(shell_word(c.word)), "[" + c.word + "]\n");
  }
}

TEST(ShellWords, ALineIsItsWordsInOrder) {
  const std::string line = CommandLine{"wflo", "workflow", "create", "/tmp/a b/x.workflow.json", "--instance", "it's"}.text();
  EXPECT_EQ(line, "wflo workflow create '/tmp/a b/x.workflow.json' --instance 'it'\\''s'");
  EXPECT_EQ(words_the_shell_sees(line), "[wflo]\n[workflow]\n[create]\n[/tmp/a b/x.workflow.json]\n[--instance]\n[it's]\n");
  // A quoted word stays quoted even when it looks plain: it is user text.
  EXPECT_EQ(shell_quoted("Fetch"), "'Fetch'");
  EXPECT_EQ(words_the_shell_sees(shell_quoted("Fetch Orders") + " " + shell_quoted("it's")), "[Fetch Orders]\n[it's]\n");
}

}  // namespace

}  // namespace shell_words_test
