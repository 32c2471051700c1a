/*
 * Checks how the command table becomes the JSON document that describes the program.
 * `collect_schema_commands` walks the tree of `CommandSpec` and yields one entry per visible leaf,
 * with output fields taken from a catalogue keyed by command path. In that state types are still
 * short texts such as `string | null (--details only)`; `build_schema_document` finishes them into
 * plain types and adds the fixed members around the entries. The tests follow the same path: small
 * hand-made tables for the walk, then the catalogue, the finishing passes on odd input, and the
 * finished document. Members keep their order, so many comparisons are made on compact text or key
 * lists, where order counts.
 */
#include "schema.h"

#include <gtest/gtest.h>

#include <set>

#include "error.h"
#include "output.h"
#include "support/command_set.h"
#include "support/fixtures.h"

namespace schema_test {

namespace {

using fixture::parse;

using fixture::keys;

// The empty prefix keeps the root's own name out of the paths: entries read `ls`, not `wflo ls`.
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

// Returns a reference into `entries`, so the array must outlive it; do not pass a temporary. If
// nothing matches, the test is marked failed but goes on with a static null value, which keeps the
// reference valid.
const Json& entry_named(const Json& entries, const std::string& name) {
  for (const auto& e : entries)
    if (e["name"] == name) return e;
  static const Json none;
  ADD_FAILURE() << "no entry " << name;
  return none;
}

// Every leaf path of a command table, hidden ones included.
void leaf_paths(const CommandSpec& c, const std::string& path, std::vector<std::string>& out) {
  // A second, independent walk to compare with the real one. It filters nothing, neither hidden
  // commands nor `help`, so that whatever the real walk leaves out of the table shows up as a
  // difference.
  for (const auto& sub : c.subcommands) {
    std::string p = path.empty() ? sub.name : path + " " + sub.name;
    if (sub.is_group()) leaf_paths(sub, p, out);
    else out.push_back(p);
  }
}

// Builds a command with only these members set; the others keep their defaults, so the tests below
// change just the one they are about.
CommandSpec command(std::string name, std::vector<ArgSpec> args = {}, std::vector<CommandSpec> subs = {}) {
  CommandSpec c;
  c.name = std::move(name);
  c.args = std::move(args);
  c.subcommands = std::move(subs);
  return c;
}

// An empty `long_name` makes an argument without a `--` form, that is a positional or a short-only
// flag.
ArgSpec arg(std::string id, std::string long_name, ArgKind kind) {
  ArgSpec a;
  a.id = std::move(id);
  a.long_name = std::move(long_name);
  a.kind = kind;
  return a;
}

TEST(SchemaWalker, RealTableYieldsEveryLeafInDeclarationOrder) {
  // One fixed list is compared with two walks. The first comparison pins the names and their
  // order; the second fails when a leaf is added to the table that the schema walk would pass
  // over, for example because it is hidden.
  const std::vector<std::string>& expected = fixture::command_paths();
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
    // An entry without arguments must lack the member altogether, so an empty array is a failure
    // here. The same holds for `output_fields` below.
    if (e.contains("args")) {
      EXPECT_FALSE(e["args"].empty());
    }
    if (e.contains("output_fields")) {
      EXPECT_FALSE(e["output_fields"].empty());
    }
    // The global options are described once for the whole document and must not return in each
    // entry. The empty default lets entries without arguments pass through the loop.
    for (const auto& a : e.value("args", Json::array())) {
      EXPECT_NE(a["name"], "--json");
      EXPECT_NE(a["name"], "--output");
      EXPECT_NE(a["name"], "--quiet");
      EXPECT_NE(a["name"], "--repo-root");
    }
  }
  // `schema` takes no arguments of its own and has no catalogue entry, so it shows the smallest
  // form an entry of the real table can have at this stage.
  EXPECT_EQ(keys(entry_named(entries, "schema")),
            (std::vector<std::string>{"name", "description", "mutating", "effects"}));
}

// Argument entries of the real table, member for member.
TEST(SchemaWalker, RealArgumentEntries) {
  struct Case {
    std::string command;
    // Position in the emitted list, so a case also pins the order of arguments: a new argument in
    // front of one shifts it.
    std::size_t index;
    std::string json;
  };
  // Whatever takes a value is described as `string`, numbers included, and its default is text
  // too: `--limit` has `"100"`, not 100. `--output-index` has a default for `conn add` but none
  // for `conn rm`, so the two must not be merged.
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
    // These two assertions guard the indexing below, which is not meant for a missing member or an
    // index past the end.
    ASSERT_TRUE(e.contains("args"));
    ASSERT_LT(c.index, e["args"].size());
    // Both sides are printed again in compact form, so the line breaks inside the raw strings
    // above do not matter while the order of members does.
    EXPECT_EQ(compact_json(e["args"][c.index]), compact_json(parse(c.json)));
  }
}

