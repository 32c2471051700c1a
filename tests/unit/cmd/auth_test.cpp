#include <gtest/gtest.h>

#include "cmd/auth.h"
#include "secrets.h"
#include "support/captured_context.h"
#include "support/repo_server.h"

namespace auth_test {

namespace {

AuthListRow auth_row(std::string alias, std::string token, std::string cookie, std::string browser) {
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
    EXPECT_EQ(session_source_label(auth_row("a", "env", c.cookie, c.browser)), c.label);
  }
}

TEST(AuthList, TableOnATerminalBoldsTheHeaderAndColoursAliases) {
  std::vector<AuthListRow> rows = {auth_row("prod", "keychain", "keychain", "env"),
                                   auth_row("an-alias-over-sixteen", "missing", "missing", "missing")};
  EXPECT_EQ(auth_list_table_text(rows, true),
            "\x1b[1mALIAS           \x1b[0m \x1b[1mTOKEN     \x1b[0m \x1b[1mSESSION               \x1b[0m "
            "\x1b[1mBASE URL\x1b[0m\n"
            "\x1b[36mprod            \x1b[39m keychain   keychain+env           http://127.0.0.1:5678\n"
            "\x1b[36man-alias-over-sixteen\x1b[39m missing    missing                http://127.0.0.1:5678\n");
  EXPECT_EQ(auth_list_table_text({}, false), "ALIAS            TOKEN      SESSION                BASE URL\n");
}

TEST(AuthList, RowKeysInOrder) {
  EXPECT_EQ(compact_json(auth_row("a", "env", "keychain", "missing").serialize()),
            "{\"alias\":\"a\",\"base_url\":\"http://127.0.0.1:5678\",\"token_source\":\"env\","
            "\"session_cookie_source\":\"keychain\",\"browser_id_source\":\"missing\",\"session_ready\":false}");
}

}  // namespace

namespace {

// Secrets given on standard input, read through the context: piped or typed at a terminal they
// are read to end of input (a terminal asks for the paste first); either way they land in the
// context's store, and a second pasted line is refused, never left over for the shell.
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
      {"a piped token over two lines", {"auth", "add", "local", "--stdin"}, false, "tok\nmore\n", "local", "",
       "The token must be one line without control characters."},
      {"a typed token", {"auth", "add", "local", "--stdin"}, true, "tok-two\n", "local", "tok-two", ""},
      {"a pasted token of two lines", {"auth", "add", "local", "--stdin"}, true, "tok-two\nnext\n", "local", "",
       "The token must be one line without control characters."},
      {"a piped session cookie", {"auth", "session", "add", "local", "--cookie-stdin", "--browser-id", "b"}, false,
       "n8n-auth=c\n", "session-cookie:local", "n8n-auth=c", ""},
      {"a typed session cookie", {"auth", "session", "add", "local", "--cookie-stdin", "--browser-id", "b"}, true,
       "n8n-auth=c\n", "session-cookie:local", "n8n-auth=c", ""},
      {"a pasted session cookie of two lines",
       {"auth", "session", "add", "local", "--cookie-stdin", "--browser-id", "b"}, true, "n8n-auth=c\nX: y\n",
       "session-cookie:local", "", "The session cookie must be one line without control characters."},
      {"blank input", {"auth", "add", "local", "--stdin"}, false, " \n\t", "local", "",
       "The token read from stdin was empty."},
      {"typed blank lines", {"auth", "add", "local", "--stdin"}, true, "\n\n", "local", "",
       "The token read from stdin was empty."},
  };
  RepoServer fx;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedContext cap;
    cap.stdin_text = c.input;
    cap.stdin_is_terminal = c.terminal;
    auto s = fx.run_in_process(c.args, cap);
    const bool cookie = c.args[1] == "session";
    EXPECT_EQ(cap.err, c.terminal ? std::string("Paste the ") + (cookie ? "cookie" : "token") + ", then press Ctrl-D.\n"
                                  : "");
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

