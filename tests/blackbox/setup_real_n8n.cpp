// init and auth test against a real n8n on loopback (WFLO_E2E_BASE_URL, WFLO_E2E_API_KEY).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "json.h"
#include "support/fixtures.h"
#include "support/real_peer.h"
#include "support/wflo_runner.h"

namespace setup_real_n8n {

namespace fs = std::filesystem;

namespace {

// Runs `init` twice in one temporary repository, first with a bad token and then with none, and
// then `auth test`, which gets the real key from its environment alone. The order matters: `auth
// test e2e` relies on the instance that the second `init` sets up.
TEST(RealN8nSetup, InitThenAuthTestWithTheEnvironmentToken) {
  const char* base = std::getenv("WFLO_E2E_BASE_URL");
  const char* key = std::getenv("WFLO_E2E_API_KEY");
  if (!base || !key) PEER_ABSENT("WFLO_E2E_BASE_URL / WFLO_E2E_API_KEY not set");
  // `rfind` with position 0 can match only at the start, so this is a prefix test.
  ASSERT_EQ(std::string(base).rfind("http://127.0.0.1:", 0), 0u) << "loopback servers only";
  TempDir dir;
  const std::string root = (dir / "repo").string();

  // A key the server refuses, standard error not a terminal: the server's own error, nothing saved.
  auto refused = run_wflo({{"--repo-root", root, "init", "--instance", "e2e", "--url", base, "--token", "not-a-key",
                            "--json"}, {}, "", std::nullopt});
  EXPECT_EQ(refused.exit_code, 6) << refused.err;
  EXPECT_NE(refused.err.find("\"kind\":\"api\""), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(dir / "repo/n8n.toml"));

  auto init = run_wflo({{"--repo-root", root, "init", "--instance", "e2e", "--url", std::string(base) + "//",
                         "--json"}, {}, "", std::nullopt});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  auto test = run_wflo({{"--repo-root", root, "auth", "test", "e2e", "--json"}, {{"WFLO_TOKEN_E2E", key}}, "",
                        std::nullopt});
  ASSERT_EQ(test.exit_code, 0) << test.err;
  Json v = fixture::parse(test.out);
  EXPECT_EQ(v["data"]["base_url"], base);
  EXPECT_EQ(v["data"]["token_source"], "env");
  EXPECT_EQ(v["data"]["reachable"], true);
}

}  // namespace

}  // namespace setup_real_n8n
