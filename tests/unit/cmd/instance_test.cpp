#include <gtest/gtest.h>

#include <cstdlib>

#include "cmd/edit_helpers.h"
#include "cmd/instance.h"
#include "support/captured_context.h"
#include "secrets.h"
#include "support/wflo_runner.h"

namespace fs = std::filesystem;

namespace {

// A repository with one instance and a memory credential store for the test's duration.
struct LocalRepo {
  TempDir dir;
  std::unique_ptr<SecretStore> previous;
  LocalRepo() {
    dir.write("n8n.toml",
              "schema_version = 1\ndefault_instance = \"unit\"\n\n[instances.unit]\nbase_url = \"http://127.0.0.1:9\"\n"
              "[instances.bad]\nbase_url = \"no-scheme\"\n");
    fs::create_directories(dir / "workflows");
    previous = replace_secret_store(std::make_unique<MemorySecretStore>());
  }
  ~LocalRepo() {
    replace_secret_store(std::move(previous));
    unsetenv("WFLO_TOKEN_UNIT");
    unsetenv("WFLO_TOKEN_BAD");
  }
  RepoContext repo() const { return load_repo_context(dir.path()).value(); }
  void track(const std::string& file) const {
    dir.write("workflows/" + file + ".workflow.json", "{}\n");
    dir.write("workflows/" + file + ".meta.json", "{}\n");
  }
};

TEST(InstanceClient, PreparationOrder) {
  LocalRepo local;
  RepoContext repo = local.repo();
  struct Case {
    std::optional<std::string> instance;
    const char* token_var;  // set before opening, nullptr for none
    int exit_code;          // 0: opened
    const char* message_start;
  };
  const Case cases[] = {
      {"nope", nullptr, 3, "Unknown instance alias `nope`."},
      {"nope", "WFLO_TOKEN_NOPE", 3, "Unknown instance alias `nope`."},
      {std::nullopt, nullptr, 4, ""},
      {"bad", nullptr, 4, ""},
      {"bad", "WFLO_TOKEN_BAD", 3, "Invalid base URL `no-scheme`: "},
      {std::nullopt, "WFLO_TOKEN_UNIT", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instance.value_or("(default)") + " " + (c.token_var ? c.token_var : "-"));
    if (c.token_var) setenv(c.token_var, "secret-token", 1);
    auto opened = open_instance_client(repo, c.instance, "ls");
    if (c.token_var) unsetenv(c.token_var);
    if (c.exit_code == 0) {
      ASSERT_TRUE(opened.ok()) << opened.error().message;
      EXPECT_EQ(opened->token_source, "env");
      EXPECT_EQ(opened->base_url, "http://127.0.0.1:9");
      EXPECT_EQ(opened->api.command(), "ls");
      continue;
    }
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().exit_code, c.exit_code) << opened.error().message;
    EXPECT_EQ(opened.error().message.rfind(c.message_start, 0), 0u) << opened.error().message;
  }
}

TEST(InstanceClient, CacheKeepsTheFirstOutcome) {
  LocalRepo local;
  RepoContext repo = local.repo();
  InstanceClientCache cache;
  auto first = cached_instance_client(repo, "unit", "status", cache);
  ASSERT_FALSE(first.ok());
  // A token that turns up later is not looked for again: the alias was opened once.
  setenv("WFLO_TOKEN_UNIT", "secret-token", 1);
  auto second = cached_instance_client(repo, "unit", "status", cache);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message, first.error().message);
  EXPECT_EQ(cache.size(), 1u);
  InstanceClientCache fresh;
  EXPECT_TRUE(cached_instance_client(repo, "unit", "status", fresh).ok());
  EXPECT_TRUE(cached_instance_client(repo, "unit", "status", fresh).ok());
}

TEST(WorkflowTarget, PathsIdsAndSlugs) {
  LocalRepo local;
  local.track("alpha--x1");
  local.track("x1--y2");
  local.track("beta--b7");
  local.dir.write("workflows/untracked--u9.workflow.json", "{}\n");
  local.dir.write("notes.txt", "x");
  fs::create_directories(local.dir / "b7");  // a folder named like an id is no file
  RepoContext repo = local.repo();
  const fs::path w = local.dir / "workflows";
  struct Case {
    std::string target;
    int exit_code;  // 0: resolved
    std::string expected;  // path, or the error message
  };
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
    auto r = resolve_workflow_target(repo, "diff", c.target);
    if (c.exit_code == 0) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(r->string(), c.expected);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().exit_code, c.exit_code);
      EXPECT_EQ(r.error().message, c.expected);
    }
  }
  auto none = resolve_workflow_target(repo, "diff", "u9");
  EXPECT_EQ(*none.error().hint, "Pass a `.workflow.json` path, or a tracked workflow id or slug (see `wflo status`).");
}

TEST(UserPaths, RepositoryRootOrFallback) {
  LocalRepo local;
  TempDir outside;
  EXPECT_EQ(resolve_user_path(local.dir.path(), "a/b.json").value(), local.dir / "a/b.json");
  EXPECT_EQ(resolve_user_path(std::nullopt, "/abs/x.json").value(), fs::path("/abs/x.json"));
  // Outside any repository the --repo-root value itself is the root.
  EXPECT_EQ(resolve_user_path(outside.path(), "x.json").value(), outside / "x.json");
  local.dir.write("real.workflow.json", "{}");
  EXPECT_EQ(existing_user_path(local.dir.path(), "real.workflow.json"), local.dir / "real.workflow.json");
  EXPECT_FALSE(existing_user_path(local.dir.path(), "missing.json"));
  EXPECT_FALSE(existing_user_path(local.dir.path(), "workflows"));
  EXPECT_EQ(fallback_repo_root(outside.path()).value(), outside.path());
  EXPECT_EQ(fallback_repo_root(std::nullopt).value(), fs::current_path());
}

