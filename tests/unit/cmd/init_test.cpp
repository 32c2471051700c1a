// init driven through a scripted console: a person at a terminal, answers and all.
#include <gtest/gtest.h>

#include <deque>

#include "cmd/init.h"
#include "config.h"
#include "json.h"
#include "secrets.h"
#include "support/captured_context.h"
#include "support/fake_n8n.h"
#include "support/wflo_runner.h"
#include "unicode.h"

namespace init_test {

namespace fs = std::filesystem;

namespace {

// Answers given in order; once they run out, input has ended.
struct ScriptedConsole {
  std::deque<std::string> answers;
  bool stdin_tty = true;
  bool stderr_tty = true;
  std::vector<std::string> asked;  // labels, in order; secret ones marked "(secret)"
  std::string err;

  InitConsole console() {
    InitConsole io;
    io.stdin_is_terminal = [this] { return stdin_tty; };
    io.stderr_is_terminal = [this] { return stderr_tty; };
    io.ask = [this](std::string_view label, std::string_view hint, const std::optional<std::string>& def)
        -> Result<std::string> {
      asked.emplace_back(label);
      err += "? " + std::string(label) + (hint.empty() ? "" : "  " + std::string(hint)) +
             (def ? " [" + *def + "]" : "") + ": ";
      if (answers.empty()) return AppError::config("init", "Failed to read input: end of input");
      std::string a = answers.front();
      answers.pop_front();
      std::string t(trim_unicode_whitespace(a));
      return t.empty() && def ? *def : t;
    };
    io.ask_secret = [this](std::string_view label) -> Result<std::string> {
      asked.push_back(std::string(label) + " (secret)");
      if (answers.empty()) return AppError::config("init", "Failed to read input: end of input");
      std::string a = answers.front();
      answers.pop_front();
      return std::string(trim_unicode_whitespace(a));
    };
    io.write_err = [this](std::string_view text) { err += text; };
    return io;
  }
};

struct InitFixture {
  TempDir dir;
  FakeN8n n8n;
  CapturedContext cap{dir.path()};  // what init prints lands here, not on the test's own output
  MemorySecretStore* const store = &cap.secret_store;
  CommandContext ctx(bool json = false) const {
    CommandContext c = cap.ctx;
    c.json = json;
    return c;
  }
  bool config_written() const { return fs::is_regular_file(dir / "n8n.toml"); }
};

TEST(InitInteractive, AnswersBecomeTheConfiguration) {
  struct Case {
    std::string name;
    InitArgs args;
    std::deque<std::string> answers;  // "{url}" and "{key}" stand for the fake server's
    std::vector<std::string> asked;
    std::string alias;
    bool token_stored;
    std::vector<std::string> err_has;
  };
  const std::vector<Case> cases = {
      {"blank alias takes the default, blank url is asked again, blank key skips verification",
       {}, {"", "  ", "{url}/", ""},
       {"Instance alias", "n8n URL", "n8n URL", "API key (secret)"}, "default", false,
       {"wflo Setup\n──────────────\n\n", "  ✖ n8n URL is required.\n",
        "  Get your API key from n8n -> Settings -> API -> Create API Key\n"}},
      {"a given url is not asked for", InitArgs{std::nullopt, "{url}", std::nullopt, "workflows", false},
       {" prod ", "{key}"}, {"Instance alias", "API key (secret)"}, "prod", true,
       {"  Verifying credentials... ✔ Connected (1 workflow(s) accessible)\n"}},
      {"a given token is not asked for", InitArgs{"stage", std::nullopt, "{key}", "workflows", false},
       {"{url}"}, {"n8n URL"}, "stage", true, {"Connected (1 workflow(s) accessible)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InitFixture fx;
    fx.n8n.add_workflow(FakeN8n::workflow_doc("One"));
    fx.n8n.add_workflow(FakeN8n::workflow_doc("Two"));
    auto fill = [&](std::string s) {
      if (s.find("{url}") != std::string::npos) s.replace(s.find("{url}"), 5, fx.n8n.base_url());
      if (s == "{key}") s = fx.n8n.api_key();
      return s;
    };
    InitArgs args = c.args;
    if (args.url) args.url = fill(*args.url);
    if (args.token) args.token = fill(*args.token);
    ScriptedConsole sc;
    for (const auto& a : c.answers) sc.answers.push_back(fill(a));
    auto r = run_init_with(args, fx.ctx(), sc.console());
    ASSERT_TRUE(r.ok()) << r.error().message << "\n" << sc.err;
    EXPECT_EQ(sc.asked, c.asked);
    for (const auto& piece : c.err_has) EXPECT_NE(sc.err.find(piece), std::string::npos) << sc.err;
    EXPECT_EQ(fx.dir.read("n8n.toml"), "schema_version = 1\ndefault_instance = \"" + c.alias +
                                           "\"\nworkflow_dir = \"workflows\"\n\n[instances." + c.alias +
                                           "]\nbase_url = \"" + fx.n8n.base_url() + "\"\napi_version = \"v1\"\n");
    ASSERT_EQ(fx.store->entries.count(c.alias), c.token_stored ? 1u : 0u);
    if (c.token_stored) {
      EXPECT_EQ(fx.store->entries[c.alias].secret, fx.n8n.api_key());
      EXPECT_EQ(fx.store->entries[c.alias].base_url, fx.n8n.base_url());
      // One probe for one workflow.
      ASSERT_EQ(fx.n8n.request_count(), 1u);
      EXPECT_EQ(fx.n8n.last_request().param("limit"), "1");
    } else {
      EXPECT_EQ(fx.n8n.request_count(), 0u);
    }
    EXPECT_NE(sc.err.find("  ✔ Configuration saved to " + (fx.dir / "n8n.toml").string() + "\n\n  Next steps:\n"),
              std::string::npos);
  }
}

TEST(InitInteractive, FailedVerificationAsksBeforeSaving) {
  struct Case {
    std::string answer;
    bool saved;
  };
  for (const auto& c : std::vector<Case>{{"Y", true}, {" y ", true}, {"yes", false}, {"", false}, {"n", false}}) {
    SCOPED_TRACE("answer '" + c.answer + "'");
    InitFixture fx;
    ScriptedConsole sc;
    sc.answers = {c.answer};
    InitArgs args{"prod", fx.n8n.base_url(), "wrong-key", "workflows", false};
    auto r = run_init_with(args, fx.ctx(), sc.console());
    EXPECT_NE(sc.err.find("  Verifying credentials... ✖ unauthorized\n\n? Save config anyway?  [y/N] [n]: "),
              std::string::npos)
        << sc.err;
    EXPECT_EQ(r.ok(), c.saved);
    EXPECT_EQ(fx.config_written(), c.saved);
    EXPECT_EQ(fx.store->entries.count("prod"), c.saved ? 1u : 0u);
    if (!c.saved) {
      EXPECT_EQ(r.error().kind, "auth");
      EXPECT_EQ(r.error().exit_code, 4);
      EXPECT_EQ(r.error().message, "Credential verification failed and config was not saved.");
    }
  }
}

TEST(InitInteractive, FailuresStoreNothing) {
  struct Case {
    std::string name;
    InitArgs args;
    std::deque<std::string> answers;
    bool stderr_tty = true;
    std::string setup_gitignore;  // bytes of a .gitignore written first
    std::string setup_file;       // a file written first at this path
    std::string setup_folder;     // a folder made first at this path
    std::string store_failure;
    std::string kind, message;
    std::map<std::string, std::string> env;  // what the run sees of the environment
  };
  auto bad_scheme = [](const std::string& url) {
    return "Invalid base URL `" + url + "`: the scheme must be http or https.";
  };
  const std::string no_scheme = bad_scheme("127.0.0.1:5679");
  const std::vector<Case> cases = {
      {"input ends at a required question", {}, {"prod"}, true, "", "", "", "", "config",
       "Failed to read input: end of input"},
      {"input ends at the key question", InitArgs{"prod", std::nullopt, std::nullopt, "workflows", false},
       {"http://127.0.0.1:9"}, true, "", "", "", "", "config", "Failed to read input: end of input"},
      {"a rejected key with standard error redirected is the probe's error, unasked",
       InitArgs{"prod", "{url}", "wrong-key", "workflows", false}, {}, false, "", "", "", "", "api", "unauthorized"},
      {"an alias that cannot be a file name", InitArgs{"a/b", "{url}", "{key}", "workflows", false}, {}, true,
       "", "", "", "", "config", "Instance alias `a/b` cannot be used in a file name: it contains a path separator."},
      {"an unreadable .gitignore is found before the token is stored",
       InitArgs{"prod", "{url}", "{key}", "workflows", false}, {}, true, "\xff\xfe\n", "", "", "", "config",
       "Failed to read {root}/.gitignore: stream did not contain valid UTF-8"},
      {"the workflow folder is a file", InitArgs{"prod", "{url}", "{key}", "workflows", false}, {}, true, "",
       "workflows", "", "", "config", "Failed to create workflow directory {root}/workflows: Not a directory"},
      {"a file on the workflow folder's path", InitArgs{"prod", "{url}", "{key}", "flows/main", false}, {}, true, "",
       "flows", "", "", "config", "Failed to create workflow directory {root}/flows/main: Not a directory"},
      {"the state folder is a file", InitArgs{"prod", "{url}", "{key}", "workflows", false}, {}, true, "", ".n8n",
       "", "", "config", "Failed to create cache directory {root}/.n8n/cache: Not a directory"},
      {"n8n.toml is a folder under --force", InitArgs{"prod", "{url}", "{key}", "workflows", true}, {}, true, "", "",
       "n8n.toml", "", "config", "Failed to write {root}/n8n.toml: Is a directory"},
      {"a credential store that fails leaves no n8n.toml", InitArgs{"prod", "{url}", "{key}", "workflows", false},
       {}, true, "", "", "", "the keyring is locked; unlock it and try again", "auth",
       "Failed to store token for `prod`: the keyring is locked; unlock it and try again"},
      // A token goes out as a header value: more than one line is refused before it is verified.
      {"a token option with an injected header", InitArgs{"prod", "{url}", "tok\r\nX-Injected: yes", "workflows", false},
       {}, true, "", "", "", "", "usage", "The token must be one line without control characters."},
      {"a token option with an injected header, before any question",
       InitArgs{std::nullopt, std::nullopt, "tok\nX", "workflows", false}, {}, true, "", "", "", "", "usage",
       "The token must be one line without control characters."},
      {"a typed key with a CR", InitArgs{"prod", std::nullopt, std::nullopt, "workflows", false},
       {"http://127.0.0.1:9", "tok\rX-Injected: yes"}, true, "", "", "", "", "usage",
       "The token must be one line without control characters."},
      {"a typed key with a NUL", InitArgs{"prod", std::nullopt, std::nullopt, "workflows", false},
       {"http://127.0.0.1:9", std::string("tok\0X", 5)}, true, "", "", "", "", "usage",
       "The token must be one line without control characters."},
      {"a token option with DEL", InitArgs{"prod", "{url}", "tok\x7F", "workflows", false}, {}, true, "", "", "", "",
       "usage", "The token must be one line without control characters."},
      {"a typed key with a SOH", InitArgs{"prod", std::nullopt, std::nullopt, "workflows", false},
       {"http://127.0.0.1:9", "tok\x01X"}, true, "", "", "", "", "usage",
       "The token must be one line without control characters."},
      // Every later command would refuse a base URL without a scheme: it is never saved.
      {"a URL without a scheme, with a token to verify",
       InitArgs{"prod", "127.0.0.1:5679", "{key}", "workflows", false}, {}, true, "", "", "", "", "config", no_scheme},
      {"a URL without a scheme, no token", InitArgs{"prod", "127.0.0.1:5679", std::nullopt, "workflows", false}, {},
       false, "", "", "", "", "config", no_scheme},
      {"a URL without a scheme, the token in the environment",
       InitArgs{"prod", "127.0.0.1:5679", std::nullopt, "workflows", false}, {}, false, "", "", "", "", "config",
       no_scheme, {{"WFLO_TOKEN_PROD", "tok"}}},
      {"a URL without a scheme as an option, before any question",
       InitArgs{std::nullopt, "127.0.0.1:5679", std::nullopt, "workflows", false}, {}, true, "", "", "", "", "config",
       no_scheme},
      {"a URL without a scheme typed at the prompt, before the key question",
       InitArgs{"prod", std::nullopt, std::nullopt, "workflows", false}, {"127.0.0.1:5679"}, true, "", "", "", "",
       "config", no_scheme},
      {"a URL that cannot be an API root typed at the prompt",
       InitArgs{"prod", std::nullopt, std::nullopt, "workflows", false}, {"localhost:5678"}, true, "", "", "", "",
       "config", bad_scheme("localhost:5678")},
      // Nor one whose scheme no later request can use.
      {"an ftp URL, the token in the environment", InitArgs{"prod", "ftp://127.0.0.1:9", std::nullopt, "workflows", false},
       {}, false, "", "", "", "", "config", bad_scheme("ftp://127.0.0.1:9"), {{"WFLO_TOKEN_PROD", "tok"}}},
      {"a file URL, the token in the environment", InitArgs{"prod", "file:///srv/n8n", std::nullopt, "workflows", false},
       {}, false, "", "", "", "", "config", bad_scheme("file:///srv/n8n"), {{"WFLO_TOKEN_PROD", "tok"}}},
      {"an ftp URL under --force", InitArgs{"prod", "ftp://127.0.0.1:9/", std::nullopt, "workflows", true}, {}, false,
       "", "", "", "", "config", bad_scheme("ftp://127.0.0.1:9/")},
      {"a file URL under --force", InitArgs{"prod", "file:///srv/n8n", std::nullopt, "workflows", true}, {}, false, "",
       "", "", "", "config", bad_scheme("file:///srv/n8n")},
      {"an ftp URL with a token to verify", InitArgs{"prod", "ftp://127.0.0.1:9", "{key}", "workflows", false}, {},
       true, "", "", "", "", "config", bad_scheme("ftp://127.0.0.1:9")},
      {"an ftp URL with a password keeps it out of the message",
       InitArgs{"prod", "ftp://ops:hunter2@127.0.0.1:9", std::nullopt, "workflows", false}, {}, false, "", "", "", "",
       "config", bad_scheme("ftp://ops:***@127.0.0.1:9")},
      {"an ftp URL typed at the prompt, before the key question",
       InitArgs{"prod", std::nullopt, std::nullopt, "workflows", false}, {"ftp://127.0.0.1:9"}, true, "", "", "", "",
       "config", bad_scheme("ftp://127.0.0.1:9")},
      {"a file URL typed at the prompt, before the key question",
       InitArgs{"prod", std::nullopt, std::nullopt, "workflows", false}, {"file:///srv/n8n"}, true, "", "", "", "",
       "config", bad_scheme("file:///srv/n8n")},
      // Nor one without a host, which the URL parser would guess from what follows.
      {"a URL without a host typed at the prompt, before the key question",
       InitArgs{"prod", std::nullopt, std::nullopt, "workflows", false}, {"http:///x"}, true, "", "", "", "", "config",
       "Invalid base URL `http:///x`: the host is missing."},
      {"a URL without `//`, with a token to verify", InitArgs{"prod", "http:127.0.0.1:9", "{key}", "workflows", false},
       {}, true, "", "", "", "", "config", "Invalid base URL `http:127.0.0.1:9`: `//` is missing after `http:`."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InitFixture fx;
    InitArgs args = c.args;
    if (args.url && *args.url == "{url}") args.url = fx.n8n.base_url();
    if (args.token && *args.token == "{key}") args.token = fx.n8n.api_key();
    if (!c.setup_gitignore.empty()) fx.dir.write(".gitignore", c.setup_gitignore);
    if (!c.setup_file.empty()) fx.dir.write(c.setup_file, "not a folder");
    if (!c.setup_folder.empty()) fs::create_directories(fx.dir / c.setup_folder);
    if (!c.store_failure.empty()) fx.store->fail_with = c.store_failure;
    fx.cap.env.set(c.env);
    ScriptedConsole sc;
    sc.answers = c.answers;
    sc.stderr_tty = c.stderr_tty;
    auto r = run_init_with(args, fx.ctx(), sc.console());
    ASSERT_FALSE(r.ok());
    std::string message = c.message;
    if (auto at = message.find("{root}"); at != std::string::npos) message.replace(at, 6, fx.dir.path().string());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, message);
    EXPECT_TRUE(fx.store->entries.empty());
    EXPECT_FALSE(fx.config_written());
    EXPECT_FALSE(fs::is_directory(fx.dir / "workflows"));
    EXPECT_EQ(sc.err.find("Save config anyway?"), std::string::npos);
    if (c.kind == "usage" || c.message.starts_with("Invalid base URL")) {
      EXPECT_EQ(fx.n8n.request_count(), 0u);
      EXPECT_EQ(sc.answers.size(), 0u);  // every scripted answer was asked for
      if (args.token || args.url) {
        EXPECT_TRUE(sc.asked.empty()) << "a bad option is refused before any question";
      }
    }
    if (args.instance && !usable_as_file_name_part(*args.instance).ok()) {
      EXPECT_EQ(fx.n8n.request_count(), 0u);
    }
  }
}

// init refuses every base URL the configuration loader refuses, in the loader's words, and what
// it accepts the loader reads back. The loader is given the URL as init would save it (without
// trailing slashes); each message quotes the URL it was given.
TEST(InitBaseUrl, RefusedInTheLoadersWords) {
  const std::string bad_scheme = "the scheme must be http or https.";
  const std::string no_host = "the host is missing.";
  const std::string no_slashes = "`//` is missing after `http:`.";
  const std::string spaces = "it must not begin or end with white space.";
  struct Case {
    std::string url;
    std::string reason;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"example.com", bad_scheme},
      {"localhost:5678", bad_scheme},
      {"127.0.0.1:5679/n8n", bad_scheme},
      {"ftp://x", bad_scheme},
      {"mailto:ops@example.com", bad_scheme},
      {"http://", no_host},
      {"http:", no_host},
      {"https://:5678", no_host},
      {"http://ops@:5678", no_host},
      // The URL parser would guess a host from these: `x`, or 127.0.0.1 on port 80 or 9.
      {"http:///x", no_host},
      {"http:127.0.0.1", no_slashes},
      {"http:/127.0.0.1:9", no_slashes},
      {"http:\\\\127.0.0.1", no_slashes},
      {" http://127.0.0.1:9", spaces},
      {"http://127.0.0.1:9 ", spaces},
      {"http://127.0.0.1:9\t", spaces},
      {"https://ok", ""},
      {"HTTP://ok:5678/n8n/", ""},
      {"http://[::1]:5678", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::string saved = c.url;
    while (!saved.empty() && saved.back() == '/') saved.pop_back();
    // A JSON string is a TOML one.
    auto loaded = parse_repo_config("schema_version = 1\ndefault_instance = \"prod\"\n\n[instances.prod]\nbase_url = " +
                                    compact_json(Json(saved)) + "\n");
    if (c.reason.empty()) EXPECT_TRUE(loaded.ok()) << loaded.error();
    else EXPECT_EQ(loaded.ok() ? "" : loaded.error(), "line 5, column 12: Invalid base URL `" + saved + "`: " + c.reason);

    InitFixture fx;
    ScriptedConsole sc;
    sc.stdin_tty = false;
    sc.stderr_tty = false;
    auto r = run_init_with(InitArgs{"prod", c.url, std::nullopt, "workflows", false}, fx.ctx(), sc.console());
    if (c.reason.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().message;
      EXPECT_TRUE(fx.config_written());
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, "config");
    EXPECT_EQ(r.error().message, "Invalid base URL `" + c.url + "`: " + c.reason);
    EXPECT_FALSE(fx.config_written());
  }
}

// Every answer has been given when the credential store fails: the hint names the variables
// and the command that repeats the answers, so nothing has to be typed again.
TEST(InitInteractive, AFailingStoreGivesTheCommandThatRepeatsTheAnswers) {
  InitFixture fx;
  fx.store->fail_with = "no D-Bus session bus is reachable (test)";
  ScriptedConsole sc;
  sc.answers = {"team-a", fx.n8n.base_url() + "/", fx.n8n.api_key()};
  auto r = run_init_with(InitArgs{}, fx.ctx(), sc.console());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, "auth");
  EXPECT_EQ(r.error().message, "Failed to store token for `team-a`: no D-Bus session bus is reachable (test)");
  EXPECT_EQ(r.error().hint,
            "Set `WFLO_TOKEN_TEAM_A` (and for a browser session `WFLO_SESSION_COOKIE_TEAM_A` and "
            "`WFLO_BROWSER_ID_TEAM_A`) in the environment instead, or start a keyring. Then run `wflo init --instance "
            "team-a --url " + fx.n8n.base_url() + "` to repeat these answers.");
  EXPECT_FALSE(fx.config_written());
}

// A plain run asks through the context: the terminal test and the answers from its input, the
// questions on its standard error, the token into its store.
TEST(InitInteractive, ThroughTheContextsConsole) {
  InitFixture fx;
  fx.cap.stdin_is_terminal = true;
  fx.cap.answers = {"", fx.n8n.base_url(), " " + fx.n8n.api_key() + " "};
  auto r = run_init(InitArgs{}, fx.ctx());
  ASSERT_TRUE(r.ok()) << r.error().message << "\n" << fx.cap.err;
  EXPECT_EQ(fx.cap.err.rfind("wflo Setup\n──────────────\n\n? Instance alias  e.g., prod [default]: ? n8n URL  "
                             "e.g., https://n8n.example.com: ",
                             0),
            0u)
      << fx.cap.err;
  EXPECT_NE(fx.cap.err.find("? API key: "), std::string::npos) << fx.cap.err;
  EXPECT_EQ(fx.store->entries["default"].secret, fx.n8n.api_key());

  // Input that ends at a question leaves the prompt line ended; off a terminal nothing is asked.
  InitFixture ended;
  ended.cap.stdin_is_terminal = true;
  ended.cap.answers = {"prod"};
  auto eof = run_init(InitArgs{}, ended.ctx());
  ASSERT_FALSE(eof.ok());
  EXPECT_EQ(eof.error().message, "Failed to read input: end of input");
  EXPECT_EQ(ended.cap.err.substr(ended.cap.err.size() - 3), ": \n");
  InitFixture piped;
  auto refused = run_init(InitArgs{}, piped.ctx());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Run `wflo init` in an interactive terminal, or pass `--instance` and `--url`.");
  EXPECT_EQ(piped.cap.err, "");
}

TEST(InitInteractive, ModeComesFromOptionsAndTerminal) {
  struct Case {
    std::string name;
    InitArgs args;
    bool json, stdin_tty;
    std::optional<std::string> message;  // none: runs without asking
  };
  const std::vector<Case> cases = {
      {"json without url, even at a terminal", InitArgs{"prod", std::nullopt, std::nullopt, "workflows", false},
       true, true, "`--instance` and `--url` are required in non-interactive / JSON mode."},
      {"text without instance, input not a terminal", InitArgs{std::nullopt, "http://x", std::nullopt, "workflows", false},
       false, false, "Run `wflo init` in an interactive terminal, or pass `--instance` and `--url`."},
      {"both options: no question even at a terminal", InitArgs{"prod", "http://127.0.0.1:9/", std::nullopt, "w", false},
       false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InitFixture fx;
    ScriptedConsole sc;
    sc.stdin_tty = c.stdin_tty;
    auto r = run_init_with(c.args, fx.ctx(c.json), sc.console());
    EXPECT_TRUE(sc.asked.empty());
    if (c.message) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, "usage");
      EXPECT_EQ(r.error().message, *c.message);
      EXPECT_EQ(sc.err, "");
    } else {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_NE(fx.dir.read("n8n.toml").find("base_url = \"http://127.0.0.1:9\"\n"), std::string::npos);
      EXPECT_TRUE(fs::is_directory(fx.dir / "w"));
    }
  }
}

TEST(InitFiles, GitignoreGetsTheStateFolderOnce) {
  struct Case {
    std::optional<std::string> before;  // none: no file
    std::string after;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "/.n8n/\n"},
      {"", "/.n8n/\n"},
      {"node_modules", "node_modules\n/.n8n/\n"},
      {"build/\n", "build/\n/.n8n/\n"},
      {".n8n/\n", ".n8n/\n"},
      {"  /.n8n  \nx\n", "  /.n8n  \nx\n"},
      {".n8n", ".n8n"},
      // Only a line that is the folder counts: comments, negations and longer names do not.
      {"# .n8n/\n", "# .n8n/\n/.n8n/\n"},
      {"!.n8n/\n", "!.n8n/\n/.n8n/\n"},
      {"foo.n8n/bar\n", "foo.n8n/bar\n/.n8n/\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before.value_or("<missing>"));
    TempDir dir;
    if (c.before) dir.write(".gitignore", *c.before);
    ASSERT_TRUE(ensure_gitignore_entry(dir.path()).ok());
    EXPECT_EQ(dir.read(".gitignore"), c.after);
  }
}

TEST(InitFiles, RepositoryFoldersAreCreatedWithParents) {
  TempDir dir;
  RepoConfig config;
  config.workflow_dir = "flows/main";
  ASSERT_TRUE(create_repo_dirs(dir / "new/root", config).ok());
  EXPECT_TRUE(fs::is_directory(dir / "new/root/flows/main"));
  EXPECT_TRUE(fs::is_directory(dir / "new/root/.n8n/cache"));
  // Existing folders are fine.
  EXPECT_TRUE(create_repo_dirs(dir / "new/root", config).ok());

  dir.write("blocked", "a file where a folder should go");
  auto r = create_repo_dirs(dir / "blocked", config);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, "config");
  EXPECT_EQ(r.error().message.rfind("Failed to create workflow directory " + (dir / "blocked/flows/main").string() + ": ", 0), 0u)
      << r.error().message;
}

}  // namespace