TEST(SchemaWalker, HiddenCommandsGroupsAndHelp) {
  CommandSpec hidden_leaf = command("secret");
  hidden_leaf.hidden = true;
  // A group whose only child is hidden disappears completely: it gives no entry for the child and
  // none for itself.
  CommandSpec only_hidden = command("shy", {}, {hidden_leaf});
  // A group whose only child is `help` counts as a leaf, so `solo` gets an entry of its own.
  // Compare `shy` above, which gets none.
  CommandSpec with_help = command("solo", {}, {command("help")});
  CommandSpec mixed = command("grp", {}, {command("help"), command("one"), hidden_leaf,
                                          command("inner", {}, {command("two")})});
  // An alias must not lead to a second entry; only `plain` is expected.
  CommandSpec aliased = command("plain");
  aliased.hidden_aliases = {"alias"};
  const CommandSpec root = command("wflo", {arg("output", "output", ArgKind::Choice)},
                                   {command("help"), hidden_leaf, only_hidden, with_help, mixed, aliased});
  const Json entries = walk(root);
  // `grp` itself is absent because a group with visible children is only a prefix. Nesting extends
  // the prefix, which gives `grp inner two`.
  EXPECT_EQ(entry_names(entries), (std::vector<std::string>{"solo", "grp one", "grp inner two", "plain"}));
  for (const auto& e : entries) {
    EXPECT_FALSE(e.contains("args")) << e["name"];
    EXPECT_FALSE(e.contains("description")) << e["name"];
  }
}

TEST(SchemaWalker, ArgumentsSkippedAndNamed) {
  ArgSpec hidden = arg("secret_flag", "secret", ArgKind::Flag);
  hidden.hidden = true;
  // With no long name to use, the entry falls back on the id, so this one is listed as `verbose`
  // without dashes, as a positional would be.
  ArgSpec short_only = arg("verbose", "", ArgKind::Flag);
  short_only.short_name = 'v';
  std::vector<ArgSpec> skipped;
  // These arguments are left out by id although they are not hidden. With all of its arguments
  // skipped, `bare` must end without an `args` member.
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
  // The long name wins over the id: `node_type` with the long name `type` is listed as `--type`,
  // while `file_path`, having none, keeps its id.
  EXPECT_EQ(names, (std::vector<std::string>{"file_path", "--type", "verbose"}));
}

