#include "completion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "process.h"
#include "support/wflo_runner.h"

namespace completion_test {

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
                                            "; whence -w _wflo _wflo_walk; _wflo_walk --json cred ls --source auto; _wflo_walk node set f.json --value-file"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "_wflo: function\n_wflo_walk: function\n0 0 credential ls\n1 1 node set\n");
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

// What a Tab offers after each command line, the same in every shell: positionals complete what
// they take (file names where a path is taken, nothing for an id or a name, so the shell has no
// common `-` of the options to insert), option values their fixed values or file names.
struct TabCase {
  const char* line;      // the words before the cursor and the word being typed
  const char* expected;  // sorted, space-separated; directories without their slash
};

const TabCase kTabCases[] = {
    {"wflo pull ", ""},
    {"wflo runs get ", ""},
    {"wflo node set a.workflow.json ", ""},
    {"wflo get --node ", ""},
    {"wflo runs ls --workflow ", ""},
    {"wflo diff ", "a.workflow.json sub"},
    {"wflo diff --refresh ", "a.workflow.json sub"},
    {"wflo status ", "a.workflow.json sub"},
    {"wflo status a.workflow.json a", "a.workflow.json"},
    {"wflo node set ", "a.workflow.json sub"},
    {"wflo workflow rm ", "a.workflow.json sub"},
    {"wflo runs stats ", "a.workflow.json sub"},
    {"wflo --repo-root ", "a.workflow.json sub"},
    {"wflo node set a.workflow.json n p --value-file s", "sub"},
    {"wflo runs ls --status ", "canceled error running success waiting"},
    {"wflo runs watch --status e", "error"},
    {"wflo runs ls --status=", "canceled error running success waiting"},
    {"wflo --output=j", "json"},
    {"wflo runs stats --by ", "workflow"},
    {"wflo lint --rule ",
     "no-default-names no-disabled-nodes no-empty-expressions no-hardcoded-urls params-match-type-version "
     "require-error-handler"},
    {"wflo trigger /hook --method P", "PATCH POST PUT"},
    {"wflo pull --in", "--inactive --instance"},
};

std::string normalise(const std::string& words) {
  std::vector<std::string> out;
  std::istringstream in(words);
  for (std::string w; in >> w;) {
    if (auto eq = w.find('='); eq != std::string::npos && w.starts_with("--")) w = w.substr(eq + 1);
    if (w.size() > 1 && w.back() == '/') w.pop_back();
    out.push_back(w);
  }
  std::sort(out.begin(), out.end());
  std::string joined;
  for (const auto& w : out) joined += (joined.empty() ? "" : " ") + w;
  return joined;
}

// Splits a line into shell words the way the shells do here: on blanks, the last word possibly
// empty.
std::vector<std::string> line_words(const std::string& line) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == ' ') out.emplace_back();
    else out.back() += c;
  }
  return out;
}

std::string sh_words(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += " '" + w + "'";
  return out;
}

// A directory with one workflow file and one subdirectory, where the shells run.
void fill_tab_dir(const TempDir& dir) {
  dir.write("a.workflow.json", "{}\n");
  std::filesystem::create_directory(dir / "sub");
}

void expect_tab_lines(const std::string& out, const std::string& shell) {
  std::istringstream lines(out);
  for (const auto& c : kTabCases) {
    std::string got;
    std::getline(lines, got);
    EXPECT_EQ(normalise(got), c.expected) << shell << ": " << c.line;
  }
}

