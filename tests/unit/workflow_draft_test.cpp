#include <gtest/gtest.h>

#include <filesystem>

#include "support/fixtures.h"
#include "support/wflo_runner.h"
#include "workflow_draft.h"

namespace workflow_draft_test {

namespace {

TEST(WorkflowDraft, WritesTheEmptyDraftInCanonicalOrder) {
  TempDir dir;
  const auto path = dir / "new/sub/hello--d1.workflow.json";
  auto outcome = create_workflow_draft(path, "Hello hook", "d1", false);
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_TRUE(outcome->changed);
  EXPECT_EQ(outcome->workflow_path, path);
  EXPECT_EQ(dir.read("new/sub/hello--d1.workflow.json"),
            "{\n"
            "  \"id\": \"d1\",\n"
            "  \"name\": \"Hello hook\",\n"
            "  \"active\": false,\n"
            "  \"settings\": {\n"
            "    \"executionOrder\": \"v1\",\n"
            "    \"saveDataErrorExecution\": \"all\",\n"
            "    \"saveDataSuccessExecution\": \"all\",\n"
            "    \"saveExecutionProgress\": true,\n"
            "    \"saveManualExecutions\": true\n"
            "  },\n"
            "  \"nodes\": [],\n"
            "  \"connections\": {}\n"
            "}\n");
  auto active = create_workflow_draft(dir / "a.workflow.json", "A", "d2", true);
  ASSERT_TRUE(active.ok());
  EXPECT_EQ(active->document["active"], true);
}

TEST(WorkflowDraft, RefusesAnythingAtThePath) {
  TempDir dir;
  dir.write("taken.workflow.json", "keep");
  std::filesystem::create_directories(dir / "folder");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.workflow.json");
  for (const char* name : {"taken.workflow.json", "folder", "dangling.workflow.json"}) {
    SCOPED_TRACE(name);
    auto outcome = create_workflow_draft(dir / name, "X", "d", false);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind, "validation");
    EXPECT_EQ(outcome.error().message, (dir / name).string() + " already exists.");
    EXPECT_EQ(outcome.error().hint, "Choose a different path or remove the existing file first.");
  }
  EXPECT_EQ(dir.read("taken.workflow.json"), "keep");
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST(WorkflowDraft, AParentThatIsAFileFails) {
  TempDir dir;
  dir.write("file", "x");
  auto outcome = create_workflow_draft(dir / "file/d.workflow.json", "X", "d", false);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message.rfind("Failed to create " + (dir / "file").string() + ": ", 0), 0u);
}

}  // namespace

}  // namespace workflow_draft_test
