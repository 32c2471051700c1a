/*
 * Tests two steps that come before a command does its work: opening an API client for an instance
 * alias, and turning what the user typed into a workflow path. The client and target tests take a
 * RepoContext from a LocalRepo and pass it on with a CapturedContext, which supplies the
 * environment and the secret store. Larger input sets sit in tables where exit code 0 means
 * success and another value is the expected failure.
 */
#include <gtest/gtest.h>

#include "cmd/instance.h"
#include "support/instance_repo.h"
#include "support/wflo_runner.h"

namespace instance_test {

namespace fs = std::filesystem;

namespace {

// The fake server's repository with a second instance whose base URL cannot be used.
struct LocalRepo : InstanceRepo {
  // The host opens a bracket it never closes. The alias is therefore known, and the entry fails
  // only once its URL is parsed.
  LocalRepo() : InstanceRepo("[instances.bad]\nbase_url = \"http://[bad\"\n") {}
  // `file` is a stem of slug, `--` and id, such as `beta--b7`. The meta file is what makes the
  // workflow tracked: without it neither id nor slug finds the workflow.
  void track(const std::string& file) const {
    dir.write("workflows/" + file + ".workflow.json", "{}\n");
    dir.write("workflows/" + file + ".meta.json", "{}\n");
  }
};

// The rows pin the order alias, token, URL. `nope` gives 3 rather than 4 without a token, so the
// alias is checked first; `bad` gives 4 without a token and 3 with one, so the token is looked up
// before the URL is parsed.
TEST(InstanceClient, PreparationOrder) {
  LocalRepo local;
  RepoContext repo = local.context();
  struct Case {
    std::optional<std::string> instance;
    const char* token_var;  // set before opening, nullptr for none
    int exit_code;          // 0: opened
    // An empty string matches any message, so those rows check the exit code alone.
    const char* message_start;
  };
  const Case cases[] = {
      {"nope", nullptr, 3, "Unknown instance alias `nope`."},
      {"nope", "WFLO_TOKEN_NOPE", 3, "Unknown instance alias `nope`."},
      {std::nullopt, nullptr, 4, ""},
      {"bad", nullptr, 4, ""},
      {"bad", "WFLO_TOKEN_BAD", 3, "Invalid base URL `http://[bad`: "},
      {std::nullopt, "WFLO_TOKEN_LOCAL", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instance.value_or("(default)") + " " + (c.token_var ? c.token_var : "-"));
    CapturedContext cap;
    if (c.token_var) cap.env.set(c.token_var, "secret-token");
    auto opened = open_instance_client(cap.ctx, repo, c.instance, "ls");
    if (c.exit_code == 0) {
      ASSERT_TRUE(opened.ok()) << opened.error().message;
      EXPECT_EQ(opened->token_source, "env");
      EXPECT_EQ(opened->base_url, local.n8n.base_url());
      EXPECT_EQ(opened->api.command(), "ls");
      continue;
    }
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().exit_code, c.exit_code) << opened.error().message;
    // Searching from position 0 makes this a prefix test, which leaves the detail after `Invalid
    // base URL` open.
    EXPECT_EQ(opened.error().message.rfind(c.message_start, 0), 0u) << opened.error().message;
  }
}

// Without a variable the token comes from the context's own store, bound to the base URL.
TEST(InstanceClient, TokenFromTheContextsStore) {
  LocalRepo local;
  RepoContext repo = local.context();
  CapturedContext cap;
  cap.secret_store.entries["local"] = StoredSecret{"stored-token", local.n8n.base_url()};
  auto opened = open_instance_client(cap.ctx, repo, std::nullopt, "ls");
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(opened->token_source, "keychain");
  // The token stays the same and only its recorded URL changes, so the refusal comes from the
  // mismatch.
  cap.secret_store.entries["local"].base_url = "http://127.0.0.1:9";
  auto moved = open_instance_client(cap.ctx, repo, std::nullopt, "ls");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().hint, "Run `wflo auth add local --stdin` to store the token again.");
}