TEST(SchemaWalker, ArgumentEntryForms) {
  struct Case {
    std::string name;
    ArgSpec arg;
    std::string json;
  };
  // Takes the argument by value and returns the changed copy, so a case can be written as one
  // expression.
  auto with = [](ArgSpec a, auto change) {
    change(a);
    return a;
  };
  // A flag stays `boolean` even if it has values. Hidden values, marked by the third member
  // `true`, are dropped from `enum`, and `enum` goes too when none is left; the rest keep their
  // declared order. Help loses its terminal escape sequences but keeps its outer spaces. A byte
  // that is not valid UTF-8, here `\xff`, becomes the replacement character U+FFFD, whose bytes
  // are `ef bf bd`.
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

// The lookup takes the exact full path: another case, a stray space, the program name in front or
// a bare group name all give false. It does not trim or report an unknown path, so callers must
// pass the path as the walk builds it.
TEST(SchemaWalker, MutatingTable) {
  const std::pair<std::string, bool> cases[] = {
      {"init", true}, {"fmt", true}, {"trigger", true}, {"node set-remote", true}, {"secret extract", true},
      {"auth session remove", true}, {"unarchive", true}, {"credential set", true},
      {"completions", false}, {"schema", false}, {"auth session test", false}, {"runs watch", false},
      {"auth", false}, {"node", false}, {"workflow", false}, {"Init", false}, {" push", false},
      {"push ", false}, {"wflo push", false}, {"", false}, {"workflow run", false}};
  for (const auto& [path, mutating] : cases) EXPECT_EQ(is_mutating_command(path), mutating) << "'" << path << "'";
  // Counts over the real entries and not over the lookup's own names. If a command is renamed in
  // the table but not in the lookup, it silently stops counting as mutating, and this total drops
  // below 27. Update the number when a mutating command is added or removed.
  int count = 0;
  for (const auto& e : walk(root_command())) count += e["mutating"].get<bool>() ? 1 : 0;
  EXPECT_EQ(count, 27) << "every state-changing path must name a real leaf";
}

// ---------------------------------------------------------------- the document and its catalogue

const Json& document() {
  // Built on first use and kept until the program ends, so the references that `command_entry`
  // returns into it stay valid across tests.
  static const Json doc = build_schema_document(root_command());
  return doc;
}

// Searches the finished document, unlike `entry_named`, which is given entries fresh from the
// walk. A missing name marks the test failed and yields a static null value.
const Json& command_entry(const std::string& name) {
  for (const auto& e : document()["commands"])
    if (e["name"] == name) return e;
  static const Json none;
  ADD_FAILURE() << "no entry " << name;
  return none;
}

std::vector<std::string> field_names(const Json& fields) {
  std::vector<std::string> out;
  for (const auto& f : fields) out.push_back(f["name"]);
  return out;
}

TEST(SchemaCatalogue, Lookups) {
  // `count` is the number of top-level fields, 0 where the path has no catalogue entry; `first` is
  // then not looked at.
  struct Case {
    std::string path;
    std::size_t count;
    std::string first;
  };
  // The catalogue knows only full canonical paths. Aliases such as `list` or `cred ls` are not
  // resolved, groups have no fields of their own, and neither a prefix (`l`) nor a longer word
  // (`lsx`) matches.
  const Case cases[] = {
      {"fmt", 1, "changed"}, {"runs stats", 17, "period"}, {"runs ls", 6, "items"}, {"init", 6, "repo_root"},
      {"auth session test", 6, "alias"}, {"conn rm", 10, "workflow_path"}, {"credential set", 8, "workflow_path"},
      {"node set-remote", 7, "workflow_id"}, {"secret extract", 9, "workflow_id"}, {"completions", 0, ""}, {"schema", 0, ""},
      {"", 0, ""}, {" ls", 0, ""}, {"ls ", 0, ""}, {"runs  ls", 0, ""}, {"LS", 0, ""}, {"wflo ls", 0, ""},
      {"list", 0, ""}, {"connection add", 0, ""}, {"cred ls", 0, ""}, {"run ls", 0, ""}, {"auth", 0, ""},
      {"runs", 0, ""}, {"auth session", 0, ""}, {"l", 0, ""}, {"lsx", 0, ""}};
  for (const auto& c : cases) {
    const Json fields = command_output_fields(c.path);
    SCOPED_TRACE("'" + c.path + "'");
    // An unknown path must give an empty array and not null, so callers can iterate over the
    // result without asking first.
    ASSERT_TRUE(fields.is_array());
    ASSERT_EQ(fields.size(), c.count);
    if (c.count) {
      EXPECT_EQ(fields[0]["name"], c.first);
    }
  }
  // These are the raw catalogue texts: null and the options a member depends on are still part of
  // `type`. The finishing tests further down show what becomes of them.
  EXPECT_EQ(compact_json(command_output_fields("fmt")),
            R"j([{"name":"changed","type":"array","items":{"type":"string"}}])j");
  EXPECT_EQ(compact_json(command_output_fields("runs get")[1]),
            R"j({"name":"node_executions","type":"array (--details, --summary)","items":{"type":"object",)j"
            R"j("output_fields":[{"name":"name","type":"string"},{"name":"status","type":"string | null"},)j"
            R"j({"name":"execution_time_ms","type":"integer | null"},{"name":"output_items","type":"integer"}]}})j");
  EXPECT_EQ(command_output_fields("push")[1]["type"], "boolean");
  EXPECT_EQ(command_output_fields("node add")[1]["type"], "boolean");
  EXPECT_EQ(compact_json(command_output_fields("activate")), compact_json(command_output_fields("deactivate")));
  // The two differ in the member said when the workflow was in that state already.
  EXPECT_EQ(command_output_fields("archive")[6]["name"], "already_archived");
  EXPECT_EQ(command_output_fields("unarchive")[6]["name"], "already_unarchived");
  // With the one differing member removed at the same index from both, the remainder must be
  // identical, order included. Adding a field before that place in one of the entries moves the
  // index and breaks this.
  Json archive = command_output_fields("archive"), unarchive = command_output_fields("unarchive");
  archive.erase(6);
  unarchive.erase(6);
  EXPECT_EQ(compact_json(archive), compact_json(unarchive));
}

// The catalogue's keys are real leaves, each leaf but three has one, and only the known type
// texts occur, with no name twice in an entry.
TEST(SchemaCatalogue, CoversTheCommandTable) {
  // The closed set of raw type texts. A new wording in the catalogue, even a new option in the
  // parentheses, has to be added here, which is the moment to check that finishing handles it.
  const std::set<std::string> type_texts = {
      "string", "integer", "number", "boolean", "array", "object", "string | null", "integer | null",
      "number | null", "boolean | null", "array | null", "object | null", "object | array | string | number | boolean | null",
      "string | null (--explain only)", "string | null (--details only)", "object (--details only)",
      "object (--node only)", "array (--details, --summary)", "array (--by workflow only)",
      "object (without --node, --nodes, --connections)", "array (--nodes only)", "object (--connections only)",
      "object (--refresh only)", "string | null (--refresh only)", "object (--tree only)",
      "object | null (--raw only)", "object | null (--details, --raw)"};
  // The leaves that must have no fields; every other leaf must have at least one, which the loop
  // below checks in both directions.
  const std::set<std::string> without = {"completions", "schema"};
  auto tail = [](std::vector<std::string> head, std::vector<std::string> rest) {
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  };
  Json entries = Json::array();
  collect_schema_commands(root_command(), "", entries);
  std::set<std::string> leaves;
  for (const auto& e : entries) {
    const std::string name = e["name"];
    leaves.insert(name);
    EXPECT_EQ(command_output_fields(name).empty(), without.count(name) == 1) << name;
  }
  // Holds views and no copies, so the catalogue's path texts must outlive the loop.
  std::set<std::string_view> seen;
  for (auto path : catalogued_command_paths()) {
    EXPECT_TRUE(seen.insert(path).second) << "twice: " << path;
    EXPECT_EQ(leaves.count(std::string(path)), 1u) << "not a leaf: " << path;
    // The fields of an entry, then those of each listing's rows, checked alike.
    std::vector<Json> lists = {command_output_fields(path)};
    // `lists` is a work list that grows while it is read: rows found inside a field are appended
    // and checked in a later round, which covers every depth without recursion. An index is used
    // because `push_back` may move the elements and would invalidate iterators.
    for (std::size_t i = 0; i < lists.size(); ++i) {
      // Starts afresh for each list, so a nested row may reuse a name of its parent, such as
      // `name`, but not repeat one of its own.
      std::set<std::string> names;
      // Loops over a copy, since `lists.push_back` below can reallocate the vector and would leave
      // `f` pointing at freed storage.
      for (const auto& f : Json(lists[i])) {
        // An element type is named only for arrays, and only where it is not the default object;
        // an array of objects may list their members, and so may an object; a text member may
        // list the values it holds; an object that holds more than it lists says what, last.
        std::vector<std::string> shape = {"name", "type"};
        // Puts `additional_members` last in the expected key list, after whichever of the optional
        // keys the field has.
        auto more = [&](std::vector<std::string> v) {
          if (f.contains("additional_members")) v.push_back("additional_members");
          return v;
        };
        if (f.contains("enum")) {
          shape.push_back("enum");
          EXPECT_TRUE(f["type"].get<std::string>().starts_with("string")) << path << " " << f;
          EXPECT_FALSE(f["enum"].empty()) << path << " " << f;
        }
        // A field carries either its own `output_fields` or `items`, never both: the exact key
        // lists in these branches would fail on the extra one.
        if (f.contains("output_fields")) {
          EXPECT_EQ(keys(f), more(tail(shape, {"output_fields"})));
          EXPECT_TRUE(f["type"].get<std::string>().starts_with("object")) << path << " " << f;
          lists.push_back(f["output_fields"]);
        } else if (f.contains("items")) {
          EXPECT_EQ(keys(f), more(tail(shape, {"items"})));
          EXPECT_TRUE(f["type"].get<std::string>().starts_with("array")) << path << " " << f;
          // Plain object elements are the default that finishing fills in, so spelling them out in
          // the catalogue is treated as an error.
          EXPECT_NE(f["items"], (Json{{"type", "object"}})) << path << " " << f;
          // Elements that hold more than their members say what, in "items".
          if (f["items"].contains("output_fields")) {
            // Rebuilds `items` from the only members allowed in it and compares, so any further
            // key inside an element description fails the test.
            Json items = {{"type", "object"}, {"output_fields", f["items"]["output_fields"]}};
            if (f["items"].contains("additional_members")) items["additional_members"] = f["items"]["additional_members"];
            EXPECT_EQ(f["items"], items);
            lists.push_back(f["items"]["output_fields"]);
          }
        } else {
          EXPECT_EQ(keys(f), more(shape));
        }
        EXPECT_TRUE(names.insert(f["name"].get<std::string>()).second) << path << " " << f["name"];
        EXPECT_EQ(type_texts.count(f["type"].get<std::string>()), 1u) << path << " " << f["type"];
      }
    }
  }
}

TEST(SchemaDocument, FinishingOutputFields) {
  // In `object | array | string | null`, null becomes `nullable` and the other three a list; with
  // one type left, as in `integer | null`, it stays a single text. An option note is dropped from
  // alternatives and from texts starting with `object` or `array`, but a lone `string (--x only)`
  // stays as it is. Prefixes decide, so even `arrays` becomes `array`. A missing or non-text type
  // becomes `object`. Arrays without `items` get object elements, and `items` follows `nullable`
  // even if it was there first.
  const std::pair<std::string, std::string> cases[] = {
      {R"j({"name":"a","type":"string"})j", R"j({"name":"a","type":"string"})j"},
      {R"j({"name":"a","type":"object"})j", R"j({"name":"a","type":"object"})j"},
      {R"j({"name":"a","type":"array"})j", R"j({"name":"a","type":"array","items":{"type":"object"}})j"},
      {R"j({"name":"a","type":"integer | null"})j", R"j({"name":"a","type":"integer","nullable":true})j"},
      {R"j({"name":"a","type":"array | null"})j",
       R"j({"name":"a","type":"array","nullable":true,"items":{"type":"object"}})j"},
      {R"j({"name":"a","type":"object | array | string | null"})j",
       R"j({"name":"a","type":["object","array","string"],"nullable":true})j"},
      {R"j({"name":"a","type":"integer | string (--x only)"})j", R"j({"name":"a","type":["integer","string"]})j"},
      {R"j({"name":"a","type":"string | null (--explain only)"})j", R"j({"name":"a","type":"string","nullable":true})j"},
      {R"j({"name":"a","type":"object (--node only)"})j", R"j({"name":"a","type":"object"})j"},
      {R"j({"name":"a","type":"array (--details, --summary)"})j",
       R"j({"name":"a","type":"array","items":{"type":"object"}})j"},
      {R"j({"name":"a"})j", R"j({"name":"a","type":"object"})j"},
      {R"j({"type":7,"name":"a"})j", R"j({"type":"object","name":"a"})j"},
      {R"j({"name":"a","type":"string (--x only)"})j", R"j({"name":"a","type":"string (--x only)"})j"},
      {"{\"name\":\"a\",\"type\":\"\\u00a0 integer\\t| boolean\"}", R"j({"name":"a","type":["integer","boolean"]})j"},
      {R"j({"name":"a","type":"arrays"})j", R"j({"name":"a","type":"array","items":{"type":"object"}})j"},
      {R"j({"name":"a","type":"array","items":1})j", R"j({"name":"a","type":"array","items":1})j"},
      {R"j({"name":"a","type":"array","items":{"type":"string"}})j",
       R"j({"name":"a","type":"array","items":{"type":"string"}})j"},
      {R"j({"name":"a","type":"array | null","items":{"type":"string"}})j",
       R"j({"name":"a","type":"array","nullable":true,"items":{"type":"string"}})j"},
      // The members of each row are finished as the entry's own fields are.
      {R"j({"name":"a","type":"array","items":{"type":"object","output_fields":[{"name":"b","type":"string | null"},
          {"name":"c","type":"array","items":{"type":"string"}},{"name":"d","type":"array (--x only)"}]}})j",
       R"j({"name":"a","type":"array","items":{"type":"object","output_fields":[
          {"name":"b","type":"string","nullable":true},{"name":"c","type":"array","items":{"type":"string"}},
          {"name":"d","type":"array","items":{"type":"object"}}]}})j"},
  };
  for (const auto& [in, out] : cases) {
    Json field = parse(in);
    // Works in place on the field, down into the rows of its `items`, so each case needs its own
    // freshly parsed copy.
    finish_output_field(field);
    EXPECT_EQ(compact_json(field), compact_json(parse(out))) << in;
  }
}

