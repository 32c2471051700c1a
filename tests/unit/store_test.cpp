#include "store.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "canonical.h"
#include "fsutil.h"
#include "json_file.h"
#include "support/scopes.h"
#include "support/fixtures.h"
#include "support/wflo_runner.h"

namespace store_test {

namespace fs = std::filesystem;

namespace {

using fixture::parse;
using fixture::repo_at;

// The folder's finders, each from a listing of its own.
std::optional<fs::path> first_file_of(const RepoContext& repo, std::string_view id) {
  auto files = WorkflowFolder::list(repo).files_of(id);
  if (files.empty()) return std::nullopt;
  return files.front();
}
std::vector<fs::path> tracked_files_of(const RepoContext& repo, std::string_view id) {
  return WorkflowFolder::list(repo).tracked_files_of(id);
}
std::vector<fs::path> tracked_files_by_prefix(const RepoContext& repo, std::string_view prefix) {
  return WorkflowFolder::list(repo).tracked_files_by_prefix(prefix);
}

Instant at_nanos(long long ns) { return Instant(std::chrono::nanoseconds(ns)); }

Json workflow(const std::string& id, const std::string& name, const std::string& extra = "") {
  return parse(R"({"id":")" + id + R"(","name":")" + name + R"(","active":false,"updatedAt":"2026-03-01T10:00:00.000Z",)" +
               extra + R"("nodes":[{"name":"Start","type":"n8n-nodes-base.manualTrigger","parameters":{}}],"connections":{}})");
}

TEST(Store, Slugs) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"My Workflow", "my-workflow"},     {"  Hello, World!! ", "hello-world"}, {"A--B", "a-b"},
      {"Release 2.1 (test)", "release-2-1-test"}, {"Ünïcode Flow", "n-code-flow"}, {"123", "123"},
      {"!!!", "workflow"},                {"", "workflow"},                     {"x\xe2\x80\x94y", "x-y"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(workflow_slug(name), slug) << name;
}

TEST(Store, PathBuilders) {
  EXPECT_EQ(sidecar_path_for("flows/a--1.workflow.json"), fs::path("flows/a--1.meta.json"));
  // Only the end of the file name changes; a folder named like a workflow file stays.
  EXPECT_EQ(sidecar_path_for("odd.workflow.json/a--1.workflow.json"), fs::path("odd.workflow.json/a--1.meta.json"));
  EXPECT_EQ(workflow_path_for_sidecar("x.meta.json/a--1.meta.json"), fs::path("x.meta.json/a--1.workflow.json"));
  EXPECT_FALSE(workflow_path_for_sidecar("notes.json").has_value());
  auto snap = cache_snapshot_path("/r", "prod", "abc");
  ASSERT_TRUE(snap.ok());
  EXPECT_EQ(*snap, fs::path("/r/.n8n/cache/prod--abc.workflow.json"));
  for (const char* bad_id : {"..", "a/b", "../../etc", "", "a\nb"}) {
    auto r = cache_snapshot_path("/r", "prod", bad_id);
    ASSERT_FALSE(r.ok()) << bad_id;
    EXPECT_EQ(r.error().exit_code, 10);
    auto n = workflow_file_name("slug", bad_id, "store");
    EXPECT_FALSE(n.ok()) << bad_id;
  }
  EXPECT_FALSE(cache_snapshot_path("/r", "../x", "abc").ok());
}

// A name too long for a file name is cut so that the name, and the temporary and backup names
// made from it, fit the file system; the cut falls on a character and never ends in "-".
TEST(Store, ALongNameIsCutTheSameWayEveryTime) {
  struct Case {
    std::string slug;
    std::string id;
    std::size_t slug_bytes;  // what is kept of the slug
  };
  const Case cases[] = {
      {std::string(150, 'a'), "w1", 150},                    // 170 bytes: kept whole
      {std::string(300, 'a'), "w1", 182},                    // cut to 200 bytes
      {std::string(181, 'a') + "-" + std::string(50, 'b'), "w1", 181},  // no "-" at the end of the cut
      {std::string(181, 'a') + "\xc3\xbc" + std::string(50, 'b'), "w1", 181},  // no half character
      {std::string(300, 'a'), std::string(60, '7'), 124},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slug.size());
    auto name = workflow_file_name(c.slug, c.id, "store");
    ASSERT_TRUE(name.ok());
    EXPECT_EQ(*name, c.slug.substr(0, c.slug_bytes) + "--" + c.id + ".workflow.json");
    EXPECT_LE(name->size(), 200u);
    EXPECT_EQ(*workflow_file_name(c.slug, c.id, "store"), *name);
  }
  // Stored twice under the one cut name, which still tells the id.
  TempDir t;
  std::string long_name;
  for (int i = 0; i < 93; ++i) long_name += "Flü";  // 279 characters
  const Json doc = workflow("w1", long_name);
  auto first = store_workflow(repo_at(t.path()), "prod", doc, at_nanos(0));
  ASSERT_TRUE(first.ok()) << first.error().message;
  auto second = store_workflow(repo_at(t.path()), "prod", doc, at_nanos(0));
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(first->workflow_path, second->workflow_path);
  EXPECT_LE(first->workflow_path.filename().string().size(), 200u);
  EXPECT_EQ(id_in_workflow_file_name(first->workflow_path.filename().string()), "w1");
  EXPECT_EQ(std::distance(fs::directory_iterator(t / "workflows"), fs::directory_iterator()), 2);
}

