#include <gtest/gtest.h>

#include "cmd/auth.h"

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