TEST(SchemaDocument, LastPassOnOddEntries) {
  // Entries that are no objects pass through untouched, and so does the 3 inside `output_fields`.
  // An entry whose name is no text is still finished: having no output fields, it gets an empty
  // `stdout_schema`. For `completions` the empty `output_fields` is removed and the opaque text
  // output described instead.
  Json commands = parse(R"j([1, "ls", {"name": 5}, {"name": "completions", "output_fields": [], "x": 1},
                             {"name": "status", "output_fields": [3, {"name": "p"}]}])j");
  finish_schema_commands(commands);
  EXPECT_EQ(compact_json(commands),
            compact_json(parse(R"j([1, "ls", {"name": 5, "cardinality": "bounded", "stdout_schema": {}},
                                    {"name": "completions", "x": 1, "output_kind": "opaque", "media_type": "text/plain"},
                                    {"name": "status", "output_fields": [3, {"name": "p", "type": "object"}],
                                     "cardinality": "bounded"}])j")));
}

TEST(SchemaDocument, FixedMembers) {
  const Json& doc = document();
  // The key list pins the order in which the members are printed, not just their presence; the
  // test of the printed text relies on `verbdoc` being first and `outcomes` last.
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"verbdoc", "name", "version", "description", "output",
                                                 "global_args", "commands", "errors", "error_line",
                                                 "outcomes"}));
  EXPECT_EQ(doc["verbdoc"], "0.3");
  EXPECT_EQ(doc["version"], std::string(kVersion));
  EXPECT_EQ(doc["description"], root_command().about);
  EXPECT_EQ(compact_json(doc["output"]), R"j({"tty":"text","piped":"json"})j");
  // The global options are described here once, which is why the walk leaves them out of the
  // entries. `--quiet` states its default as a real boolean, whereas defaults taken from the
  // command table are texts.
  EXPECT_EQ(compact_json(doc["global_args"]),
            compact_json(parse(R"j([
    {"name":"--output","type":"string","enum":["auto","text","json"],"default":"auto","required":false,
     "description":"Output format; auto selects JSON when stdout is not a TTY"},
    {"name":"--quiet","type":"boolean","required":false,"default":false,
     "description":"Suppress non-data output (summary lines, confirmations)"},
    {"name":"--repo-root","type":"string","required":false,"description":"Override the repository root directory"}
  ])j")));
  EXPECT_EQ(compact_json(doc["outcomes"]),
            R"j([{"name":"doctor.failed","code":13,"description":"Doctor checks ran but one or more checks failed; see the report for details"}])j");
  // The quotes belong to the search: it finds a string that is exactly `--json`, as an argument
  // name would be, and lets a description mention the option within a longer text.
  EXPECT_EQ(std::string(compact_json(doc)).find("\"--json\""), std::string::npos);
}

