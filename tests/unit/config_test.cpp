/*
 * Pins how repository configuration text is parsed, refused and written back. Most parser tests
 * put a short head with the two required scalar keys in front of a TOML fragment and send it
 * through one of two helpers, one for text that must parse and one for text that must fail. The
 * writer tests build a RepoConfig by hand, render it, compare the text and parse it again, so that
 * reader and writer are held to the same format. The last test checks on its own which strings may
 * become part of a file name.
 */
#include "config.h"

#include <gtest/gtest.h>

namespace config_test {

namespace {

// Uses EXPECT because ASSERT cannot return from a function with a result. After a failure the
// caller gets a default RepoConfig and goes on to its own checks.
RepoConfig parse_ok(const std::string& text) {
  auto c = parse_repo_config(text);
  EXPECT_TRUE(c.ok()) << c.error();
  return c.ok() ? std::move(c).value() : RepoConfig{};
}

// Text that parses by mistake fails here and yields an empty string, so the caller's searches for
// message pieces fail as well and name the case.
std::string parse_err(const std::string& text) {
  auto c = parse_repo_config(text);
  EXPECT_FALSE(c.ok()) << text;
  return c.ok() ? std::string() : c.error();
}

constexpr const char* kHead = "schema_version = 1\ndefault_instance = \"prod\"\n";

TEST(Config, MinimalFileTakesDefaults) {
  // The bare table header is enough to satisfy the required `instances` key while leaving the map
  // empty.
  auto c = parse_ok(std::string(kHead) + "[instances]\n");
  EXPECT_EQ(c.schema_version, 1u);
  EXPECT_EQ(c.default_instance, "prod");
  EXPECT_EQ(c.workflow_dir, "workflows");
  EXPECT_TRUE(c.instances.empty());
  EXPECT_FALSE(c.lint.has_value());
}

// The unknown entries are arrays, inline tables and nested tables as well as scalars, at the top,
// in an instance and below `execute`. None may disturb the defaults: `workflows` does not set
// `workflow_dir`, and the keys left out still give `v1`, no arguments and the command backend.
TEST(Config, UnknownKeysAtEveryLevelAreSkipped) {
  auto c = parse_ok(std::string(kHead) +
                    "workflows = [1, 2]\nextra = { a = 1 }\n"
                    "[instances.prod]\nbase_url = \"http://127.0.0.1:5678\"\nnote = \"x\"\n"
                    "[instances.prod.execute]\nprogram = \"run\"\nflavour = [\"a\"]\n"
                    "[instances.prod.execute.deeper]\nz = 1\n"
                    "[unknown_table]\nq = true\n");
  EXPECT_EQ(c.workflow_dir, "workflows");
  // Must stop the test on failure, because `at` throws for a missing alias.
  ASSERT_EQ(c.instances.count("prod"), 1u);
  const auto& inst = c.instances.at("prod");
  EXPECT_EQ(inst.api_version, "v1");
  ASSERT_TRUE(inst.execute.has_value());
  EXPECT_EQ(inst.execute->program, "run");
  EXPECT_TRUE(inst.execute->args.empty());
  EXPECT_FALSE(inst.execute->stdin_json);
  EXPECT_EQ(inst.execute->backend, ExecuteBackend::command);
}

// An instance written as an inline table must give the same result as one with its own header. The
// text names zeta before alpha, yet iteration gives alpha first, so the order comes from the
// aliases and not from the file. The `{workflow_id}` placeholder stays literal at this stage.
TEST(Config, InlineTablesAndSortedAliases) {
  auto c = parse_ok(std::string(kHead) +
                    "[instances]\nzeta = { base_url = \"http://z\" }\nalpha = { base_url = \"http://a\", "
                    "api_version = \"2\", execute = { program = \"p\", args = [\"--id\", \"{workflow_id}\"], "
                    "stdin_json = true, cwd = \"tools\" } }\n"
                    "[lint]\nno-disabled-nodes = \"off\"\n");
  std::vector<std::string> aliases;
  for (const auto& [k, v] : c.instances) aliases.push_back(k);
  EXPECT_EQ(aliases, (std::vector<std::string>{"alpha", "zeta"}));
  EXPECT_EQ(c.instances.at("alpha").api_version, "2");
  EXPECT_EQ(c.instances.at("alpha").execute->args, (std::vector<std::string>{"--id", "{workflow_id}"}));
  EXPECT_EQ(*c.instances.at("alpha").execute->cwd, "tools");
  EXPECT_EQ(c.lint->at("no-disabled-nodes"), "off");
}

// Any number that fits is passed through, up to 4294967295, the largest unsigned 32-bit value. One
// more, 4294967296, is refused in the table of bad cases below.
TEST(Config, SchemaVersionValueIsNotChecked) {
  EXPECT_EQ(parse_ok("schema_version = 2\ndefault_instance = \"x\"\n[instances]\n").schema_version, 2u);
  EXPECT_EQ(parse_ok("schema_version = 4294967295\ndefault_instance = \"x\"\n[instances]\n").schema_version,
            4294967295u);
}

// Each piece in `message_has` must occur somewhere in the error, in any order; the rest of the
// wording is free.
struct BadCase {
  const char* name;
  std::string text;
  std::vector<std::string> message_has;
};

TEST(Config, RejectsWrongTypesMissingKeysAndUnsafeNames) {
  const std::string inst = "[instances.prod]\nbase_url = \"http://h\"\n";
  const std::vector<BadCase> cases = {
      {"empty file", "", {"missing field `schema_version`", "line 1"}},
      {"negative version", "schema_version = -1\ndefault_instance = \"p\"\n[instances]\n", {"schema_version", "line 1, column"}},
      {"version too large", "schema_version = 4294967296\ndefault_instance = \"p\"\n[instances]\n", {"schema_version"}},
      {"float version", "schema_version = 1.0\ndefault_instance = \"p\"\n[instances]\n", {"schema_version", "float"}},
      {"string version", "schema_version = \"1\"\ndefault_instance = \"p\"\n[instances]\n", {"schema_version", "string"}},
      {"bool version", "schema_version = true\ndefault_instance = \"p\"\n[instances]\n", {"schema_version"}},
      {"no default", "schema_version = 1\n[instances]\n", {"missing field `default_instance`"}},
      {"no instances", std::string(kHead), {"missing field `instances`"}},
      {"no base_url", std::string(kHead) + "[instances.prod]\napi_version = \"v1\"\n", {"missing field `base_url`", "line 3"}},
      {"no program", std::string(kHead) + inst + "[instances.prod.execute]\nargs = []\n", {"missing field `program`"}},
      {"bad backend", std::string(kHead) + inst + "[instances.prod.execute]\nbackend = \"shell\"\nprogram = \"p\"\n",
       {"unknown variant `shell`", "line 6"}},
      {"args as string", std::string(kHead) + inst + "[instances.prod.execute]\nprogram = \"p\"\nargs = \"-x\"\n", {"args"}},
      {"args with number", std::string(kHead) + inst + "[instances.prod.execute]\nprogram = \"p\"\nargs = [1]\n", {"args"}},
      {"stdin_json string", std::string(kHead) + inst + "[instances.prod.execute]\nprogram = \"p\"\nstdin_json = \"yes\"\n",
       {"stdin_json"}},
      {"instance as string", std::string(kHead) + "[instances]\nprod = \"http://h\"\n", {"instances.prod", "expected a table"}},
      {"lint bool", std::string(kHead) + "[instances]\n[lint]\nno-default-names = false\n", {"no-default-names"}},
      {"syntax", "schema_version = = 1\n", {"line 1"}},
      {"alias with slash", std::string(kHead) + "[instances.\"a/b\"]\nbase_url = \"http://h\"\n", {"a/b", "file name"}},
      {"alias dot dot", std::string(kHead) + "[instances.\"..\"]\nbase_url = \"http://h\"\n", {"file name"}},
      {"alias colon", std::string(kHead) + "[instances.\"a:b\"]\nbase_url = \"http://h\"\n", {"file name"}},
      {"alias control", std::string(kHead) + "[instances.\"a\\tb\"]\nbase_url = \"http://h\"\n", {"file name"}},
      {"absolute workflow_dir", "schema_version = 1\ndefault_instance = \"p\"\nworkflow_dir = \"/etc\"\n[instances]\n",
       {"workflow_dir"}},
      {"escaping workflow_dir", "schema_version = 1\ndefault_instance = \"p\"\nworkflow_dir = \"a/../../x\"\n[instances]\n",
       {"workflow_dir", "inside"}},
      {"the state folder as workflow_dir",
       "schema_version = 1\ndefault_instance = \"p\"\nworkflow_dir = \".n8n\"\n[instances]\n",
       {"line 3, column 16: `workflow_dir` must not be `.n8n` or lie inside it"}},
      {"workflow_dir inside the state folder",
       "schema_version = 1\ndefault_instance = \"p\"\nworkflow_dir = \"./w/../.n8n/cache\"\n[instances]\n",
       {"`workflow_dir` must not be `.n8n` or lie inside it"}},
      {"ftp base_url", std::string(kHead) + "[instances.prod]\nbase_url = \"ftp://h\"\n",
       {"line 4, column 12: Invalid base URL `ftp://h`: the scheme must be http or https."}},
      {"file base_url", std::string(kHead) + "[instances.prod]\nbase_url = \"file:///srv/n8n\"\n",
       {"Invalid base URL `file:///srv/n8n`: the scheme must be http or https."}},
      {"ftp base_url with a password", std::string(kHead) + "[instances.prod]\nbase_url = \"ftp://ops:hunter2@h\"\n",
       {"Invalid base URL `ftp://ops:***@h`: the scheme must be http or https."}},
  };
  for (const auto& c : cases) {
    std::string err = parse_err(c.text);
    for (const auto& piece : c.message_has) EXPECT_NE(err.find(piece), std::string::npos) << c.name << ": " << err;
  }
}

// A path is checked in its resolved form but stored exactly as written, dots included.
TEST(Config, WorkflowDirInsideRootIsAccepted) {
  auto c = parse_ok("schema_version = 1\ndefault_instance = \"p\"\nworkflow_dir = \"flows/../n8n/./wf\"\n[instances]\n");
  EXPECT_EQ(c.workflow_dir, "flows/../n8n/./wf");
  // Only the repository's own state folder is refused, not a name that begins like it.
  for (const std::string dir : {".", ".n8n-flows", "flows/.n8n"})
    EXPECT_EQ(parse_ok("schema_version = 1\ndefault_instance = \"p\"\nworkflow_dir = \"" + dir + "\"\n[instances]\n")
                  .workflow_dir,
              dir);
}

// Fixes the whole output, byte for byte. Instances come out sorted by alias, although prod is
// inserted first, and an alias with a space is quoted in its headers. Two arguments are spread
// over lines with a trailing comma, an empty list stays `[]`, and an absent `cwd` or `execute` is
// left out altogether.
TEST(Config, WriterLayoutIsExact) {
  RepoConfig c;
  c.default_instance = "prod";
  c.workflow_dir = "flows";
  c.instances["prod"] = InstanceConfig{"https://n8n.example/", "v1", std::nullopt};
  ExecuteConfig two{ExecuteBackend::command, "runner", {"--id", "{workflow_id}"}, true, std::filesystem::path("tools")};
  c.instances["b-dev"] = InstanceConfig{"http://127.0.0.1:5678", "1", two};
  c.instances["odd alias"] = InstanceConfig{"http://x", "v1", ExecuteConfig{ExecuteBackend::command, "p", {}, false, {}}};
  c.lint = std::map<std::string, std::string>{{"no-hardcoded-urls", "error"}};
  auto text = render_repo_config(c);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "schema_version = 1\n"
            "default_instance = \"prod\"\n"
            "workflow_dir = \"flows\"\n"
            "\n[instances.b-dev]\nbase_url = \"http://127.0.0.1:5678\"\napi_version = \"1\"\n"
            "\n[instances.b-dev.execute]\nbackend = \"command\"\nprogram = \"runner\"\n"
            "args = [\n    \"--id\",\n    \"{workflow_id}\",\n]\nstdin_json = true\ncwd = \"tools\"\n"
            "\n[instances.\"odd alias\"]\nbase_url = \"http://x\"\napi_version = \"v1\"\n"
            "\n[instances.\"odd alias\".execute]\nbackend = \"command\"\nprogram = \"p\"\nargs = []\nstdin_json = false\n"
            "\n[instances.prod]\nbase_url = \"https://n8n.example/\"\napi_version = \"v1\"\n"
            "\n[lint]\nno-hardcoded-urls = \"error\"\n");
  auto back = parse_ok(*text);
  EXPECT_EQ(back, c);
}

TEST(Config, WriterEdgeForms) {
  RepoConfig c;
  c.default_instance = "a \"quoted\" \\ name\n";
  // With no instances the writer still prints a bare `[instances]`, since the parser refuses a
  // file without that table.
  auto text = render_repo_config(c);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "schema_version = 1\ndefault_instance = \"a \\\"quoted\\\" \\\\ name\\n\"\n"
                   "workflow_dir = \"workflows\"\n\n[instances]\n");
  EXPECT_EQ(parse_ok(*text), c);

