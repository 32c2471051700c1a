// Two repositories that both name their instance `prod`, each on a server of its own, sharing one
// credential store (these run inside tests/with-keyring.sh): whatever one of them stores or
// removes, the other's secrets stay whole and go to its own server only.
#include <gtest/gtest.h>

#include <algorithm>

#include "process.h"
#include "secrets.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/sync_repo.h"
#include "support/text.h"

namespace shared_alias_cases {

namespace {

struct SharedAliasServer {
  FakeN8n n8n;
  std::string url;  // as n8n.toml spells it
  SyncRepo repo;
  explicit SharedAliasServer(const std::string& tag, const std::string& url_suffix = "")
      : n8n(FakeN8n::Options{.api_key = "key-" + tag, .session_token = "s-" + tag, .browser_id = "b-" + tag}),
        url(n8n.base_url() + url_suffix),
        repo(n8n.base_url(), n8n.api_key(), {{"prod", url}}) {
    repo.env.clear();  // every secret comes from the store
  }
  ProcessResult run(const std::vector<std::string>& args, const std::string& in = "") const {
    return repo.run(args, {}, in);
  }
  // `auth test` and `auth session test` of `prod`: both reach this server with its own secrets.
  void expect_own_secrets_work() const {
    auto token = run({"auth", "test", "prod", "--json"});
    EXPECT_EQ(token.exit_code, 0) << token.err;
    EXPECT_EQ(n8n.last_request().header("X-N8N-API-KEY"), n8n.api_key());
    auto session = run({"auth", "session", "test", "prod", "--json"});
    EXPECT_EQ(session.exit_code, 0) << session.err;
    EXPECT_EQ(n8n.last_request().header("browser-id"), n8n.browser_id());
    const Json list = fixture::parse(run({"auth", "list", "--json"}).out);
    for (const auto& row : list["data"]["instances"])
      if (row["alias"] == "prod") {
        EXPECT_EQ(row, (Json{{"alias", "prod"}, {"base_url", url}, {"token_source", "keychain"},
                             {"session_cookie_source", "keychain"},
                             {"browser_id_source", "keychain"}, {"session_ready", true}}));
      }
  }
};

// The base URLs the store keeps an item of `account` for.
std::vector<std::string> shared_alias_items(const std::string& account) {
  ProcessSpec spec;
  spec.program = "secret-tool";
  spec.args = {"search", "--all", "service", "wflo", "account", account};
  spec.timeout_ms = 20000;
  ProcessResult found = run_process(spec);
  std::vector<std::string> urls;
  const std::string key = "attribute.base_url = ";
  for (const std::string& text : {found.out, found.err})
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
      urls.push_back(text.substr(at + key.size(), text.find('\n', at) - at - key.size()));
  std::sort(urls.begin(), urls.end());
  return urls;
}

TEST(KeyringSharedAlias, EachRepositoryKeepsItsOwnSecretsOfTheAlias) {
  SharedAliasServer one("one", "/"), two("two");
  ASSERT_EQ(one.run({"auth", "add", "prod", "--token", one.n8n.api_key()}).exit_code, 0);
  ASSERT_EQ(two.run({"auth", "add", "prod", "--stdin"}, two.n8n.api_key() + "\n").exit_code, 0);
  ASSERT_EQ(one.run({"auth", "session", "add", "prod", "--cookie", one.n8n.session_cookie(), "--browser-id",
                     one.n8n.browser_id()})
                .exit_code,
            0);
  ASSERT_EQ(two.run({"auth", "session", "add", "prod", "--cookie-stdin", "--browser-id", two.n8n.browser_id()},
                    two.n8n.session_cookie() + "\n")
                .exit_code,
            0);
  one.expect_own_secrets_work();
  two.expect_own_secrets_work();

  // Removing in one repository leaves the other's whole.
  ASSERT_EQ(two.run({"auth", "remove", "prod"}).exit_code, 0);
  ASSERT_EQ(two.run({"auth", "session", "remove", "prod"}).exit_code, 0);
  one.expect_own_secrets_work();
  // What is left is the other server's: refused here, and the hint stores this one's beside it.
  auto refused = two.run({"auth", "test", "prod"});
  EXPECT_EQ(refused.exit_code, 4);
  EXPECT_TRUE(has(refused.err, "saved for another base URL than " + two.n8n.base_url() + ".")) << refused.err;
  EXPECT_TRUE(has(refused.err, "Run `wflo auth add prod --stdin` to store the token again.")) << refused.err;
  ASSERT_EQ(two.run({"auth", "add", "prod", "--stdin"}, two.n8n.api_key()).exit_code, 0);
  ASSERT_EQ(two.run({"auth", "session", "add", "prod", "--cookie", two.n8n.session_cookie(), "--browser-id",
                     two.n8n.browser_id()})
                .exit_code,
            0);
  one.expect_own_secrets_work();
  two.expect_own_secrets_work();

  // A new repository on the first server takes that server's item, spelt without the slash, and
  // leaves the second server's.
  TempDir fresh;
  auto init = run_wflo({{"--repo-root", fresh.path().string(), "init", "--instance", "prod", "--url",
                         one.n8n.base_url(), "--token", one.n8n.api_key()},
                        {}, "", std::nullopt});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  std::vector<std::string> servers = {one.n8n.base_url(), two.n8n.base_url()};
  std::sort(servers.begin(), servers.end());
  EXPECT_EQ(shared_alias_items("prod"), servers);
  one.expect_own_secrets_work();
  two.expect_own_secrets_work();

  for (const auto* side : {&one, &two}) {
    for (const auto& q : side->n8n.requests()) {
      const FakeN8n& other = side == &one ? two.n8n : one.n8n;
      EXPECT_NE(q.header("X-N8N-API-KEY"), other.api_key()) << q.path;
      EXPECT_FALSE(has(q.header("Cookie"), other.session_cookie())) << q.path;
    }
    side->run({"auth", "remove", "prod"});
    side->run({"auth", "session", "remove", "prod"});
  }
  for (const std::string& account : {std::string("prod"), session_cookie_entry("prod"), browser_id_entry("prod")})
    EXPECT_TRUE(shared_alias_items(account).empty()) << account;
}

}  // namespace

}  // namespace shared_alias_cases
