/*
 * Tests how a workflow file on disk, its metadata sidecar and an optional remote copy are turned
 * into status rows. Most tests store a workflow, which writes file and sidecar together, then
 * change one of the two and build the row again, so any difference in state comes from that
 * change. Single rows come from build_local_status_entry, whole folders from collect_local_status,
 * and apply_remote_sync_state adds the comparison with the server to a finished row. The validator
 * is shared by the whole program, so tests that need a certain one set it before they build a row.
 */
#include "status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "canonical.h"
#include "fsutil.h"
#include "json_file.h"
#include "store.h"
#include "support/fixtures.h"
#include "support/scopes.h"
#include "support/wflo_runner.h"

namespace status_test {

namespace fs = std::filesystem;

namespace {

using fixture::parse;

// Base document of most tests. Its id and name place it at workflows/flow--w1.workflow.json, the
// path the tests overwrite by hand, so changing either here means changing those paths too.
constexpr const char* kDoc =
    R"({"id":"w1","name":"Flow","active":false,"nodes":[{"name":"A","parameters":{"x":1}}],"connections":{}})";

// A repository in a temporary folder of its own. There is no workflows folder until pulled()
// stores something, which WalkErrors relies on.
struct StatusFixture {
  TempDir t;
  RepoContext repo;
  StatusFixture() {
    repo = fixture::repo_at(t.path());
  }
  // Stores a workflow as a pull would; returns the workflow file.
  fs::path pulled(const std::string& doc = kDoc) {
    auto s = store_workflow(repo, "prod", parse(doc), Instant{});
    EXPECT_TRUE(s.ok()) << s.error().message;
    return s->workflow_path;
  }
  // Turns a path relative to the temporary folder into the full one, the form in which rows and
  // messages carry it.
  std::string rel(const std::string& r) const { return (t / r).string(); }
};

// EXPECT is used because ASSERT cannot return from a function that has a result; after a failure
// the caller goes on with an empty row.
LocalStatusEntry row_of(const fs::path& p) {
  auto r = build_local_status_entry(p);
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? *r : LocalStatusEntry{};
}

// Replaces the first match of `from` in the sidecar and leaves the rest of the text as it was. The
// pattern has to match the written spacing exactly, as in `"canonical_version": 2`.
void rewrite_meta(const fs::path& meta, const std::string& from, const std::string& to) {
  std::string err, text;
  std::ifstream in(meta);
  std::stringstream ss;
  ss << in.rdbuf();
  text = ss.str();
  auto pos = text.find(from);
  // Ends the helper here when nothing matches, since replace at npos would throw. The calling test
  // itself goes on.
  ASSERT_NE(pos, std::string::npos) << from;
  text.replace(pos, from.size(), to);
  // The text is already in memory when trunc empties the file, and the temporary stream closes at
  // the end of the statement, so the next read sees all of it.
  std::ofstream(meta, std::ios::trunc) << text;
}

TEST(Status, LocalStates) {
  // The sidecar keeps the hash recorded at the store while the workflow file is rewritten below,
  // so the state follows from comparing the file's present hash with that fixed one.
  StatusFixture f;
  fs::path file = f.pulled();
  auto row = row_of(file);
  EXPECT_EQ(row.state, LocalState::clean);
  EXPECT_EQ(row.workflow_id, "w1");
  EXPECT_EQ(row.name, "Flow");
  EXPECT_EQ(row.instance, "prod");
  EXPECT_EQ(row.local_hash, row.recorded_hash);
  EXPECT_FALSE(row.detail);

  // Key order and bookkeeping stamps do not count as edits; a parameter does.
  f.t.write("workflows/flow--w1.workflow.json",
            R"({"updatedAt":"later","connections":{},"nodes":[{"parameters":{"x":1},"name":"A"}],"active":false,"name":"Flow","id":"w1"})");
  EXPECT_EQ(row_of(file).state, LocalState::clean);
  f.t.write("workflows/flow--w1.workflow.json",
            R"({"id":"w1","name":"Flow","active":false,"nodes":[{"name":"A","parameters":{"x":2}}],"connections":{}})");
  row = row_of(file);
  EXPECT_EQ(row.state, LocalState::modified);
  EXPECT_NE(row.local_hash, row.recorded_hash);

  // A document that can be read settles the id: 42 is not a string, and the 9 in the file name is
  // not taken in its place.
  f.t.write("workflows/loose--9.workflow.json", R"({"id":42,"name":"Loose"})");
  row = row_of(f.t / "workflows/loose--9.workflow.json");
  EXPECT_EQ(row.state, LocalState::untracked);
  EXPECT_EQ(row.detail, "No metadata sidecar found.");
  EXPECT_FALSE(row.workflow_id);  // a number is no id
  EXPECT_FALSE(row.sidecar);
  EXPECT_TRUE(row.local_hash);
  // Fields without a value are left out of the JSON altogether, not written as null.
  auto json = LocalStatusEntry::to_value(row);
  ASSERT_TRUE(json.ok());
  EXPECT_FALSE(json->contains("sidecar"));
  EXPECT_FALSE(json->contains("instance"));
}

// Each case spoils the workflow file or the sidecar and expects an invalid row that says why.
// has_instance shows what survives: a sidecar that parses still gives its instance when its
// version or algorithm is refused, while an unreadable file or sidecar leaves the row without one.
TEST(Status, InvalidRows) {
  StatusFixture f;
  fs::path file = f.pulled();
  fs::path meta = sidecar_path_for(file);
  struct Case {
    const char* name;
    std::function<void()> setup;
    // Only the start is compared, because the parser's own words follow the path in some messages.
    std::string detail_prefix;
    bool has_instance;
  };
  const std::string good_meta = f.t.read("workflows/flow--w1.meta.json");
  const std::vector<Case> cases = {
      {"not json", [&] { f.t.write("workflows/flow--w1.workflow.json", "{oops"); }, "Failed to parse " + file.string() + ": ", false},
      {"array", [&] { f.t.write("workflows/flow--w1.workflow.json", "[1]"); }, "Workflow payload must be a JSON object.", false},
      {"sidecar corrupt", [&] { f.t.write("workflows/flow--w1.meta.json", "{}"); }, "Failed to parse " + meta.string() + ": missing field", false},
      {"canonical version", [&] { rewrite_meta(meta, "\"canonical_version\": 2", "\"canonical_version\": 1"); },
       "Unsupported canonical version 1 in metadata sidecar.", true},
      {"hash algorithm", [&] { rewrite_meta(meta, "\"sha256\",", "\"SHA256\","); },
       "Unsupported hash algorithm `SHA256` in metadata sidecar.", true},
      {"both wrong: version wins", [&] {
         rewrite_meta(meta, "\"canonical_version\": 2", "\"canonical_version\": 3");
         rewrite_meta(meta, "\"sha256\",", "\"md5\",");
       }, "Unsupported canonical version 3 in metadata sidecar.", true},
  };
  const std::string good_file = f.t.read("workflows/flow--w1.workflow.json");
  for (const auto& c : cases) {
    // Both files are put back before the setup runs, so damage from one case cannot decide the
    // next. The setup has to come after this, or it would be undone.
    f.t.write("workflows/flow--w1.workflow.json", good_file);
    f.t.write("workflows/flow--w1.meta.json", good_meta);
    c.setup();
    auto row = row_of(file);
    EXPECT_EQ(row.state, LocalState::invalid) << c.name;
    ASSERT_TRUE(row.detail) << c.name;
    // rfind with position 0 can match only at the very start, which makes this a test for a
    // prefix.
    EXPECT_EQ(row.detail->rfind(c.detail_prefix, 0), 0u) << c.name << ": " << *row.detail;
    EXPECT_EQ(row.sidecar, meta) << c.name;  // the sidecar exists in every case
    EXPECT_EQ(row.instance.has_value(), c.has_instance) << c.name;
  }
}

// The flag in a finding is true for an error. One error makes the row invalid and its text becomes
// the detail, even when a warning came earlier: of "warn first", "first error" and "second error"
// the row shows "first error". Warnings alone leave the state clean but still fill the detail.
TEST(Status, ValidatorFindingsDecideInvalidAndDetail) {
  StatusFixture f;
  StatusValidatorScope rules(nullptr);
  fs::path file = f.pulled();
  struct Case {
    std::vector<StatusFinding> findings;
    LocalState state;
    std::optional<std::string> detail;
  };
  const std::vector<Case> cases = {
      {{}, LocalState::clean, std::nullopt},
      {{{false, "Possible secret in $.nodes[0]"}}, LocalState::clean, "Possible secret in $.nodes[0]"},
      {{{false, "warn first"}, {true, "first error"}, {true, "second error"}}, LocalState::invalid, "first error"},
  };
  for (const auto& c : cases) {
    rules.set([&](const Json& doc, const fs::path& p) -> Result<std::vector<StatusFinding>> {
      EXPECT_EQ(p, file);
      // The document status read from the file, not a second reading.
      EXPECT_EQ(doc, read_json_file(file, "test").value());
      return c.findings;
    });
    auto row = row_of(file);
    EXPECT_EQ(row.state, c.state);
    EXPECT_EQ(row.detail, c.detail);
    // Findings do not remove what the sidecar gave: the recorded hash is there in the invalid case
    // too.
    EXPECT_TRUE(row.recorded_hash);
  }
  // A validator that fails is not the same as one that finds errors: the call then returns the
  // validator's error and no row.
  rules.set([](const Json&, const fs::path&) -> Result<std::vector<StatusFinding>> {
    return AppError::validation("validate", "validator broke");
  });
  auto r = build_local_status_entry(file);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "validator broke");
}

TEST(Status, RealValidationRulesDecide) {
  StatusFixture f;
  fs::path file = f.pulled();
  // The text also differs from what was stored, which alone would make it modified; the duplicate
  // name outranks that. Instance and recorded hash still come from the sidecar.
  f.t.write("workflows/flow--w1.workflow.json",
            R"({"id":"w1","name":"Flow","nodes":[{"name":"A"},{"name":"A"}],"connections":{}})");
  auto row = row_of(file);
  EXPECT_EQ(row.state, LocalState::invalid);
  EXPECT_EQ(row.detail, "Duplicate node name `A`.");
  EXPECT_EQ(row.instance, "prod");
  EXPECT_TRUE(row.recorded_hash);
}

TEST(Status, CollectWalksSortsAndFindsOrphans) {
  StatusFixture f;
  f.pulled();
  f.pulled(R"({"id":"w2","name":"Alpha","nodes":[],"connections":{}})");
  // A copy of the sidecar of w2 under another name, so the test can tell whether the id comes from
  // the record (w2) or from the file name (o1).
  f.t.write("workflows/sub/orphan--o1.meta.json", f.t.read("workflows/alpha--w2.meta.json"));
  // Also without a workflow file, but unreadable as a sidecar, so its row is invalid and not
  // orphaned_meta.
  f.t.write("workflows/sub/broken--o2.meta.json", "[]");
  // This name and x.txt end in neither .workflow.json nor .meta.json and give no row, while the
  // bare suffix .workflow.json below does count as a workflow file.
  f.t.write("workflows/notes.json", "{}");
  f.t.write("workflows/x.txt", "");
  f.t.write("workflows/.workflow.json", R"({"id":"dot"})");
  fs::create_directories(f.t / "workflows/zz--d.workflow.json");  // a folder named as a workflow file
  fs::create_directories(f.t / "workflows/.n8n/cache");             // a state folder is never walked
  f.t.write("workflows/.n8n/cache/local--w9.workflow.json", R"({"id":"w9"})");
  auto rows = collect_local_status(f.repo, {});
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  std::vector<std::string> files;
  std::vector<LocalState> states;
  for (const auto& r : *rows) {
    files.push_back(r.file.string());
    states.push_back(r.state);
  }
  // Rows are ordered by path across all kinds, so those under sub/ stand between flow and zz, and
  // sidecar rows are not grouped at the end.
  EXPECT_EQ(files, (std::vector<std::string>{f.rel("workflows/.workflow.json"), f.rel("workflows/alpha--w2.workflow.json"),
                                             f.rel("workflows/flow--w1.workflow.json"), f.rel("workflows/sub/broken--o2.meta.json"),
                                             f.rel("workflows/sub/orphan--o1.meta.json"), f.rel("workflows/zz--d.workflow.json")}));
  EXPECT_EQ(states, (std::vector<LocalState>{LocalState::untracked, LocalState::clean, LocalState::clean,
                                             LocalState::invalid, LocalState::orphaned_meta, LocalState::invalid}));
  EXPECT_EQ(rows->back().detail, "`" + f.rel("workflows/zz--d.workflow.json") +
                                     "` is not a regular file; replace it with the file itself to check or push it.");
  // A folder has no document to read an id from, so here the id is the part of the name after
  // `--`.
  EXPECT_EQ(rows->back().workflow_id, "d");
  const auto& orphan = rows->at(4);
  EXPECT_EQ(orphan.workflow_id, "w2");
  EXPECT_EQ(orphan.instance, "prod");
  EXPECT_EQ(orphan.detail, "Metadata sidecar has no matching workflow file.");
  // An orphan row carries the sidecar's path in `file`, so `sidecar` stays empty. With no workflow
  // to hash, only the recorded hash is present.
  EXPECT_FALSE(orphan.sidecar);
  EXPECT_FALSE(orphan.local_hash);
  EXPECT_TRUE(orphan.recorded_hash);
  EXPECT_EQ(rows->at(3).detail->rfind("Failed to parse ", 0), 0u);

  // The same folder twice, and a file inside it, give each row once; a sidecar whose
  // workflow file exists gives no row of its own.
  auto again = collect_local_status(f.repo, {f.t / "workflows", f.t / "workflows", f.t / "workflows/alpha--w2.workflow.json"});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->size(), 6u);
  // Naming only a sidecar does not bring in the workflow file beside it: the result is empty, and
  // that is no error.
  auto only_meta = collect_local_status(f.repo, {f.t / "workflows/alpha--w2.meta.json"});
  ASSERT_TRUE(only_meta.ok());
  EXPECT_TRUE(only_meta->empty());
}

