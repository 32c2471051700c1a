#include "secrets.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"
#include "support/captured_context.h"
#include "support/scopes.h"
#include "term.h"
#include "unicode.h"
#include "support/wflo_runner.h"

namespace secrets_test {

namespace {

// An in-memory store and an empty environment of the test's own.
struct MemoryStoreScope {
  MemorySecretStore memory;
  EnvTable env;
  SecretSources sources = secret_sources(env, memory);
  MemorySecretStore* const store = &memory;
};

TEST(Secrets, NamesOfTheThreeSecrets) {
  const std::vector<std::pair<std::string, std::string>> suffixes = {
      {"prod-eu", "WFLO_TOKEN_PROD_EU"}, {"my.prod 2", "WFLO_TOKEN_MY_PROD_2"}, {"café", "WFLO_TOKEN_CAF_"},
      {"Prod", "WFLO_TOKEN_PROD"},       {"a--b", "WFLO_TOKEN_A__B"},          {"日本", "WFLO_TOKEN___"}};
  for (const auto& [alias, var] : suffixes) EXPECT_EQ(token_env_var(alias), var) << alias;
  EXPECT_EQ(session_cookie_env_var("prod-eu"), "WFLO_SESSION_COOKIE_PROD_EU");
  EXPECT_EQ(browser_id_env_var("prod"), "WFLO_BROWSER_ID_PROD");
  EXPECT_EQ(session_cookie_entry("prod-eu"), "session-cookie:prod-eu");
  EXPECT_EQ(browser_id_entry("prod"), "browser-id:prod");
  // Placeholders stay as they are; the run's builder adds its options.
  EXPECT_EQ(session_auth_hint([](CommandLine l) { return l.option("--repo-root", std::string("/r")).text(); }, "prod"),
            "Run `wflo auth session add prod --cookie <n8n-auth=...> --browser-id <browser-id> --repo-root /r` or set "
            "WFLO_SESSION_COOKIE_PROD and WFLO_BROWSER_ID_PROD.");
}

TEST(Secrets, EnvironmentWinsThenStore) {
  MemoryStoreScope scope;
  scope.store->entries["prod"] = StoredSecret{"from-store", std::nullopt};
  struct Case {
    std::optional<std::string> env;
    std::string value, source;
  };
  for (const auto& c : std::vector<Case>{{"  from-env  ", "from-env", "env"}, {"   ", "from-store", "keychain"},
                                         {std::nullopt, "from-store", "keychain"}}) {
    scope.env.set("WFLO_TOKEN_PROD", c.env);
    auto r = resolve_api_token(scope.sources, "prod", "pull");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->value, c.value);
    EXPECT_EQ(r->source, c.source);
  }
  // Prod reads the same variable but its own entry.
  scope.env.set("WFLO_TOKEN_PROD", "shared");
  EXPECT_EQ(resolve_api_token(scope.sources, "Prod", "pull")->value, "shared");
  scope.env.set("WFLO_TOKEN_PROD", std::nullopt);
  EXPECT_FALSE(resolve_api_token(scope.sources, "Prod", "pull").ok());
}

TEST(Secrets, MissingTokenAndBlankEntries) {
  MemoryStoreScope scope;
  scope.store->entries["staging"] = StoredSecret{" \n ", std::nullopt};
  auto r = resolve_api_token(scope.sources, "staging", "pull");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, "auth");
  EXPECT_EQ(r.error().exit_code, 4);
  EXPECT_EQ(r.error().command, "pull");
  EXPECT_EQ(r.error().message, "No token configured for `staging`.");
  EXPECT_EQ(r.error().hint, "Run `wflo auth add staging --token <api_key>` or set WFLO_TOKEN_STAGING.");
  EXPECT_EQ(*secret_source_label(scope.sources, "staging", "staging", "credential", "WFLO_TOKEN_STAGING", "token"), "missing");
  scope.store->entries["staging"].secret = "t";
  EXPECT_EQ(*secret_source_label(scope.sources, "staging", "staging", "credential", "WFLO_TOKEN_STAGING", "token"), "keychain");

