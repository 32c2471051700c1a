// wflo schema: the command description, printed the same way whatever the mode or place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "json.h"
#include "support/command_set.h"
#include "support/fixtures.h"
#include "support/repo_server.h"
#include "support/wflo_runner.h"

namespace schema_cases {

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

// The error line of each kind of failure, in both modes, is the one `wflo schema` describes:
// only described members, the required ones present, each of its type (the runner holds every
// error line to that, support/schema_check.h), and a kind of the errors table whose exit code
// the program really ends with.
TEST(SchemaCli, TheErrorLineIsTheOneDescribed) {
  RepoServer fx;
  const std::string id = fx.add("Alpha");
  fx.repo.add_instance("dead", "http://127.0.0.1:1");
  fx.repo.write("broken.workflow.json", R"({"name": 5, "nodes": {}})");
  TempDir outside;
  const Json doc = fixture::parse(run_wflo({{"schema"}, {}, "", outside.path()}).out);
  ASSERT_TRUE(doc.contains("error_line")) << "the document does not describe the error line";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string kind;
    std::map<std::string, std::string> env = {};
    std::function<void()> before = nullptr;
  };
  const std::vector<Case> cases = {
      {"usage", {"ls", "--bogus"}, "usage"},
      {"confirmation", {"workflow", "rm", id}, "confirmation_required"},
      {"no repository", {"--repo-root", outside.path().string(), "ls"}, "config"},
      {"no token", {"ls"}, "auth", {{"WFLO_TOKEN_LOCAL", ""}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}}},
      {"unreachable", {"ls", "--instance", "dead"}, "network", {{"WFLO_TOKEN_DEAD", "t"}}},
      {"server error", {"ls"}, "api", {},
       [&] {
         fx.n8n.set_interceptor([](const FakeRequest&) -> std::optional<FakeReply> {
           return FakeReply{.status = 500, .body = "{}"};
         });
       }},
      {"invalid file", {"validate", "broken.workflow.json"}, "validation", {}, [&] { fx.n8n.set_interceptor(nullptr); }},
      {"unknown workflow", {"get", "nope"}, "not_found"},
      {"failing check", {"doctor", "--instance", "dead"}, "doctor.failed", {{"WFLO_TOKEN_DEAD", "t"}}},
      // Its details are the whole result, an object.
      {"refused push --all", {"push", "--all"}, "api", {},
       [&] {
         fx.n8n.set_interceptor(nullptr);
         ASSERT_EQ(fx.repo.run({"pull", id}).exit_code, 0);
         const auto file = fx.repo.file_of(id);
         ASSERT_TRUE(file.has_value());
         fx.repo.edit_set_node(*file, "refused");
         fx.n8n.set_interceptor([](const FakeRequest& r) -> std::optional<FakeReply> {
           if (r.method != "PUT") return std::nullopt;
           return FakeReply::json(400, {{"message", "refused"}});
         });
       }},
  };
  for (const auto& c : cases) {
    if (c.before) c.before();
    for (const char* mode : {"--json", "--output=text"}) {
      std::vector<std::string> args = {mode};
      args.insert(args.end(), c.args.begin(), c.args.end());
      SCOPED_TRACE(c.name + " " + mode);
      auto r = fx.repo.run(args, c.env);
      std::string err = r.err;
      while (!err.empty() && err.back() == '\n') err.pop_back();
      const Json line = fixture::parse(err.substr(err.rfind('\n') == std::string::npos ? 0 : err.rfind('\n') + 1));
      ASSERT_TRUE(line.is_object() && line.size() == 1 && line.contains("error")) << r.err;
      const Json& error = line["error"];
      EXPECT_EQ(error.value("kind", ""), c.kind) << r.err;
      const Json* row = nullptr;
      for (const auto& e : doc["errors"])
        if (e["kind"] == error.value("kind", "")) row = &e;
      ASSERT_NE(row, nullptr) << "the kind of " << r.err << " is not in the errors table";
      EXPECT_EQ((*row)["exit_code"].get<int>(), r.exit_code) << r.err;
    }
  }
}

}  // namespace

}  // namespace schema_cases