// A pass over many files is shared among threads: every row must still be the one a file gives
// on its own, in path order, whatever the mix of states.
TEST(Status, ManyFilesGiveTheRowsOfEachFileInOrder) {
  StatusFixture f;
  std::vector<fs::path> files;
  for (int i = 0; i < 90; ++i) {
    const std::string id = "w" + std::to_string(100 + i);
    files.push_back(f.pulled(R"({"id":")" + id + R"(","name":"Flow )" + id + R"(","nodes":[],"connections":{}})"));
    // The three remainders spoil some of the files: i = 3 is edited, i = 5 holds broken JSON and i
    // = 8 loses its sidecar. The cycles also meet: i = 38 is edited and then broken, i = 60 is
    // broken and has no sidecar.
    if (i % 7 == 3) f.t.write(fs::relative(files.back(), f.t.path()).string(), R"({"id":")" + id + R"(","name":"Edited","nodes":[],"connections":{}})");
    if (i % 11 == 5) f.t.write(fs::relative(files.back(), f.t.path()).string(), "{");
    if (i % 13 == 8) fs::remove(sidecar_path_for(files.back()));
  }
  std::sort(files.begin(), files.end());
  auto rows = collect_local_status(f.repo, {});
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  // Has to stop the test on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(rows->size(), files.size());
  std::set<LocalState> seen;
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto alone = row_of(files[i]);
    const auto& row = (*rows)[i];
    EXPECT_EQ(row.file, files[i]);
    EXPECT_EQ(row.state, alone.state) << files[i];
    EXPECT_EQ(row.local_hash, alone.local_hash);
    EXPECT_EQ(row.detail, alone.detail);
    seen.insert(row.state);
  }
  // Guards the test itself: if all files had ended up in one state, the comparisons above would
  // prove little about a mix.
  EXPECT_EQ(seen, (std::set<LocalState>{LocalState::clean, LocalState::modified, LocalState::invalid, LocalState::untracked}));
}