constexpr const char* kMeta = R"({"canonical_version":2,"hash_algorithm":"sha256","instance":"prod",
  "local_relpath":"workflows/a--1.workflow.json","pulled_at":"2026-01-01T00:00:00+00:00",
  "remote_hash":"sha256:00","remote_updated_at":null,"schema_version":1,"workflow_id":"1"})";

TEST(Store, SidecarReaderAcceptsItsForms) {
  auto m = parse_workflow_meta(kMeta);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->workflow_id, "1");
  EXPECT_FALSE(m->remote_updated_at);
  auto with_extra = std::string(kMeta);
  with_extra.replace(with_extra.find("\"remote_updated_at\":null"), 24, "\"remote_updated_at\":\"t\",\"extra\":[1]");
  m = parse_workflow_meta(with_extra);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->remote_updated_at, "t");
  auto without = std::string(kMeta);
  without.replace(without.find("\"remote_updated_at\":null,"), 25, "");
  m = parse_workflow_meta(without);
  ASSERT_TRUE(m) << m.error();
  m = parse_workflow_meta(R"([1, 2, "sha256", "prod", "1", "p", "t", null, "sha256:00"])");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->remote_hash, "sha256:00");
  // The written form reads back as the same record.
  WorkflowMeta w{1, 2, "sha256", "prod", "id", "workflows/x--id.workflow.json", "t", "u", "sha256:ab"};
  auto text = pretty_json_text(canonical_json_value(workflow_meta_to_json(w)));
  m = parse_workflow_meta(*text);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(*m, w);
}

TEST(Store, SidecarReaderRejects) {
  auto swap = [](std::string from, std::string to) {
    std::string s = kMeta;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {swap("\"remote_hash\":\"sha256:00\",", ""), "missing field `remote_hash`"},
      {swap("\"instance\":\"prod\",", ""), "missing field `instance`"},
      {swap("\"instance\":\"prod\",", "\"instance\":\"prod\",\"instance\":\"other\","), "duplicate field `instance`"},
      {swap("\"schema_version\":1", "\"schema_version\":1.0"), "schema_version"},
      {swap("\"schema_version\":1", "\"schema_version\":-1"), "schema_version"},
      {swap("\"canonical_version\":2", "\"canonical_version\":4294967296"), "canonical_version"},
      {swap("\"canonical_version\":2", "\"canonical_version\":2e0"), "canonical_version"},
      {swap("\"workflow_id\":\"1\"", "\"workflow_id\":1"), "workflow_id"},
      {swap("\"remote_updated_at\":null", "\"remote_updated_at\":5"), "remote_updated_at"},
      {R"([1, 2, "sha256"])", "struct WorkflowMeta with 9 elements"},
      {R"("text")", "expected struct WorkflowMeta"},
      {"{", "line"},
  };
  for (const auto& [text, piece] : cases) {
    auto m = parse_workflow_meta(text);
    ASSERT_FALSE(m) << text;
    EXPECT_NE(m.error().find(piece), std::string::npos) << m.error();
  }
  // Nested objects may repeat keys of the top level without being duplicates.
  auto nested = parse_workflow_meta(swap("\"schema_version\":1", "\"schema_version\":1,\"x\":{\"instance\":1}"));
  EXPECT_TRUE(nested) << nested.error();
}

TEST(Store, ReadersReportReadAndParseErrors) {
  TempDir t;
  t.write("bad.json", "{nope");
  t.write("latin1.json", "\"\xe9\"");
  t.write("meta.json", "{}");
  struct Case {
    fs::path path;
    std::string prefix;
  };
  for (const auto& c : std::vector<Case>{{t / "missing.json", "Failed to read "},
                                         {t / "bad.json", "Failed to parse "},
                                         {t / "latin1.json", "Failed to read "}}) {
    auto r = read_json_file(c.path, "lint");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().exit_code, 10);
    EXPECT_EQ(r.error().command, "lint");
    EXPECT_EQ(r.error().message.rfind(c.prefix + c.path.string() + ": ", 0), 0u) << r.error().message;
  }
  const std::string not_utf8 = "Failed to read " + (t / "latin1.json").string() + ": stream did not contain valid UTF-8";
  EXPECT_EQ(read_json_file(t / "latin1.json", "lint").error().message, not_utf8);
  EXPECT_EQ(read_workflow_meta(t / "latin1.json", "status").error().message, not_utf8);
  auto m = read_workflow_meta(t / "meta.json", "status");
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().message, "Failed to parse " + (t / "meta.json").string() + ": missing field `schema_version`");
}

