#include "schema.h"

#include <gtest/gtest.h>

#include <set>

#include "error.h"
#include "output.h"
#include "support/fixtures.h"

namespace {

using fixture::parse;

using fixture::keys;

Json walk(const CommandSpec& root) {
  Json entries = Json::array();
  collect_schema_commands(root, "", entries);
  return entries;
}

std::vector<std::string> entry_names(const Json& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e["name"].get<std::string>());
  return out;
}

const Json& entry_named(const Json& entries, const std::string& name) {
  for (const auto& e : entries)
    if (e["name"] == name) return e;
  static const Json none;
  ADD_FAILURE() << "no entry " << name;
  return none;
}

// Every leaf path of a command table, hidden ones included.
void leaf_paths(const CommandSpec& c, const std::string& path, std::vector<std::string>& out) {
  for (const auto& sub : c.subcommands) {
    std::string p = path.empty() ? sub.name : path + " " + sub.name;
    if (sub.is_group()) leaf_paths(sub, p, out);
    else out.push_back(p);
  }
}

CommandSpec command(std::string name, std::vector<ArgSpec> args = {}, std::vector<CommandSpec> subs = {}) {
  CommandSpec c;
  c.name = std::move(name);
  c.args = std::move(args);
  c.subcommands = std::move(subs);
  return c;
}

ArgSpec arg(std::string id, std::string long_name, ArgKind kind) {
  ArgSpec a;
  a.id = std::move(id);
  a.long_name = std::move(long_name);
  a.kind = kind;
  return a;
}

TEST(SchemaWalker, RealTableYieldsEveryLeafInDeclarationOrder) {
  const std::vector<std::string> expected = {
      "init", "doctor", "auth add", "auth test", "auth session add", "auth session test", "auth session remove",
      "auth list", "auth remove", "ls", "get", "runs ls", "runs get", "runs watch", "runs stats", "pull", "push",
      "workflow new", "workflow create", "workflow execute", "workflow show", "workflow rm", "node ls",
      "node add", "node set", "node set-remote", "node rename", "node rm", "conn add", "conn rm", "expr set",
      "credential ls", "credential schema", "credential set", "secret extract", "status", "diff", "activate",
      "deactivate", "archive", "unarchive", "trigger", "fmt", "validate", "lint", "search", "completions",
      "schema"};
  const Json entries = walk(root_command());
  EXPECT_EQ(entry_names(entries), expected);
  std::vector<std::string> leaves;
  leaf_paths(root_command(), "", leaves);
  EXPECT_EQ(leaves, expected) << "the table grew a command the walk does not describe";
}

TEST(SchemaWalker, EntriesCarryEffectsAndOmitEmptyMembers) {
  const Json entries = walk(root_command());
  for (const auto& e : entries) {
    const std::string name = e["name"];
    SCOPED_TRACE(name);
    EXPECT_EQ(e["mutating"], is_mutating_command(name));
    EXPECT_EQ(e["effects"], is_mutating_command(name) ? "non_idempotent" : "read_only");
    if (e.contains("args")) {
      EXPECT_FALSE(e["args"].empty());
    }
    if (e.contains("output_fields")) {
      EXPECT_FALSE(e["output_fields"].empty());
    }
    for (const auto& a : e.value("args", Json::array())) {
      EXPECT_NE(a["name"], "--json");
      EXPECT_NE(a["name"], "--output");
      EXPECT_NE(a["name"], "--quiet");
      EXPECT_NE(a["name"], "--repo-root");
    }
  }
  EXPECT_EQ(keys(entry_named(entries, "schema")),
            (std::vector<std::string>{"name", "description", "mutating", "effects"}));
}

// Argument entries of the real table, member for member.
TEST(SchemaWalker, RealArgumentEntries) {
  struct Case {
    std::string command;
    std::size_t index;
    std::string json;
  };
  const Case cases[] = {
      {"ls", 3, R"j({"name":"--name","type":"string","required":false})j"},
      {"ls", 4, R"j({"name":"--limit","type":"string","required":false,"default":"100",
                    "description":"Maximum number of workflows to return"})j"},
      {"ls", 1, R"j({"name":"--active","type":"boolean","required":false})j"},
      {"get", 1, R"j({"name":"identifier","type":"string","required":true})j"},
      {"push", 1, R"j({"name":"file","type":"string","required":false,
                      "description":"Workflow file, id, or slug to push (required unless --all is set)"})j"},
      {"node add", 2, R"j({"name":"--type","type":"string","required":true,
                          "description":"Node type identifier (e.g. `n8n-nodes-base.httpRequest`)"})j"},
      {"node add", 4, R"j({"name":"--x","type":"string","required":false,"default":"0",
                          "description":"Canvas x position"})j"},
      {"node set", 3, R"j({"name":"value","type":"string","required":false,
                          "description":"Value to assign; treated as a string unless a typing flag is given"})j"},
      {"diff", 1, R"j({"name":"--refresh","type":"boolean","required":false,
                      "description":"Compare the local workflow against the live remote workflow (fetches it from n8n). Also available as `--remote`"})j"},
      {"conn add", 5, R"j({"name":"--output-index","type":"string","required":false,"default":"0"})j"},
      {"conn rm", 5, R"j({"name":"--output-index","type":"string","required":false})j"},
      {"credential ls", 3, R"j({"name":"--source","type":"string","enum":["auto","public","rest-session","workflow-refs"],
                               "required":false,"default":"auto",
                               "description":"Select how credential inventory is discovered"})j"},
      {"runs stats", 5, R"j({"name":"--by","type":"string","enum":["workflow"],"required":false,
                            "description":"Break the window down per workflow, ranked by failures"})j"},
      {"trigger", 3, R"j({"name":"--header","type":"string","required":false})j"},
      {"completions", 0, R"j({"name":"shell","type":"string","enum":["bash","elvish","fish","powershell","zsh"],
                             "required":true,"description":"Shell to generate completions for"})j"},
  };
  const Json entries = walk(root_command());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " #" + std::to_string(c.index));
    const Json& e = entry_named(entries, c.command);
    ASSERT_TRUE(e.contains("args"));
    ASSERT_LT(c.index, e["args"].size());
    EXPECT_EQ(compact_json(e["args"][c.index]), compact_json(parse(c.json)));
  }
}

