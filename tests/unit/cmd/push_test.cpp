#include "cmd/push.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <string>

#include "support/captured_context.h"
#include "support/repo_server.h"
#include "support/scopes.h"

namespace push_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A status pass that fails part-way ends `push --all` with its error, whichever way the chains
// run, and nothing is pushed; a run that would wait for rows the pass never handed over is
// stopped here rather than hanging the suite.
TEST(PushAllInProcess, AStatusPassThatFailsPartWayEndsTheRunWithItsError) {
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "one by one" : "overlapped");
    RepoServer f;
    std::vector<std::string> ids = {f.add("Alpha"), f.add("Beta"), f.add("Gamma")};
    ASSERT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
    for (const auto& id : ids) f.repo.edit_set_node(*f.repo.file_of(id), "edit");
    const fs::path failing = *f.repo.file_of(ids[1]);
    StatusValidatorScope rules([failing](const Json&, const fs::path& file) -> Result<std::vector<StatusFinding>> {
      if (file == failing) return AppError::validation("status", "Cannot judge " + file.filename().string() + ".");
      return std::vector<StatusFinding>{};
    });
    EnvScope one_by_one("WFLO_TEST_ONE_BY_ONE", plain ? std::optional<std::string>("1") : std::nullopt);

    auto run = std::async(std::launch::async, [&] {
      CapturedContext cap;
      Status s = f.run_in_process({"--output", "text", "push", "--all"}, cap);
      return std::pair(s, cap.err);
    });
    if (run.wait_for(20s) != std::future_status::ready) {
      std::cerr << "push --all did not end after its status pass failed\n";
      std::_Exit(1);
    }
    auto [status, err] = run.get();
    ASSERT_FALSE(status.ok()) << err;
    EXPECT_EQ(status.error().message, "Cannot judge " + failing.filename().string() + ".");
    EXPECT_EQ(f.count_requests("PUT", "/workflows/"), 0u);
  }
}

}  // namespace

}  // namespace push_test