TEST(Store, DocumentAccessors) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"updatedAt":"a","updated_at":"b"})", "a"},
      {R"({"updatedAt":null,"updated_at":"b"})", std::nullopt},
      {R"({"updated_at":"b"})", "b"},
      {R"({"updated_at":3})", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const auto& [doc, want] : cases) EXPECT_EQ(remote_updated_at_of(parse(doc)), want) << doc;
  EXPECT_EQ(workflow_name_of(parse(R"({"name":"n"})")), "n");
  EXPECT_EQ(workflow_name_of(parse(R"({"name":1})")), std::nullopt);
}

TEST(Store, StoreWritesThePairAndTheSnapshot) {
  TempDir t;
  auto repo = repo_at(t.path());
  auto now = at_nanos(1767323045LL * 1000000000LL + 250000000);
  auto stored = store_workflow(repo, "prod", workflow("Ab1", "My Flow"), now);
  ASSERT_TRUE(stored.ok()) << stored.error().message;
  EXPECT_EQ(stored->workflow_path, t / "workflows/my-flow--Ab1.workflow.json");
  EXPECT_EQ(stored->meta_path, t / "workflows/my-flow--Ab1.meta.json");
  auto canonical = canonical_workflow(workflow("Ab1", "My Flow"));
  std::string text = *pretty_json_text(*canonical);
  EXPECT_EQ(t.read("workflows/my-flow--Ab1.workflow.json"), text);
  EXPECT_EQ(t.read(".n8n/cache/prod--Ab1.workflow.json"), text);
  EXPECT_EQ(t.read("workflows/my-flow--Ab1.meta.json"),
            "{\n  \"canonical_version\": 2,\n  \"hash_algorithm\": \"sha256\",\n  \"instance\": \"prod\",\n"
            "  \"local_relpath\": \"workflows/my-flow--Ab1.workflow.json\",\n"
            "  \"pulled_at\": \"2026-01-02T03:04:05.250+00:00\",\n  \"remote_hash\": \"" +
                *canonical_workflow_hash(*canonical) +
                "\",\n  \"remote_updated_at\": \"2026-03-01T10:00:00.000Z\",\n  \"schema_version\": 1,\n"
                "  \"workflow_id\": \"Ab1\"\n}\n");
  // No temporary file is left behind.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(t / "workflows")) entries += e.is_regular_file();
  EXPECT_EQ(entries, 2);

  // Storing it again changes only pulled_at.
  auto again = store_workflow(repo, "prod", workflow("Ab1", "My Flow"), at_nanos(0));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(t.read("workflows/my-flow--Ab1.workflow.json"), text);
  EXPECT_EQ(again->meta.pulled_at, "1970-01-01T00:00:00+00:00");
}

TEST(Store, RenameWritesTheNewPairAndRemovesTheOld) {
  TempDir t;
  auto repo = repo_at(t.path());
  ASSERT_TRUE(store_workflow(repo, "prod", workflow("w1", "Old Name"), at_nanos(0)).ok());
  // A copy of the same id kept in a sub-folder is the older pair the walk finds first.
  fs::create_directories(t / "workflows/archive");
  fs::rename(t / "workflows/old-name--w1.workflow.json", t / "workflows/archive/old-name--w1.workflow.json");
  fs::rename(t / "workflows/old-name--w1.meta.json", t / "workflows/archive/old-name--w1.meta.json");
  auto stored = store_workflow(repo, "prod", workflow("w1", "New Name"), at_nanos(0));
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE(fs::exists(t / "workflows/new-name--w1.workflow.json"));
  EXPECT_TRUE(fs::exists(t / "workflows/new-name--w1.meta.json"));
  EXPECT_FALSE(fs::exists(t / "workflows/archive/old-name--w1.workflow.json"));
  EXPECT_FALSE(fs::exists(t / "workflows/archive/old-name--w1.meta.json"));
  EXPECT_NE(t.read(".n8n/cache/prod--w1.workflow.json").find("New Name"), std::string::npos);
}

// Every file below `root` with its bytes.
std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = *read_text_file(e.path());
  return out;
}

enum Meanwhile { untouched, saved, removed };

