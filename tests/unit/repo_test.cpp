/*
 * Checks how n8n.toml is found, read and written, how an instance alias is chosen from it, and
 * which .gitignore lines count as covering the .n8n folder. The search tests build a temporary
 * folder and pass their start to load_repo_context_from, so they don't depend on the working
 * directory; only the relative-root test changes that, and puts it back. Alias selection runs on a
 * context built in memory, without a file. Failures are checked down to hint, exit code and
 * command.
 */
#include "repo.h"

#include <gtest/gtest.h>

#include "support/wflo_runner.h"

namespace {

// Leaves out workflow_dir, so tests that load it also see the default, "workflows" below the root.
constexpr const char* kToml =
    "schema_version = 1\ndefault_instance = \"prod\"\n[instances.prod]\nbase_url = \"http://127.0.0.1:5678\"\n";

TEST(Repo, SearchFindsNearestRootFromBelow) {
  TempDir t;
  t.write("n8n.toml", kToml);
  std::filesystem::create_directories(t / "a/b");
  // The search goes from a/b through a up to the temporary folder, the first one that holds the
  // file.
  auto ctx = load_repo_context_from(std::nullopt, t / "a/b");
  ASSERT_TRUE(ctx.ok()) << ctx.error().message;
  EXPECT_EQ(ctx->root, t.path());
  EXPECT_TRUE(ctx->root.is_absolute());
  EXPECT_EQ(ctx->workflow_dir(), t / "workflows");

  // A nested repository wins, the current folder included.
  t.write("a/n8n.toml", "schema_version = 7\ndefault_instance = \"x\"\n[instances]\n");
  ctx = load_repo_context_from(std::nullopt, t / "a/b");
  ASSERT_TRUE(ctx.ok());
  EXPECT_EQ(ctx->root, t / "a");
  // The odd version number shows which of the two files was read, and that loading doesn't refuse
  // it.
  EXPECT_EQ(ctx->config.schema_version, 7u);
  ctx = load_repo_context_from(std::nullopt, t / "a");
  ASSERT_TRUE(ctx.ok());
  EXPECT_EQ(ctx->root, t / "a");
}

// Without repo_root the loader searches upward from start; with it, start plays no part in the
// expected result. An empty start is the temporary folder itself.
struct LoadCase {
  const char* name;
  std::function<void(const TempDir&)> setup;
  std::optional<std::string> repo_root;  // relative to the temp folder
  std::string start;                     // search start, relative to the temp folder
  std::string message_prefix;
  std::optional<std::string> hint;
};

TEST(Repo, LoadFailuresAreConfigErrors) {
  // In the second case the parent folder holds a good file, yet the load fails: a root that is
  // given is not searched upward. The first case needs a temporary folder with no n8n.toml
  // anywhere above it.
  const std::vector<LoadCase> cases = {
      {"nothing found", [](const TempDir&) {}, std::nullopt, "", "Could not find n8n.toml in the current directory or any parent directory.",
       "Run `wflo init --instance <alias> --url <base_url>` first."},
      {"root given without file", [](const TempDir& t) { t.write("n8n.toml", kToml); std::filesystem::create_directories(t / "sub"); },
       "sub", "", "Failed to read ", std::nullopt},
      {"folder named n8n.toml", [](const TempDir& t) { std::filesystem::create_directories(t / "n8n.toml"); },
       std::nullopt, "", "Failed to read ", std::nullopt},
      {"empty file", [](const TempDir& t) { t.write("n8n.toml", ""); }, std::nullopt, "",
       "Failed to parse n8n.toml: line 1, column 1: missing field `schema_version`", std::nullopt},
      {"not UTF-8", [](const TempDir& t) { t.write("n8n.toml", "schema_version = 1\n# \xff\n"); }, std::nullopt, "",
       "Failed to read ", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir t;
    c.setup(t);
    std::optional<std::filesystem::path> root;
    if (c.repo_root) root = t / *c.repo_root;
    auto ctx = load_repo_context_from(root, t / c.start);
    ASSERT_FALSE(ctx.ok()) << c.name;
    EXPECT_EQ(ctx.error().kind, "config") << c.name;
    EXPECT_EQ(ctx.error().exit_code, 3) << c.name;
    EXPECT_EQ(ctx.error().command, "config") << c.name;
    EXPECT_EQ(ctx.error().message.rfind(c.message_prefix, 0), 0u) << c.name << ": " << ctx.error().message;
    // Compares the optionals themselves, so a case without a hint also fails if one appears.
    EXPECT_EQ(ctx.error().hint, c.hint) << c.name;
  }
  // The init the hint names is for the instance the run was to use, printed as the run prints.
  TempDir t;
  // Stands in for the run's own printer by adding an option to each command line; the hint must
  // show both that option and the alias "be" in place of <alias>.
  const CommandLinePrinter line = [](CommandLine words) { return words.option("--repo-root", "/r").text(); };
  auto none = load_repo_context_from(std::nullopt, t.path(), line, "be");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().hint, "Run `wflo init --instance be --url <base_url> --repo-root /r` first.");
}

TEST(Repo, RelativeRootStaysRelative) {
  TempDir t;
  t.write("repo/n8n.toml", kToml);
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(t.path());
  auto ctx = load_repo_context(std::filesystem::path("repo"));
  // The working directory belongs to the whole process, so it is restored before the first ASSERT,
  // which could leave the test early.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(ctx.ok()) << ctx.error().message;
  EXPECT_EQ(ctx->root, "repo");
  EXPECT_EQ(ctx->workflow_dir(), std::filesystem::path("repo/workflows"));
}

TEST(Repo, InstanceSelection) {
  RepoContext ctx;
  // Names no existing instance, so the first case shows that without a request the default is used
  // and is checked just like a requested alias.
  ctx.config.default_instance = "missing";
  ctx.config.instances["prod"] = InstanceConfig{"http://h", "v1", std::nullopt};
  struct Case {
    std::optional<std::string> requested;
    std::optional<std::string> chosen;
    std::string message;
    std::string table;  // the table header the hint shows
  };
  // Aliases must match exactly, case and blanks included. The hint's header has to be valid TOML:
  // Prod can stand bare, while an empty alias, a blank or a dot needs quotes, and a quote inside
  // is escaped.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "Unknown instance alias `missing`.", "[instances.missing]"},
      {"prod", "prod", ""},
      {"Prod", std::nullopt, "Unknown instance alias `Prod`.", "[instances.Prod]"},
      {"", std::nullopt, "Unknown instance alias ``.", "[instances.\"\"]"},
      {" prod", std::nullopt, "Unknown instance alias ` prod`.", "[instances.\" prod\"]"},
      {"a.b\"", std::nullopt, "Unknown instance alias `a.b\"`.", "[instances.\"a.b\\\"\"]"},
  };
  for (const auto& c : cases) {
    auto r = resolve_instance_alias(ctx, c.requested, "pull");
    if (c.chosen) {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(*r, *c.chosen);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, c.message);
      EXPECT_EQ(r.error().hint, "Add it to n8n.toml: `" + c.table + "` with `base_url = \"https://n8n.example.com\"` below it.");
      EXPECT_EQ(r.error().exit_code, 3);
      EXPECT_EQ(r.error().command, "pull");
    }
  }
  // With no instances left, even a default that was valid before must fail.
  ctx.config.instances.clear();
  ctx.config.default_instance = "prod";
  EXPECT_FALSE(resolve_instance_alias(ctx, std::nullopt, "pull").ok());
}