// A token, cookie or browser id goes out as a header value: one holding a control character other
// than tab (CR, LF, NUL, DEL, ...) is refused where it is given, by option or on standard input,
// and nothing is stored.
TEST(AuthInProcess, AHeaderValueOfMoreThanOneLineIsRefusedAndNotStored) {
  const std::string token = "The token must be one line without control characters.";
  const std::string cookie = "The session cookie must be one line without control characters.";
  const std::string browser = "The browser id must be one line without control characters.";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool terminal;
    std::string input;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a token option with an injected header", {"auth", "add", "local", "--token", "tok\r\nX-Injected: yes"}, false,
       "", token},
      {"a token option with a bare LF", {"auth", "add", "local", "--token", "tok\nX"}, false, "", token},
      {"a piped token with an injected header", {"auth", "add", "local", "--stdin"}, false,
       "tok\r\nX-Injected: yes\n", token},
      {"a piped token with a NUL", {"auth", "add", "local", "--stdin"}, false, std::string("tok\0X\n", 6), token},
      {"a typed token with a CR", {"auth", "add", "local", "--stdin"}, true, "tok\rX\n", token},
      {"a cookie option over two lines",
       {"auth", "session", "add", "local", "--cookie", "n8n-auth=c\r\nX: y", "--browser-id", "b"}, false, "", cookie},
      {"a piped cookie over two lines", {"auth", "session", "add", "local", "--cookie-stdin", "--browser-id", "b"},
       false, "n8n-auth=c\nX: y\n", cookie},
      {"a browser id option over two lines",
       {"auth", "session", "add", "local", "--cookie", "n8n-auth=c", "--browser-id", "b\r\nX: y"}, false, "", browser},
      {"a browser id option with a CR beside a piped cookie",
       {"auth", "session", "add", "local", "--cookie-stdin", "--browser-id", "b\rX"}, false, "n8n-auth=c\n", browser},
      {"a token option with a SOH", {"auth", "add", "local", "--token", "tok\x01X"}, false, "", token},
      {"a piped token with a unit separator", {"auth", "add", "local", "--stdin"}, false, "tok\x1FX\n", token},
      {"a typed token ending in DEL", {"auth", "add", "local", "--stdin"}, true, "tok\x7F\n", token},
      {"a cookie option with DEL",
       {"auth", "session", "add", "local", "--cookie", "n8n-auth=c\x7F", "--browser-id", "b"}, false, "", cookie},
      {"a piped cookie with a SOH", {"auth", "session", "add", "local", "--cookie-stdin", "--browser-id", "b"}, false,
       "n8n-auth=\x01" "c\n", cookie},
      {"a browser id option with a unit separator",
       {"auth", "session", "add", "local", "--cookie", "n8n-auth=c", "--browser-id", "b\x1FX"}, false, "", browser},
  };
  RepoServer fx;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedContext cap;
    cap.stdin_text = c.input;
    cap.stdin_is_terminal = c.terminal;
    auto s = fx.run_in_process(c.args, cap);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().exit_code, 2);
    EXPECT_EQ(s.error().message, c.message);
    EXPECT_TRUE(cap.secret_store.entries.empty());
    EXPECT_EQ(cap.out, "");
  }
  // Whitespace around a value is trimmed as before, a trailing line end included; a tab inside
  // is kept.
  CapturedContext cap;
  ASSERT_TRUE(fx.run_in_process({"auth", "add", "local", "--token", "tok\r\n"}, cap).ok());
  EXPECT_EQ(cap.secret_store.entries.count("local"), 1u);
  CapturedContext tab;
  ASSERT_TRUE(fx.run_in_process({"auth", "add", "local", "--token", "tok\tX"}, tab).ok());
  EXPECT_EQ(tab.secret_store.entries["local"].secret, "tok\tX");
}

// Met later, in the environment or the store, such a value fails the command with a config error
// that names its source, before any request: never a network error, which reads as retryable.
TEST(AuthInProcess, AMultiLineSecretMetLaterIsAConfigErrorAndNothingIsSent) {
  RepoServer fx;
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::optional<std::string> stored;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"from the environment", {{"WFLO_TOKEN_LOCAL", "tok\r\nX-Injected: yes"}}, std::nullopt,
       "The token in `WFLO_TOKEN_LOCAL` must be one line without control characters."},
      {"from the store", {{"WFLO_TOKEN_LOCAL", ""}}, "tok\r\nX-Injected: yes",
       "The token in the credential store entry for `local` must be one line without control characters."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedContext cap;
    if (c.stored) cap.secret_store.entries["local"] = StoredSecret{*c.stored, std::nullopt};
    const std::size_t before = fx.count_requests("GET", "");
    auto s = run_in_process(fx.repo, {"--json", "ls"}, cap, c.env);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind, "config");
    EXPECT_EQ(s.error().exit_code, 3);
    EXPECT_EQ(s.error().message, c.message);
    EXPECT_EQ(fx.count_requests("GET", ""), before);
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

// A stored secret is kept with the base URL it was stored for; one kept for another URL is
// listed as such (every command refuses to send it), never as a usable "keychain". An entry
// with no URL, or the same URL spelt with a trailing slash, is usable; a variable goes first.
TEST(AuthInProcess, ListSaysWhenAStoredSecretIsKeptForAnotherUrl) {
  struct Case {
    std::string name;
    std::optional<std::string> stored_for;  // the URL of all three entries; "{url}" is the instance's
    bool token_in_env;
    std::string source;  // of each of the three
    bool session_ready;
  };
  const Case cases[] = {
      {"the instance's URL", "{url}", false, "keychain", true},
      {"the same URL with a slash", "{url}/", false, "keychain", true},
      {"no URL kept", std::nullopt, false, "keychain", true},
      {"another URL", "http://127.0.0.1:1", false, "keychain_other_url", false},
      {"another URL behind a variable", "http://127.0.0.1:1", true, "keychain_other_url", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepoServer fx;
    if (!c.token_in_env) fx.repo.env.erase("WFLO_TOKEN_LOCAL");
    std::optional<std::string> url = c.stored_for;
    if (url && url->starts_with("{url}")) url = fx.n8n.base_url() + url->substr(5);
    CapturedContext cap;
    for (const std::string& entry : {std::string("local"), session_cookie_entry("local"), browser_id_entry("local")})
      cap.secret_store.entries[entry] = StoredSecret{entry == "local" ? fx.n8n.api_key() : "s", url};
    ASSERT_TRUE(fx.run_in_process({"--json", "auth", "list"}, cap).ok()) << cap.err;
    Json row = cap.envelope_data()["instances"][0];
    EXPECT_EQ(row["token_source"], c.token_in_env ? "env" : c.source);
    EXPECT_EQ(row["session_cookie_source"], c.source);
    EXPECT_EQ(row["browser_id_source"], c.source);
    EXPECT_EQ(row["session_ready"], c.session_ready);
    // What the list says is what a command that sends the token finds.
    CapturedContext test;
    test.secret_store = cap.secret_store;
    Status tested = fx.run_in_process({"--json", "auth", "test", "local"}, test);
    const bool refused = !c.token_in_env && c.source == "keychain_other_url";
    EXPECT_EQ(tested.ok(), !refused) << test.err;
    if (refused) {
      EXPECT_NE(tested.error().message.find("was saved for another base URL"), std::string::npos);
    }
  }
}

}  // namespace

}  // namespace auth_test