TEST(DraftFiles, PathAndCleanup) {
  LocalRepo local;
  TempDir outside;
  CommandContext in_repo{local.dir.path(), false, false};
  CommandContext no_repo{outside.path(), false, false};
  EXPECT_EQ(draft_workflow_path(in_repo, std::nullopt, "My Flow!", std::string("abc")).value(),
            local.dir / "workflows" / "my-flow--abc.workflow.json");
  EXPECT_EQ(draft_workflow_path(no_repo, std::nullopt, "My Flow", std::string("abc")).value(),
            outside / "my-flow--abc.workflow.json");
  EXPECT_EQ(draft_workflow_path(in_repo, fs::path("x/y.workflow.json"), "ignored", std::nullopt).value(),
            local.dir / "x/y.workflow.json");
  std::string generated = draft_workflow_path(in_repo, std::nullopt, "N", std::nullopt).value().filename().string();
  EXPECT_EQ(generated.rfind("n--draft-", 0), 0u) << generated;
  EXPECT_FALSE(draft_workflow_path(in_repo, std::nullopt, "N", std::string("../x")).ok());

  RepoContext repo = local.repo();
  const fs::path draft = local.dir / "workflows/n--draft-1.workflow.json";
  const fs::path tracked = local.dir / "workflows/n--W1.workflow.json";
  local.dir.write("workflows/n--draft-1.workflow.json", "{}");
  local.dir.write("elsewhere.workflow.json", "{}");
  auto same = remove_original_draft(repo, tracked, tracked);
  EXPECT_FALSE(same.source_removed);
  auto outside_dir = remove_original_draft(repo, local.dir / "elsewhere.workflow.json", tracked);
  EXPECT_FALSE(outside_dir.source_removed);
  EXPECT_TRUE(fs::exists(local.dir / "elsewhere.workflow.json"));
  auto relative = remove_original_draft(repo, "workflows/n--draft-1.workflow.json", tracked);
  EXPECT_FALSE(relative.source_removed);
  auto removed = remove_original_draft(repo, draft, tracked);
  EXPECT_TRUE(removed.source_removed);
  EXPECT_FALSE(removed.cleanup_warning);
  EXPECT_FALSE(fs::exists(draft));
}

}  // namespace

namespace {

TEST(DraftFiles, MissingDraftIsAWarning) {
  LocalRepo local;
  auto r = remove_original_draft(local.repo(), local.dir / "workflows/gone.workflow.json",
                                 local.dir / "workflows/n--W1.workflow.json");
  EXPECT_FALSE(r.source_removed);
  ASSERT_TRUE(r.cleanup_warning);
  EXPECT_EQ(*r.cleanup_warning, "Warning: failed to remove original draft " +
                                    (local.dir / "workflows/gone.workflow.json").string() +
                                    ": No such file or directory");
}

}  // namespace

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

TEST(LocalEditResult, TextAndJson) {
  TempDir dir;
  dir.write("clean.workflow.json", R"({"id":"1","name":"C","nodes":[],"connections":{}})");
  dir.write("leak.workflow.json",
            R"({"id":"2","name":"L","nodes":[{"name":"A","parameters":{"apiKey":"sk-live-0123456789abcdefghij"}}],"connections":{}})");
  EditOutcome clean{dir / "clean.workflow.json", Json::object(), true};
  EditOutcome leak{dir / "leak.workflow.json", Json::object(), false};
  const CommandContext text{std::nullopt, false, true};  // --quiet silences neither line
  const CommandContext json{std::nullopt, true, false};

  testing::internal::CaptureStdout();
  ASSERT_TRUE(emit_local_edit_result(text, "conn", "Added connection in", clean).ok());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Added connection in " + clean.workflow_path.string() + ".\n");

  testing::internal::CaptureStdout();
  ASSERT_TRUE(emit_local_edit_result(text, "conn", "No change in", leak).ok());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("No change in " + leak.workflow_path.string() + ".\nWarning: found 1 potential", 0), 0u) << out;

  testing::internal::CaptureStdout();
  ASSERT_TRUE(emit_local_edit_result(json, "conn", "unused", clean, {{"from", Json("A")}}).ok());
  Json data = Json::parse(testing::internal::GetCapturedStdout())["data"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : data.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"workflow_path", "changed", "warning_count", "from"}));

  testing::internal::CaptureStdout();
  ASSERT_TRUE(emit_local_edit_result(json, "conn", "unused", leak, {{"from", Json("A")}}).ok());
  data = Json::parse(testing::internal::GetCapturedStdout())["data"];
  keys.clear();
  for (const auto& [k, v] : data.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"workflow_path", "changed", "warning_count", "from", "diagnostics"}));
  EXPECT_EQ(data["warning_count"], 1);

  testing::internal::CaptureStdout();
  EditOutcome gone{dir / "gone.workflow.json", Json::object(), true};
  auto missing = emit_local_edit_result(json, "conn", "unused", gone);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message.rfind("Failed to read ", 0), 0u);
}

}  // namespace