// What becomes of workflows/flow--w1.workflow.json while a store runs: saved as `saved_text` or
// removed, at once when `at` is empty, else at the store's point `at` ("point:n": the n-th time
// it is reached), for as long as the returned hook lives.
std::unique_ptr<CrashPointHookScope> happen_meanwhile(const TempDir& t, Meanwhile what, const std::string& at,
                                                      const std::string& saved_text) {
  auto happen = [&t, what, saved_text, done = std::make_shared<bool>(false)] {
    if (*done) return;
    *done = true;
    if (what == saved) t.write("workflows/flow--w1.workflow.json", saved_text);
    if (what == removed) fs::remove(t / "workflows/flow--w1.workflow.json");
  };
  if (at.empty()) happen();
  const std::string point = at.substr(0, at.find(':'));
  auto count = std::make_shared<int>(at.find(':') == std::string::npos ? 1 : std::stoi(at.substr(at.find(':') + 1)));
  return std::make_unique<CrashPointHookScope>([=](std::string_view reached) {
    if (reached == point && --*count == 0) happen();
  });
}

// A file read before the request is replaced only while it still holds what was read. One saved
// meanwhile, before the store or during its own writes, stays where it is, and its sidecar and
// the snapshot take the server's copy; one removed meanwhile stays removed. Either way one id
// keeps one workflow file. For a pull nothing of the workflow moves at all (a snapshot already
// written is put back).
TEST(Store, AFileSavedSinceItWasReadIsKept) {
  struct Case {
    std::string name;
    std::string server_name;  // the copy's name: another one renames the pair
    Meanwhile meanwhile;
    std::string at = "";  // the store's point where it happens ("point:n", the n-th); empty: before the store
    IfSavedMeanwhile if_saved = IfSavedMeanwhile::keep_as_local_change;
  };
  constexpr auto pull = IfSavedMeanwhile::write_nothing;
  const std::vector<Case> cases = {
      {"same name, untouched", "Flow", untouched},
      {"same name, saved meanwhile", "Flow", saved},
      {"renamed, untouched", "Other Flow", untouched},
      {"renamed, saved meanwhile", "Other Flow", saved},
      {"same name, saved once the snapshot is written", "Flow", saved, "store-snapshot"},
      {"renamed, saved once the snapshot is written", "Other Flow", saved, "store-snapshot"},
      {"renamed, saved while the new text is written", "Other Flow", saved, "write-temp:2"},
      {"same name, removed meanwhile", "Flow", removed},
      {"renamed, removed meanwhile", "Other Flow", removed},
      {"renamed, removed once the snapshot is written", "Other Flow", removed, "store-snapshot"},
      {"pull, same name, saved meanwhile", "Flow", saved, "", pull},
      {"pull, same name, saved once the snapshot is written", "Flow", saved, "store-snapshot", pull},
      {"pull, renamed, saved while the new text is written", "Other Flow", saved, "write-temp:2", pull},
      {"pull, renamed, removed once the snapshot is written", "Other Flow", removed, "store-snapshot", pull},
      {"pull, renamed, untouched", "Other Flow", untouched, "", pull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    auto repo = repo_at(t.path());
    ASSERT_TRUE(store_workflow(repo, "prod", workflow("w1", "Flow"), at_nanos(0)).ok());
    const fs::path file = t / "workflows/flow--w1.workflow.json";
    auto as_read = FileAsRead::read(file, "push");
    ASSERT_TRUE(as_read.ok());
    const std::string saved_text = as_read->bytes + " ";  // still the same workflow, other bytes
    auto before = files_below(t.path());
    auto hook = happen_meanwhile(t, c.meanwhile, c.at, saved_text);

    Json copy = workflow("w1", c.server_name, R"("tags":["new"],)");
    auto stored = store_workflow(repo, "prod", copy, at_nanos(0), &*as_read, c.if_saved);
    ASSERT_TRUE(stored.ok()) << stored.error().message;
    EXPECT_EQ(stored->written, c.if_saved != pull || c.meanwhile == untouched);
    if (!stored->written) {
      if (c.meanwhile == saved) before["workflows/flow--w1.workflow.json"] = saved_text;
      if (c.meanwhile == removed) before.erase("workflows/flow--w1.workflow.json");
      EXPECT_EQ(files_below(t.path()), before) << "no file, sidecar, snapshot or temporary of the workflow moved";
      EXPECT_EQ(stored->local, c.meanwhile == saved ? SinceRead::saved : SinceRead::removed);
      EXPECT_EQ(stored->workflow_path, file);
      continue;
    }
    const std::string server_text = *pretty_json_text(*canonical_workflow(copy));
    EXPECT_EQ(t.read(".n8n/cache/prod--w1.workflow.json"), server_text);
    EXPECT_EQ(stored->local, c.meanwhile == untouched ? SinceRead::unchanged
                             : c.meanwhile == saved   ? SinceRead::saved
                                                      : SinceRead::removed);
    EXPECT_EQ(stored->meta.remote_hash, *canonical_workflow_hash(*canonical_workflow(copy)));
    const fs::path renamed = t / ("workflows/" + workflow_slug(c.server_name) + "--w1.workflow.json");
    if (c.meanwhile != untouched) {
      EXPECT_EQ(stored->workflow_path, file);
      if (c.meanwhile == saved) {
        EXPECT_EQ(t.read("workflows/flow--w1.workflow.json"), saved_text);
      } else {
        EXPECT_FALSE(fs::exists(file));
      }
      auto meta = read_workflow_meta(sidecar_path_for(file), "test");
      ASSERT_TRUE(meta.ok());
      EXPECT_EQ(meta->remote_hash, stored->meta.remote_hash);
      EXPECT_EQ(meta->local_relpath, "workflows/flow--w1.workflow.json");
      if (renamed != file) {
        EXPECT_FALSE(fs::exists(renamed)) << "no second file of the id";
        EXPECT_FALSE(fs::exists(sidecar_path_for(renamed)));
      }
    } else {
      EXPECT_EQ(stored->workflow_path, renamed);
      EXPECT_EQ(t.read(renamed.lexically_relative(t.path()).string()), server_text);
      if (renamed != file) {
        EXPECT_FALSE(fs::exists(file));
      }
    }
    int temporaries = 0;
    for (const auto& e : fs::directory_iterator(t / "workflows")) temporaries += e.path().filename().string()[0] == '.';
    EXPECT_EQ(temporaries, 0);
  }
}

TEST(Store, TheKeptLineSaysWhatBecameOfTheFile) {
  EXPECT_EQ(kept_local_file_text("w/a.workflow.json", SinceRead::unchanged, "it ran"), "");
  EXPECT_EQ(kept_local_file_text("w/a.workflow.json", SinceRead::saved, "it was pushed"),
            ", but w/a.workflow.json changed while it was pushed: your newer edit is kept as a local change.");
  EXPECT_EQ(kept_local_file_text("w/a.workflow.json", SinceRead::removed, "it was pushed"),
            ", but w/a.workflow.json was removed while it ran: it stays removed.");
}

// A rename interrupted before the old pair went, or pulls that raced, leave several pairs for
// one id; the next store keeps only its own, by the finder and by a batch's index alike.
TEST(Store, StoringHealsEveryOtherPairOfTheId) {
  for (bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch index" : "finder");
    TempDir t;
    auto repo = repo_at(t.path());
    ASSERT_TRUE(store_workflow(repo, "prod", workflow("w1", "First"), at_nanos(0)).ok());
    // Copies of the pair under other names, as interrupted renames leave them.
    fs::create_directories(t / "workflows/old");
    for (const char* slug : {"first", "second", "third"}) {
      fs::copy_file(t / "workflows/first--w1.workflow.json", t / ("workflows/old/" + std::string(slug) + "--w1.workflow.json"));
      fs::copy_file(t / "workflows/first--w1.meta.json", t / ("workflows/old/" + std::string(slug) + "--w1.meta.json"));
    }
    fs::remove(t / "workflows/first--w1.workflow.json");
    fs::remove(t / "workflows/first--w1.meta.json");
    ASSERT_TRUE(store_workflow(repo, "prod", workflow("w2", "Other"), at_nanos(0)).ok());
    ASSERT_EQ(tracked_files_of(repo, "w1").size(), 3u);

    Result<StoredWorkflow> stored = AppError::usage("test", "not run");
    if (batch) {
      auto index = index_all_workflow_files_by_id(repo);
      ASSERT_EQ(index.at("w1").size(), 3u);
      auto remote = canonical_remote(workflow("w1", "New Name"));
      ASSERT_TRUE(remote.ok());
      stored = store_workflow_replacing(repo, "prod", *remote, index.at("w1"), at_nanos(0));
    } else {
      stored = store_workflow(repo, "prod", workflow("w1", "New Name"), at_nanos(0));
    }
    ASSERT_TRUE(stored.ok()) << stored.error().message;
    EXPECT_EQ(tracked_files_of(repo, "w1"), std::vector<fs::path>{t / "workflows/new-name--w1.workflow.json"});
    for (const auto& e : fs::recursive_directory_iterator(t / "workflows/old"))
      ADD_FAILURE() << "left behind: " << e.path();
    EXPECT_EQ(tracked_files_of(repo, "w2").size(), 1u);
  }
}

// A file that tracks the workflow, at the name a store writes or among the id's other names, is
// judged as any file in the way: an edit in it is kept under .n8n/backup/ and named, whichever
// file the store was handed as read.
TEST(Store, AnEditedTrackedFileInTheStoresWayIsKept) {
  for (const char* name : {"First", "Renamed"}) {
    SCOPED_TRACE(name);
    TempDir t;
    auto repo = repo_at(t.path());
    ASSERT_TRUE(store_workflow(repo, "prod", workflow("w1", "First"), at_nanos(0)).ok());
    const fs::path main = t / "workflows/first--w1.workflow.json", copy = t / "workflows/variants/first--w1.workflow.json";
    fs::create_directories(copy.parent_path());
    fs::copy_file(main, copy);
    fs::copy_file(sidecar_path_for(main), sidecar_path_for(copy));
    const std::string edit = *pretty_json_text(*canonical_workflow(workflow("w1", "My edit")));
    ASSERT_TRUE(write_text_file(main, edit));
    auto as_read = FileAsRead::read(copy, "test");
    ASSERT_TRUE(as_read.ok());
    auto stored = store_workflow(repo, "prod", workflow("w1", name), at_nanos(0), &*as_read);
    ASSERT_TRUE(stored.ok()) << stored.error().message;
    ASSERT_EQ(stored->backups.size(), 1u);
    EXPECT_EQ(t.read(fs::relative(stored->backups[0], t.path()).string()), edit);
  }
}

// A pair renamed by hand to a name that gives no id belongs to the id its sidecar records.
TEST(Store, APairRenamedByHandIsFoundByItsSidecar) {
  TempDir t;
  auto repo = repo_at(t.path());
  ASSERT_TRUE(store_workflow(repo, "prod", workflow("w1", "First"), at_nanos(0)).ok());
  ASSERT_TRUE(store_workflow(repo, "prod", workflow("w2", "Second"), at_nanos(0)).ok());
  fs::rename(t / "workflows/first--w1.workflow.json", t / "workflows/mine.workflow.json");
  fs::rename(t / "workflows/first--w1.meta.json", t / "workflows/mine.meta.json");
  // A name that gives another id is that id's, whatever its sidecar says.
  fs::copy_file(t / "workflows/mine.workflow.json", t / "workflows/x--w2b.workflow.json");
  fs::copy_file(t / "workflows/mine.meta.json", t / "workflows/x--w2b.meta.json");
  const WorkflowFolder folder = WorkflowFolder::list(repo);
  EXPECT_EQ(folder.files_of("w1"), std::vector<fs::path>{t / "workflows/mine.workflow.json"});
  EXPECT_EQ(folder.tracked_files_of("w1"), std::vector<fs::path>{t / "workflows/mine.workflow.json"});
  EXPECT_EQ(folder.by_id().at("w1"), std::vector<fs::path>{t / "workflows/mine.workflow.json"});
  EXPECT_EQ(folder.files_of("w2").size(), 1u);
  auto stored = store_workflow(repo, "prod", workflow("w1", "First"), at_nanos(0));
  ASSERT_TRUE(stored.ok()) << stored.error().message;
  EXPECT_EQ(tracked_files_of(repo, "w1"), std::vector<fs::path>{t / "workflows/first--w1.workflow.json"});
  EXPECT_FALSE(fs::exists(t / "workflows/mine.meta.json"));
}

TEST(Store, FailedWriteOfTheRenamedPairKeepsTheOldPair) {
  TempDir t;
  auto repo = repo_at(t.path());
  ASSERT_TRUE(store_workflow(repo, "prod", workflow("w1", "Old Name"), at_nanos(0)).ok());
  // A folder in the way of the new file name is never replaced: nothing is written.
  fs::create_directories(t / "workflows/new-name--w1.workflow.json/x");
  auto stored = store_workflow(repo, "prod", workflow("w1", "New Name"), at_nanos(0));
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().message, "`" + (t / "workflows/new-name--w1.workflow.json").string() +
                                        "` is not a regular file; replace it with the file itself to check or push it.");
  EXPECT_TRUE(fs::exists(t / "workflows/new-name--w1.workflow.json/x"));
  EXPECT_TRUE(fs::exists(t / "workflows/old-name--w1.workflow.json"));
  EXPECT_TRUE(fs::exists(t / "workflows/old-name--w1.meta.json"));
}

