#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "json.h"
#include "store.h"
#include "support/wflo_runner.h"
#include "workflow_remove.h"

namespace fs = std::filesystem;

namespace {

std::string fixture_read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(WorkflowRemove, RemovesWhatExistsInOrder) {
  struct Case {
    std::string name;
    std::vector<std::string> present;  // below the root
    bool with_root, with_instance, with_id;
    std::vector<std::string> removed;
  };
  const std::string wf = "workflows/a--1.workflow.json", meta = "workflows/a--1.meta.json",
                    snap = ".n8n/cache/prod--1.workflow.json";
  const Case cases[] = {
      {"all three", {wf, meta, snap}, true, true, true, {wf, meta, snap}},
      {"no sidecar, no snapshot", {wf}, true, true, true, {wf}},
      {"nothing there", {}, true, true, true, {}},
      {"without a root the snapshot stays", {wf, meta, snap}, false, true, true, {wf, meta}},
      {"without an instance the snapshot stays", {wf, snap}, true, false, true, {wf}},
      {"without an id the snapshot stays", {wf, snap}, true, true, false, {wf}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& p : c.present) dir.write(p, "{}");
    auto removed = remove_local_workflow_files(c.with_root ? std::optional(dir.path()) : std::nullopt,
                                               judge_workflow_file(dir / wf),
                                               c.with_instance ? std::optional<std::string>("prod") : std::nullopt,
                                               c.with_id ? std::optional<std::string>("1") : std::nullopt, Instant{});
    ASSERT_TRUE(removed.ok()) << removed.error().message;
    // "{}" is tracked by no sidecar here: it is kept, in the repository's backups or beside itself,
    // and named only as kept.
    std::vector<std::string> expected;
    for (const auto& p : c.removed)
      if (p != wf) expected.push_back((dir / p).string());
    EXPECT_EQ(removed->removed_paths, expected);
    const bool had_file = std::find(c.present.begin(), c.present.end(), wf) != c.present.end();
    ASSERT_EQ(removed->local_backup.has_value(), had_file);
    EXPECT_EQ(removed->kept_file, had_file ? std::optional(dir / wf) : std::nullopt);
    if (had_file) {
      EXPECT_EQ(removed->local_backup->parent_path(), c.with_root ? dir / ".n8n/backup" : dir / "workflows");
      EXPECT_EQ(fixture_read(*removed->local_backup), "{}");
    }
    for (const auto& p : c.present) {
      bool gone = std::find(c.removed.begin(), c.removed.end(), p) != c.removed.end();
      EXPECT_EQ(fs::exists(dir / p), !gone) << p;
    }
  }
}

TEST(WorkflowRemove, AFailedDeleteStopsAndKeepsTheRest) {
  TempDir dir;
  dir.write("w/a--1.workflow.json", "{}");
  // A non-empty folder where the sidecar should be cannot be removed.
  dir.write("w/a--1.meta.json/inner", "x");
  dir.write(".n8n/cache/prod--1.workflow.json", "{}");
  auto removed =
      remove_local_workflow_files(dir.path(), judge_workflow_file(dir / "w/a--1.workflow.json"), "prod", "1", Instant{});
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().kind, "validation");
  EXPECT_EQ(removed.error().command, "workflow");
  EXPECT_EQ(removed.error().message.rfind("Failed to remove " + (dir / "w/a--1.meta.json").string() + ": ", 0), 0u);
  EXPECT_FALSE(fs::exists(dir / "w/a--1.workflow.json"));
  EXPECT_TRUE(fs::exists(dir / ".n8n/cache/prod--1.workflow.json"));
}

// Which workflow a name stands for once the server no longer lists it: a tracked file by its
// own name, what is left of one (a sidecar, a snapshot) by the snapshot's.
TEST(WorkflowRemove, LeftoverIdsNamedReadTheFileElseItsSnapshot) {
  struct Left {
    std::string id;
    std::optional<std::string> file_name;      // the workflow file, holding this name
    bool sidecar;                              // its sidecar, on `instance`
    std::optional<std::string> snapshot_name;  // the base snapshot, holding this name
    std::string instance = "prod";
  };
  struct Case {
    std::string name;
    std::vector<Left> left;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"the file's own name", {{"1", "N", true, "Old"}}, {"1"}},
      {"a file renamed since is not its snapshot's name", {{"1", "Other", true, "N"}}, {}},
      {"the file gone: its snapshot's name", {{"1", std::nullopt, true, "N"}}, {"1"}},
      {"a snapshot alone", {{"1", std::nullopt, false, "N"}}, {"1"}},
      {"a file without a sidecar is tracked nowhere", {{"1", "N", false, std::nullopt}}, {}},
      {"another instance's", {{"1", "N", true, "N", "test"}}, {}},
      {"two holders", {{"2", std::nullopt, false, "N"}, {"1", "N", true, std::nullopt}}, {"1", "2"}},
      {"nothing holds it", {{"1", "M", true, "M"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RepoContext repo;
    repo.root = dir.path();
    for (const auto& l : c.left) {
      const std::string base = "workflows/w--" + l.id;
      if (l.file_name) dir.write(base + ".workflow.json", Json{{"id", l.id}, {"name", *l.file_name}}.dump());
      if (l.sidecar) {
        WorkflowMeta meta;
        meta.instance = l.instance;
        meta.workflow_id = l.id;
        meta.local_relpath = base + ".workflow.json";
        meta.pulled_at = "2026-01-02T03:04:05Z";
        meta.remote_hash = "sha256:00";
        dir.write(base + ".meta.json", workflow_meta_to_json(meta).dump());
      }
      if (l.snapshot_name)
        dir.write(".n8n/cache/" + l.instance + "--" + l.id + ".workflow.json",
                  Json{{"id", l.id}, {"name", *l.snapshot_name}}.dump());
    }
    EXPECT_EQ(leftover_ids_named(repo, "prod", "N"), c.ids);
  }
}

// A snapshot's file name tells an alias and an id only when the document agrees: "prod--a--1"
// is not a snapshot of workflow "a--1" on `prod` when it holds workflow "1".
TEST(WorkflowRemove, ASnapshotCountsOnlyForTheIdItHolds) {
  TempDir dir;
  RepoContext repo;
  repo.root = dir.path();
  dir.write(".n8n/cache/prod--a--1.workflow.json", R"({"id":"1","name":"N"})");
  dir.write(".n8n/cache/prod--2.workflow.json", R"({"id":"2","name":"N"})");
  EXPECT_EQ(leftover_ids_named(repo, "prod", "N"), (std::vector<std::string>{"2"}));
}

TEST(WorkflowRemove, ResultJson) {
  WorkflowRemoveResult bare{"t", std::nullopt, std::nullopt, std::nullopt, false, false, {}};
  EXPECT_EQ(compact_json(bare.to_json()),
            R"({"target":"t","remote_removed":false,"local_removed":false,"removed_paths":[]})");
  WorkflowRemoveResult full{"t", "1", "N", "prod", true, true, {"a", "b"}};
  EXPECT_EQ(compact_json(full.to_json()),
            R"({"target":"t","workflow_id":"1","workflow_name":"N","instance":"prod","remote_removed":true,)"
            R"("local_removed":true,"removed_paths":["a","b"]})");
}

}  // namespace