TEST(Status, WalkErrors) {
  StatusFixture f;
  // Nothing has been stored yet, so the default folder is missing, and that is an error, not an
  // empty list.
  auto rows = collect_local_status(f.repo, {});
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().exit_code, 10);
  EXPECT_EQ(rows.error().command, "status");
  EXPECT_EQ(rows.error().message.rfind("Failed to walk " + f.rel("workflows") + ": ", 0), 0u) << rows.error().message;
  rows = collect_local_status(f.repo, {"no/such/place"});
  ASSERT_FALSE(rows.ok());
  // The path appears in the message as the caller gave it, not made absolute.
  EXPECT_EQ(rows.error().message.rfind("Failed to walk no/such/place: ", 0), 0u);
}

// Two comparisons against the recorded hash decide the sync state: whether the local file differs
// and whether the remote one does. Neither is clean, local only is modified, remote only is
// drifted, and both together are conflict.
TEST(Status, SyncStates) {
  StatusFixture f;
  fs::path file = f.pulled();
  Json same = parse(kDoc);
  // Must not count as a change on the server, since the stamp is left out of the canonical form
  // that is hashed.
  same["updatedAt"] = "2026-05-05T00:00:00Z";
  Json changed = parse(kDoc);
  changed["name"] = "Renamed on server";
  // Taken before the file is overwritten. A row is a snapshot, so this one stays clean while the
  // next call sees the new text.
  auto clean = row_of(file);
  f.t.write("workflows/flow--w1.workflow.json", R"({"id":"w1","name":"Flow","active":true,"nodes":[],"connections":{}})");
  auto modified = row_of(file);
  ASSERT_EQ(modified.state, LocalState::modified);

  struct Case {
    const LocalStatusEntry* row;
    // No value means that the server has no such workflow.
    std::optional<Json> remote;
    std::optional<SyncState> sync;
  };
  const std::vector<Case> cases = {
      {&clean, same, SyncState::clean},          {&clean, changed, SyncState::drifted},
      {&modified, same, SyncState::modified},    {&modified, changed, SyncState::conflict},
      {&clean, std::nullopt, SyncState::missing_remote},
  };
  for (const auto& c : cases) {
    auto r = apply_remote_sync_state(*c.row, c.remote, "status");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->sync_state, c.sync);
    EXPECT_EQ(r->state, c.row->state);
    EXPECT_FALSE(c.row->sync_state);  // the given row is not changed
    if (c.remote) {
      // The remote hash is taken over the canonical form, like the local one; hashing the raw
      // payload would make stamps and key order look like drift.
      EXPECT_EQ(r->remote_hash, *canonical_workflow_hash(*canonical_workflow(*c.remote)));
      EXPECT_FALSE(r->remote_detail);
    } else {
      EXPECT_EQ(r->remote_detail, "Remote workflow was not found.");
      EXPECT_FALSE(r->remote_hash);
    }
  }
  EXPECT_EQ(apply_remote_sync_state(clean, same, "status")->remote_updated_at, "2026-05-05T00:00:00Z");
  Json null_stamp = parse(kDoc);
  // A null updatedAt still counts as present: the row gets no stamp, and updated_at is not used in
  // its place.
  null_stamp["updatedAt"] = nullptr;
  null_stamp["updated_at"] = "2026-01-01";
  EXPECT_FALSE(apply_remote_sync_state(clean, null_stamp, "status")->remote_updated_at);

  // A payload that is no object fails the call instead of giving a row, and the error carries the
  // command name passed in, here "diff".
  auto bad = apply_remote_sync_state(clean, parse("[1]"), "diff");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, "api.invalid_response");
  EXPECT_EQ(bad.error().exit_code, 6);
  EXPECT_EQ(bad.error().command, "diff");
  EXPECT_EQ(bad.error().message, "Remote workflow payload could not be canonicalized: Workflow payload must be a JSON object.");

  // Rows that are not clean or modified never get a sync state.
  for (LocalState s : {LocalState::untracked, LocalState::invalid, LocalState::orphaned_meta}) {
    // Copied from the clean row with its hashes intact, so the state alone is what keeps the sync
    // fields empty.
    LocalStatusEntry e = clean;
    e.state = s;
    auto r = apply_remote_sync_state(e, changed, "status");
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->sync_state);
    EXPECT_FALSE(r->remote_hash);
  }
  // Starts from a row that already counts as drifted, to show that the earlier sync state and
  // remote hash are cleared while the local state stays.
  auto unavailable = LocalStatusEntry::with_remote_unavailable(*apply_remote_sync_state(clean, changed, "status"), "offline");
  EXPECT_FALSE(unavailable.sync_state);
  EXPECT_FALSE(unavailable.remote_hash);
  EXPECT_EQ(unavailable.remote_detail, "offline");
  EXPECT_EQ(unavailable.state, LocalState::clean);
}

