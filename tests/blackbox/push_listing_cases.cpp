// `push FILE` lists the workflow folder once: the resolver's listing serves the copy checks and
// the store after the PUT. Counted through the listing seam (WFLO_TEST_VANISH=<name>:<n>), which
// takes a planted entry away at the n-th listing of the folder that lists it: the entry stays
// exactly when there is no n-th listing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/repo_server.h"

namespace push_listing_cases {

namespace fs = std::filesystem;

namespace {

TEST(PushListing, APushOfOneFileListsTheWorkflowFolderOnce) {
  RepoServer f;
  const std::string a = f.add("Alpha");
  f.add("Beta");
  f.repo.run_json({"pull", "--all"});
  const fs::path file = *f.repo.file_of(a);
  const fs::path probe = f.repo.workflows() / "probe.txt";
  struct Case {
    std::string what;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"an edit pushed", {"push", file.string()}},
      {"nothing to push", {"push", file.string()}},
      {"by its id", {"push", a}},
  };
  int edit = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.what == "an edit pushed" || c.what == "by its id") f.repo.edit_set_node(file, "edit " + std::to_string(++edit));
    f.repo.write(probe, "p");
    const ProcessResult once = f.repo.run(c.args, {{"WFLO_TEST_VANISH", "probe.txt:2"}});
    EXPECT_EQ(once.exit_code, 0) << once.err;
    EXPECT_TRUE(fs::exists(probe)) << "the folder was listed a second time";
    // The seam sees the one listing there is.
    f.repo.edit_set_node(file, "edit " + std::to_string(++edit));
    const ProcessResult first = f.repo.run(c.args, {{"WFLO_TEST_VANISH", "probe.txt:1"}});
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_FALSE(fs::exists(probe)) << "the push never listed the folder";
  }
  EXPECT_EQ(f.count_requests("PUT", "/workflows/" + a), 5u);
}

}  // namespace

}  // namespace push_listing_cases
