// A real-server test that finds no server skips, except in CI's run, where the server is always
// started and its absence must fail the run rather than pass it with those tests unrun.
#include <gtest/gtest.h>

#include <string>

#include "process.h"

namespace real_peer_test {

namespace {

TEST(PeerAbsence, SkipsOffCiAndFailsUnderCi) {
  // One test of each way the real-server tests find their server: the whole browser session, the
  // API key alone, a fixture's SetUp.
  const char* filters[] = {"RealN8nFidelity.FakeAnswersLikeTheRealServer",
                           "RealN8nSetup.InitThenAuthTestWithTheEnvironmentToken", "RealN8nExecute.*"};
  struct Mode {
    const char* ci;  // nullptr: unset
    bool fails;
  };
  const Mode modes[] = {{"true", true}, {nullptr, false}, {"false", false}};
  for (const char* filter : filters) {
    for (const auto& mode : modes) {
      SCOPED_TRACE(std::string(filter) + " CI=" + (mode.ci ? mode.ci : "<unset>"));
      ProcessSpec spec;
      spec.program = "/proc/self/exe";
      spec.args = {std::string("--gtest_filter=") + filter};
      spec.unset_env = {"WFLO_E2E_BASE_URL", "WFLO_E2E_API_KEY", "WFLO_E2E_COOKIE", "WFLO_E2E_BROWSER_ID",
                        "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_OUTPUT", "CI"};
      if (mode.ci) spec.env["CI"] = mode.ci;
      spec.timeout_ms = 60000;
      const ProcessResult r = run_process(spec);
      EXPECT_EQ(r.exit_code, mode.fails ? 1 : 0) << r.out << r.err;
      EXPECT_EQ(r.out.find("[  FAILED  ]") != std::string::npos, mode.fails) << r.out;
      EXPECT_EQ(r.out.find("[  SKIPPED ]") != std::string::npos, !mode.fails) << r.out;
      if (mode.fails) {
        EXPECT_NE(r.out.find("a real n8n is required"), std::string::npos) << r.out;
      }
    }
  }
}

}  // namespace

}  // namespace real_peer_test