TEST(Store, RefusesBadDocumentsBeforeWriting) {
  struct Case {
    Json doc;
    std::string message_has;
  };
  const std::vector<Case> cases = {
      {parse("[1]"), "Workflow payload must be a JSON object."},
      {parse(R"({"id":42,"name":"x"})"), "Workflow payload is missing `id`."},
      {parse(R"({"name":"x"})"), "Workflow payload is missing `id`."},
      {parse(R"({"id":"../../etc","name":"x"})"), "`../../etc` cannot be used in a file name"},
      {parse(R"({"id":"..","name":"x"})"), "cannot be used in a file name"},
      {parse(R"({"id":"a/b","name":"x"})"), "cannot be used in a file name"},
  };
  for (const auto& c : cases) {
    TempDir t;
    auto r = store_workflow(repo_at(t.path()), "prod", c.doc, at_nanos(0));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().exit_code, 10);
    EXPECT_NE(r.error().message.find(c.message_has), std::string::npos) << r.error().message;
    EXPECT_FALSE(fs::exists(t / "workflows"));
    EXPECT_FALSE(fs::exists(t / ".n8n"));
  }
}

TEST(Store, NamelessAndRelativeRoot) {
  TempDir t;
  auto cwd = fs::current_path();
  fs::current_path(t.path());
  auto stored = store_workflow(repo_at("."), "prod", parse(R"({"id":"z9","name":7})"), at_nanos(0));
  fs::current_path(cwd);
  ASSERT_TRUE(stored.ok()) << stored.error().message;
  EXPECT_EQ(stored->meta.local_relpath, "workflows/workflow--z9.workflow.json");
  EXPECT_FALSE(stored->meta.remote_updated_at);
  EXPECT_NE(t.read("workflows/workflow--z9.meta.json").find("\"remote_updated_at\": null"), std::string::npos);
}

