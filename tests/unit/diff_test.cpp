/*
 * Checks the line diff and the workflow diff built on top of it. The first tests compare hunk
 * headers and edit scripts with known or rebuilt results, using plain text and no files. The later
 * ones store a workflow through DiffFixture, change the file on disk, and diff it against the
 * stored base snapshot or a remote document passed in as parsed JSON, so no server takes part.
 * Edits made through one fixture build on each other, so the order of steps inside a test matters.
 */
#include "diff.h"

#include <gtest/gtest.h>

#include <random>

#include "canonical.h"
#include "secrets.h"
#include "store.h"
#include "support/fixtures.h"
#include "support/wflo_runner.h"

namespace diff_test {

namespace fs = std::filesystem;

namespace {

// Yields the numbers from..to, one per line, each ended by a newline, with replacements looked up
// by number. For example, lines(1, 3, {{2, "two"}}) gives "1\ntwo\n3\n". A range with from above
// to gives an empty string.
std::string lines(int from, int to, const std::map<int, std::string>& replace = {}) {
  std::string out;
  for (int i = from; i <= to; ++i) {
    auto it = replace.find(i);
    out += (it == replace.end() ? std::to_string(i) : it->second) + "\n";
  }
  return out;
}

// Collects the text from each "@@ " up to the end of its line. The closing "@@" of a header is
// followed by a newline, not a space, so it does not match a second time. Content lines holding
// "@@ " would be counted as headers, so the test texts must not contain it. If the last line has
// no newline, end is npos, the rest is taken and the next search ends the loop.
std::vector<std::string> hunk_headers(const std::string& patch) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = patch.find("@@ ", pos)) != std::string::npos) {
    auto end = patch.find('\n', pos);
    out.push_back(patch.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

TEST(LineDiff, UnifiedHunkRangesMatchGnuDiff) {
  struct Case {
    const char* name;
    std::string old_text, new_text;
    std::vector<std::string> headers;
  };
  const std::vector<Case> cases = {
      {"one change", lines(1, 20), lines(1, 20, {{10, "ten"}}), {"@@ -7,7 +7,7 @@"}},
      {"six apart merge", lines(1, 30), lines(1, 30, {{5, "five"}, {12, "twelve"}}), {"@@ -2,14 +2,14 @@"}},
      {"seven apart split", lines(1, 30), lines(1, 30, {{5, "five"}, {13, "t"}}), {"@@ -2,7 +2,7 @@", "@@ -10,7 +10,7 @@"}},
      {"into empty", "", "x\ny\n", {"@@ -0,0 +1,2 @@"}},
      {"to empty", "x\ny\n", "", {"@@ -1,2 +0,0 @@"}},
      {"single line", "a\n", "b\n", {"@@ -1 +1 @@"}},
      {"prepend", "1\n2\n3\n", "0\n1\n2\n3\n", {"@@ -1,3 +1,4 @@"}},
      {"append", "1\n2\n3\n", "1\n2\n3\n4\n", {"@@ -1,3 +1,4 @@"}},
      {"insert after line 10", lines(1, 20), lines(1, 10) + "new\n" + lines(11, 20), {"@@ -8,6 +8,7 @@"}},
  };
  for (const auto& c : cases) {
    std::string patch = unified_diff(c.old_text, c.new_text, "base", "local");
    // rfind with position 0 can match only at the very start, so this is a prefix test that does
    // not search the whole patch.
    EXPECT_EQ(patch.rfind("--- base\n+++ local\n", 0), 0u) << c.name;
    EXPECT_EQ(hunk_headers(patch), c.headers) << c.name << "\n" << patch;
  }
  // The headers alone say nothing about the body, so one patch is compared in full: the removed
  // line comes before the added one, and context lines start with a space.
  EXPECT_EQ(unified_diff(lines(1, 20), lines(1, 20, {{10, "ten"}}), "base", "local"),
            "--- base\n+++ local\n@@ -7,7 +7,7 @@\n 7\n 8\n 9\n-10\n+ten\n 11\n 12\n 13\n");
  // Equal texts give an empty string, without even the two file name lines.
  EXPECT_EQ(unified_diff("same\n", "same\n", "a", "b"), "");
}

// Applying the script to the old lines must give the new lines, and no script may be longer
// than delete-all plus insert-all.
TEST(LineDiff, ScriptsRebuildTheNewTextAndAreMinimalOnKnownCases) {
  // The fixed seed gives the same 300 rounds on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> a_store, b_store;
    // Lengths run from 0 to 11, so empty inputs on one or both sides can come up too.
    int na = static_cast<int>(rng() % 12), nb = static_cast<int>(rng() % 12);
    // Only four different letters are used, which makes repeated lines common and gives the diff
    // many possible ways to match them.
    for (int i = 0; i < na; ++i) a_store.push_back(std::string(1, static_cast<char>('a' + rng() % 4)));
    for (int i = 0; i < nb; ++i) b_store.push_back(std::string(1, static_cast<char>('a' + rng() % 4)));
    // The views are made after both stores are full. Growing a store later would move its strings
    // and leave the views dangling.
    std::vector<std::string_view> a(a_store.begin(), a_store.end()), b(b_store.begin(), b_store.end());
    auto script = diff_lines(a, b);
    std::vector<std::string_view> rebuilt, from_old;
    int edits = 0;
    for (const auto& l : script) {
      // Kept and removed lines together are the old text; kept and inserted lines are the new one.
      // Checking both sides also catches a script that drops an old line without marking it as
      // removed.
      if (l.op != DiffOp::insert) from_old.push_back(l.text);
      if (l.op != DiffOp::remove) rebuilt.push_back(l.text);
      edits += l.op != DiffOp::keep;
    }
    ASSERT_EQ(rebuilt, b);
    ASSERT_EQ(from_old, a);
    // This is only an upper bound: na removals plus nb insertions. The known case below pins the
    // exact shortest length.
    ASSERT_LE(edits, na + nb);
  }
  // abcabba -> cbabac has a shortest script of 5 edits.
  std::vector<std::string_view> a = {"a", "b", "c", "a", "b", "b", "a"}, b = {"c", "b", "a", "b", "a", "c"};
  // The longest common subsequence has 4 lines, such as b, a, b, a, so the shortest script takes 7
  // + 6 - 2 * 4 = 5 edits.
  int edits = 0;
  for (const auto& l : diff_lines(a, b)) edits += l.op != DiffOp::keep;
  EXPECT_EQ(edits, 5);
}

using fixture::parse;

// The name and id matter beyond the content: the stored file is called flow--w1.workflow.json, and
// the tests below spell that path out.
constexpr const char* kDiffDoc =
    R"({"id":"w1","name":"Flow","active":false,"settings":{"executionOrder":"v1"},)"
    R"("nodes":[{"name":"A","parameters":{"x":1}},{"name":"B","parameters":{}}],"connections":{}})";

TEST(WorkflowDiff, ChangedSections) {
  struct Case {
    std::string old_doc, new_doc;
    std::vector<std::string> sections;
  };
  // Sections come out in a fixed order, name before active, whatever the order in the documents.
  // Key order inside an object does not count, but 1 and 1.0 differ, and an absent section differs
  // from an empty one. Changes to id or unlisted keys are not reported. A document that is not an
  // object acts as if it had no sections, so [1] against {"tags":[]} reports only tags.
  const std::vector<Case> cases = {
      {kDiffDoc, kDiffDoc, {}},
      {R"({"name":"a","active":true,"nodes":[]})", R"({"active":false,"nodes":[],"name":"b"})", {"name", "active"}},
      {R"({"settings":{}})", R"({})", {"settings"}},
      {R"({})", R"({"settings":{}})", {"settings"}},
      {R"({"id":"1"})", R"({"id":"2","other":1})", {}},
      {R"({"nodes":[{"v":1}]})", R"({"nodes":[{"v":1.0}]})", {"nodes"}},
      {R"({"connections":{"a":1,"b":2}})", R"({"connections":{"b":2,"a":1}})", {}},
      {R"([1])", R"({"tags":[]})", {"tags"}},
  };
  for (const auto& c : cases) EXPECT_EQ(compute_changed_sections(parse(c.old_doc), parse(c.new_doc)), c.sections) << c.old_doc;
}

// A repository with kDiffDoc stored under the alias prod. Going through store_workflow, rather
// than writing the file by hand, is what leaves a base snapshot to compare with.
struct DiffFixture {
  TempDir t;
  RepoContext repo;
  fs::path file;
  DiffFixture() {
    repo = fixture::repo_at(t.path());
    file = store_workflow(repo, "prod", parse(kDiffDoc), Instant{})->workflow_path;
  }
  // Rewrites only the workflow file; the snapshot stays as stored, which is how local and base
  // come to differ. It starts from the file as it is now, so earlier edits remain until a later
  // one undoes them.
  void edit(const std::function<void(Json&)>& f) {
    Json doc = parse(t.read("workflows/flow--w1.workflow.json"));
    f(doc);
    t.write("workflows/flow--w1.workflow.json", *pretty_json_text(doc));
  }
};

TEST(WorkflowDiff, AgainstBase) {
  DiffFixture f;
  auto d = diff_against_base(f.repo, f.file);
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_TRUE(d->base_snapshot_available);
  EXPECT_TRUE(d->changed_sections.empty());
  // Without a difference the patch is absent, not an empty string.
  EXPECT_FALSE(d->patch);
  EXPECT_EQ(d->base_hash, d->status.local_hash);

  f.edit([](Json& doc) { doc["nodes"][0]["parameters"]["x"] = 2; });
  d = diff_against_base(f.repo, f.file);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->changed_sections, std::vector<std::string>{"nodes"});
  ASSERT_TRUE(d->patch);
  EXPECT_EQ(d->patch->rfind("--- base\n+++ local\n@@ ", 0), 0u);
  // Spaces are removed so that the check does not depend on the indentation of the printed JSON.
  // There is no comma after the value because x is the only parameter of the node.
  std::string squeezed = *d->patch;
  std::erase(squeezed, ' ');
  EXPECT_NE(squeezed.find("\n-\"x\":1\n+\"x\":2\n"), std::string::npos) << *d->patch;
  EXPECT_EQ(hunk_headers(*d->patch).size(), 1u);

  // Setting x back to 1 takes nodes out of the result again. The new expected list has name first
  // although active is set first here.
  f.edit([](Json& doc) {
    doc["nodes"][0]["parameters"]["x"] = 1;
    doc["active"] = true;
    doc["name"] = "Other";
  });
  EXPECT_EQ(diff_against_base(f.repo, f.file)->changed_sections, (std::vector<std::string>{"name", "active"}));

  f.edit([](Json& doc) {
    doc["name"] = "Flow";
    doc["active"] = false;
    doc["id"] = "w1-changed";
  });
  d = diff_against_base(f.repo, f.file);
  // The row takes the file's new id, whose snapshot does not exist: an empty diff.
  EXPECT_FALSE(d->base_snapshot_available);

  // Putting the id back makes the snapshot reachable again. The added pinData then shows in
  // neither the sections nor the patch.
  f.edit([](Json& doc) {
    doc["id"] = "w1";
    doc["pinData"] = Json::object();
  });
  d = diff_against_base(f.repo, f.file);
  EXPECT_TRUE(d->base_snapshot_available);
  EXPECT_TRUE(d->changed_sections.empty());
  EXPECT_FALSE(d->patch);
}

