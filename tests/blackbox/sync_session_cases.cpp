// auth session add/test/remove and the session that archive needs, with a real Secret Service
// (these run inside tests/with-keyring.sh).
#include <gtest/gtest.h>

#include "support/fake_n8n.h"
#include "support/repo_server.h"
#include "support/text.h"

namespace {

const std::string kHint =
    "\"hint\":\"Run `wflo auth session add local --cookie <n8n-auth=...> --browser-id <browser-id>` or set "
    "WFLO_SESSION_COOKIE_LOCAL and WFLO_BROWSER_ID_LOCAL.\"";

struct SessionFixture : RepoServer {
  // Entries of one alias outlive a test in the shared keyring; start from none.
  SessionFixture() { repo.run({"auth", "session", "remove", "local"}); }
  ~SessionFixture() { repo.run({"auth", "session", "remove", "local"}); }
};

TEST(KeyringSyncSession, AddTestRemove) {
  SessionFixture f;
  f.n8n.add_credential({{"name", "Header"}, {"type", "httpHeaderAuth"}, {"data", {{"name", "X"}, {"value", "y"}}}});
  auto add = f.repo.run({"--output", "text", "--quiet", "auth", "session", "add", "local", "--cookie",
                         f.n8n.session_cookie(), "--browser-id", f.n8n.browser_id()});
  EXPECT_EQ(add.exit_code, 0) << add.err;
  EXPECT_EQ(add.out, "Stored browser-session auth for `local`.\n");

  auto test = f.repo.run({"--output", "text", "auth", "session", "test", "local"});
  EXPECT_EQ(test.exit_code, 0) << test.err;
  EXPECT_EQ(test.out, "Alias: local\nBase URL: " + f.n8n.base_url() +
                          "\nSession cookie source: keychain\nBrowser ID source: keychain\nInternal REST reachable: yes\n");
  Json data = f.repo.run_json({"auth", "session", "test", "local"});
  EXPECT_EQ(data, (Json{{"alias", "local"}, {"base_url", f.n8n.base_url()}, {"session_cookie_source", "keychain"},
                        {"browser_id_source", "keychain"}, {"reachable", true}, {"sample_count", 1}}));
  const auto last = f.n8n.last_request();
  EXPECT_EQ(last.path, "/rest/credentials");
  EXPECT_EQ(last.header("X-N8N-API-KEY"), "") << "the API key never goes to the internal API";

  Json removed = f.repo.run_json({"auth", "session", "remove", "local"});
  EXPECT_EQ(removed, (Json{{"alias", "local"}, {"session_cookie_removed", true}, {"browser_id_removed", true}}));
  auto gone = f.repo.run({"auth", "session", "test", "local"});
  EXPECT_EQ(gone.exit_code, 4);
  EXPECT_EQ(gone.err, "{\"error\":{\"kind\":\"auth\",\"message\":\"No session cookie configured for `local`.\"," + kHint + "}}\n");
}

TEST(KeyringSyncSession, InputsAndRefusals) {
  SessionFixture f;
  const std::map<std::string, std::string> no_env;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string stdin_data;
    std::map<std::string, std::string> env;
    int exit_code;
    std::string err_part;
  };
  const Case cases[] = {
      {"no cookie source", {"auth", "session", "add", "local", "--browser-id", "b"}, "", {}, 2,
       "Provide a session cookie with `--cookie` or pipe it with `--cookie-stdin`."},
      {"blank stdin", {"auth", "session", "add", "local", "--cookie-stdin", "--browser-id", "b"}, " \n", {}, 2,
       "The session cookie read from stdin was empty."},
      {"unknown alias", {"auth", "session", "add", "nope", "--cookie", "c", "--browser-id", "b"}, "", {}, 3,
       "Unknown instance alias `nope`."},
      {"cookie but no browser id", {"auth", "session", "test", "local"}, "", {{"WFLO_SESSION_COOKIE_LOCAL", "c"}}, 4,
       "\"message\":\"No browser ID configured for `local`.\"," + kHint},
      {"archive needs the browser id too", {"archive", "x1"}, "", {{"WFLO_SESSION_COOKIE_LOCAL", "c"}}, 4,
       "\"message\":\"Browser ID required for archive. Run `wflo auth session add local` to configure.\"," + kHint},
      {"archive without any session", {"archive", "x1"}, "", {}, 4,
       "\"message\":\"Session auth required for archive. Run `wflo auth session add local` to configure.\"," + kHint},
  };
  f.n8n.add_workflow({{"id", "x1"}, {"name", "X"}, {"nodes", Json::array()}, {"connections", Json::object()}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = f.repo.run(c.args, c.env, c.stdin_data);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_TRUE(has(r.err, c.err_part)) << r.err;
  }
  auto still = f.repo.run({"auth", "session", "test", "local"});
  EXPECT_TRUE(has(still.err, "No session cookie configured")) << "refused adds store nothing";
}

TEST(KeyringSyncSession, PipedCookieIsTrimmedAndEnvironmentWins) {
  SessionFixture f;
  auto add = f.repo.run({"auth", "session", "add", "local", "--cookie-stdin", "--browser-id", f.n8n.browser_id()}, {},
                        "  " + f.n8n.session_cookie() + " \n");
  EXPECT_EQ(add.exit_code, 0) << add.err;
  Json ok = f.repo.run_json({"auth", "session", "test", "local"});
  EXPECT_EQ(ok["reachable"], true);

  std::map<std::string, std::string> env = {{"WFLO_SESSION_COOKIE_LOCAL", f.n8n.session_cookie()},
                                            {"WFLO_BROWSER_ID_LOCAL", f.n8n.browser_id()}};
  Json from_env = f.repo.run_json({"auth", "session", "test", "local"}, 0, env);
  EXPECT_EQ(from_env["session_cookie_source"], "env");
  EXPECT_EQ(from_env["browser_id_source"], "env");
}

TEST(KeyringSyncSession, AStoredSessionStaysWithItsServer) {
  SessionFixture f;
  auto add = f.repo.run({"auth", "session", "add", "local", "--cookie", f.n8n.session_cookie(), "--browser-id",
                         f.n8n.browser_id()});
  ASSERT_EQ(add.exit_code, 0) << add.err;
  // The alias now points at another server; the stored cookie must not follow it there.
  FakeN8n other;
  std::string toml = f.repo.read(f.repo.root() / "n8n.toml");
  toml.replace(toml.find(f.n8n.base_url()), f.n8n.base_url().size(), other.base_url());
  f.repo.write(f.repo.root() / "n8n.toml", toml);
  auto r = f.repo.run({"auth", "session", "test", "local"});
  EXPECT_EQ(r.exit_code, 4) << r.err;
  for (const auto& q : other.requests()) EXPECT_NE(q.header("Cookie"), f.n8n.session_cookie());
  // Pointed back, so that the fixture's removal takes the session stored for this server.
  toml.replace(toml.find(other.base_url()), other.base_url().size(), f.n8n.base_url());
  f.repo.write(f.repo.root() / "n8n.toml", toml);
}

}  // namespace