// The listed exit codes are the ones the program really ends with.
TEST(SchemaDocument, ErrorKindsMatchTheErrorRecord) {
  const Json& errors = document()["errors"];
  // The indexes 0, 1, 8, 9 and 10 used after the loop refer to this order, so inserting a kind
  // means adjusting them as well.
  const std::vector<std::string> order = {"usage", "confirmation_required", "config", "auth", "network",
                                          "api", "validation", "not_found", "conflict", "doctor.failed",
                                          "internal"};
  ASSERT_EQ(errors.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Json& e = errors[i];
    SCOPED_TRACE(order[i]);
    EXPECT_EQ(keys(e), (std::vector<std::string>{"kind", "exit_code", "retryable", "description"}));
    EXPECT_EQ(e["kind"], order[i]);
    EXPECT_TRUE(e["exit_code"].is_number_integer());
    // The documented code is compared with the function that maps a kind to its code, and further
    // down with the codes that the `AppError` constructors set, so the three sources cannot drift
    // apart unnoticed.
    EXPECT_EQ(e["exit_code"].get<int>(), exit_code_for_kind(order[i]));
    // `network` is the only kind documented as worth a retry; all others must say false.
    EXPECT_EQ(e["retryable"].get<bool>(), order[i] == "network");
  }
  EXPECT_EQ(AppError::usage("x", "m").exit_code, errors[0]["exit_code"].get<int>());
  EXPECT_EQ(AppError::confirmation_required("x", "m").exit_code, errors[1]["exit_code"].get<int>());
  EXPECT_EQ(AppError::conflict("x", "m").exit_code, errors[8]["exit_code"].get<int>());
  EXPECT_EQ(AppError::doctor_failed("x", "m").exit_code, document()["outcomes"][0]["code"].get<int>());
  // The kinds as the error line prints them; a failure that is no kind ends the program with 101.
  EXPECT_EQ(AppError::doctor_failed("x", "m").kind, errors[9]["kind"].get<std::string>());
  // The failed doctor run is listed twice, as an error kind and as an outcome, and both must agree
  // in name and in code.
  EXPECT_EQ(document()["outcomes"][0]["name"], errors[9]["kind"]);
  EXPECT_EQ(errors[10]["exit_code"].get<int>(), 101);
}