// The paths of the JSON form read as the text form's do, however the file was named.
TEST(WorkflowDiff, JsonPathsAreLexicallyNormal) {
  DiffFixture f;
  for (const std::string spelled : {"workflows/./flow--w1.workflow.json", "./workflows/flow--w1.workflow.json",
                                    "workflows/../workflows/flow--w1.workflow.json"}) {
    SCOPED_TRACE(spelled);
    // Joining paths with / does not remove the dot segments, so the odd spelling really reaches
    // the diff.
    auto d = diff_against_base(f.repo, f.t.path() / spelled);
    ASSERT_TRUE(d.ok()) << d.error().message;
    auto j = WorkflowDiff::to_value(*d);
    ASSERT_TRUE(j.ok());
    EXPECT_EQ((*j)["status"]["file"], f.file.string());
    EXPECT_EQ((*j)["status"]["sidecar"], sidecar_path_for(f.file).string());
  }
}

TEST(WorkflowDiff, EmptyDiffsAndSnapshotErrors) {
  DiffFixture f;
  // Written directly rather than stored, so the file has no sidecar and no snapshot. Its diff
  // succeeds but is empty.
  f.t.write("workflows/loose--2.workflow.json", R"({"id":"2","name":"Loose"})");
  auto d = diff_against_base(f.repo, f.t / "workflows/loose--2.workflow.json");
  ASSERT_TRUE(d.ok());
  EXPECT_FALSE(d->base_snapshot_available);
  EXPECT_FALSE(d->base_hash);
  auto j = WorkflowDiff::to_value(*d);
  ASSERT_TRUE(j.ok());
  // The leading brace closes the status object, so this text also shows that base_hash, which
  // would come next, is left out rather than written as null. Empty section lists stay in.
  const std::string tail =
      R"(},"base_snapshot_available":false,"changed_sections":[],"remote_comparison_available":false,"remote_changed_sections":[]})";
  std::string text = compact_json(*j);
  // The sizes are unsigned, so without this stop a shorter text would make the subtraction below
  // wrap around.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

  // An unreadable snapshot is an error naming the file, while a missing one, tested next, only
  // turns the comparison off. The local state stays clean even then, so it does not depend on the
  // snapshot being there.
  f.t.write(".n8n/cache/prod--w1.workflow.json", "{broken");
  auto bad = diff_against_base(f.repo, f.file);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message.rfind("Failed to parse " + (f.t / ".n8n/cache/prod--w1.workflow.json").string(), 0), 0u);
  fs::remove(f.t / ".n8n/cache/prod--w1.workflow.json");
  d = diff_against_base(f.repo, f.file);
  ASSERT_TRUE(d.ok());
  EXPECT_FALSE(d->base_snapshot_available);
  EXPECT_EQ(d->status.state, LocalState::clean);
}

