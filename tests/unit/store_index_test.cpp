#include <gtest/gtest.h>

#include "store.h"
#include "support/wflo_runner.h"

namespace {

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
  auto index = index_workflow_files_by_id(repo);
  for (const std::string id : {"a", "b", "c", "y--c", "q--r", "r", "missing"}) {
    SCOPED_TRACE(id);
    auto found = find_workflow_file_by_id(repo, id);
    auto it = index.find(id);
    ASSERT_EQ(found.has_value(), it != index.end());
    if (found) {
      EXPECT_EQ(*found, it->second);
    }
  }
  EXPECT_EQ(index.at("a").filename(), "alpha--a.workflow.json");
}

}  // namespace