TEST(Status, JsonFormAndStateTexts) {
  LocalStatusEntry e;
  e.state = LocalState::modified;
  e.file = "workflows/a--1.workflow.json";
  e.sidecar = "workflows/a--1.meta.json";
  e.workflow_id = "1";
  e.instance = "prod";
  e.sync_state = SyncState::missing_remote;
  e.remote_detail = "Remote workflow was not found.";
  auto j = LocalStatusEntry::to_value(e);
  ASSERT_TRUE(j.ok());
  // Compares the whole text, which pins the key order as well as the names. The fields not set
  // above, such as the hashes and `detail`, do not appear.
  EXPECT_EQ(compact_json(*j),
            R"({"state":"modified","file":"workflows/a--1.workflow.json","sidecar":"workflows/a--1.meta.json",)"
            R"("workflow_id":"1","instance":"prod","sync_state":"missing_remote","remote_detail":"Remote workflow was not found."})");
  const std::vector<std::pair<LocalState, std::string>> local = {
      {LocalState::clean, "clean"}, {LocalState::modified, "modified"}, {LocalState::untracked, "untracked"},
      {LocalState::invalid, "invalid"}, {LocalState::orphaned_meta, "orphaned_meta"}};
  for (const auto& [s, text] : local) EXPECT_EQ(local_state_text(s), text);
  const std::vector<std::pair<SyncState, std::string>> sync = {
      {SyncState::clean, "clean"}, {SyncState::modified, "modified"}, {SyncState::drifted, "drifted"},
      {SyncState::conflict, "conflict"}, {SyncState::missing_remote, "missing_remote"}};
  for (const auto& [s, text] : sync) EXPECT_EQ(sync_state_text(s), text);
  // A file name that is not UTF-8 is shown with U+FFFD; a folder that is not still refuses.
  e.file = std::string("bad\xff.workflow.json");
  auto named = LocalStatusEntry::to_value(e);
  ASSERT_TRUE(named.ok());
  // The byte FF can never occur in UTF-8; the three bytes EF BF BD that replace it are the
  // encoding of U+FFFD.
  EXPECT_EQ((*named)["file"], "bad\xEF\xBF\xBD.workflow.json");
  e.file = std::string("dir\xff/good.workflow.json");
  auto bad = LocalStatusEntry::to_value(e);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message.find("path contains invalid UTF-8 characters"), std::string::npos);
}

