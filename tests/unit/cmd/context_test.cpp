// The context's plain printers and its record of what a run changed on the server.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_table.h"
#include "cmd/context.h"
#include "support/captured_context.h"

namespace context_test {

namespace {

TEST(PlainOutput, JsonValueText) {
  struct Case {
    Json value;
    std::string out;
  };
  const Case cases[] = {
      {Json(""), ""},
      {Json("hello"), "hello\n"},
      {Json(42), "42\n"},
      {Json::object({{"b", 1}, {"a", Json::array({true})}}), "{\n  \"b\": 1,\n  \"a\": [\n    true\n  ]\n}\n"},
  };
  for (const auto& c : cases) {
    CapturedContext cap;
    ASSERT_TRUE(print_json_value_text(cap.ctx, c.value).ok());
    EXPECT_EQ(cap.out, c.out);
    EXPECT_EQ(cap.err, "");
  }
}

// Each kind is said once, its ids in the order they came, the kinds in the order first met; a
// context without a record takes the call and keeps nothing.
TEST(ServerChanges, EachKindOnceInTheOrderFirstMet) {
  ServerChanges changes;
  EXPECT_EQ(changes.text(), "");
  CapturedContext cap;
  cap.ctx.changed_on_server("Pushed", "lost");
  cap.ctx.server_changes = &changes;
  cap.ctx.changed_on_server("Pushed", "b");
  cap.ctx.changed_on_server("Activated", "x");
  cap.ctx.changed_on_server("Pushed", "a");
  EXPECT_EQ(changes.text(), "Pushed `b`, `a`; Activated `x`");
}

}  // namespace

// A printed command line carries the run's --repo-root (absolute, so it does the same wherever it
// is pasted) and its --instance, each only where the line does not name it and the command takes it.
TEST(CommandLines, CarryTheOptionsInForce) {
  namespace fs = std::filesystem;
  const std::string here = fs::current_path().lexically_normal().string();
  struct Case {
    std::string name;
    std::optional<fs::path> repo_root;  // --repo-root as given
    std::optional<std::string> instance;
    CommandLine line;
    std::string printed;  // "{here}" is the working folder
  };
  const Case cases[] = {
      {"nothing in force", {}, {}, CommandLine{"wflo", "activate", "w1"}, "wflo activate w1"},
      {"an instance", {}, "be", CommandLine{"wflo", "activate", "w1"}, "wflo activate w1 --instance be"},
      {"a relative root becomes absolute", "sub/../my repo/", {}, CommandLine{"wflo", "pull", "42"},
       "wflo pull 42 --repo-root '{here}/my repo'"},
      {"both, a subcommand", "/r", "be", CommandLine{"wflo", "runs", "get", "7", "--summary"},
       "wflo runs get 7 --summary --repo-root /r --instance be"},
      {"a command without --instance", "/r", "be", CommandLine{"wflo", "diff", "42", "--refresh"},
       "wflo diff 42 --refresh --repo-root /r"},
      {"a line that names its instance", {}, "be",
       CommandLine{"wflo", "init"}.option("--instance", std::string("other")).option("--url", std::string("http://h")),
       "wflo init --instance other --url http://h"},
      {"a placeholder stays as it is", "/r", {},
       CommandLine{"wflo", "auth", "add", "be", "--token"}.placeholder("<api_key>"),
       "wflo auth add be --token <api_key> --repo-root /r"},
      {"optional words, set and unset", {}, "it's",
       CommandLine{"wflo", "secret", "extract"}
           .quoted("a.workflow.json")
           .option("--header", std::nullopt, true)
           .option("--name", std::string("Hdr"), true)
           .flag("--activate", false),
       "wflo secret extract 'a.workflow.json' --name 'Hdr' --instance 'it'\\''s'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedContext cap;
    cap.ctx.in_force = {.repo_root = c.repo_root, .instance = c.instance, .takes_instance = command_takes_instance};
    std::string printed = c.printed;
    if (auto at = printed.find("{here}"); at != std::string::npos) printed.replace(at, 6, here);
    EXPECT_EQ(cap.ctx.command_line(c.line), printed);
  }
}

}  // namespace context_test
