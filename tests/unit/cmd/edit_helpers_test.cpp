#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/edit_helpers.h"
#include "support/captured_context.h"
#include "support/fixtures.h"
#include "support/wflo_runner.h"

namespace edit_helpers_test {

namespace fs = std::filesystem;

namespace {

// A repository on disk (no server is asked): drafts are named and cleaned up inside it.
struct DraftRepo {
  TempDir dir;
  DraftRepo() {
    dir.write("n8n.toml", fixture::local_repo_toml("http://127.0.0.1:9"));
    fs::create_directories(dir / "workflows");
  }
  RepoContext context() const { return load_repo_context(dir.path()).value(); }
};

TEST(ValueArg, TypingOptions) {
  struct Case {
    ValueModeArgs mode;
    std::optional<std::string> value;
    const char* json;     // expected compact value
    const char* message;  // expected usage error
  };
  const ValueModeArgs plain{}, json{.json_value = true}, number{.number = true}, boolean{.bool_value = true},
      null{.null = true};
  const Case cases[] = {
      {null, "ignored", "null", nullptr},
      {plain, std::nullopt, nullptr, "A value is required unless `--null` is used."},
      {number, std::nullopt, nullptr, "A value is required unless `--null` is used."},
      {plain, "  keep blanks ", "\"  keep blanks \"", nullptr},
      {json, " {\"a\": [1, 2.5]} ", R"({"a":[1,2.5]})", nullptr},
      {number, " 42 ", "42", nullptr},
      {number, "-0", "0", nullptr},
      {number, "+7", "7", nullptr},
      {number, "1.5", "1.5", nullptr},
      {number, "1e3", "1000", nullptr},
      {number, "3.0", "3", nullptr},
      {number, "18446744073709551615", "18446744073709551615", nullptr},
      {number, "-9223372036854775808", "-9223372036854775808", nullptr},
      {number, "9223372036854775808.0", "9223372036854775807", nullptr},
      {number, "1e19", "1e+19", nullptr},
      {number, ".5", "0.5", nullptr},
      {number, "abc", nullptr, "`--number` value must be numeric: invalid float literal"},
      {number, "0x10", nullptr, "`--number` value must be numeric: invalid float literal"},
      {number, "1e", nullptr, "`--number` value must be numeric: invalid float literal"},
      {number, "   ", nullptr, "`--number` value must be numeric: cannot parse float from empty string"},
      {number, "inf", nullptr, "`--number` value must be finite."},
      {number, "-Infinity", nullptr, "`--number` value must be finite."},
      {number, "NaN", nullptr, "`--number` value must be finite."},
      {number, "1e400", nullptr, "`--number` value must be finite."},
      {boolean, " YES ", "true", nullptr},
      {boolean, "0", "false", nullptr},
      {boolean, "No", "false", nullptr},
      {boolean, "on", nullptr, "`--bool` value must be one of: true, false, 1, 0, yes, no."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(none)"));
    auto r = parse_value_arg("node", c.mode, c.value);
    if (c.json) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(compact_json(*r), c.json);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, c.message);
      EXPECT_EQ(r.error().exit_code, 2);
      EXPECT_EQ(r.error().command, "node");
    }
  }
  auto bad_json = parse_value_arg("node", json, std::string("{"));
  ASSERT_FALSE(bad_json.ok());
  EXPECT_EQ(bad_json.error().message.rfind("`--json-value` must be valid JSON: ", 0), 0u);
  EXPECT_TRUE(parse_value_arg("node", number, std::string("1.25")).value().is_number_float());
  EXPECT_TRUE(parse_value_arg("node", number, std::string("3e0")).value().is_number_integer());
}

TEST(ExecuteInput, BlankJsonAndText) {
  struct Case {
    std::optional<std::string> bytes;
    const char* json;  // nullptr: no input
  };
  const Case cases[] = {
      {std::nullopt, nullptr},
      {" \n\t ", nullptr},
      {"42", "42"},
      {" {\"a\":1} \n", R"({"a":1})"},
      {" hello ", "\"hello\""},
      {"{broken", "\"{broken\""},
  };
  for (const auto& c : cases) {
    auto r = parse_execute_input(c.bytes);
    ASSERT_TRUE(r.ok());
    if (!c.json) {
      EXPECT_FALSE(r->has_value());
    } else {
      ASSERT_TRUE(r->has_value());
      EXPECT_EQ(compact_json(**r), c.json);
    }
  }
  auto bad = parse_execute_input(std::string("ab\xff"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message,
            "Workflow execute input must be valid UTF-8 text or JSON: invalid utf-8 sequence from index 2");
}

TEST(InputText, FirstSourceWins) {
  TempDir dir;
  dir.write("body.bin", std::string("a\0b", 3));
  CapturedContext cap;
  cap.stdin_text = "piped\n";
  auto inline_wins = read_input_text(cap.ctx, "trigger", std::string("inline"), dir / "body.bin", true);
  ASSERT_TRUE(inline_wins.ok());
  EXPECT_EQ(**inline_wins, "inline");
  auto file = read_input_text(cap.ctx, "trigger", std::nullopt, dir / "body.bin", false);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(**file, std::string("a\0b", 3));
  auto none = read_input_text(cap.ctx, "trigger", std::nullopt, std::nullopt, false);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  auto missing = read_input_text(cap.ctx, "trigger", std::nullopt, dir / "nope", false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "Failed to read " + (dir / "nope").string() + ": No such file or directory");
  EXPECT_EQ(missing.error().kind, "usage");
  // Standard input only when asked, and then all of it.
  EXPECT_EQ(cap.stdin_text, "piped\n");
  auto piped = read_input_text(cap.ctx, "trigger", std::nullopt, std::nullopt, true);
  ASSERT_TRUE(piped.ok());
  EXPECT_EQ(**piped, "piped\n");
  EXPECT_EQ(cap.stdin_text, "");
}

TEST(DraftFiles, PathAndCleanup) {
  DraftRepo local;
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

  RepoContext repo = local.context();
  const fs::path draft = local.dir / "workflows/n--draft-1.workflow.json";
  const fs::path tracked = local.dir / "workflows/n--W1.workflow.json";
  local.dir.write("workflows/n--draft-1.workflow.json", "{}");
  local.dir.write("elsewhere.workflow.json", "{}");
  auto as_made = [](const fs::path& p) { return FileAsRead{p, "{}"}; };
  auto same = remove_original_draft(repo, tracked, tracked, as_made(tracked), Instant{});
  EXPECT_FALSE(same.source_removed);
  auto outside_dir = remove_original_draft(repo, local.dir / "elsewhere.workflow.json", tracked,
                                           as_made(local.dir / "elsewhere.workflow.json"), Instant{});
  EXPECT_FALSE(outside_dir.source_removed);
  EXPECT_TRUE(fs::exists(local.dir / "elsewhere.workflow.json"));
  auto relative = remove_original_draft(repo, "workflows/n--draft-1.workflow.json", tracked,
                                        as_made("workflows/n--draft-1.workflow.json"), Instant{});
  EXPECT_FALSE(relative.source_removed);
  // A draft saved since it was made into the workflow stays, and says so.
  local.dir.write("workflows/n--draft-1.workflow.json", R"({"name":"saved since"})");
  auto saved = remove_original_draft(repo, draft, tracked, as_made(draft), Instant{});
  EXPECT_FALSE(saved.source_removed);
  EXPECT_TRUE(saved.changed_meanwhile);
  EXPECT_FALSE(saved.cleanup_warning);
  EXPECT_TRUE(fs::exists(draft));
  local.dir.write("workflows/n--draft-1.workflow.json", "{}");
  auto removed = remove_original_draft(repo, draft, tracked, as_made(draft), Instant{});
  EXPECT_TRUE(removed.source_removed);
  EXPECT_FALSE(removed.changed_meanwhile);
  EXPECT_FALSE(removed.cleanup_warning);
  EXPECT_FALSE(fs::exists(draft));
}


TEST(DraftFiles, MissingDraftIsAWarning) {
  DraftRepo local;
  auto r = remove_original_draft(local.context(), local.dir / "workflows/gone.workflow.json",
                                 local.dir / "workflows/n--W1.workflow.json",
                                 FileAsRead{local.dir / "workflows/gone.workflow.json", "{}"}, Instant{});
  EXPECT_FALSE(r.source_removed);
  ASSERT_TRUE(r.cleanup_warning);
  EXPECT_EQ(*r.cleanup_warning, "Warning: failed to remove original draft " +
                                    (local.dir / "workflows/gone.workflow.json").string() +
                                    ": No such file or directory");
}

TEST(LocalEditResult, TextAndJson) {
  TempDir dir;
  dir.write("clean.workflow.json", R"({"id":"1","name":"C","nodes":[],"connections":{}})");
  dir.write("leak.workflow.json",
            R"({"id":"2","name":"L","nodes":[{"name":"A","parameters":{"apiKey":"sk-live-0123456789abcdefghij"}}],"connections":{}})");
  EditOutcome clean{dir / "clean.workflow.json", Json::object(), true};
  EditOutcome leak{dir / "leak.workflow.json", Json::object(), false};
  CapturedContext text(std::nullopt, false, true);  // --quiet silences neither line
  CapturedContext json(std::nullopt, true, false);

  ASSERT_TRUE(emit_local_edit_result(text.ctx, "conn", "Added connection in", clean).ok());
  EXPECT_EQ(text.out, "Added connection in " + clean.workflow_path.string() + ".\n");

  text.clear();
  ASSERT_TRUE(emit_local_edit_result(text.ctx, "conn", "No change in", leak).ok());
  EXPECT_TRUE(text.out.starts_with("No change in " + leak.workflow_path.string() + ".\nWarning: found 1 potential"))
      << text.out;

  ASSERT_TRUE(emit_local_edit_result(json.ctx, "conn", "unused", clean, {{"from", Json("A")}}).ok());
  EXPECT_EQ(fixture::keys(json.envelope_data()),
            (std::vector<std::string>{"workflow_path", "changed", "warning_count", "from"}));

  json.clear();
  ASSERT_TRUE(emit_local_edit_result(json.ctx, "conn", "unused", leak, {{"from", Json("A")}}).ok());
  Json data = json.envelope_data();
  EXPECT_EQ(fixture::keys(data),
            (std::vector<std::string>{"workflow_path", "changed", "warning_count", "from", "diagnostics"}));
  EXPECT_EQ(data["warning_count"], 1);

  json.clear();
  EditOutcome gone{dir / "gone.workflow.json", Json::object(), true};
  auto missing = emit_local_edit_result(json.ctx, "conn", "unused", gone);
  EXPECT_EQ(json.out, "");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message.rfind("Failed to read ", 0), 0u);
}

}  // namespace

}  // namespace edit_helpers_test