TEST(Repo, WrittenConfigLoadsBack) {
  TempDir t;
  // Version and workflow folder are not set, so the text below also fixes their defaults, 1 and
  // "workflows". The nullopt field must leave no line in the file.
  RepoConfig c;
  c.default_instance = "local";
  c.instances["local"] = InstanceConfig{"http://127.0.0.1:5678", "v1", std::nullopt};
  ASSERT_TRUE(write_repo_config(t.path(), c).ok());
  EXPECT_EQ(t.read("n8n.toml"), "schema_version = 1\ndefault_instance = \"local\"\nworkflow_dir = \"workflows\"\n\n"
                                "[instances.local]\nbase_url = \"http://127.0.0.1:5678\"\napi_version = \"v1\"\n");
  auto ctx = load_repo_context(t.path());
  ASSERT_TRUE(ctx.ok());
  EXPECT_EQ(ctx->config, c);
}

}  // namespace

namespace {

TEST(Repo, GitignoreStateFolderLines) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/.n8n/\n", true},         {"node_modules\n  .n8n  \n", true}, {".n8n/", true},
      {"/.n8n\r\n", true},        {"# .n8n/\n", false},               {"!.n8n/\n", false},
      {".n8n/cache/\n", false},   {"my.n8n/\n", false},               {"", false},
      {"x\n.n8n/*\n", false},
  };
  for (const auto& [text, ignored] : cases) EXPECT_EQ(gitignore_ignores_state_dir(text), ignored) << text;
}

}  // namespace