  auto cookie = lookup_session_cookie(scope.sources, "prod-eu", "runs");
  ASSERT_TRUE(cookie.ok());
  EXPECT_FALSE(cookie->has_value());
  scope.env.set("WFLO_SESSION_COOKIE_PROD_EU", "n8n-auth=abc");
  EXPECT_EQ((*lookup_session_cookie(scope.sources, "prod-eu", "runs"))->value, "n8n-auth=abc");
  scope.store->entries["browser-id:prod"] = StoredSecret{"bid", std::nullopt};
  EXPECT_EQ((*lookup_browser_id(scope.sources, "prod", "runs"))->source, "keychain");
}

TEST(Secrets, StoreFailuresAreAuthErrorsWithoutTheSecret) {
  MemoryStoreScope scope;
  scope.store->fail_with = "the keyring is locked; unlock it and try again";
  struct Case {
    std::function<AppError()> run;
    std::string message;
    std::string command;
  };
  const std::vector<Case> cases = {
      {[&] { return resolve_api_token(scope.sources, "prod", "push").error(); },
       "Failed to read token for `prod`: the keyring is locked; unlock it and try again", "push"},
      {[&] { return store_keychain_secret(scope.memory, "prod", "prod", "token", "s3cr3t").error(); },
       "Failed to store token for `prod`: the keyring is locked; unlock it and try again", "auth"},
      {[&] { return delete_keychain_secret(scope.memory, "session-cookie:prod", "prod", "session cookie").error(); },
       "Failed to remove session cookie for `prod`: the keyring is locked; unlock it and try again", "auth"},
  };
  for (const auto& c : cases) {
    AppError e = c.run();
    EXPECT_EQ(e.kind, "auth");
    EXPECT_EQ(e.exit_code, 4);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.command, c.command);
    EXPECT_EQ(e.message.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(e.hint, "Set `WFLO_TOKEN_PROD` (and for a browser session `WFLO_SESSION_COOKIE_PROD` and "
                      "`WFLO_BROWSER_ID_PROD`) in the environment instead, or start a keyring.");
  }
}

TEST(Secrets, StoredTokenStaysWithItsBaseUrl) {
  MemoryStoreScope scope;
  ASSERT_TRUE(store_keychain_secret(scope.memory, "prod", "prod", "token", "tok", std::string("https://n8n.example/")).ok());
  EXPECT_EQ(scope.store->entries["prod"].base_url, "https://n8n.example/");
  EXPECT_EQ(resolve_api_token(scope.sources, "prod", "pull", std::string("https://n8n.example"))->value, "tok");
  auto other = resolve_api_token(scope.sources, "prod", "pull", std::string("https://evil.example"));
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().kind, "auth");
  EXPECT_EQ(other.error().hint, "Run `wflo auth add prod --stdin` to store the token again.");
  EXPECT_EQ(other.error().message.find("tok`"), std::string::npos);
  // Entries written without a base URL, and tokens from the environment, are not bound.
  scope.store->entries["prod"].base_url.reset();
  EXPECT_TRUE(resolve_api_token(scope.sources, "prod", "pull", std::string("https://evil.example")).ok());
  scope.store->entries["prod"].base_url = "https://n8n.example";
  scope.env.set("WFLO_TOKEN_PROD", "env-tok");
  EXPECT_EQ(resolve_api_token(scope.sources, "prod", "pull", std::string("https://evil.example"))->value, "env-tok");
}