TEST(CompletionScripts, TabOffersWhatEachWordTakesInBash) {
  REQUIRE_SHELL("bash");
  TempDir dir;
  fill_tab_dir(dir);
  TempDir scripts;
  scripts.write("wflo.bash", script(CompletionShell::Bash));
  std::string probes = "cd " + dir.path().string() + " && source " + (scripts / "wflo.bash").string() + "\n"
                       "t() { COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); _wflo; echo \"${COMPREPLY[*]}\"; }\n";
  for (const auto& c : kTabCases) {
    // Bash's own word breaks make `--opt=val` three words: `--opt`, `=` and `val`.
    std::vector<std::string> words;
    for (auto w : line_words(c.line)) {
      if (auto eq = w.find('='); eq != std::string::npos && w.starts_with("--")) {
        words.push_back(w.substr(0, eq));
        words.push_back("=");
        w = w.substr(eq + 1);
        if (w.empty()) continue;
      }
      words.push_back(w);
    }
    probes += "t" + sh_words(words) + "\n";
  }
  auto r = run_shell("bash", {"-c", probes});
  EXPECT_EQ(r.err, "");
  expect_tab_lines(r.out, "bash");
}

// zsh runs the script's own function; the completion builtins it calls are stood in for by
// functions that print what they were given.
TEST(CompletionScripts, TabOffersWhatEachWordTakesInZsh) {
  REQUIRE_SHELL("zsh");
  TempDir dir;
  fill_tab_dir(dir);
  TempDir scripts;
  scripts.write("_wflo", script(CompletionShell::Zsh));
  std::string probes =
      "cd " + dir.path().string() + "\n"
      "compdef() { :; }\n"
      "source " + (scripts / "_wflo").string() + "\n"
      "compadd() { [[ $1 == -- ]] && shift; local w; local -a out; for w in \"$@\"; do [[ $w == \"$cur\"* ]] && out+=($w); done; print -r -- \"$out\"; }\n"
      "compset() { return 0; }\n"
      "_files() { local -a f; f=(\"$cur\"*(N)); print -r -- \"$f\"; }\n"
      "t() { local -a words; local CURRENT; words=(\"$@\"); CURRENT=$#; _wflo || echo; }\n";
  for (const auto& c : kTabCases) probes += "t" + sh_words(line_words(c.line)) + "\n";
  auto r = run_shell("zsh", {"-f", "-c", probes});
  EXPECT_EQ(r.err, "");
  expect_tab_lines(r.out, "zsh");
}

TEST(CompletionScripts, TabOffersWhatEachWordTakesInFish) {
  REQUIRE_SHELL("fish");
  TempDir dir;
  fill_tab_dir(dir);
  TempDir scripts;
  scripts.write("wflo.fish", script(CompletionShell::Fish));
  std::string probes = "cd " + dir.path().string() + "; source " + (scripts / "wflo.fish").string() + "\n";
  for (const auto& c : kTabCases)
    probes += "echo (complete -C '" + std::string(c.line) + "' | string replace -r '\\t.*' '' | string join ' ')\n";
  auto r = run_shell("fish", {"--no-config", "-c", probes});
  EXPECT_EQ(r.err, "");
  expect_tab_lines(r.out, "fish");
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
    // The scripts are long: name the first line that differs and the command that refreshes them.
    if (actual == expected.str()) continue;
    std::istringstream got(actual);
    std::string want_line, got_line;
    int line = 1;
    for (;; ++line) {
      const bool have_want = static_cast<bool>(std::getline(expected, want_line));
      const bool have_got = static_cast<bool>(std::getline(got, got_line));
      if (!have_want) want_line = "(end of file)";
      if (!have_got) got_line = "(end of file)";
      if (!have_want || !have_got || want_line != got_line) break;
    }
    ADD_FAILURE() << c.file << " differs from the generated script at line " << line << "\n  golden:    " << want_line
                  << "\n  generated: " << got_line << "\nAfter a deliberate change refresh it with:\n  WFLO_UPDATE_GOLDEN=1 "
                  << (std::filesystem::path(WFLO_BINARY).parent_path() / "wflo_tests").string()
                  << " --gtest_filter='CompletionScripts.PowershellAndElvishMatchGolden'";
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

}  // namespace completion_test

#undef REQUIRE_SHELL
