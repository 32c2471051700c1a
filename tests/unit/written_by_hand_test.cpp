// What a person (or their editor) leaves in the workflow folder beside the files wflo wrote: an
// Emacs lock beside the file being edited, a key typed a second time into one object, a URL that
// carries its password in whatever spelling. No command takes the lock for a workflow file, no
// command reads a file with a key written twice as one of its two meanings, and no output prints
// the password.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "json.h"
#include "support/fixtures.h"
#include "support/repo_server.h"
#include "support/text.h"

namespace written_by_hand_test {

namespace fs = std::filesystem;

namespace {

// Each spelling of a URL that carries a password, and how every output shows it.
struct Spelling {
  const char* url;
  const char* shown;
};
const Spelling kSpellings[] = {
    {"//user:PASSWORD@h.test", "//user:***@h.test"},
    {"user:PASSWORD@127.0.0.1", "user:***@127.0.0.1"},
    {"  http://user:PASSWORD@h.test", "  http://user:***@h.test"},
    {"http://user:PASS/WORD@h.test", "http://user:***@h.test"},
    {"http://user:PASS#WORD@h.test/x", "http://user:***@h.test/x"},
    {"http://user:PASS?WORD@h.test", "http://user:***@h.test"},
    {"https://user:PASS:WORD@h.test:9", "https://user:***@h.test:9"},
    {"//:PASSWORD@h.test", "//:***@h.test"},
};

TEST(WrittenByHand, AUrlPasswordIsMaskedInEveryOutputAndEverySpelling) {
  RepoServer f;
  Json doc = fixture::parse(R"({"id":"c1","name":"Calls","nodes":[],"connections":{},"settings":{}})");
  int i = 0;
  for (const auto& s : kSpellings) {
    Json node = fixture::parse(R"({"type":"n8n-nodes-base.httpRequest","typeVersion":4,"position":[0,0]})");
    node["name"] = "Call " + std::to_string(i++);
    node["parameters"] = Json::object();
    node["parameters"]["url"] = s.url;
    doc["nodes"].push_back(std::move(node));
  }
  const fs::path file = f.repo.workflows() / "calls--c1.workflow.json";
  f.repo.write_json(file, doc);
  struct Output {
    std::vector<std::string> args;
    bool shows_urls;  // the output quotes every URL (masked)
  };
  const Output outputs[] = {
      {{"-o", "text", "search", "@"}, true},
      {{"--json", "search", "@"}, true},
      {{"-o", "text", "workflow", "show", "--tree", file.string()}, true},
      {{"-o", "text", "workflow", "show", file.string()}, false},
      {{"--json", "workflow", "show", "--tree", file.string()}, false},
      {{"-o", "text", "lint"}, true},
      {{"--json", "lint"}, true},
  };
  for (const auto& o : outputs) {
    std::string line;
    for (const auto& a : o.args) line += a + " ";
    SCOPED_TRACE(line);
    const ProcessResult r = f.repo.run(o.args);
    EXPECT_FALSE(has(r.out + r.err, "PASS")) << r.out << r.err;
    if (!o.shows_urls) continue;
    for (const auto& s : kSpellings) EXPECT_TRUE(has(r.out, s.shown)) << s.shown << "\n" << r.out;
  }
}

// The ids, the root, the server's address and the times of two fixtures made alike, written
// alike, so that their runs compare.
std::string normal(std::string text, const RepoServer& f, const std::vector<std::string>& ids) {
  text = replaced(std::move(text), f.repo.root().string(), "<root>");
  text = replaced(std::move(text), f.n8n.base_url(), "<server>");
  for (std::size_t i = 0; i < ids.size(); ++i) text = replaced(std::move(text), ids[i], "<id" + std::to_string(i) + ">");
  text = std::regex_replace(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)"), "<time>");
  return std::regex_replace(text, std::regex(R"(\d{8}T\d{6}Z)"), "<stamp>");
}

// An Emacs lock stands beside the file while a buffer holds its unsaved changes, and the file
// holds an earlier saved edit: every command answers as it does without the lock, and leaves
// the lock as it was.
TEST(WrittenByHand, AnEditorsLockBesideAnEditedFileIsPassedOverByEveryWalkAndFinder) {
  struct Command {
    std::vector<std::string> args;  // "<alpha>" is the edited workflow's id, "<file>" its file
  };
  const Command commands[] = {
      {{"status"}},          {{"validate"}},      {{"lint"}},          {{"fmt"}},
      {{"search", "Alpha"}}, {{"pull", "<alpha>"}}, {{"pull", "--all"}}, {{"push", "--all"}},
      {{"push", "<file>"}},  {{"diff", "<alpha>"}},
  };
  for (const auto& c : commands) {
    std::string runs[2];
    for (int locked = 0; locked < 2; ++locked) {
      RepoServer f;
      const std::string alpha = f.add("Alpha"), beta = f.add("Beta");
      ASSERT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
      const fs::path file = *f.repo.file_of(alpha);
      f.repo.edit_set_node(file, "saved edit");
      f.remote_edit_note(beta, "theirs");
      const fs::path lock = file.parent_path() / (".#" + file.filename().string());
      if (locked) fs::create_symlink("user@host.4242:1765000000", lock);
      std::vector<std::string> args = {"--json"};
      for (const auto& a : c.args) args.push_back(a == "<alpha>" ? alpha : a == "<file>" ? file.string() : a);
      std::string line;
      for (const auto& a : c.args) line += a + " ";
      SCOPED_TRACE(line + (locked ? "beside a lock" : ""));
      const ProcessResult r = f.repo.run(args);
      EXPECT_FALSE(has(r.out + r.err, ".#")) << r.out << r.err;
      if (locked) {
        std::error_code ec;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(lock, ec)));
        EXPECT_EQ(fs::read_symlink(lock, ec), "user@host.4242:1765000000");
      }
      runs[locked] = "exit " + std::to_string(r.exit_code) + "\n" + normal(r.out, f, {alpha, beta}) + "\n" +
                     normal(r.err, f, {alpha, beta});
    }
    EXPECT_EQ(runs[1], runs[0]) << c.args[0];
  }
}

