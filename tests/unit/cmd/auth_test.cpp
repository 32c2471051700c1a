#include <gtest/gtest.h>

#include "cmd/auth.h"
#include "secrets.h"
#include "support/repo_server.h"

namespace {

AuthListRow row(std::string alias, std::string token, std::string cookie, std::string browser) {
  AuthListRow r{std::move(alias), "http://127.0.0.1:5678", std::move(token), std::move(cookie), std::move(browser), false};
  r.session_ready = r.session_cookie_source != "missing" && r.browser_id_source != "missing";
  return r;
}

TEST(AuthList, SessionLabel) {
  struct Case {
    std::string cookie, browser, label;
  };
  for (const auto& c : std::vector<Case>{{"keychain", "env", "keychain+env"},
                                         {"env", "env", "env+env"},
                                         {"missing", "missing", "missing"},
                                         {"keychain", "missing", "partial(keychain+missing)"},
                                         {"missing", "env", "partial(missing+env)"}}) {
    EXPECT_EQ(session_source_label(row("a", "env", c.cookie, c.browser)), c.label);
  }
}

TEST(AuthList, TableOnATerminalBoldsTheHeaderAndColoursAliases) {
  std::vector<AuthListRow> rows = {row("prod", "keychain", "keychain", "env"),
                                   row("an-alias-over-sixteen", "missing", "missing", "missing")};
  EXPECT_EQ(auth_list_table_text(rows, true),
            "\x1b[1mALIAS           \x1b[0m \x1b[1mTOKEN     \x1b[0m \x1b[1mSESSION               \x1b[0m "
            "\x1b[1mBASE URL\x1b[0m\n"
            "\x1b[36mprod            \x1b[39m keychain   keychain+env           http://127.0.0.1:5678\n"
            "\x1b[36man-alias-over-sixteen\x1b[39m missing    missing                http://127.0.0.1:5678\n");
  EXPECT_EQ(auth_list_table_text({}, false), "ALIAS            TOKEN      SESSION                BASE URL\n");
}

TEST(AuthList, RowKeysInOrder) {
  EXPECT_EQ(compact_json(row("a", "env", "keychain", "missing").serialize()),
            "{\"alias\":\"a\",\"base_url\":\"http://127.0.0.1:5678\",\"token_source\":\"env\","
            "\"session_cookie_source\":\"keychain\",\"browser_id_source\":\"missing\",\"session_ready\":false}");
}

}  // namespace

namespace {

// Secrets given on standard input, read through the context: piped they are read whole, typed at
// a terminal only the line up to Enter counts; either way they land in the context's store.
TEST(AuthInProcess, SecretsFromStandardInputGoToTheContextsStore) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool terminal;
    std::string input;
    std::string entry, stored;  // stored "": nothing, and `error` is the message
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a piped token", {"auth", "add", "local", "--stdin"}, false, "  tok-one \n", "local", "tok-one", ""},
      {"a piped token over two lines", {"auth", "add", "local", "--stdin"}, false, "tok\nmore\n", "local",
       "tok\nmore", ""},
      {"a typed token ends at Enter", {"auth", "add", "local", "--stdin"}, true, "tok-two\nnext\n", "local",
       "tok-two", ""},
      {"a piped session cookie", {"auth", "session", "add", "local", "--cookie-stdin", "--browser-id", "b"}, false,
       "n8n-auth=c\n", "session-cookie:local", "n8n-auth=c", ""},
      {"blank input", {"auth", "add", "local", "--stdin"}, false, " \n\t", "local", "",
       "The token read from stdin was empty."},
      {"a typed blank line", {"auth", "add", "local", "--stdin"}, true, "\ntok\n", "local", "",
       "The token read from stdin was empty."},
  };
  RepoServer fx;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedContext cap;
    cap.stdin_text = c.input;
    cap.stdin_is_terminal = c.terminal;
    auto s = fx.run_in_process(c.args, cap);
    if (c.stored.empty()) {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().message, c.error);
      EXPECT_TRUE(cap.secret_store.entries.empty());
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.error().message;
    ASSERT_EQ(cap.secret_store.entries.count(c.entry), 1u);
    EXPECT_EQ(cap.secret_store.entries[c.entry].secret, c.stored);
    EXPECT_EQ(cap.secret_store.entries[c.entry].base_url, fx.n8n.base_url());
  }
}

// `auth list` reads the sources from the context: the table of variables, then its store.
TEST(AuthInProcess, ListShowsWhereEachSecretComesFrom) {
  RepoServer fx;
  CapturedContext cap;
  cap.secret_store.entries[session_cookie_entry("local")] = StoredSecret{"n8n-auth=c", std::nullopt};
  ASSERT_TRUE(fx.run_in_process({"--json", "auth", "list"}, cap).ok()) << cap.err;
  Json row = cap.envelope_data()["instances"][0];
  EXPECT_EQ(row["token_source"], "env");
  EXPECT_EQ(row["session_cookie_source"], "keychain");
  EXPECT_EQ(row["browser_id_source"], "missing");
}

}  // namespace