namespace {

// init over an n8n.toml that already names instances: refused, the hint says what --force
// drops; with --force the old file is copied under .n8n/backup/ first (owner-only, never over an
// earlier backup) and named with the instances it held.
TEST(InitForce, TheReplacedFileIsKeptAndNamed) {
  const std::string two = "schema_version = 1\ndefault_instance = \"prod\"\nworkflow_dir = \"workflows\"\n\n"
                          "[instances.prod]\nbase_url = \"http://127.0.0.1:9\"\napi_version = \"v1\"\n\n"
                          "[instances.cut]\nbase_url = \"http://127.0.0.1:8\"\napi_version = \"v1\"\n";
  struct Case {
    std::string name;
    std::string old;             // the n8n.toml there before
    std::string earlier_backup;  // a backup made the same second, already there
    std::string instances;       // what the messages say it held; empty: nothing can be read of it
    std::string kept_as;         // the backup's file name
  };
  const std::string stamp = "n8n.toml.20260102T030405Z";
  const std::vector<Case> cases = {
      {"two instances", two, "", "`cut`, `prod`", stamp},
      {"a file that is no TOML", "not toml [\n", "", "", stamp},
      {"a backup of the same second", two, "an earlier backup\n", "`cut`, `prod`", stamp + "-2"},
  };
  for (const auto& c : cases) {
    for (bool json : {false, true}) {
      SCOPED_TRACE(c.name + (json ? ", json" : ", text"));
      InitFixture fx;
      fx.dir.write("n8n.toml", c.old);
      if (!c.earlier_backup.empty()) fx.dir.write(".n8n/backup/" + stamp, c.earlier_backup);
      InitArgs args{"new", "http://127.0.0.1:7", std::nullopt, "workflows", false};
      ScriptedConsole sc;
      sc.stderr_tty = false;
      auto refused = run_init_with(args, fx.ctx(json), sc.console());
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(refused.error().message, (fx.dir / "n8n.toml").string() + " already exists.");
      const std::string dropped = c.instances.empty() ? "" : "its instances " + c.instances + " are dropped; ";
      EXPECT_EQ(refused.error().hint, "Use `--force` to replace it (" + dropped + "the old file is kept under .n8n/backup/).");
      EXPECT_EQ(fx.dir.read("n8n.toml"), c.old);

      args.force = true;
      auto forced = run_init_with(args, fx.ctx(json), sc.console());
      ASSERT_TRUE(forced.ok()) << forced.error().message;
      const fs::path backup = fx.dir / ".n8n" / "backup" / c.kept_as;
      EXPECT_EQ(fx.dir.read(".n8n/backup/" + c.kept_as), c.old) << "the old file is kept whole";
      EXPECT_EQ(fs::status(backup).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
      if (!c.earlier_backup.empty()) {
        EXPECT_EQ(fx.dir.read(".n8n/backup/" + stamp), c.earlier_backup) << "an earlier backup stays";
      }
      EXPECT_NE(fx.dir.read("n8n.toml").find("[instances.new]"), std::string::npos);
      if (json) {
        EXPECT_EQ(fx.cap.envelope_data()["config_backup"], backup.string());
        continue;
      }
      const std::string held = c.instances.empty() ? "" : "; it held the instances " + c.instances;
      EXPECT_NE(sc.err.find("Kept the replaced n8n.toml at " + backup.string() + held + ".\n"), std::string::npos)
          << sc.err;
    }
  }
}

}  // namespace

}  // namespace init_test