TEST(WorkflowDiff, AgainstRemote) {
  DiffFixture f;
  auto d = diff_against_remote("diff", f.repo, f.file, parse(kDiffDoc));
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(d->remote_comparison_available);
  EXPECT_TRUE(d->remote_changed_sections.empty());
  EXPECT_FALSE(d->remote_patch);
  EXPECT_EQ(d->status.sync_state, SyncState::clean);

  Json renamed = parse(kDiffDoc);
  renamed["name"] = "Server Name";
  // The local file still equals its base and only the remote has moved, which counts as drifted.
  // The patch takes the remote as its old side.
  d = diff_against_remote("diff", f.repo, f.file, renamed);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->remote_changed_sections, std::vector<std::string>{"name"});
  ASSERT_TRUE(d->remote_patch);
  EXPECT_EQ(d->remote_patch->rfind("--- remote\n+++ local\n", 0), 0u);
  EXPECT_EQ(d->status.sync_state, SyncState::drifted);

  // No document means the workflow was not found remotely. That is a successful result with its
  // own state, not an error.
  d = diff_against_remote("diff", f.repo, f.file, std::nullopt);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->status.sync_state, SyncState::missing_remote);
  EXPECT_EQ(d->status.remote_detail, "Remote workflow was not found.");
  EXPECT_FALSE(d->remote_comparison_available);

  // A JSON string parses well but is not a workflow object, so the call fails.
  auto bad = diff_against_remote("diff", f.repo, f.file, parse("\"text\""));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, "api.invalid_response");

  // For a file that was never stored, the remote document is ignored: there is no sync state and
  // no comparison.
  f.t.write("workflows/loose--2.workflow.json", R"({"id":"2","name":"Loose"})");
  d = diff_against_remote("diff", f.repo, f.t / "workflows/loose--2.workflow.json", renamed);
  ASSERT_TRUE(d.ok());
  EXPECT_FALSE(d->status.sync_state);
  EXPECT_FALSE(d->remote_comparison_available);
}

