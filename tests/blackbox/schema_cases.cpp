// wflo schema: the command description, printed the same way whatever the mode or place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "json.h"
#include "support/command_set.h"
#include "support/fixtures.h"
#include "support/wflo_runner.h"

namespace fs = std::filesystem;

namespace {

TEST(SchemaCli, PrintsTheSameDocumentInEveryModeOutsideARepository) {
  TempDir outside;  // no n8n.toml here or above
  const auto plain = run_wflo({{"schema"}, {}, "", outside.path()});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  Json doc = fixture::parse(plain.out);
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc.begin().key(), "verbdoc");
  for (const char* key : {"ok", "command", "data"}) EXPECT_FALSE(doc.contains(key)) << key;
  EXPECT_EQ(doc["commands"].size(), fixture::command_paths().size());
  ASSERT_FALSE(plain.out.empty());
  EXPECT_EQ(plain.out.back(), '\n');

  const CliCase cases[] = {
      {.name = "text", .args = {"--output", "text", "schema"}},
      {.name = "json", .args = {"--output", "json", "schema"}},
      {.name = "json flag", .args = {"--json", "schema"}},
      {.name = "quiet", .args = {"schema", "--quiet"}},
      {.name = "missing repo root", .args = {"--repo-root", (outside / "nowhere").string(), "schema"}},
      {.name = "broken config", .args = {"schema"}, .env = {{"WFLO_TOKEN_LOCAL", "x"}}},
  };
  outside.write("broken/n8n.toml", "this is not toml [");
  for (auto c : cases) {
    c.exit_code = 0;
    c.out_exact = plain.out;
    c.err_exact = "";
    check_cli_case(c, c.name == "broken config" ? outside / "broken" : outside.path());
  }
}

// On a terminal the document is still JSON, byte for byte the piped one.
TEST(SchemaCli, TerminalOutputEqualsPipedOutput) {
  if (!fs::exists("/usr/bin/script")) {
    // CI installs script(1): there its absence is a failure, not a skip.
    if (std::getenv("CI")) FAIL() << "no script(1) to provide a terminal";
    GTEST_SKIP() << "no script(1) to provide a terminal";
  }
  TempDir dir;
  const auto piped = run_wflo({{"schema"}, {}, "", dir.path()});
  ProcessSpec spec;
  spec.program = "/usr/bin/script";
  spec.args = {"-qec", "'" + std::string(WFLO_BINARY) + "' schema", "/dev/null"};
  spec.clear_env = true;
  spec.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", dir.path().string()}, {"TERM", "dumb"}};
  spec.cwd = dir.path();
  spec.timeout_ms = 60000;
  auto tty = run_process(spec);
  ASSERT_EQ(tty.exit_code, 0) << tty.err;
  std::string out;
  for (char ch : tty.out)
    if (ch != '\r') out += ch;
  EXPECT_EQ(out, piped.out);
}

}  // namespace