// The status scan with the real validation plugged in.
TEST(StatusValidation, StructuralErrorsMakeAFileInvalidWarningsDoNot) {
  StatusValidatorScope rules(nullptr);  // the real rules
  struct Case {
    std::string name, document;
    LocalState state;
    std::optional<std::string> detail;
  };
  const Case cases[] = {
      {"clean file", R"({"id":"w1","name":"Flow","nodes":[{"name":"A"}],"connections":{}})", LocalState::clean, std::nullopt},
      {"secret-literal warning only", R"({"id":"w1","name":"Flow","nodes":[{"name":"A","parameters":{"password":"x"}}],"connections":{}})",
       LocalState::clean, "Found a literal value in a field name that usually stores secrets."},
      {"duplicate node names", R"({"id":"w1","name":"Flow","nodes":[{"name":"A"},{"name":"A"}],"connections":{}})",
       LocalState::invalid, "Duplicate node name `A`."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, because all the documents share id w1 and name Flow and would
    // otherwise be stored over one another.
    TempDir dir;
    RepoContext repo = fixture::repo_at(dir.path());
    // The document is stored and then left alone, so its hash matches the record, and only the
    // rules can make the row invalid.
    auto stored = store_workflow(repo, "prod", parse(c.document), Instant{});
    ASSERT_TRUE(stored.ok()) << stored.error().message;
    auto row = build_local_status_entry(stored->workflow_path);
    ASSERT_TRUE(row.ok()) << row.error().message;
    EXPECT_EQ(row->state, c.state);
    EXPECT_EQ(row->detail, c.detail);
  }
}

// The sidecar status already read stands in for the validator's own reading of it: an object
// that records another id is an error, the array form is not compared, as before.
TEST(StatusValidation, TheSidecarItAlreadyReadDecidesTheIdCheck) {
  set_status_validator(nullptr);
  for (bool as_array : {false, true}) {
    SCOPED_TRACE(as_array ? "array form" : "object form");
    TempDir dir;
    RepoContext repo = fixture::repo_at(dir.path());
    auto stored = store_workflow(repo, "prod", parse(R"({"id":"w1","name":"Flow","nodes":[],"connections":{}})"), Instant{});
    ASSERT_TRUE(stored.ok()) << stored.error().message;
    WorkflowMeta meta = stored->meta;
    // Only the id is changed. The recorded hash still fits the file, so an invalid row in the
    // object form can come only from the id check.
    meta.workflow_id = "other";
    Json record = workflow_meta_to_json(meta);
    Json written = record;
    if (as_array) {
      // The array form holds the same values in the same order without their keys.
      written = Json::array();
      for (const auto& [key, value] : record.items()) written.push_back(value);
    }
    ASSERT_TRUE(write_text_file(stored->meta_path, compact_json(written)).ok());
    auto row = build_local_status_entry(stored->workflow_path);
    ASSERT_TRUE(row.ok()) << row.error().message;
    if (as_array) {
      // Shows that the array form is still read as a sidecar, since a failure to parse it would
      // make the row invalid as well.
      EXPECT_NE(row->state, LocalState::invalid) << row->detail.value_or("");
    } else {
      EXPECT_EQ(row->state, LocalState::invalid);
      EXPECT_EQ(row->detail, "Metadata sidecar does not match the workflow ID.");
    }
  }
}

}  // namespace

}  // namespace status_test