TEST(Store, Finders) {
  TempDir t;
  auto repo = repo_at(t.path());
  const std::string meta_for_1 = std::string(kMeta);
  auto meta_id = [](const std::string& id) {
    std::string s = kMeta;
    s.replace(s.find("\"workflow_id\":\"1\""), 17, "\"workflow_id\":\"" + id + "\"");
    return s;
  };
  t.write("workflows/x-1.workflow.json", "{}");
  t.write("workflows/x--11.workflow.json", "{}");
  t.write("workflows/b/flow--1.workflow.json", "{}");
  t.write("workflows/b/flow--1.meta.json", meta_for_1);
  t.write("workflows/a/untracked--1.workflow.json", "{}");
  // The slug cannot hold "--": this file belongs to id "a--1" unless its sidecar says 1.
  t.write("workflows/x--a--1.workflow.json", "{}");
  t.write("workflows/x--a--1.meta.json", meta_id("a--1"));
  t.write("workflows/my-flow--abc.workflow.json", "{}");
  t.write("workflows/my-flow--abc.meta.json", meta_id("abc"));
  t.write("workflows/my-flow-2--def.workflow.json", "{}");
  t.write("workflows/my-flow-2--def.meta.json", meta_id("def"));
  // A folder whose name looks like a workflow file of id 1 (sorted first, with a sidecar) is no file.
  t.write("workflows/0dir--1.workflow.json/inner--9.workflow.json", "{}");
  t.write("workflows/0dir--1.meta.json", meta_for_1);

  EXPECT_EQ(first_file_of(repo, "1"), t / "workflows/a/untracked--1.workflow.json");
  EXPECT_EQ(tracked_files_of(repo, "1"), std::vector<fs::path>{t / "workflows/b/flow--1.workflow.json"});
  EXPECT_EQ(tracked_files_of(repo, "a--1"), std::vector<fs::path>{t / "workflows/x--a--1.workflow.json"});
  EXPECT_EQ(tracked_files_by_prefix(repo, "my-flow"), std::vector<fs::path>{t / "workflows/my-flow--abc.workflow.json"});
  EXPECT_TRUE(tracked_files_by_prefix(repo, "0dir").empty());
  EXPECT_EQ(first_file_of(repo, "9"), t / "workflows/0dir--1.workflow.json/inner--9.workflow.json");

  // With a sidecar that records id 1, the double-hyphen name belongs to 1 as well.
  t.write("workflows/x--a--1.meta.json", meta_for_1);
  EXPECT_EQ(tracked_files_of(repo, "1"),
            (std::vector<fs::path>{t / "workflows/b/flow--1.workflow.json", t / "workflows/x--a--1.workflow.json"}));

  // What the listing says of a sidecar: a link to a sidecar is one, a dangling link or a folder
  // is none.
  t.write("workflows/linked--5.workflow.json", "{}");
  t.write("elsewhere.meta.json", meta_id("5"));
  fs::create_symlink(t / "elsewhere.meta.json", t / "workflows/linked--5.meta.json");
  t.write("workflows/dangling--5.workflow.json", "{}");
  fs::create_symlink(t / "nothing.meta.json", t / "workflows/dangling--5.meta.json");
  t.write("workflows/folder--5.workflow.json", "{}");
  fs::create_directories(t / "workflows/folder--5.meta.json");
  const WorkflowFolder folder = WorkflowFolder::list(repo);
  EXPECT_EQ(folder.tracked_files_of("5"), std::vector<fs::path>{t / "workflows/linked--5.workflow.json"});
  EXPECT_EQ(folder.files_of("5").size(), 3u);

  // An entry named as a workflow file that is none (a link, a folder), or whose name is not
  // UTF-8, belongs to no id: it stands for the workflow its sidecar records, else its name's.
  fs::create_symlink(t / "elsewhere.meta.json", t / "workflows/link--6.workflow.json");
  t.write("workflows/link--6.meta.json", meta_id("6"));
  t.write("workflows/bad\xff--7.workflow.json", "{}");
  t.write("workflows/bad\xff--7.meta.json", meta_id("seven"));
  t.write("workflows/bad\xfe--8.workflow.json", "{}");
  const WorkflowFolder unfit = WorkflowFolder::list(repo);
  EXPECT_TRUE(unfit.files_of("6").empty());
  ASSERT_TRUE(unfit.unfit_of("6", "prod"));
  EXPECT_EQ(unfit.unfit_of("6", "prod")->path, t / "workflows/link--6.workflow.json");
  EXPECT_FALSE(unfit.unfit_of("6", "other")) << "its sidecar names another instance";
  ASSERT_TRUE(unfit.unfit_of("1", "prod"));
  EXPECT_EQ(unfit.unfit_of("1", "prod")->path, t / "workflows/0dir--1.workflow.json");
  EXPECT_EQ(unfit.unfit_of("1", "prod")->refusal(),
            "`" + (t / "workflows/0dir--1.workflow.json").string() +
                "` is not a regular file; replace it with the file itself to check or push it.");
  ASSERT_TRUE(unfit.unfit_of("seven", "prod"));
  EXPECT_EQ(unfit.unfit_of("seven", "prod")->refusal(), "The file name is not valid UTF-8; rename the file to pull it.");
  EXPECT_FALSE(unfit.unfit_of("8", "prod")) << "a name not UTF-8 is tied to a workflow only by its sidecar";
  EXPECT_EQ(unfit.unfit().size(), 4u);

  fs::remove_all(t / "workflows");
  EXPECT_FALSE(first_file_of(repo, "1"));
  EXPECT_TRUE(tracked_files_by_prefix(repo, "my-flow").empty());
}

}  // namespace