TEST(WorkflowDiff, RemoteUnavailable) {
  DiffFixture f;
  Json renamed = parse(kDiffDoc);
  renamed["name"] = "Server Name";
  // Starts from a diff that already holds a remote patch and sections, so the checks below show
  // that marking it clears them.
  auto d = *diff_against_remote("diff", f.repo, f.file, renamed);
  auto err = AppError::auth("diff", "No token configured for `prod`.");
  auto marked = mark_remote_unavailable_from_error(d, std::string("prod"), err);
  EXPECT_EQ(marked.status.remote_detail, "Remote refresh unavailable for `prod`: No token configured for `prod`.");
  EXPECT_FALSE(marked.status.sync_state);
  EXPECT_FALSE(marked.remote_comparison_available);
  EXPECT_TRUE(marked.remote_changed_sections.empty());
  EXPECT_FALSE(marked.remote_patch);
  // Only the remote half is cleared; what was learned from the base snapshot is kept.
  EXPECT_TRUE(marked.base_snapshot_available);
  EXPECT_EQ(mark_remote_unavailable_from_error(d, std::nullopt, err).status.remote_detail,
            "Remote refresh unavailable: No token configured for `prod`.");
  auto j = WorkflowDiff::to_value(marked);
  ASSERT_TRUE(j.ok());
  std::vector<std::string> keys;
  // The list pins both the order and the absence of keys: neither patch is present, since local
  // equals base and the remote one was cleared.
  for (const auto& [k, v] : j->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "base_hash", "base_snapshot_available", "changed_sections",
                                            "remote_comparison_available", "remote_changed_sections"}));
  EXPECT_FALSE((*j)["status"].contains("sync_state"));
}

}  // namespace

}  // namespace diff_test