TEST(SchemaDocument, FinishedEntryTails) {
  // The head shared by commands that have both arguments and output fields; the cases below add
  // what the last pass appends.
  const std::vector<std::string> with_fields = {"name", "description", "mutating", "effects", "args", "output_fields"};
  auto tail = [](std::vector<std::string> head, std::vector<std::string> rest) {
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  };
  // The pass that finishes an entry appends by command. The three paged lists get `pagination` and
  // `fields_arg`. `completions` has no cardinality, since its output is opaque text. `schema` has
  // no output fields and points to a schema for its standard output instead. `error_details` comes
  // before `cardinality`, directly after the output fields.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"ls", tail(with_fields, {"cardinality", "pagination", "fields_arg"})},
      {"runs ls", tail(with_fields, {"cardinality", "pagination", "fields_arg"})},
      {"auth list", tail(with_fields, {"cardinality", "pagination", "fields_arg", "example"})},
      {"completions", {"name", "description", "mutating", "effects", "args", "output_kind", "media_type"}},
      {"schema", {"name", "description", "mutating", "effects", "cardinality", "stdout_schema"}},
      {"node set-remote", tail(with_fields, {"cardinality"})},
      {"secret extract", tail(with_fields, {"cardinality"})},
      {"get", tail(with_fields, {"cardinality"})},
      // Its failures carry details, which the entry describes.
      {"push", tail(with_fields, {"error_details", "cardinality"})},
      {"runs watch", tail(with_fields, {"cardinality", "output_kind", "media_type", "stream_description"})},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(keys(command_entry(name)), expected) << name;
  EXPECT_EQ(compact_json(command_entry("ls")["pagination"]),
            R"j({"style":"offset","limit_arg":"--limit","offset_arg":"--offset"})j");
  EXPECT_EQ(command_entry("ls")["fields_arg"], "--fields");
  EXPECT_EQ(compact_json(command_entry("auth list")["example"]), R"j({"args":["auth","list"]})j");
  EXPECT_EQ(command_entry("completions")["output_kind"], "opaque");
  EXPECT_EQ(command_entry("completions")["media_type"], "text/plain");
  EXPECT_EQ(command_entry("schema")["cardinality"], "single");
  // The one entry whose standard output is a stream: an envelope a line, one per poll.
  EXPECT_EQ(command_entry("runs watch")["output_kind"], "stream");
  EXPECT_EQ(command_entry("runs watch")["media_type"], "application/x-ndjson");
  EXPECT_NE(command_entry("runs watch")["stream_description"].get<std::string>().find("One compact JSON envelope per poll"),
            std::string::npos);
  EXPECT_EQ(compact_json(command_entry("schema")["stdout_schema"]),
            "{\"$ref\":\"" + std::string(kVerbdocSchemaUrl) + "\"}");
  // Every command outside the five named here must be `bounded`, `runs watch` included although it
  // streams. Of the five, `completions` has no cardinality at all and `schema` is checked above as
  // `single`, so a new paged list has to be added to the condition.
  for (const auto& e : document()["commands"]) {
    const std::string name = e["name"];
    if (name == "ls" || name == "runs ls" || name == "auth list" || name == "completions" || name == "schema")
      continue;
    EXPECT_EQ(e["cardinality"], "bounded") << name;
  }
}