// The cache keeps failures as well as clients, so a command reports one outcome per alias however
// often it asks.
TEST(InstanceClient, CacheKeepsTheFirstOutcome) {
  LocalRepo local;
  RepoContext repo = local.context();
  CapturedContext cap;
  InstanceClientCache cache;
  auto first = cached_instance_client(cap.ctx, repo, "local", "status", cache);
  ASSERT_FALSE(first.ok());
  // A token that turns up later is not looked for again: the alias was opened once.
  cap.env.set("WFLO_TOKEN_LOCAL", "secret-token");
  auto second = cached_instance_client(cap.ctx, repo, "local", "status", cache);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message, first.error().message);
  EXPECT_EQ(cache.size(), 1u);
  // Success with an empty cache proves the token usable, so the second failure above came from the
  // stored entry.
  InstanceClientCache fresh;
  EXPECT_TRUE(cached_instance_client(cap.ctx, repo, "local", "status", fresh).ok());
  EXPECT_TRUE(cached_instance_client(cap.ctx, repo, "local", "status", fresh).ok());
}

TEST(WorkflowTarget, PathsIdsAndSlugs) {
  LocalRepo local;
  local.track("alpha--x1");
  // `x1` is the slug here and the id of the file above, which makes that target ambiguous.
  local.track("x1--y2");
  local.track("beta--b7");
  local.dir.write("workflows/untracked--u9.workflow.json", "{}\n");
  local.dir.write("notes.txt", "x");
  fs::create_directories(local.dir / "b7");  // a folder named like an id is no file
  RepoContext repo = local.context();
  const fs::path w = local.dir / "workflows";
  struct Case {
    std::string target;
    int exit_code;  // 0: resolved
    std::string expected;  // path, or the error message
  };
  // `u9` is looked up among tracked workflows, while a separator or the `.workflow.json` ending
  // makes a target a path. Both can exit with 11, so the message tells them apart.
  const Case cases[] = {
      {"b7", 0, (w / "beta--b7.workflow.json").string()},
      {"beta", 0, (w / "beta--b7.workflow.json").string()},
      {"y2", 0, (w / "x1--y2.workflow.json").string()},
      {"workflows/untracked--u9.workflow.json", 0, (w / "untracked--u9.workflow.json").string()},
      {(w / "alpha--x1.workflow.json").string(), 0, (w / "alpha--x1.workflow.json").string()},
      {"x1", 2,
       "`x1` matches multiple tracked workflows: alpha--x1.workflow.json, x1--y2.workflow.json. Use the workflow id "
       "or file path."},
      {"u9", 11, "No tracked workflow matches `u9`."},
      {"notes.txt", 2, "`" + (local.dir / "notes.txt").string() + "` is not a `.workflow.json` file."},
      {"workflows/none", 11, "Workflow file not found: " + (local.dir / "workflows/none").string()},
      {"gone.workflow.json", 11, "Workflow file not found: " + (local.dir / "gone.workflow.json").string()},
      {"a\\b", 11, "Workflow file not found: " + (local.dir / "a\\b").string()},
      {"\xff", 2, "Workflow target must be valid UTF-8."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // The temporary context ends with this statement, so the result must not refer to it.
    auto r = resolve_workflow_target(CapturedContext().ctx, repo, "diff", c.target);
    if (c.exit_code == 0) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(r->string(), c.expected);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().exit_code, c.exit_code);
      EXPECT_EQ(r.error().message, c.expected);
    }
  }
  // The hint's command reaches the repository the run was pointed at.
  CapturedContext cap;
  cap.ctx.in_force.repo_root = local.dir.path();
  auto none = resolve_workflow_target(cap.ctx, repo, "diff", "u9");
  EXPECT_EQ(*none.error().hint, "Pass a `.workflow.json` path, or a tracked workflow id or slug (see `wflo status "
                                "--repo-root " + local.dir.path().string() + "`).");
}

// Relative paths are joined to the root, while an absolute one is kept and needs no root.
TEST(UserPaths, RepositoryRootOrFallback) {
  LocalRepo local;
  TempDir outside;
  EXPECT_EQ(resolve_user_path(local.dir.path(), "a/b.json").value(), local.dir / "a/b.json");
  EXPECT_EQ(resolve_user_path(std::nullopt, "/abs/x.json").value(), fs::path("/abs/x.json"));
  // Outside any repository the --repo-root value itself is the root.
  EXPECT_EQ(resolve_user_path(outside.path(), "x.json").value(), outside / "x.json");
  EXPECT_EQ(fallback_repo_root(outside.path()).value(), outside.path());
  // With no value given, the process's working directory is the root.
  EXPECT_EQ(fallback_repo_root(std::nullopt).value(), fs::current_path());
}

}  // namespace

}  // namespace instance_test