// A hidden file beside the tracked one that holds the id and another edit goes aside when push
// stores the server's copy (one id keeps one pair): it is kept under .n8n/backup/ and named, in
// text and in JSON.
TEST(WrittenByHand, AHiddenCopyMovedAsideByPushIsNamedInTextAndJson) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    RepoServer f;
    const std::string id = f.add("Alpha");
    ASSERT_EQ(f.repo.run({"pull", id}).exit_code, 0);
    const fs::path file = *f.repo.file_of(id);
    const fs::path hidden = file.parent_path() / ("." + file.filename().string());
    f.repo.edit_set_node(file, "pushed edit");
    fs::copy_file(file, hidden);
    f.repo.edit_set_node(hidden, "another edit");
    const std::string held = f.repo.read(hidden);
    const ProcessResult r = f.repo.run(json ? std::vector<std::string>{"--json", "push", file.string()}
                                            : std::vector<std::string>{"-o", "text", "push", file.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string named;
    if (json) {
      const Json data = fixture::parse(r.out)["data"];
      ASSERT_TRUE(data.contains("local_backup")) << r.out;
      named = data["local_backup"].get<std::string>();
    } else {
      const std::string lead = "Saved your local changes to ";
      const auto at = r.err.find(lead);
      ASSERT_NE(at, std::string::npos) << r.err;
      named = r.err.substr(at + lead.size(), r.err.find(".\n", at) - at - lead.size());
    }
    if (!fs::path(named).is_absolute()) named = (f.repo.root() / named).string();
    EXPECT_FALSE(fs::exists(hidden));
    ASSERT_TRUE(fs::exists(named)) << named;
    EXPECT_EQ(f.repo.read(named), held);
  }
}

