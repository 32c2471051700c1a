#include <gtest/gtest.h>

#include <filesystem>

#include "json.h"
#include "support/wflo_runner.h"
#include "workflow_remove.h"

namespace fs = std::filesystem;

namespace {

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
    auto removed = remove_local_workflow_files(c.with_root ? std::optional(dir.path()) : std::nullopt, dir / wf,
                                               c.with_instance ? std::optional<std::string>("prod") : std::nullopt,
                                               c.with_id ? std::optional<std::string>("1") : std::nullopt);
    ASSERT_TRUE(removed.ok()) << removed.error().message;
    std::vector<std::string> expected;
    for (const auto& p : c.removed) expected.push_back((dir / p).string());
    EXPECT_EQ(*removed, expected);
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
  auto removed = remove_local_workflow_files(dir.path(), dir / "w/a--1.workflow.json", "prod", "1");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().kind, "validation");
  EXPECT_EQ(removed.error().command, "workflow");
  EXPECT_EQ(removed.error().message.rfind("Failed to remove " + (dir / "w/a--1.meta.json").string() + ": ", 0), 0u);
  EXPECT_FALSE(fs::exists(dir / "w/a--1.workflow.json"));
  EXPECT_TRUE(fs::exists(dir / ".n8n/cache/prod--1.workflow.json"));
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