namespace {

// A batch holds each workflow as its compact text; what it stores must not differ by a byte.
TEST(Store, CompactHeldWorkflowStoresTheSameBytes) {
  const Json doc = workflow("Ab1", "My Flow", R"("tags":[{"id":"t","name":"x","createdAt":"c"}],"settings":{"z":1,"a":{}},)");
  TempDir whole, held;
  auto plain = store_workflow(repo_at(whole.path()), "prod", doc, at_nanos(0));
  ASSERT_TRUE(plain.ok()) << plain.error().message;
  auto remote = compact_canonical_remote(*canonical_workflow(doc), remote_updated_at_of(doc));
  EXPECT_EQ(remote.hash, *canonical_workflow_hash(*canonical_workflow(doc)));
  EXPECT_EQ(compact_json(remote.canonical), R"({"id":"Ab1","name":"My Flow"})");
  auto compact = store_workflow_replacing(repo_at(held.path()), "prod", remote, std::nullopt, at_nanos(0));
  ASSERT_TRUE(compact.ok()) << compact.error().message;
  for (const char* file : {"workflows/my-flow--Ab1.workflow.json", "workflows/my-flow--Ab1.meta.json",
                           ".n8n/cache/prod--Ab1.workflow.json"})
    EXPECT_EQ(held.read(file), whole.read(file)) << file;
}

// The batch index must name the same file for an id as the one-by-one finder.
TEST(StoreIndex, AgreesWithTheFinder) {
  TempDir dir;
  RepoContext repo;
  repo.root = dir.path();
  const std::string meta_for_c = R"({"canonical_version":2,"hash_algorithm":"sha256","instance":"local",
    "local_relpath":"x","pulled_at":"2026-01-01T00:00:00+00:00","remote_hash":"sha256:0","remote_updated_at":null,
    "schema_version":1,"workflow_id":"c"})";
  dir.write("workflows/alpha--a.workflow.json", "{}");
  dir.write("workflows/sub/beta--b.workflow.json", "{}");
  dir.write("workflows/x--y--c.workflow.json", "{}");  // slug with "--": belongs to c only by its sidecar
  dir.write("workflows/x--y--c.meta.json", meta_for_c);
  dir.write("workflows/p--q--r.workflow.json", "{}");  // no sidecar: belongs to q--r, not to r
  dir.write("workflows/zeta--a.workflow.json", "{}");  // a second file for a: the first in walk order wins
  dir.write("workflows/notes.json", "{}");
  auto index = index_all_workflow_files_by_id(repo);
  for (const std::string id : {"a", "b", "c", "y--c", "q--r", "r", "missing"}) {
    SCOPED_TRACE(id);
    auto found = first_file_of(repo, id);
    auto it = index.find(id);
    ASSERT_EQ(found.has_value(), it != index.end());
    if (found) {
      EXPECT_EQ(*found, it->second.front());
    }
  }
  EXPECT_EQ(index.at("a").front().filename(), "alpha--a.workflow.json");
}

}  // namespace

}  // namespace store_test