TEST(SchemaDocument, OutputFieldsAreFinished) {
  // The indexes follow the catalogue's order, so a field inserted earlier in the entry breaks this
  // line without anything being wrong with the finishing.
  EXPECT_EQ(compact_json(command_entry("runs ls")["output_fields"][0]["items"]["output_fields"][9]),
            R"j({"name":"last_node","type":"string","nullable":true})j");
  EXPECT_EQ(compact_json(command_entry("runs ls")["output_fields"][5]), R"j({"name":"note","type":"string"})j");
  EXPECT_EQ(compact_json(command_entry("pull")["output_fields"][11]),
            R"j({"name":"pruned_results","type":"array","nullable":true,"items":{"type":"object","output_fields":[)j"
            R"j({"name":"workflow_id","type":"string"},{"name":"name","type":"string"},)j"
            R"j({"name":"instance","type":"string"},{"name":"workflow_path","type":"string"}]}})j");
  // An object names its own members; a member that holds one of a few texts lists them.
  EXPECT_EQ(compact_json(command_entry("status")["output_fields"][1]),
            R"j({"name":"sync_summary","type":"object","output_fields":[{"name":"clean","type":"integer"},)j"
            R"j({"name":"modified","type":"integer"},{"name":"drifted","type":"integer"},)j"
            R"j({"name":"conflict","type":"integer"},{"name":"missing_remote","type":"integer"},)j"
            R"j({"name":"unavailable","type":"integer"}]})j");
  EXPECT_EQ(compact_json(command_entry("status")["output_fields"][2]["items"]["output_fields"][9]),
            R"j({"name":"sync_state","type":"string","enum":["clean","modified","drifted","conflict",)j"
            R"j("missing_remote"],"nullable":true})j");
  // The raw text `object | array | string | number | boolean | null` becomes five types plus
  // `nullable`, which is appended after the members already present, here `additional_members`.
  EXPECT_EQ(compact_json(command_entry("trigger")["output_fields"][2]),
            R"j({"name":"body","type":["object","array","string","number","boolean"],)j"
            R"j("additional_members":"the webhook's answer, as its workflow made it","nullable":true})j");
  EXPECT_EQ(field_names(command_entry("runs stats")["output_fields"]).back(), "groups");
  EXPECT_EQ(compact_json(command_entry("workflow rm")["output_fields"].back()),
            R"j({"name":"removed_paths","type":"array","items":{"type":"string"}})j");
  for (const auto& e : document()["commands"])
    for (const auto& f : e.value("output_fields", Json::array())) {
      // One type, or each of those a member can hold.
      const Json types = f["type"].is_array() ? f["type"] : Json::array({f["type"]});
      // The earlier catalogue test accepts option notes inside the type; after finishing, only the
      // six bare names may be left. This loop looks at top-level fields, while nested rows are
      // covered by the exact texts above.
      for (const auto& t : types) {
        const std::string type = t;
        EXPECT_TRUE(type == "string" || type == "integer" || type == "number" || type == "boolean" ||
                    type == "array" || type == "object")
            << e["name"] << " " << f["name"];
      }
      // `items` must be there exactly when the type is the single text `array`. A list of types
      // that includes `array`, like the webhook `body` of `trigger`, compares unequal and must
      // have no `items`.
      EXPECT_EQ(f.contains("items"), f["type"] == "array");
      // `nullable` is either true or absent; a false value would be a failure.
      if (f.contains("nullable")) {
        EXPECT_EQ(f["nullable"], true);
      }
    }
}

TEST(SchemaDocument, PrintedTextIsPrettyJsonWithOneLineFeed) {
  const std::string text = schema_document_text(root_command());
  ASSERT_GT(text.size(), 2u);
  // These 21 characters fix the indent of two spaces and the first member.
  EXPECT_EQ(text.substr(0, 21), "{\n  \"verbdoc\": \"0.3\",");
  // The last six characters close the `outcomes` array and the document. The brace directly before
  // the final line feed shows that there is just one.
  EXPECT_EQ(text.substr(text.size() - 6), "  ]\n}\n");
  EXPECT_NE(text.find("\"items\": {\n"), std::string::npos);
  // Parsing the printed text back must give the same document, so the indented form differs from
  // the compact one in spacing only.
  EXPECT_EQ(compact_json(parse(text)), compact_json(document()));
}

}  // namespace

}  // namespace schema_test