TEST(SchemaWalker, HiddenCommandsGroupsAndHelp) {
  CommandSpec hidden_leaf = command("secret");
  hidden_leaf.hidden = true;
  CommandSpec only_hidden = command("shy", {}, {hidden_leaf});
  CommandSpec with_help = command("solo", {}, {command("help")});
  CommandSpec mixed = command("grp", {}, {command("help"), command("one"), hidden_leaf,
                                          command("inner", {}, {command("two")})});
  CommandSpec aliased = command("plain");
  aliased.hidden_aliases = {"alias"};
  const CommandSpec root = command("wflo", {arg("output", "output", ArgKind::Choice)},
                                   {command("help"), hidden_leaf, only_hidden, with_help, mixed, aliased});
  const Json entries = walk(root);
  EXPECT_EQ(entry_names(entries), (std::vector<std::string>{"solo", "grp one", "grp inner two", "plain"}));
  for (const auto& e : entries) {
    EXPECT_FALSE(e.contains("args")) << e["name"];
    EXPECT_FALSE(e.contains("description")) << e["name"];
  }
}

TEST(SchemaWalker, ArgumentsSkippedAndNamed) {
  ArgSpec hidden = arg("secret_flag", "secret", ArgKind::Flag);
  hidden.hidden = true;
  ArgSpec short_only = arg("verbose", "", ArgKind::Flag);
  short_only.short_name = 'v';
  std::vector<ArgSpec> skipped;
  for (const char* id : {"help", "json", "quiet", "output", "version", "repo_root"})
    skipped.push_back(arg(id, id, ArgKind::Flag));
  const CommandSpec root = command("wflo", {}, {
      command("bare", skipped),
      command("named", {arg("file_path", "", ArgKind::Path), arg("node_type", "type", ArgKind::Text), short_only,
                        hidden})});
  const Json entries = walk(root);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_FALSE(entries[0].contains("args"));
  std::vector<std::string> names;
  for (const auto& a : entries[1]["args"]) names.push_back(a["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"file_path", "--type", "verbose"}));
}

TEST(SchemaWalker, ArgumentEntryForms) {
  struct Case {
    std::string name;
    ArgSpec arg;
    std::string json;
  };
  auto with = [](ArgSpec a, auto change) {
    change(a);
    return a;
  };
  const Case cases[] = {
      {"flag", arg("force", "force", ArgKind::Flag), R"j({"name":"--force","type":"boolean","required":false})j"},
      {"flag ignores values", with(arg("f", "f", ArgKind::Flag), [](ArgSpec& a) { a.values = {{"x", ""}}; }),
       R"j({"name":"--f","type":"boolean","required":false})j"},
      {"numeric default is text", with(arg("n", "n", ArgKind::UInt), [](ArgSpec& a) { a.default_value = "5"; }),
       R"j({"name":"--n","type":"string","required":false,"default":"5"})j"},
      {"float and int take values", arg("t", "t", ArgKind::Float), R"j({"name":"--t","type":"string","required":false})j"},
      {"hidden values left out",
       with(arg("mode", "mode", ArgKind::Choice),
            [](ArgSpec& a) { a.values = {{"b", ""}, {"old", "", true}, {"a", ""}}; }),
       R"j({"name":"--mode","type":"string","enum":["b","a"],"required":false})j"},
      {"all values hidden: no enum",
       with(arg("mode", "mode", ArgKind::Choice), [](ArgSpec& a) { a.values = {{"old", "", true}}; }),
       R"j({"name":"--mode","type":"string","required":false})j"},
      {"required positional with help",
       with(arg("file", "", ArgKind::Path), [](ArgSpec& a) { a.required = true; a.help = "  The \x1b[1mfile\x1b[0m "; }),
       R"j({"name":"file","type":"string","required":true,"description":"  The file "})j"},
      {"invalid default bytes replaced",
       with(arg("d", "d", ArgKind::Text), [](ArgSpec& a) { a.default_value = std::string("a\xff", 2); }),
       "{\"name\":\"--d\",\"type\":\"string\",\"required\":false,\"default\":\"a\xef\xbf\xbd\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compact_json(schema_arg_entry(c.arg)), compact_json(parse(c.json)));
  }
}

TEST(SchemaWalker, MutatingTable) {
  const std::pair<std::string, bool> cases[] = {
      {"init", true}, {"fmt", true}, {"trigger", true}, {"node set-remote", true}, {"secret extract", true},
      {"auth session remove", true}, {"unarchive", true}, {"credential set", true},
      {"completions", false}, {"schema", false}, {"auth session test", false}, {"runs watch", false},
      {"auth", false}, {"node", false}, {"workflow", false}, {"Init", false}, {" push", false},
      {"push ", false}, {"wflo push", false}, {"", false}, {"workflow run", false}};
  for (const auto& [path, mutating] : cases) EXPECT_EQ(is_mutating_command(path), mutating) << "'" << path << "'";
  int count = 0;
  for (const auto& e : walk(root_command())) count += e["mutating"].get<bool>() ? 1 : 0;
  EXPECT_EQ(count, 27) << "every state-changing path must name a real leaf";
}

}  // namespace
