#include "cmd/pull.h"

#include <gtest/gtest.h>

#include "support/captured_context.h"
#include "support/repo_server.h"

namespace {

TEST(PullInProcess, SidecarTakesTheContextClock) {
  RepoServer fx;
  const std::string id = fx.add("Clocked");
  CapturedContext cap;
  cap.instant += std::chrono::milliseconds(250);
  ASSERT_TRUE(fx.run_in_process({"pull", id, "--json"}, cap).ok()) << cap.err;
  Json data = cap.envelope_data();
  EXPECT_EQ(data["workflow_id"], id);
  Json meta = fx.repo.read_json(data["meta_path"].get<std::string>());
  EXPECT_EQ(meta["pulled_at"], "2026-01-02T03:04:05.250+00:00");
}

TEST(PullInProcess, IdentifierIsCheckedOnceBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"pull", ""}, "The identifier must not be empty."},
      {{"pull"}, "Provide a workflow identifier or use --all."},
  };
  for (const auto& c : cases) {
    RepoServer fx;
    CapturedContext cap;
    auto r = fx.run_in_process(c.args, cap);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, "usage");
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(cap.out, "");
    EXPECT_EQ(fx.n8n.request_count(), 0u);
  }
}

}  // namespace