// The session pair is bound the same way, and its hint names the command that stores it.
TEST(Secrets, StoredSessionStaysWithItsBaseUrl) {
  MemoryStoreScope scope;
  ASSERT_TRUE(store_keychain_secret(scope.memory, session_cookie_entry("prod"), "prod", "session cookie", "n8n-auth=c",
                                    std::string("https://n8n.example")).ok());
  ASSERT_TRUE(store_keychain_secret(scope.memory, browser_id_entry("prod"), "prod", "browser ID", "b",
                                    std::string("https://n8n.example")).ok());
  EXPECT_EQ((*lookup_session_cookie(scope.sources, "prod", "archive", std::string("https://n8n.example")))->value, "n8n-auth=c");
  for (const auto& moved : {lookup_session_cookie(scope.sources, "prod", "archive", std::string("https://moved.example")),
                            lookup_browser_id(scope.sources, "prod", "archive", std::string("https://moved.example"))}) {
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().kind, "auth");
    EXPECT_EQ(moved.error().hint, "Run `wflo auth session add prod --cookie-stdin --browser-id <browser-id>` to store the session again.");
  }
}

// One server is one URL however it is spelt: the client reaches them alike.
TEST(Secrets, BaseUrlsOfOneServer) {
  struct Case {
    std::string a, b;
    bool same;
  };
  for (const auto& c : std::vector<Case>{{"http://h:1/", "http://h:1", true},
                                         {"HTTP://H:1", "http://h:1//", true},
                                         {"http://h:80", "http://h", true},
                                         {"http://h/n8n/", "http://h/n8n", true},
                                         {"http://h:1", "http://h:2", false},
                                         {"https://h", "http://h", false},
                                         {"http://h/a", "http://h/b", false},
                                         {"http://u:p@h", "http://h", false},
                                         {"http://[::1", "http://[::1/", true}}) {
    EXPECT_EQ(same_base_url(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_base_url(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

// Two repositories with the alias `prod` on two servers share one store: each keeps its own
// token, an entry stored without a base URL serves only where no server has its own, and a
// removal takes what that repository's lookup takes, nothing kept for another server.
TEST(Secrets, EachServerKeepsItsOwnEntryOfAnAlias) {
  MemoryStoreScope scope;
  const std::string one = "http://one.example:1", two = "http://two.example:2", third = "http://third.example";
  auto token_for = [&](const std::string& url) -> std::string {
    auto r = resolve_api_token(scope.sources, "prod", "pull", url);
    return r.ok() ? r->value : "refused: " + r.error().message;
  };
  auto label_for = [&](const std::string& url) {
    return *secret_source_label(scope.sources, "prod", "prod", "auth", token_env_var("prod"), "token", url);
  };
  auto refused = [](const std::string& url) {
    return "refused: The token stored for `prod` was saved for another base URL than " + url + ".";
  };

  ASSERT_TRUE(store_keychain_secret(scope.memory, "prod", "prod", "token", "tok-one", one + "/").ok());
  ASSERT_TRUE(store_keychain_secret(scope.memory, "prod", "prod", "token", "tok-two", two).ok());
  EXPECT_EQ(token_for(one), "tok-one");
  EXPECT_EQ(token_for(two + "/"), "tok-two");
  EXPECT_EQ(token_for(third), refused(third));
  EXPECT_EQ(label_for(third), kStoredForOtherUrl);
  // Stored again under another spelling of its URL, a server's token is replaced, not doubled.
  ASSERT_TRUE(store_keychain_secret(scope.memory, "prod", "prod", "token", "tok-one-b", "HTTP://ONE.example:1").ok());
  EXPECT_EQ(scope.store->entries.count("prod"), 2u);
  EXPECT_EQ(token_for(one), "tok-one-b");

  // An entry written without a base URL stands beside them, for the servers without their own.
  scope.store->entries.emplace("prod", StoredSecret{"tok-legacy", std::nullopt});
  EXPECT_EQ(token_for(one), "tok-one-b");
  EXPECT_EQ(token_for(third), "tok-legacy");
  EXPECT_EQ(label_for(third), "keychain");
  ASSERT_TRUE(store_keychain_secret(scope.memory, "prod", "prod", "token", "tok-one-c", one).ok());
  EXPECT_EQ(token_for(third), "tok-legacy") << "storing for a server keeps the entry without one";

  struct Removal {
    std::string url;
    std::string one_after, two_after, third_after;
  };
  for (const auto& r : std::vector<Removal>{
           {one, "tok-legacy", "tok-two", "tok-legacy"},         // the server's own goes first
           {one, refused(one), "tok-two", refused(third)},      // then the one without a base URL
           {third, refused(one), "tok-two", refused(third)}}) {  // another server's is never taken
    SCOPED_TRACE(r.url);
    ASSERT_TRUE(delete_keychain_secret(scope.memory, "prod", "prod", "token", r.url).ok());
    EXPECT_EQ(token_for(one), r.one_after);
    EXPECT_EQ(token_for(two), r.two_after);
    EXPECT_EQ(token_for(third), r.third_after);
  }
  EXPECT_EQ(scope.store->entries.count("prod"), 1u);
}

// A value with a control character inside (a line break, NUL, DEL or any other but tab) could
// only fail later as a header the HTTP client refuses (a retryable network error): it is a config
// error that names where it was found, and never shows it. Whitespace around a value is trimmed
// as before, and a tab inside is a header value like any other.
TEST(Secrets, AValueOfMoreThanOneLineIsAConfigErrorNamingItsSource) {
  using Lookup = std::function<Result<std::optional<ResolvedSecret>>(const SecretSources&)>;
  const Lookup token = [](const SecretSources& s) -> Result<std::optional<ResolvedSecret>> {
    TRY(ResolvedSecret found, resolve_api_token(s, "prod", "pull"));
    return std::optional<ResolvedSecret>(std::move(found));
  };
  const Lookup cookie = [](const SecretSources& s) { return lookup_session_cookie(s, "prod", "archive"); };
  const Lookup browser = [](const SecretSources& s) { return lookup_browser_id(s, "prod", "archive"); };
  struct Case {
    std::string name;
    Lookup lookup;
    std::string variable, entry;
    bool in_env;  // else in the store
    std::string value;
    std::string message, hint;  // message "": found, trimmed
  };
  const std::string store = "the credential store entry for `prod`";
  const std::vector<Case> cases = {
      {"a token variable with an injected header", token, "WFLO_TOKEN_PROD", "prod", true, "tok\r\nX-Injected: yes",
       "The token in `WFLO_TOKEN_PROD` must be one line without control characters.",
       "Set `WFLO_TOKEN_PROD` to the token alone."},
      {"a token variable with a bare CR", token, "WFLO_TOKEN_PROD", "prod", true, "tok\rX",
       "The token in `WFLO_TOKEN_PROD` must be one line without control characters.",
       "Set `WFLO_TOKEN_PROD` to the token alone."},
      {"a token variable ending in a newline", token, "WFLO_TOKEN_PROD", "prod", true, "tok\r\n", "", ""},
      {"a cookie variable over two lines", cookie, "WFLO_SESSION_COOKIE_PROD", "session-cookie:prod", true,
       "n8n-auth=c\nX: y", "The session cookie in `WFLO_SESSION_COOKIE_PROD` must be one line without control characters.",
       "Set `WFLO_SESSION_COOKIE_PROD` to the session cookie alone."},
      {"a stored token over two lines", token, "WFLO_TOKEN_PROD", "prod", false, "tok\nX-Injected: yes",
       "The token in " + store + " must be one line without control characters.", "Run `wflo auth add prod --stdin` to store the token again."},
      {"a stored token with a NUL", token, "WFLO_TOKEN_PROD", "prod", false, std::string("tok\0X", 5),
       "The token in " + store + " must be one line without control characters.", "Run `wflo auth add prod --stdin` to store the token again."},
      {"a stored cookie over two lines", cookie, "WFLO_SESSION_COOKIE_PROD", "session-cookie:prod", false,
       "n8n-auth=c\r\nX: y", "The session cookie in " + store + " must be one line without control characters.",
       "Run `wflo auth session add prod --cookie-stdin --browser-id <browser-id>` to store the session again."},
      {"a stored browser id over two lines", browser, "WFLO_BROWSER_ID_PROD", "browser-id:prod", false, "b\nX: y",
       "The browser ID in " + store + " must be one line without control characters.",
       "Run `wflo auth session add prod --cookie-stdin --browser-id <browser-id>` to store the session again."},
      {"a stored browser id with a trailing newline", browser, "WFLO_BROWSER_ID_PROD", "browser-id:prod", false,
       "bid\n", "", ""},
      {"a token variable with a SOH", token, "WFLO_TOKEN_PROD", "prod", true, "tok\x01X",
       "The token in `WFLO_TOKEN_PROD` must be one line without control characters.",
       "Set `WFLO_TOKEN_PROD` to the token alone."},
      {"a stored cookie with a unit separator", cookie, "WFLO_SESSION_COOKIE_PROD", "session-cookie:prod", false,
       "n8n-auth=c\x1FX", "The session cookie in " + store + " must be one line without control characters.",
       "Run `wflo auth session add prod --cookie-stdin --browser-id <browser-id>` to store the session again."},
      {"a stored browser id ending in DEL", browser, "WFLO_BROWSER_ID_PROD", "browser-id:prod", false, "b\x7F",
       "The browser ID in " + store + " must be one line without control characters.",
       "Run `wflo auth session add prod --cookie-stdin --browser-id <browser-id>` to store the session again."},
      {"a token variable with a tab inside", token, "WFLO_TOKEN_PROD", "prod", true, "tok\tX", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStoreScope scope;
    // A good stored value does not hide a bad variable, which comes first.
    scope.store->entries[c.entry] = StoredSecret{c.in_env ? "good" : c.value, std::nullopt};
    if (c.in_env) scope.env.set(c.variable, c.value);
    auto r = c.lookup(scope.sources);
    if (c.message.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      ASSERT_TRUE(r->has_value());
      EXPECT_EQ((*r)->value, std::string(trim_unicode_whitespace(c.value)));
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, "config");
    EXPECT_EQ(r.error().exit_code, 3);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().hint, c.hint);
    EXPECT_EQ(r.error().message.find("X"), std::string::npos);
  }
}

TEST(Secrets, DeleteOfMissingEntrySucceeds) {
  MemoryStoreScope scope;
  EXPECT_TRUE(delete_keychain_secret(scope.memory, "never", "never", "token").ok());
  ASSERT_TRUE(store_keychain_secret(scope.memory, "x", "x", "token", "1").ok());
  ASSERT_TRUE(delete_keychain_secret(scope.memory, "x", "x", "token").ok());
  EXPECT_TRUE(scope.store->entries.empty());
}

// read_secret on the process's standard input, put on `fd` for the call; a pipe is never asked.
Result<std::string> read_from_stdin(int fd) {
  int saved = dup(STDIN_FILENO);
  dup2(fd, STDIN_FILENO);
  auto r = read_secret(process_input(), "token", "token",
                       [](std::string_view text) { ADD_FAILURE() << "asked on a pipe: " << text; });
  dup2(saved, STDIN_FILENO);
  close(saved);
  return r;
}

TEST(Secrets, ReadFromStdin) {
  struct Case {
    std::string input;
    bool ok;
    std::string text;
    int exit;
  };
  const std::vector<Case> cases = {
      {"  tok\n", true, "tok", 0},
      {"", false, "The token read from stdin was empty.", 2},
      {"\n\n\n", false, "The token read from stdin was empty.", 2},
      {"\xff\n", false, "Failed to read token from stdin: stream did not contain valid UTF-8", 4},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
    close(fds[1]);
    auto r = read_from_stdin(fds[0]);
    close(fds[0]);
    ASSERT_EQ(r.ok(), c.ok) << c.input;
    if (c.ok) EXPECT_EQ(*r, c.text);
    else {
      EXPECT_EQ(r.error().message, c.text);
      EXPECT_EQ(r.error().exit_code, c.exit);
    }
  }
}

// Without any session bus the real store names the cause; it never reads as "no token".
TEST(Secrets, SystemStoreWithoutDbusNamesTheCause) {
  EnvScope bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/wflo-test-bus");
  auto store = make_system_secret_store();
  auto read = store->read("prod", std::nullopt);
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().find("D-Bus"), std::string::npos) << read.error();
  auto removed = store->remove("prod", std::nullopt);
  ASSERT_FALSE(removed.ok());
  EXPECT_NE(removed.error().find("D-Bus"), std::string::npos);
}

// A session bus on which no Secret Service exists or can be started.
class BareSessionBus {
 public:
  BareSessionBus() {
    dir_.write("bus.xml",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path=" + (dir_ / "bus").string() +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                   "<allow own=\"*\"/></policy></busconfig>\n");
    ProcessSpec spec;
    spec.program = "dbus-daemon";
    spec.args = {"--config-file=" + (dir_ / "bus.xml").string(), "--fork", "--print-pid"};
    spec.timeout_ms = 10000;
    auto r = run_process(spec);
    if (r.exit_code == 0) pid_ = std::atoi(r.out.c_str());
    address = "unix:path=" + (dir_ / "bus").string();
  }
  ~BareSessionBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  bool running() const { return pid_ > 0; }
  std::string address;

 private:
  TempDir dir_;
  int pid_ = 0;
};

// The first D-Bus connection starts GLib's worker thread, which GLib never stops; at exit
// LeakSanitizer now and then misses that thread's own storage and calls it leaked. A test that
// connects does so in a child, so that the thread ends with it; the child skips the leak check
// by leaving through _exit.
std::vector<std::string> in_child(const std::function<std::vector<std::string>()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    for (const std::string& answer : work()) out += answer + '\0';
    for (size_t done = 0; done < out.size();) {
      ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) ::_exit(1);
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string in;
  char buf[4096];
  for (ssize_t n; pid > 0 && (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n > 0) in.append(buf, static_cast<size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(fds[0]);
  int status = 0;
  pid_t waited = -1;
  while (pid > 0 && (waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  std::vector<std::string> answers;
  for (size_t at = 0, end; (end = in.find('\0', at)) != std::string::npos; at = end + 1)
    answers.push_back(in.substr(at, end - at));
  return answers;
}

TEST(Secrets, SystemStoreWithoutSecretServiceNamesTheCause) {
  BareSessionBus bus;
  if (!bus.running()) {
    // CI installs dbus-daemon: there its absence is a failure, not a skip.
    if (std::getenv("CI")) FAIL() << "dbus-daemon is not available";
    GTEST_SKIP() << "dbus-daemon is not available";
  }
  EnvScope env("DBUS_SESSION_BUS_ADDRESS", bus.address);
  auto answers = in_child([] {
    auto system = make_system_secret_store();
    EnvTable no_token;
    auto token = resolve_api_token(secret_sources(no_token, *system), "prod", "pull");
    auto removed = delete_keychain_secret(*system, "prod", "prod", "token");
    if (token.ok() || removed.ok()) return std::vector<std::string>{token.ok() ? "read" : "removed"};
    return std::vector<std::string>{token.error().kind, token.error().message, removed.error().message};
  });
  ASSERT_EQ(answers.size(), 3u) << (answers.empty() ? "the child gave no answer" : answers[0] + " succeeded");
  EXPECT_EQ(answers[0], "auth");
  EXPECT_NE(answers[1].find("no Secret Service is running"), std::string::npos) << answers[1];
  EXPECT_NE(answers[2].find("no Secret Service is running"), std::string::npos) << answers[2];
}

}  // namespace

}  // namespace secrets_test
