/*
 * Checks the command line parser and the command table behind it. The helpers run parse_cli on a
 * list of words and take out either the parsed Cli or the ParseFailure, which stands for errors as
 * well as for help and version requests. Tests on single commands then compare the typed record of
 * a command with the expected fields and defaults. Tests on the table walk root_command()
 * recursively, so a newly added command is covered by the help, record and instance checks without
 * being listed by hand. Counts asserted along the way make sure those walks and the wrapping
 * checks had something to look at.
 */
#include "cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>

#include "cli_match.h"
#include "frame.h"
#include "support/command_set.h"
#include "unicode.h"

namespace cli_test {

namespace {

using Args = std::vector<std::string>;

// On a failed parse the test is marked as failed with the parser's text, and a default Cli is
// returned so that the caller can run on.
Cli parse_ok(const Args& args) {
  auto r = parse_cli(args);
  if (auto* f = std::get_if<ParseFailure>(&r)) {
    ADD_FAILURE() << "parse failed for: " << testing::PrintToString(args) << "\n" << f->text;
    return Cli{};
  }
  return std::get<Cli>(std::move(r));
}

// The name of the leaf row a command line was parsed into.
std::string row_name(const Cli& cli) { return cli.command.spec ? cli.command.spec->name : "<none>"; }

// The reverse of parse_ok. Help and version requests arrive here too, so callers tell them from
// errors by kind.
ParseFailure parse_fail(const Args& args) {
  auto r = parse_cli(args);
  if (auto* f = std::get_if<ParseFailure>(&r)) return *f;
  ADD_FAILURE() << "parse unexpectedly succeeded for: " << testing::PrintToString(args);
  return {};
}

// Copies the record of type T out of the parsed command. If the variant holds another type, the
// test is marked as failed and a default T comes back.
template <class T>
T record(const Args& args) {
  Cli cli = parse_ok(args);
  if (auto* r = std::get_if<T>(&cli.command.args)) return *r;
  ADD_FAILURE() << "wrong record for: " << testing::PrintToString(args);
  return T{};
}

// Goes one level deeper than record, for groups whose command member is itself a variant. The
// unnamed first argument is just a tag: passing RunsArgs{} lets the compiler deduce Group while
// the caller spells out T alone.
template <class T, class Group>
T sub(Group, const Args& args) {
  Group g = record<Group>(args);
  if (auto* r = std::get_if<T>(&g.command)) return *r;
  ADD_FAILURE() << "wrong subcommand record for: " << testing::PrintToString(args);
  return T{};
}

TEST(CliGlobals, OutputFormsAndPlacement) {
  // The attached short forms -ojson and -o=json must both give the value "json", so the equals
  // sign is not part of it.
  for (const Args& a : {Args{"--output=json", "ls"}, Args{"-o", "json", "ls"}, Args{"ls", "--output", "json"},
                        Args{"-ojson", "ls"}, Args{"ls", "-o=json"}}) {
    Cli cli = parse_ok(a);
    EXPECT_EQ(cli.output, OutputFormat::Json) << testing::PrintToString(a);
    // The json field records the --json flag alone; asking for JSON through --output leaves it
    // false.
    EXPECT_FALSE(cli.json);
    EXPECT_EQ(row_name(cli), "ls");
  }
  EXPECT_EQ(parse_ok({"--output", "text", "ls"}).output, OutputFormat::Text);
  EXPECT_EQ(parse_ok({"ls"}).output, OutputFormat::Auto);
  EXPECT_TRUE(parse_ok({"--json", "ls"}).json);
  EXPECT_TRUE(parse_ok({"ls", "--json"}).json);
  EXPECT_TRUE(parse_ok({"runs", "ls", "--json"}).json);

  Cli cli = parse_ok({"--quiet", "--repo-root", "../repo", "status"});
  EXPECT_TRUE(cli.quiet);
  ASSERT_TRUE(cli.repo_root);
  EXPECT_EQ(*cli.repo_root, Path("../repo"));
  EXPECT_EQ(row_name(cli), "status");
  EXPECT_FALSE(parse_ok({"status"}).repo_root);
}

TEST(CliGlobals, FailuresAndRequests) {
  struct Case { Args args; ParseFailure::Kind kind; };
  // Choice values are case-sensitive, --json clashes with --output in either order, and a repeated
  // flag is an error. The version flags work before a command but not after one. The word help is
  // understood at the top level and inside a group, while a leaf such as ls refuses it.
  const Case cases[] = {
      {{"--output", "JSON", "ls"}, ParseFailure::Kind::Error},
      {{"--json", "--output", "json", "ls"}, ParseFailure::Kind::Error},
      {{"ls", "--output", "text", "--json"}, ParseFailure::Kind::Error},
      {{"--repo-root", "", "status"}, ParseFailure::Kind::Error},
      {{"--quiet", "--quiet", "ls"}, ParseFailure::Kind::Error},
      {{"ls", "-V"}, ParseFailure::Kind::Error},
      {{"ls", "--version"}, ParseFailure::Kind::Error},
      {{"--json"}, ParseFailure::Kind::Error},
      {{}, ParseFailure::Kind::Error},
      {{"-V"}, ParseFailure::Kind::Version},
      {{"--version"}, ParseFailure::Kind::Version},
      {{"-h"}, ParseFailure::Kind::Help},
      {{"help", "ls"}, ParseFailure::Kind::Help},
      {{"help", "auth", "session", "add"}, ParseFailure::Kind::Help},
      {{"auth", "help", "session"}, ParseFailure::Kind::Help},
      {{"node", "set", "--help"}, ParseFailure::Kind::Help},
      {{"help", "bogus"}, ParseFailure::Kind::Error},
      {{"ls", "help"}, ParseFailure::Kind::Error},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_fail(c.args).kind, c.kind) << testing::PrintToString(c.args);
  // WFLO_VERSION is a string literal macro, joined with its neighbours at compile time.
  EXPECT_EQ(parse_fail({"--version"}).text, "wflo " WFLO_VERSION "\n");
}

TEST(CliHelp, ListsVisibleThingsOnly) {
  std::string root = parse_fail({"-h"}).text;
  // Calling rfind with position 0 looks at the start of the text alone, which makes it a prefix
  // test; the tests below use it the same way.
  EXPECT_EQ(root.rfind("Human- and agent-friendly CLI for n8n workflows\n", 0), 0u);
  for (const char* piece : {"--output <OUTPUT>", "- auto: Detect automatically", "- json: Always emit JSON", "--quiet", "--repo-root"})
    EXPECT_NE(root.find(piece), std::string::npos) << piece;
  // The flag is accepted by the parser but marked hidden in the table, so help must not show it.
  EXPECT_EQ(root.find("--json"), std::string::npos);
  // The blanks around the name limit the search to something laid out like a command row, so the
  // same word inside a sentence does not count. The names list, connection and cred still parse as
  // other spellings.
  EXPECT_EQ(root.find("  list "), std::string::npos);
  EXPECT_EQ(root.find("  connection "), std::string::npos);
  EXPECT_EQ(root.find("  cred "), std::string::npos);
  const std::string after = "Run `wflo schema` to get a machine-readable description of all commands.\n";
  // Without this check the unsigned subtraction below would wrap around for a short text, and
  // substr would throw instead of giving a readable failure.
  ASSERT_GE(root.size(), after.size());
  EXPECT_EQ(root.substr(root.size() - after.size()), after);

  // The search covers the whole text, so even a description that contains "run" as part of a word
  // would fail here.
  EXPECT_EQ(parse_fail({"workflow", "--help"}).text.find("run"), std::string::npos);
  std::string runs = parse_fail({"help", "runs"}).text;
  EXPECT_NE(runs.find("  ls "), std::string::npos);
  EXPECT_EQ(runs.find("list"), std::string::npos);

  std::string diff = parse_fail({"diff", "-h"}).text;
  EXPECT_NE(diff.find("--refresh"), std::string::npos);
  EXPECT_NE(diff.find("[aliases: --remote]"), std::string::npos);

  std::string watch = parse_fail({"runs", "watch", "--help"}).text;
  // The six leading blanks take the place of a short form, so long names line up whether or not an
  // option has one.
  EXPECT_NE(watch.find("      --limit <LIMIT>  "), std::string::npos);
  EXPECT_NE(watch.find("[default: 20]\n"), std::string::npos);
  std::string completions = parse_fail({"completions", "-h"}).text;
  EXPECT_NE(completions.find("Shell to generate completions for [possible values: bash, elvish, fish, powershell, zsh]"),
            std::string::npos);
  std::string pull = parse_fail({"pull", "-h"}).text;
  EXPECT_NE(pull.find("Only pull inactive workflows (requires --all)"), std::string::npos);
  std::string get = parse_fail({"get", "-h"}).text;
  EXPECT_NE(get.find("--node <NAME>"), std::string::npos);
}

// Every command answers -h with its own help, `help <path>` gives the same text, and every
// bare group turns its about text into the usage message.
void walk_help(const std::vector<const CommandSpec*>& path, Args words) {
  // The two arguments go in step: path starts with the root and holds pointers into the table,
  // while words leaves the root out. The path {&root, &runs} goes with {"runs"}.
  const CommandSpec& cmd = *path.back();
  SCOPED_TRACE(testing::PrintToString(words));
  Args with_flag = words;
  with_flag.push_back("-h");
  ParseFailure help = parse_fail(with_flag);
  EXPECT_EQ(help.kind, ParseFailure::Kind::Help);
  // The text must open with the about line, an empty line and the usage with the full command
  // path; the blank after the path keeps a longer name from matching.
  EXPECT_EQ(help.text.rfind(cmd.about + "\n\nUsage: " + command_path_text(path) + " ", 0), 0u) << help.text;
  Args via_help = {"help"};
  via_help.insert(via_help.end(), words.begin(), words.end());
  EXPECT_EQ(parse_fail(via_help).text, help.text);
  // The option that picks the instance says what it does wherever a command takes it.
  if (cmd.find_arg("instance")) {
    const std::string option = "--instance <INSTANCE>";
    const auto at = help.text.find(option);
    ASSERT_NE(at, std::string::npos) << help.text;
    // Takes what follows the option on its line. If no line feed follows, find gives npos and the
    // count becomes very large, which substr cuts to the end of the text.
    const std::string rest = help.text.substr(at + option.size(), help.text.find('\n', at) - at - option.size());
    EXPECT_NE(rest.find_first_not_of(' '), std::string::npos) << "`--instance` has no help text:\n" << help.text;
  }
  // Only groups are tried without further words, because a leaf may parse successfully that way.
  if (cmd.is_group()) {
    ParseFailure bare = parse_fail(words);
    EXPECT_EQ(bare.kind, ParseFailure::Kind::Error);
    EXPECT_EQ(usage_error_message(bare.text), cmd.about);
  }
  // Path and words are copied for each child, so siblings do not see one another's names.
  for (const auto& sub : cmd.subcommands) {
    auto p = path;
    p.push_back(&sub);
    Args w = words;
    w.push_back(sub.name);
    walk_help(p, w);
  }
}

TEST(CliHelp, EveryCommandAnswersHelp) {
  const CommandSpec& root = root_command();
  for (const auto& sub : root.subcommands) walk_help({&root, &sub}, {sub.name});
  EXPECT_EQ(usage_error_message(parse_fail({}).text), root.about);
}

// Splits at line feeds and keeps empty lines inside the text, but a final line feed adds no empty
// line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    // When no line feed is left, nl is npos and the length is larger than the rest, so substr
    // takes everything up to the end.
    out.push_back(text.substr(start, nl - start));
    start = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  // The added blank closes the last word, which would otherwise stay in the buffer and be lost.
  for (char c : text + " ") {
    if (c == ' ' || c == '\n') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return out;
}

// Lets two layouts be compared by their characters alone, which still works where wrapping has cut
// a word in two.
std::string without_blanks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n') out += c;
  return out;
}

// Like parse_fail, but with the line width handed to the parser.
ParseFailure parse_fail_at(const Args& args, std::size_t columns) {
  auto r = parse_cli(args, columns);
  if (auto* f = std::get_if<ParseFailure>(&r)) return *f;
  ADD_FAILURE() << "parse unexpectedly succeeded for: " << testing::PrintToString(args);
  return {};
}

// Wrapped help keeps every word in its order, fits the width wherever a line has room to break,
// and continues an option's help under the help column.
TEST(CliHelp, WrapsAtTheGivenWidth) {
  const std::vector<Args> commands = {
      {"runs", "ls", "--help"}, {"node", "set", "--help"}, {"--help"}, {"node", "--help"},
      {"help", "--help"}, {"secret", "extract", "--help"}, {"workflow", "create", "--help"},
  };
  for (const auto& args : commands) {
    const std::string flat = parse_fail(args).text;
    // A width of 0 turns wrapping off, and 1000 is wide enough to leave these texts alone; both
    // must equal the text given without a width.
    EXPECT_EQ(parse_fail_at(args, 0).text, flat) << testing::PrintToString(args);
    EXPECT_EQ(parse_fail_at(args, 1000).text, flat) << testing::PrintToString(args);
    for (std::size_t columns : {80u, 60u, 40u}) {
      const std::string wrapped = parse_fail_at(args, columns).text;
      SCOPED_TRACE(testing::PrintToString(args) + " at " + std::to_string(columns));
      // At 40 a word longer than a whole line is cut: its characters stay, in their order.
      if (columns >= 60) {
        EXPECT_EQ(words_of(wrapped), words_of(flat));
      }
      // This holds at 40 columns too, where the word comparison above is skipped because a cut
      // word counts as two.
      EXPECT_EQ(without_blanks(wrapped), without_blanks(flat));
      for (const auto& line : lines_of(wrapped)) EXPECT_LE(utf8_length(line), columns) << line;
    }
  }

  // The long help of one option breaks into lines that start at its help column.
  const std::string flat = parse_fail({"runs", "ls", "--help"}).text;
  std::size_t longest = 0;
  for (const auto& line : lines_of(flat)) longest = std::max(longest, line.size());
  ASSERT_GT(longest, 80u) << "the fixture needs a line longer than the width";
  const auto lines = lines_of(parse_fail_at({"runs", "ls", "--help"}, 80).text);
  // An option row starts either with two blanks and a short form or with six blanks and a long
  // form.
  auto is_option_row = [](const std::string& l) { return l.rfind("  -", 0) == 0 || l.rfind("      --", 0) == 0; };
  bool continued = false;
  // Zero means that no row is open, so the next indented line has no help column to be held
  // against.
  std::size_t column = 0;
  for (const auto& line : lines) {
    const auto indent = line.find_first_not_of(' ');
    if (is_option_row(line)) {
      // The search starts at the indent, as the leading blanks would match otherwise. In "  -o,
      // --output <OUTPUT>  Text" the gap is found at index 23 and the help column is 25.
      const auto gap = line.find("  ", indent);
      column = gap == std::string::npos ? 0 : line.find_first_not_of(' ', gap);
      continue;
    }
    if (line.empty() || indent == std::string::npos || column == 0) {
      column = 0;
      continue;
    }
    // The value list has its own layout, checked in the next test, so measuring stops until
    // another option row appears.
    if (line.compare(indent, 16, "Possible values:") == 0) {
      column = 0;
      continue;
    }
    EXPECT_EQ(indent, column) << line;
    continued = true;
  }
  // Without this, the loop would also pass if no line had been continued.
  EXPECT_TRUE(continued);
}

// Each help text of the table (the top level, every group and leaf), wrapped at widths from
// narrow to wide, fits the width and keeps every character: the usage continues under its first
// word, a row's help at its help column (or, where a wide left column leaves little room, on the
// lines below the row at column 10), "Possible values:" and its entries stand at that column, and
// a value's help continues two columns further in.
TEST(CliHelp, ContinuationLinesStartAtTheHelpColumnAtEveryWidth) {
  // The root's own help is put in by hand, because the walk below adds children only.
  std::vector<Args> helps = {{"--help"}};
  // A std::function is needed because the lambda calls itself through the variable it is stored
  // in.
  std::function<void(const CommandSpec&, Args)> walk = [&](const CommandSpec& command, Args words) {
    for (const auto& sub : command.subcommands) {
      // Skipping here comes before the recursive call, so everything below a hidden command is
      // left out as well.
      if (sub.hidden) continue;
      Args w = words;
      w.push_back(sub.name);
      Args help = w;
      help.push_back("--help");
      helps.push_back(help);
      walk(sub, w);
    }
  };
  walk(root_command(), {});
  ASSERT_GT(helps.size(), 50u);

  std::size_t continued = 0;
  std::size_t below = 0;
  for (std::size_t columns : {50u, 55u, 60u, 80u, 200u}) {
    for (const auto& args : helps) {
      SCOPED_TRACE(testing::PrintToString(args) + " at " + std::to_string(columns));
      const std::string text = parse_fail_at(args, columns).text;
      // Compared with the unwrapped text, so no character may be lost, added or moved at any of
      // the widths.
      EXPECT_EQ(without_blanks(text), without_blanks(parse_fail(args).text));
      std::size_t column = 0;  // the help column of the row above; 0 outside a row
      bool values = false;
      for (const auto& line : lines_of(text)) {
        EXPECT_LE(utf8_length(line), columns) << line;
        const auto indent = line.find_first_not_of(' ');
        if (line.rfind("Usage: ", 0) == 0) {
          // "Usage: " is 7 characters long, so a continued usage line starts at index 7.
          column = 7;
          values = false;
          continue;
        }
        // An empty line or a heading at the left edge closes the row, and what follows is not
        // measured until a new row or usage line opens.
        if (indent == std::string::npos || indent == 0) {
          column = 0;
          continue;
        }
        // A row: its left part (an option without a short form stands four further in), two
        // blanks or more, then its help.
        if (indent == 2 || (indent == 6 && line.compare(indent, 2, "--") == 0)) {
          const auto gap = line.find("  ", indent);
          // No double blank means that the row's own line carries no help, so the help is expected
          // at column 10 below it. Otherwise the column is read from the row itself.
          column = gap == std::string::npos ? 10 : line.find_first_not_of(' ', gap);
          values = false;
          continue;
        }
        if (column == 0) continue;
        if (column == 10) ++below;
        if (line.compare(indent, 16, "Possible values:") == 0) {
          EXPECT_EQ(indent, column) << line;
          values = true;
          continue;
        }
        // An entry of the value list starts with a dash at the help column itself, so it is
        // checked before the rule for continued lines.
        if (values && line.compare(indent, 2, "- ") == 0) {
          EXPECT_EQ(indent, column) << line;
          continue;
        }
        // After "Possible values:" the extra two columns put continued text under the word behind
        // the dash: with a help column of 25, an entry starts at 25 and goes on at 27.
        EXPECT_EQ(indent, values ? column + 2 : column) << line;
        ++continued;
      }
    }
  }
  EXPECT_GT(continued, 100u) << "the widths must make rows wrap";
  EXPECT_GT(below, 0u) << "the widths must put some help below its row";
}

TEST(CliValues, StrictIntegers) {
  // The bounds lo and hi both belong to the range, and an empty want means that the text must be
  // refused.
  struct Case { std::string text; std::uint64_t lo, hi; std::optional<std::uint64_t> want; };
  const std::uint64_t u64 = std::numeric_limits<std::uint64_t>::max();
  // A plus sign and leading zeros are accepted and read as decimal, so "010" is 10 and not octal
  // 8. Blanks, hex, fractions and a sign alone are refused. The last two cases sit on either side
  // of the 64-bit limit: the largest value passes, and one more must be refused instead of
  // wrapping to 0.
  const Case cases[] = {
      {"0", 0, 65535, 0},         {"65535", 0, 65535, 65535}, {"65536", 0, 65535, std::nullopt},
      {"-1", 0, 65535, std::nullopt}, {"+7", 0, 65535, 7},    {"010", 0, 65535, 10},
      {"0x10", 0, 65535, std::nullopt}, {"1.5", 0, 65535, std::nullopt}, {" 1", 0, 65535, std::nullopt},
      {"", 0, 65535, std::nullopt}, {"+", 0, 65535, std::nullopt}, {"0", 1, u64, std::nullopt},
      {"18446744073709551615", 0, u64, u64}, {"18446744073709551616", 0, u64, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cli_uint(c.text, c.lo, c.hi), c.want) << c.text;
  // The signed range is lopsided: the lowest value has magnitude 9223372036854775808, while the
  // same digits without the minus are one past the highest.
  EXPECT_EQ(parse_cli_int("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse_cli_int("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parse_cli_int("--5"), std::nullopt);
  EXPECT_EQ(parse_cli_int("abc"), std::nullopt);
  // A digit is enough on one side of the point, and the words for infinity and not-a-number are
  // taken in mixed case. A comma, a hex float, an exponent without digits and surrounding blanks
  // are refused.
  for (const char* ok : {"4.2", "2", "-1", "+1.5e3", ".5", "1.", "inf", "-Infinity", "NaN", "1e-3"})
    EXPECT_TRUE(parse_cli_float(ok)) << ok;
  for (const char* bad : {"1,5", "", "e5", "0x1p3", "1e", ".", "infinit", " 1", "1 "})
    EXPECT_FALSE(parse_cli_float(bad)) << bad;
}

TEST(CliRecords, SetupAndAuth) {
  auto init = record<InitArgs>({"init"});
  // Options that were not typed stay empty instead of getting an empty text, while workflow_dir
  // has a default.
  EXPECT_FALSE(init.instance || init.url || init.token);
  EXPECT_EQ(init.workflow_dir, Path("workflows"));
  EXPECT_FALSE(init.force);
  init = record<InitArgs>({"init", "--force", "--workflow-dir", "flows", "--token", "t", "--url", "http://x",
                           "--instance", "prod"});
  EXPECT_EQ(*init.instance, "prod");
  EXPECT_EQ(*init.url, "http://x");
  EXPECT_EQ(*init.token, "t");
  EXPECT_EQ(init.workflow_dir, Path("flows"));
  EXPECT_TRUE(init.force);

  auto doctor = record<DoctorArgs>({"doctor", "--skip-network", "--instance", "prod"});
  EXPECT_EQ(*doctor.remote.instance, "prod");
  EXPECT_TRUE(doctor.skip_network);

  auto auth = record<AuthArgs>({"auth", "add", "prod", "--stdin"});
  // The auth commands carry a kind beside the record. The kind is checked first; std::get then
  // throws if the variant holds another record, which also fails the test.
  EXPECT_EQ(auth.command.kind, AuthCommand::Kind::Add);
  auto add = std::get<AuthAddArgs>(auth.command.args);
  EXPECT_EQ(add.alias, "prod");
  // The parser only notes that --stdin was given; it does not fill the token.
  EXPECT_FALSE(add.token);
  EXPECT_TRUE(add.stdin);

  auth = record<AuthArgs>({"auth", "list", "--fields", "alias,base_url"});
  auto list = std::get<AuthListArgs>(auth.command.args);
  EXPECT_EQ(list.limit, 100);
  EXPECT_EQ(list.offset, 0u);
  EXPECT_EQ(*list.fields, "alias,base_url");
  // 4294967295 is the largest 32-bit unsigned value and must come through unchanged.
  EXPECT_EQ(std::get<AuthListArgs>(record<AuthArgs>({"auth", "list", "--offset", "4294967295"}).command.args).offset,
            4294967295u);

  auth = record<AuthArgs>({"auth", "remove", "prod"});
  EXPECT_EQ(auth.command.kind, AuthCommand::Kind::Remove);
  EXPECT_EQ(std::get<AuthAliasArgs>(auth.command.args).alias, "prod");

  auth = record<AuthArgs>({"auth", "session", "add", "prod", "--cookie-stdin", "--browser-id", "b1"});
  // Session commands lie one level deeper: the auth record holds a session record, which holds its
  // own kind and arguments.
  auto session = std::get<AuthSessionArgs>(auth.command.args).command;
  EXPECT_EQ(session.kind, AuthSessionCommand::Kind::Add);
  auto sadd = std::get<AuthSessionAddArgs>(session.args);
  EXPECT_TRUE(sadd.cookie_stdin);
  EXPECT_EQ(sadd.browser_id, "b1");
  // The command is copied out before the temporary record goes away at the end of the statement.
  session = std::get<AuthSessionArgs>(record<AuthArgs>({"auth", "session", "remove", "p"}).command.args).command;
  EXPECT_EQ(session.kind, AuthSessionCommand::Kind::Remove);
}

TEST(CliRecords, ListGetAndIdCommands) {
  auto ls = record<ListArgs>({"ls"});
  EXPECT_FALSE(ls.active || ls.inactive || ls.name || ls.fields || ls.remote.instance);
  EXPECT_EQ(ls.limit, 100);
  EXPECT_EQ(ls.offset, 0u);
  // The spelling list leads to the same record type as ls.
  EXPECT_EQ(record<ListArgs>({"list", "--limit", "5"}).limit, 5);
  EXPECT_EQ(record<ListArgs>({"ls", "--limit", "65535", "--offset", "4294967295"}).offset, 4294967295u);
  EXPECT_EQ(*record<ListArgs>({"ls", "--fields", "id,name"}).fields, "id,name");

  auto get = record<GetArgs>({"get", "abc", "--node", "HTTP Request"});
  EXPECT_EQ(get.identifier, "abc");
  EXPECT_EQ(*get.node, "HTTP Request");
  EXPECT_FALSE(get.nodes || get.connections);

  for (const char* word : {"activate", "deactivate", "archive", "unarchive"}) {
    for (const Args& a : {Args{word, "--instance", "prod", "My flow"}, Args{word, "My flow", "--instance", "prod"}}) {
      // The instance option may stand before or after the identifier, and an identifier with a
      // blank stays one word.
      Cli cli = parse_ok(a);
      EXPECT_EQ(row_name(cli), word);
      // The four commands share one record type, so the record does not say which was typed; the
      // row name checked above does.
      auto id = std::get<IdArgs>(cli.command.args);
      EXPECT_EQ(id.identifier, "My flow");
      EXPECT_EQ(*id.remote.instance, "prod");
    }
  }
  EXPECT_FALSE(record<IdArgs>({"archive", "42"}).remote.instance);
}

TEST(CliRecords, Runs) {
  auto ls = sub<RunsListArgs>(RunsArgs{}, {"runs", "ls"});
  // Runs are listed 20 at a time by default, unlike ls and auth list with 100.
  EXPECT_EQ(ls.limit, 20);
  EXPECT_EQ(ls.offset, 0u);
  EXPECT_FALSE(ls.explain || ls.workflow || ls.status || ls.fields || ls.time.since || ls.time.last);
  // The parser takes the text after --last as it is, so "whatever" passes and its meaning is not
  // checked at this stage.
  EXPECT_EQ(*sub<RunsListArgs>(RunsArgs{}, {"runs", "list", "--last", "whatever"}).time.last, "whatever");

  auto watch = sub<RunsWatchArgs>(RunsArgs{}, {"runs", "watch"});
  EXPECT_EQ(watch.limit, 20);
  EXPECT_EQ(watch.interval, 5u);
  EXPECT_FALSE(watch.iterations);
  watch = sub<RunsWatchArgs>(RunsArgs{}, {"runs", "watch", "--interval", "1", "--iterations", "0"});
  EXPECT_EQ(watch.interval, 1u);
  // An explicit 0 is kept apart from an option that was not given, which leaves the optional
  // empty.
  EXPECT_EQ(*watch.iterations, 0u);

  auto get = sub<RunsGetArgs>(RunsArgs{}, {"runs", "get", "42", "--summary"});
  EXPECT_EQ(get.execution_id, "42");
  EXPECT_TRUE(get.summary);

  auto stats = sub<RunsStatsArgs>(RunsArgs{}, {"runs", "stats"});
  EXPECT_FALSE(stats.workflow || stats.status || stats.by);
  // The workflow argument stays plain text even when it looks like a path, so it can be a file or
  // some other identifier.
  stats = sub<RunsStatsArgs>(RunsArgs{}, {"runs", "stats", "workflows/a--1.workflow.json", "--by", "workflow"});
  EXPECT_EQ(*stats.workflow, "workflows/a--1.workflow.json");
  EXPECT_EQ(*stats.by, RunsGroupBy::Workflow);
}

TEST(CliRecords, PullPushStatusDiff) {
  auto pull = record<PullArgs>({"pull"});
  EXPECT_FALSE(pull.identifier || pull.all || pull.active || pull.inactive || pull.prune);
  // An identifier together with --all gets through the parser, and both reach the record.
  pull = record<PullArgs>({"pull", "123", "--all"});
  EXPECT_EQ(*pull.identifier, "123");
  EXPECT_TRUE(pull.all);
  pull = record<PullArgs>({"pull", "--all", "--active", "--prune", "--instance", "prod"});
  EXPECT_TRUE(pull.active && pull.prune);
  EXPECT_EQ(*pull.remote.instance, "prod");
  // An empty word is a given value, not a missing one, so the optional is set and holds "".
  EXPECT_EQ(*record<PullArgs>({"pull", ""}).identifier, "");

  auto push = record<PushArgs>({"push", "workflows/a--1.workflow.json"});
  EXPECT_EQ(*push.file, Path("workflows/a--1.workflow.json"));
  push = record<PushArgs>({"push", "--all", "--verify"});
  EXPECT_FALSE(push.file);
  EXPECT_TRUE(push.all && push.verify);

  auto status = record<StatusArgs>({"status", "a", "b", "--refresh", "c"});
  // Positionals on both sides of a flag are collected into one list in the order typed.
  EXPECT_EQ(status.paths, (std::vector<Path>{"a", "b", "c"}));
  EXPECT_TRUE(status.refresh);
  EXPECT_TRUE(record<StatusArgs>({"status"}).paths.empty());

  EXPECT_FALSE(record<DiffArgs>({"diff", "my-flow"}).refresh);
  EXPECT_TRUE(record<DiffArgs>({"diff", "my-flow", "--refresh"}).refresh);
  // --remote is another spelling of --refresh and takes no value, so my-flow after it is still the
  // file.
  auto diff = record<DiffArgs>({"diff", "--remote", "my-flow"});
  EXPECT_TRUE(diff.refresh);
  EXPECT_EQ(diff.file, Path("my-flow"));
}

TEST(CliRecords, WorkflowAndTrigger) {
  // The name run leads to the same record as execute, with a default timeout of 300.
  auto exec = sub<WorkflowExecuteArgs>(WorkflowArgs{}, {"workflow", "run", "42"});
  EXPECT_EQ(exec.identifier, "42");
  EXPECT_EQ(exec.timeout, 300u);
  // Zero is inside the accepted range and stays 0 instead of falling back to the default.
  EXPECT_EQ(sub<WorkflowExecuteArgs>(WorkflowArgs{}, {"workflow", "execute", "42", "--timeout", "0"}).timeout, 0u);
  auto nw = sub<WorkflowNewArgs>(WorkflowArgs{}, {"workflow", "new", "order-sync"});
  EXPECT_EQ(nw.name, "order-sync");
  EXPECT_FALSE(nw.path || nw.id || nw.active);
  auto rm = sub<WorkflowRemoveArgs>(WorkflowArgs{}, {"workflow", "rm", "my-flow"});
  EXPECT_FALSE(rm.yes || rm.local_only || rm.keep_local);
  auto show = sub<WorkflowShowArgs>(WorkflowArgs{}, {"workflow", "show", "f.workflow.json", "--tree", "--no-color"});
  EXPECT_TRUE(show.tree && show.no_color);

  auto t = record<TriggerArgs>({"trigger", "/webhook/order"});
  EXPECT_EQ(t.method, "POST");
  EXPECT_TRUE(t.headers.empty() && t.query.empty());
  EXPECT_FALSE(t.data || t.data_file || t.stdin);
  t = record<TriggerArgs>({"trigger", "/webhook/order", "--header", "X-A:1", "--query", "a=1", "--header",
                           "Accept:a,b", "--method", "get"});
  // Repeated options add up in the order typed, and a value is not split at its comma:
  // "Accept:a,b" remains one header.
  EXPECT_EQ(t.headers, (std::vector<std::string>{"X-A:1", "Accept:a,b"}));
  EXPECT_EQ(t.query, (std::vector<std::string>{"a=1"}));
  // The method keeps the case it was typed in; the parser does not turn it into upper case.
  EXPECT_EQ(t.method, "get");
}

TEST(CliRecords, Node) {
  auto add = sub<NodeAddArgs>(NodeArgs{}, {"node", "add", "wf.workflow.json", "--name", "Fetch", "--type", "n8n-nodes-base.code"});
  EXPECT_FALSE(add.type_version);
  EXPECT_EQ(add.x, 0);
  EXPECT_EQ(add.y, 0);
  EXPECT_FALSE(add.disabled);
  // The negative number is joined to its option by an equals sign, which leaves no doubt that -240
  // is a value and not another option.
  add = sub<NodeAddArgs>(NodeArgs{}, {"node", "add", "wf.workflow.json", "--name", "Fetch", "--type", "c",
                                    "--type-version", "4.2", "--x=-240", "--y", "300", "--disabled"});
  EXPECT_DOUBLE_EQ(*add.type_version, 4.2);
  EXPECT_EQ(add.x, -240);
  EXPECT_EQ(add.y, 300);
  EXPECT_TRUE(add.disabled);
  EXPECT_EQ(sub<NodeAddArgs>(NodeArgs{}, {"node", "add", "f", "--name", "a", "--type", "b", "--x", "+7"}).x, 7);
  // The option takes what parse_cli_float accepts, and that includes infinity.
  EXPECT_TRUE(std::isinf(*sub<NodeAddArgs>(NodeArgs{}, {"node", "add", "f", "--name", "a", "--type", "b", "--type-version", "inf"}).type_version));

  auto set = sub<NodeSetArgs>(NodeArgs{}, {"node", "set", "wf.workflow.json", "Start", "notes", "hello"});
  EXPECT_EQ(*set.value, "hello");
  EXPECT_FALSE(set.value_file);
  EXPECT_FALSE(set.value_mode.json_value || set.value_mode.number || set.value_mode.bool_value || set.value_mode.null);
  // The value may be left out because --null stands in for it; --value-file does the same in the
  // next case.
  set = sub<NodeSetArgs>(NodeArgs{}, {"node", "set", "wf", "Start", "notes", "--null"});
  EXPECT_FALSE(set.value);
  EXPECT_TRUE(set.value_mode.null);
  set = sub<NodeSetArgs>(NodeArgs{}, {"node", "set", "wf", "Start", "notes", "--value-file", "body.txt"});
  EXPECT_EQ(*set.value_file, Path("body.txt"));
  // A value and --null together are no parse error; the record carries both.
  set = sub<NodeSetArgs>(NodeArgs{}, {"node", "set", "wf", "Start", "notes", "hello", "--null"});
  EXPECT_EQ(*set.value, "hello");
  // After "--" words are no longer read as options, so -5 becomes the value. The --number flag has
  // to come before it.
  set = sub<NodeSetArgs>(NodeArgs{}, {"node", "set", "wf", "Start", "parameters.limit", "--number", "--", "-5"});
  EXPECT_EQ(*set.value, "-5");
  EXPECT_TRUE(set.value_mode.number);
  // A lone dash is an ordinary value to the parser, not the start of an option.
  set = sub<NodeSetArgs>(NodeArgs{}, {"node", "set", "wf", "Start", "p", "-"});
  EXPECT_EQ(*set.value, "-");

  // Both word orders must fill the same fields, which shows that options do not shift the
  // positionals.
  for (const Args& a : {Args{"node", "set-remote", "1042", "Start", "parameters.limit", "5", "--number", "--dry-run", "--instance", "prod"},
                        Args{"node", "set-remote", "--instance", "prod", "1042", "Start", "parameters.limit", "5", "--number", "--dry-run"}}) {
    auto r = sub<NodeSetRemoteArgs>(NodeArgs{}, a);
    EXPECT_EQ(*r.remote.instance, "prod");
    EXPECT_EQ(r.workflow, "1042");
    EXPECT_EQ(r.node, "Start");
    EXPECT_EQ(r.path, "parameters.limit");
    EXPECT_EQ(*r.value, "5");
    EXPECT_TRUE(r.value_mode.number && r.dry_run);
  }
  auto rename = sub<NodeRenameArgs>(NodeArgs{}, {"node", "rename", "wf", "Start", "Begin"});
  EXPECT_EQ(rename.current_name, "Start");
  EXPECT_EQ(rename.new_name, "Begin");
  EXPECT_EQ(sub<NodeRemoveArgs>(NodeArgs{}, {"node", "rm", "wf", "Start node"}).node, "Start node");
  EXPECT_EQ(sub<NodeListArgs>(NodeArgs{}, {"node", "ls", "wf.workflow.json"}).file, Path("wf.workflow.json"));
}

TEST(CliRecords, ConnExprCredentialSecret) {
  auto add = sub<ConnAddArgs>(ConnArgs{}, {"conn", "add", "wf.json", "--from", "A", "--to", "B"});
  EXPECT_EQ(add.file, Path("wf.json"));
  EXPECT_EQ(add.kind, "main");
  EXPECT_FALSE(add.target_kind);
  // Adding a connection without indexes means 0 and 0, in contrast to removal below.
  EXPECT_EQ(add.output_index, 0u);
  EXPECT_EQ(add.input_index, 0u);
  add = sub<ConnAddArgs>(ConnArgs{}, {"conn", "add", "wf.json", "--from", "A", "--to", "B", "--kind", "K",
                                    "--target-kind", "T", "--output-index", "+1", "--input-index", "2"});
  EXPECT_EQ(add.kind, "K");
  EXPECT_EQ(*add.target_kind, "T");
  EXPECT_EQ(add.output_index, 1u);
  EXPECT_EQ(add.input_index, 2u);
  auto rm = sub<ConnRemoveArgs>(ConnArgs{}, {"connection", "rm", "wf.json", "--from", "A", "--to", "B"});
  EXPECT_EQ(rm.kind, "main");
  // Here the indexes stay empty, so a removal without an index can be told from one that names
  // index 0.
  EXPECT_FALSE(rm.target_kind || rm.output_index || rm.input_index);

  // The expression is one word to the parser, and the equals signs inside it do not split it.
  auto expr = sub<ExprSetArgs>(ExprArgs{}, {"expr", "set", "wf.json", "Start", "parameters.url", "={{ $json.a = 1 }}"});
  EXPECT_EQ(expr.expression, "={{ $json.a = 1 }}");
  EXPECT_EQ(sub<ExprSetArgs>(ExprArgs{}, {"expr", "set", "f", "n", "p", "--", "-x"}).expression, "-x");

  auto ls = sub<CredentialListArgs>(CredentialArgs{}, {"credential", "ls"});
  EXPECT_EQ(ls.source, CredentialSourceChoice::Auto);
  EXPECT_FALSE(ls.workflow || ls.credential_type || ls.remote.instance);
  // The short group name cred works as well, and the hyphenated choice maps to its enum value.
  ls = sub<CredentialListArgs>(CredentialArgs{}, {"cred", "ls", "--source", "workflow-refs", "--workflow", "Orders"});
  EXPECT_EQ(ls.source, CredentialSourceChoice::WorkflowRefs);
  EXPECT_EQ(*ls.workflow, "Orders");
  EXPECT_EQ(*sub<CredentialListArgs>(CredentialArgs{}, {"credential", "ls", "--type", "T"}).credential_type, "T");
  EXPECT_EQ(sub<CredentialSchemaArgs>(CredentialArgs{}, {"credential", "schema", "T"}).credential_type, "T");
  auto set = sub<CredentialSetArgs>(CredentialArgs{}, {"credential", "set", "wf.json", "Start", "--type", "T", "--id", "12"});
  EXPECT_EQ(set.credential_type, "T");
  EXPECT_EQ(set.credential_id, "12");
  EXPECT_FALSE(set.name);

  auto ex = sub<SecretExtractArgs>(SecretArgs{}, {"secret", "extract", "orders", "Start"});
  EXPECT_EQ(ex.file, Path("orders"));
  // Optional details that were not typed stay empty, with nothing guessed by the parser.
  EXPECT_FALSE(ex.header || ex.credential_type || ex.name);
}

TEST(CliRecords, LocalChecksAndCompletions) {
  auto fmt = record<FmtArgs>({"fmt", "a.json", "--check", "b.json"});
  EXPECT_EQ(fmt.paths, (std::vector<Path>{"a.json", "b.json"}));
  EXPECT_TRUE(fmt.check);
  EXPECT_FALSE(record<FmtArgs>({"fmt"}).check);
  EXPECT_EQ(record<ValidateArgs>({"validate", "x", "y", "z"}).paths.size(), 3u);
  auto lint = record<LintArgs>({"lint", "--rule", "no-disabled-nodes"});
  EXPECT_TRUE(lint.paths.empty());
  EXPECT_EQ(*lint.rule, "no-disabled-nodes");
  auto search = record<SearchArgs>({"search"});
  EXPECT_FALSE(search.query || search.node_type || search.credential || search.expression || search.case_sensitive);
  // Searching for "" differs from giving no query, as with pull above.
  EXPECT_EQ(*record<SearchArgs>({"search", ""}).query, "");
  search = record<SearchArgs>({"search", "webhook", "--node-type", "code", "--case-sensitive"});
  EXPECT_EQ(*search.query, "webhook");
  EXPECT_EQ(*search.node_type, "code");
  EXPECT_FALSE(search.credential || search.expression);
  EXPECT_TRUE(search.case_sensitive);

  struct Shell { const char* name; CompletionShell value; };
  for (auto s : {Shell{"bash", CompletionShell::Bash}, Shell{"elvish", CompletionShell::Elvish},
                 Shell{"fish", CompletionShell::Fish}, Shell{"powershell", CompletionShell::Powershell},
                 Shell{"zsh", CompletionShell::Zsh}})
    EXPECT_EQ(record<CompletionsArgs>({"completions", s.name}).shell, s.value);
  Cli schema = parse_ok({"schema"});
  EXPECT_EQ(row_name(schema), "schema");
  // A command without arguments of its own holds std::monostate, so there is no record to read.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(schema.command.args));
}

// Text values must be valid UTF-8; paths are taken as the system delivers them.
TEST(CliValues, Utf8TextAndRawPaths) {
  // The byte 0xFF cannot occur in valid UTF-8, so the text arguments refuse this word while a path
  // argument keeps its bytes.
  const std::string bad = "a\xff";
  EXPECT_EQ(parse_fail({"search", bad}).kind, ParseFailure::Kind::Error);
  EXPECT_EQ(parse_fail({"lint", "--rule", bad}).kind, ParseFailure::Kind::Error);
  EXPECT_EQ(record<ValidateArgs>({"validate", bad}).paths.at(0), Path(bad));
}

// A value the matcher accepts for an argument, for command lines built from the table.
std::string sample_value(const ArgSpec& a) {
  // A choice gives its first allowed name and an unsigned number its lower bound, so an argument
  // whose range starts at 1 gets "1" and not a refused "0". Texts and paths can be anything, hence
  // "x".
  switch (a.kind) {
    case ArgKind::Choice: return a.values.front().name;
    case ArgKind::UInt: return std::to_string(a.umin);
    case ArgKind::Int:
    case ArgKind::Float: return "1";
    default: return "x";
  }
}

// Appends the shortest complete line of every leaf below c, paired with a pointer to its table
// row. The words grow on the way down through the groups, and hidden commands are included.
void collect_leaves(const CommandSpec& c, const Args& words, std::vector<std::pair<Args, const CommandSpec*>>& out) {
  for (const auto& sub : c.subcommands) {
    Args w = words;
    w.push_back(sub.name);
    if (sub.is_group()) {
      collect_leaves(sub, w, out);
      continue;
    }
    for (const auto& a : sub.args) {
      // An argument that is required unless another is given counts as needed too, because the
      // line built here leaves the alternatives out.
      const bool needed = a.required || !a.required_unless.empty();
      if (!needed) continue;
      // An option adds two words, its name and its value, whereas a positional adds one. The
      // placing of "named-here" in a later test counts on these steps.
      if (!a.positional()) w.push_back("--" + a.long_name);
      w.push_back(sample_value(a));
    }
    out.push_back({w, &sub});
  }
}

// Every leaf row converts its values into the record its own body reads, and the parsed command
// names that row, so the dispatcher runs the body beside the arguments that were matched.
TEST(CliTable, EveryLeafParsesIntoTheRecordItsBodyReads) {
  std::vector<std::pair<Args, const CommandSpec*>> leaves;
  collect_leaves(root_command(), {}, leaves);
  ASSERT_GT(leaves.size(), 40u);
  for (const auto& [words, leaf] : leaves) {
    SCOPED_TRACE(testing::PrintToString(words));
    // This must stop the test, since the route is dereferenced below.
    ASSERT_TRUE(leaf->route);
    Cli cli = parse_ok(words);
    // Pointers are compared and not names, because a name such as ls occurs under several groups.
    EXPECT_EQ(cli.command.spec, leaf);
    EXPECT_TRUE(leaf->route->fits(cli.command));
  }
}

// The instance a command acts on follows from what its line names. Each leaf that takes --instance
// names the workflow it acts on by an argument of its own row, or is one whose --instance alone
// decides (the alias set up, a listing, an execution, a draft made anew, a credential type, a
// URL): a new command with --instance that says neither fails here. The argument a row names is
// the one its record hands the resolver.
TEST(CliTable, EveryLeafSaysWhatNamesItsWorkflow) {
  // These commands take --instance without naming a workflow. A new command of that sort has to be
  // added here on purpose, otherwise the check below fails.
  const std::set<std::string> instance_alone = {"init", "doctor", "ls", "runs get", "workflow create",
                                                "credential schema", "trigger"};
  std::vector<std::pair<Args, const CommandSpec*>> leaves;
  collect_leaves(root_command(), {}, leaves);
  std::set<std::string> naming;
  for (const std::string& command : fixture::command_paths()) {
    SCOPED_TRACE(command);
    const CommandSpec* leaf = find_leaf_command(command);
    ASSERT_TRUE(leaf);
    const CommandRoute& route = *leaf->route;
    // A row that names no argument must not claim a way of naming either, so both fields have to
    // be empty together.
    if (route.names_arg.empty()) {
      EXPECT_EQ(route.named_by, 0u);
      EXPECT_TRUE(!leaf->find_arg("instance") || instance_alone.count(command)) << "takes --instance";
      continue;
    }
    naming.insert(command);
    // The two groups exclude each other: a command cannot name its workflow and also be listed as
    // decided by its instance alone.
    EXPECT_FALSE(instance_alone.count(command));
    EXPECT_NE(route.named_by, 0u);
    const ArgSpec* arg = leaf->find_arg(route.names_arg);
    ASSERT_TRUE(arg) << route.names_arg;
    // named_by is a set of bits. When the file bit is among them, the argument must be a path or
    // be marked as able to name a file.
    if (route.named_by & named_by::file) {
      EXPECT_TRUE(arg->kind == ArgKind::Path || arg->names_file);
    }
    // The smallest line of the leaf, with the naming argument given as "named-here".
    Args line;
    for (const auto& [words, spec] : leaves)
      if (spec == leaf) line = words;
    // Finds the index of the first word after the command path: "node set-remote" holds one blank,
    // so it has two words and its arguments start at index 2.
    const std::size_t path_words = static_cast<std::size_t>(std::count(command.begin(), command.end(), ' ')) + 1;
    std::size_t positional = path_words;
    bool placed = false;
    // Retraces the line that collect_leaves built, with the same test for needed arguments, so
    // that positional points at the word of the current one. For "node set-remote" the optional
    // instance takes no step, and the word at index 2 is replaced. If the two loops differed, the
    // wrong word would be overwritten.
    for (const auto& a : leaf->args) {
      const bool needed = a.required || !a.required_unless.empty();
      if (&a == arg && needed && a.positional()) {
        line[positional] = "named-here";
        placed = true;
      }
      if (needed) positional += a.positional() ? 1 : 2;
    }
    // The naming argument is optional or an option here, so it is added at the end. An option that
    // was needed is then typed by its name once more only if it was not placed above.
    if (!placed) {
      if (!arg->positional()) line.push_back("--" + arg->long_name);
      line.push_back("named-here");
    }
    // The route must read back the very word that was placed, which ties the argument named in the
    // table to the field its record hands over.
    EXPECT_EQ(route.named(parse_ok(line).command), "named-here") << testing::PrintToString(line);
  }
  // Every command that names a workflow, and `workflow show`, whose file names its instance too.
  EXPECT_EQ(naming, (std::set<std::string>{"get", "runs ls", "runs watch", "runs stats", "pull", "push",
                                           "workflow execute", "workflow show", "workflow rm", "node set-remote",
                                           "credential ls", "secret extract", "diff", "activate", "deactivate",
                                           "archive", "unarchive"}));
}

// The line a hint repeats: the words as parsed, positionals first, without the global options
// and without --instance, which the hint gives.
TEST(CliTable, TheTypedLineLeavesOutGlobalsAndTheInstance) {
  Cli cli = parse_ok({"--json", "node", "set-remote", "--instance", "cut", "Orders", "Set", "--dry-run", "mode",
                      "raw value", "--repo-root", "r"});
  // The flag --dry-run moves behind the positionals although it was typed between them, and "raw
  // value" stays one word without quotes.
  EXPECT_EQ(cli.command.typed, (Args{"wflo", "node", "set-remote", "Orders", "Set", "mode", "raw value", "--dry-run"}));
}

// The table is what schema will read: ids, declaration order, marks.
TEST(CliTable, ShapeForSchema) {
  const CommandSpec& root = root_command();
  // Stops the test on a mismatch, since front and back below need a list that is not empty.
  ASSERT_EQ(root.subcommands.size(), fixture::top_level_command_count());
  EXPECT_EQ(root.subcommands.front().name, "init");
  EXPECT_EQ(root.subcommands.back().name, "schema");
  std::vector<std::string> global_ids;
  for (const auto& a : root.args) global_ids.push_back(a.id);
  // The hidden json flag is listed with the others: hiding is a mark on the row, not its absence
  // from the table.
  EXPECT_EQ(global_ids, (std::vector<std::string>{"output", "json", "quiet", "repo_root"}));
  EXPECT_TRUE(root.find_arg("json")->hidden);

  const CommandSpec* push = root.find_subcommand("push");
  std::vector<std::string> ids;
  for (const auto& a : push->args) ids.push_back(a.id);
  // Arguments keep the order they were declared in, and instance stands before the command's own
  // ones.
  EXPECT_EQ(ids, (std::vector<std::string>{"instance", "file", "all", "verify"}));
  // The id and the typed name can differ: the id is headers, while the option is spelled --header
  // because each use gives one.
  EXPECT_EQ(root.find_subcommand("trigger")->find_arg("headers")->long_name, "header");
  const ArgSpec* source = root.find_subcommand("credential")->find_subcommand("ls")->find_arg("source");
  EXPECT_EQ(*source->default_value, "auto");
  EXPECT_EQ(source->values.size(), 4u);
  EXPECT_TRUE(root.find_subcommand("node")->find_subcommand("add")->find_arg("name")->required);
  const ArgSpec* value = root.find_subcommand("node")->find_subcommand("set")->find_arg("value");
  // The value is not required outright. It may be missing when one of the two listed ids is given,
  // which is what lets the lines with --null and --value-file above parse without it.
  EXPECT_FALSE(value->required);
  EXPECT_EQ(value->required_unless, (std::vector<std::string>{"null", "value_file"}));
}

}  // namespace

}  // namespace cli_test