  // Other control bytes and DEL take the \uXXXX form; non-ASCII text is kept as it is.
  c.default_instance = std::string("t\tb\x01\x1f\x7f\xc3\xa9");
  text = render_repo_config(c);
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find("default_instance = \"t\\tb\\u0001\\u001F\\u007F\xc3\xa9\"\n"), std::string::npos) << *text;
  EXPECT_EQ(parse_ok(*text), c);

  // A single argument stays on one line, unlike the pair in the layout test. The header of this
  // instance also implies its parent table, so the bare `[instances]` must disappear.
  c.instances["one"] = InstanceConfig{"http://h", "v1", ExecuteConfig{ExecuteBackend::command, "p", {"solo"}, false, {}}};
  // An empty map is not the same as no value: it needs a bare `[lint]` header, or it would read
  // back as absent and the comparison would fail.
  c.lint = std::map<std::string, std::string>{};
  text = render_repo_config(c);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("args = [\"solo\"]\n"), std::string::npos);
  EXPECT_EQ(text->substr(text->size() - 8), "\n[lint]\n");
  EXPECT_EQ(text->find("[instances]\n"), std::string::npos);
  EXPECT_EQ(parse_ok(*text), c);

  // The byte 0xFF cannot occur in UTF-8, so rendering must fail and name the key instead of
  // returning text.
  c.workflow_dir = std::string("bad\xff");
  text = render_repo_config(c);
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().find("workflow_dir"), std::string::npos);
}

TEST(Config, FileNamePartValidator) {
  // The last string ends in U+0085, a control character that takes two bytes in UTF-8. Bytes above
  // 0x7F are not refused as such, since `café` passes below.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a:b", "a\x01", "a\x7f", "a\xc2\x85"})
    EXPECT_FALSE(usable_as_file_name_part(bad).ok()) << bad;
  // The length is given because a plain C string would end at the NUL and test only `a`.
  EXPECT_FALSE(usable_as_file_name_part(std::string_view("a\0b", 3)).ok());
  for (const char* good : {"prod", "prod-eu", "my.prod 2", "café", "...", "AbC123"})
    EXPECT_TRUE(usable_as_file_name_part(good).ok()) << good;
}

}  // namespace

}  // namespace config_test