TEST(WrittenByHand, AKeyWrittenTwiceInOneObjectIsAParseErrorNamingItsObject) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"id":"w","name":"A","nodes":[],"name":"B"})", "duplicate key `name` at $"},
      {R"({"id":"w","nodes":[{"name":"typed","notes":"n","name":"Set"}]})", "duplicate key `name` at $.nodes[0]"},
      {R"({"nodes":[{"name":"A"},{"name":"B","notes":"x","type":"t","notes":"y"}]})", "duplicate key `notes` at $.nodes[1]"},
      {R"({"nodes":[{"name":"A","parameters":{"options":{"url":"a","url":"b"}}}]})",
       "duplicate key `url` at $.nodes[0].parameters.options"},
      {R"({"connections":{"A":{"main":[[{"node":"B","node":"C"}]]}}})", "duplicate key `node` at $.connections.A.main[0][0]"},
      {R"([{"a":1},[{"":1,"":2}]])", "duplicate key `` at $[1][0]"},
  };
  for (const auto& c : cases) {
    const auto read = parse_utf8_json(c.text);
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
  // Seventeen members and more are looked up through an index: the repeat is found there too.
  std::string large = "{";
  for (int i = 0; i < 40; ++i) large += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  large += "\"k5\":0}";
  const auto read = parse_utf8_json(large);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "duplicate key `k5` at $");
  // The same key in two objects is no repeat.
  EXPECT_TRUE(parse_utf8_json(R"({"name":"A","nodes":[{"name":"A"},{"name":"B"}]})").ok());
}

// A second "name" typed into a node before its own: the file is invalid for status and validate,
// push sends nothing, and a pull keeps the typed text instead of replacing the file unjudged.
TEST(WrittenByHand, AWorkflowFileWithAKeyWrittenTwiceIsInvalidOnEveryRoad) {
  RepoServer f;
  const std::string id = f.add("Alpha");
  ASSERT_EQ(f.repo.run({"pull", id}).exit_code, 0);
  const fs::path file = *f.repo.file_of(id);
  std::string text = f.repo.read(file);
  const auto at = text.find("\"name\": \"Set\"");
  ASSERT_NE(at, std::string::npos) << text;
  text.insert(at, "\"name\": \"Typed by hand\",\n      ");
  f.repo.write(file, text);
  const std::string said = "duplicate key `name` at $.nodes[";

  const ProcessResult status = f.repo.run({"--json", "status"});
  EXPECT_TRUE(has(status.out, "\"invalid\"")) << status.out;
  EXPECT_TRUE(has(status.out, said)) << status.out;
  const ProcessResult validate = f.repo.run({"-o", "text", "validate"});
  EXPECT_EQ(validate.exit_code, 10) << validate.out << validate.err;
  EXPECT_TRUE(has(validate.out + validate.err, said)) << validate.out << validate.err;
  const ProcessResult push = f.repo.run({"push", file.string()});
  EXPECT_EQ(push.exit_code, 10) << push.out << push.err;
  EXPECT_TRUE(has(push.err, said)) << push.err;
  const ProcessResult push_all = f.repo.run({"-o", "text", "push", "--all"});
  EXPECT_TRUE(has(push_all.out + push_all.err, "invalid")) << push_all.out << push_all.err;
  EXPECT_FALSE(has(push_all.out + push_all.err, "No changes to push")) << push_all.out << push_all.err;
  EXPECT_EQ(f.count_requests("PUT", "/workflows/"), 0u);

  f.remote_edit_note(id, "theirs");
  for (const std::vector<std::string>& pull : {std::vector<std::string>{"pull", id}, {"pull", "--all"}}) {
    f.repo.run(pull);
    bool kept = has(f.repo.read(file), "Typed by hand");
    std::error_code ec;
    for (fs::recursive_directory_iterator it(f.repo.root() / ".n8n" / "backup", ec), end; !ec && it != end;
         it.increment(ec))
      kept = kept || has(f.repo.read(it->path()), "Typed by hand");
    EXPECT_TRUE(kept) << pull[1] << ": the typed text is on no disk";
  }
}

}  // namespace

}  // namespace written_by_hand_test
