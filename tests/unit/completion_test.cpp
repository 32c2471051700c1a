#include "completion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "process.h"
#include "support/wflo_runner.h"

namespace {

bool have_program(const std::string& name) {
  for (const char* dir : {"/usr/local/bin/", "/usr/bin/", "/bin/"})
    if (std::filesystem::exists(std::string(dir) + name)) return true;
  return false;
}

ProcessResult run_shell(const std::string& shell, std::vector<std::string> args, const std::string& input = "") {
  // The home lives until the shell is done: shells make their config folders in it.
  TempDir home;
  ProcessSpec spec;
  spec.program = shell;
  spec.args = std::move(args);
  spec.stdin_data = input;
  spec.env = {{"HOME", home.path().string()}};
  spec.timeout_ms = 60000;
  return run_process(spec);
}

// CI installs every shell, so there a missing one is a failure rather than a quiet skip.
#define REQUIRE_SHELL(name)                                                     \
  do {                                                                          \
    if (!have_program(name)) {                                                  \
      if (std::getenv("CI")) FAIL() << name << " is not installed";            \
      GTEST_SKIP() << name << " is not installed";                              \
    }                                                                           \
  } while (0)

std::string script(CompletionShell shell) { return completion_script(shell, root_command(), "wflo"); }

TEST(CompletionScripts, BashParsesLoadsAndCompletes) {
  REQUIRE_SHELL("bash");
  auto syntax = run_shell("bash", {"-n"}, script(CompletionShell::Bash));
  EXPECT_EQ(syntax.exit_code, 0) << syntax.err;

  TempDir dir;
  dir.write("wflo.bash", script(CompletionShell::Bash));
  // Each probe sets the words before the cursor and prints what would be offered.
  const std::string probes =
      "source " + (dir / "wflo.bash").string() + "\n"
      "t() { COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); _wflo; echo \"${COMPREPLY[*]}\"; }\n"
      "t wflo au\n"
      "t wflo auth session ''\n"
      "t wflo --output ''\n"
      "t wflo list --li\n"
      "t wflo --repo-root x credential ls --source ''\n"
      "t wflo completions ''\n"
      "t wflo connection a\n";
  auto r = run_shell("bash", {"-c", probes});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "auth\n"
            "add test remove help --output -o --quiet --repo-root --help\n"
            "auto text json\n"
            "--limit\n"
            "auto public rest-session workflow-refs\n"
            "bash elvish fish powershell zsh --output -o --quiet --repo-root --help\n"
            "add\n");
}

TEST(CompletionScripts, ZshParsesAndLoads) {
  REQUIRE_SHELL("zsh");
  auto syntax = run_shell("zsh", {"-n"}, script(CompletionShell::Zsh));
  EXPECT_EQ(syntax.exit_code, 0) << syntax.err;
  TempDir dir;
  dir.write("_wflo", script(CompletionShell::Zsh));
  auto r = run_shell("zsh", {"-f", "-c", "autoload -U compinit; compinit -u -D; source " + (dir / "_wflo").string() +
                                            "; whence -w _wflo _wflo_walk; _wflo_walk --json cred ls --source auto"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "_wflo: function\n_wflo_walk: function\ncredential ls\n");
}

TEST(CompletionScripts, FishParsesLoadsAndCompletes) {
  REQUIRE_SHELL("fish");
  auto syntax = run_shell("fish", {"--no-execute"}, script(CompletionShell::Fish));
  EXPECT_EQ(syntax.exit_code, 0) << syntax.err;
  TempDir dir;
  dir.write("wflo.fish", script(CompletionShell::Fish));
  auto r = run_shell("fish", {"--no-config", "-c", "source " + (dir / "wflo.fish").string() +
                                                     "; complete -C 'wflo auth s'; complete -C 'wflo get x --nod'"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "session\tStore, verify, or remove browser-session auth for internal REST fallbacks\n"
            "--node\tPrint one node's definition, selected by its display name\n"
            "--nodes\tPrint a summary row per node: name, type, typeVersion, disabled\n");
}

// PowerShell and elvish are not installed here; their scripts are pinned by golden files.
// WFLO_UPDATE_GOLDEN=1 rewrites them after a deliberate change.
TEST(CompletionScripts, PowershellAndElvishMatchGolden) {
  struct Case { CompletionShell shell; const char* file; };
  for (auto c : {Case{CompletionShell::Powershell, "completions.ps1"}, Case{CompletionShell::Elvish, "completions.elv"}}) {
    std::filesystem::path path = std::filesystem::path(WFLO_SOURCE_DIR) / "tests/golden" / c.file;
    std::string actual = script(c.shell);
    if (std::getenv("WFLO_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << actual;
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden file " << path;
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str()) << c.file;
  }
}

// Hidden things stay hidden; every visible top-level command is offered.
TEST(CompletionScripts, OfferVisibleNamesOnly) {
  std::string ps = script(CompletionShell::Powershell);
  EXPECT_EQ(ps.find("'--json'"), std::string::npos);
  EXPECT_NE(ps.find("'|list' = 'ls'"), std::string::npos);  // aliases still steer the walk
  EXPECT_EQ(ps.find("@('list', 'List workflows from a remote instance')"), std::string::npos);
  for (const auto& c : root_command().subcommands) EXPECT_NE(ps.find("@('" + c.name + "'"), std::string::npos) << c.name;
}

}  // namespace
