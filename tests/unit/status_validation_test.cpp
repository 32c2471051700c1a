// The status scan with the real validation plugged in.
#include <gtest/gtest.h>

#include "fsutil.h"
#include "status.h"
#include "store.h"
#include "support/fixtures.h"
#include "support/wflo_runner.h"

namespace {

using fixture::parse;

// Each document goes through store_workflow first, which writes the workflow file together with
// its sidecar, and build_local_status_entry then judges that stored file. The cases differ only in
// `nodes`, so a different state or detail comes from what validation says about them.
TEST(StatusValidation, StructuralErrorsMakeAFileInvalidWarningsDoNot) {
  set_status_validator(nullptr);  // the real rules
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
    // Every case has id w1 and name Flow, so all would land on flow--w1.workflow.json; a folder
    // per case keeps them apart.
    TempDir dir;
    RepoContext repo = fixture::repo_at(dir.path());
    auto stored = store_workflow(repo, "prod", parse(c.document), Instant{});
    ASSERT_TRUE(stored.ok()) << stored.error().message;
    auto row = build_local_status_entry(stored->workflow_path);
    ASSERT_TRUE(row.ok()) << row.error().message;
    EXPECT_EQ(row->state, c.state);
    // The whole optional is compared: the clean file must carry no detail at all, while the
    // warning shows its text although the state stays clean.
    EXPECT_EQ(row->detail, c.detail);
  }
  set_status_validator(nullptr);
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
    // Only the id changes. The workflow file still says w1 and the recorded hash stays as stored,
    // so the id is the one thing that disagrees.
    meta.workflow_id = "other";
    Json record = workflow_meta_to_json(meta);
    Json written = record;
    if (as_array) {
      written = Json::array();
      // An array has no keys, so each value is known only by its place, here the order in which
      // `record` lists its fields.
      for (const auto& [key, value] : record.items()) written.push_back(value);
    }
    write_text_file(stored->meta_path, compact_json(written));
    auto row = build_local_status_entry(stored->workflow_path);
    ASSERT_TRUE(row.ok()) << row.error().message;
    if (as_array) {
      // This only rules out invalid and leaves open which other state the row gets.
      EXPECT_NE(row->state, LocalState::invalid) << row->detail.value_or("");
    } else {
      EXPECT_EQ(row->state, LocalState::invalid);
      EXPECT_EQ(row->detail, "Metadata sidecar does not match the workflow ID.");
    }
  }
}

}  // namespace
