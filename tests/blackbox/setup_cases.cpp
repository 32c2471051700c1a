// init and auth add|test|list|remove run as a user would, against the in-process fake n8n.
// Cases named Keyring* run inside a private Secret Service (tests/with-keyring.sh).
#include <gtest/gtest.h>

#include <filesystem>

#include "process.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/repo_server.h"
#include "support/wflo_runner.h"

namespace setup_cases {

namespace fs = std::filesystem;

namespace {

using fixture::parse;

// An alias that n8n.toml lacks is refused with the table that would add it.
const std::string kAddNopeHint = "Add it to n8n.toml: `[instances.nope]` with `base_url = \"https://n8n.example.com\"` below it.";

// Each next step carries the run's --repo-root and --instance, so it acts where init did.
const std::string kClosing =
    "  Next steps:\n"
    "    wflo ls --repo-root {root} --instance prod  # list workflows\n"
    "    wflo runs ls --repo-root {root} --instance prod  # show recent executions\n"
    "    wflo completions zsh --repo-root {root}  # shell completions\n"
    "\n";

TEST(SetupCli, InitFromOptions) {
  FakeN8n n8n;
  struct Case {
    std::string name;
    std::vector<std::string> args;  // after `--repo-root <root> init`
    int exit_code;
    std::string out, err;           // "{root}" and "{url}" are filled in
    std::string toml;               // expected n8n.toml, "" when none may exist
    std::map<std::string, std::string> env;
  };
  const std::string toml = "schema_version = 1\ndefault_instance = \"prod\"\nworkflow_dir = \"workflows\"\n\n"
                           "[instances.prod]\nbase_url = \"{url}/api/x\"\napi_version = \"v1\"\n";
  const std::vector<Case> cases = {
      {"json, no token: nothing verified, trailing slashes dropped",
       {"--instance", "prod", "--url", "{url}/api/x///", "--json"}, 0,
       "{\n  \"ok\": true,\n  \"command\": \"init\",\n  \"version\": \"" WFLO_VERSION "\",\n  \"contract_version\": 1,\n"
       "  \"data\": {\n    \"repo_root\": \"{root}\",\n    \"config\": \"{root}/n8n.toml\",\n"
       "    \"workflow_dir\": \"{root}/workflows\",\n    \"token_stored\": false\n  }\n}\n",
       "", toml},
      {"text under --quiet still closes with the next steps, all on standard error",
       {"--instance", "prod", "--url", "{url}/api/x/", "--output", "text", "--quiet"}, 0, "",
       "\n  ✔ Configuration saved to {root}/n8n.toml\n\n" + kClosing, toml},
      {"json mode without --url", {"--instance", "prod", "--json"}, 2, "",
       "{\"error\":{\"kind\":\"usage\",\"message\":\"`--instance` and `--url` are required in non-interactive / JSON "
       "mode.\"}}\n", ""},
      {"text mode without a terminal", {"--url", "{url}", "--output", "text"}, 2, "",
       "{\"error\":{\"kind\":\"usage\",\"message\":\"Run `wflo init --repo-root {root}` in an interactive terminal, or pass `--instance` "
       "and `--url`.\"}}\n", ""},
      {"a workflow folder outside the root", {"--instance", "prod", "--url", "{url}", "--workflow-dir", "../out", "--json"},
       3, "", "{\"error\":{\"kind\":\"config\",\"message\":\"`workflow_dir` must stay inside the repository root.\"}}\n", ""},
      {"the state folder as the workflow folder", {"--instance", "prod", "--url", "{url}", "--workflow-dir", ".n8n", "--json"},
       3, "", "{\"error\":{\"kind\":\"config\",\"message\":\"`workflow_dir` must not be `.n8n` or lie inside it: that "
       "folder holds wflo's own state.\"}}\n", ""},
      {"a workflow folder inside the state folder",
       {"--instance", "prod", "--url", "{url}", "--workflow-dir", "./.n8n/flows", "--json"}, 3, "",
       "{\"error\":{\"kind\":\"config\",\"message\":\"`workflow_dir` must not be `.n8n` or lie inside it: that "
       "folder holds wflo's own state.\"}}\n", ""},
      {"a URL without a scheme, the token in the environment: refused, nothing saved",
       {"--instance", "prod", "--url", "127.0.0.1:5679", "--json"}, 3, "",
       "{\"error\":{\"kind\":\"config\",\"message\":\"Invalid base URL `127.0.0.1:5679`: the scheme must be http or "
       "https.\"}}\n", "", {{"WFLO_TOKEN_PROD", "t"}}},
      {"a rejected key with standard error redirected: the probe's error, nothing saved",
       {"--instance", "prod", "--url", "{url}", "--token", "wrong", "--json"}, 6, "",
       "{\"error\":{\"kind\":\"api\",\"message\":\"unauthorized\"}}\n", ""},
      // The key is good but there is no Secret Service: the cause is named and no file is written.
      {"no credential store: the cause is named, nothing written",
       {"--instance", "prod", "--url", "{url}", "--token", n8n.api_key(), "--json"}, 4, "",
       "Failed to store token for `prod`: no D-Bus session bus is reachable", "",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path root = dir / "repo";  // does not exist yet
    auto fill = [&](std::string s) {
      for (std::size_t at; (at = s.find("{root}")) != std::string::npos;) s.replace(at, 6, root.string());
      for (std::size_t at; (at = s.find("{url}")) != std::string::npos;) s.replace(at, 5, n8n.base_url());
      return s;
    };
    std::vector<std::string> args = {"--repo-root", root.string(), "init"};
    for (const auto& a : c.args) args.push_back(fill(a));
    auto r = run_wflo({args, c.env, "", std::nullopt});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, fill(c.out));
    if (c.exit_code == 4) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, fill(c.err));
    }
    if (c.toml.empty()) {
      EXPECT_FALSE(fs::exists(root / "n8n.toml"));
    } else {
      EXPECT_EQ(dir.read("repo/n8n.toml"), fill(c.toml));
      EXPECT_EQ(dir.read("repo/.gitignore"), "/.n8n/\n");
      EXPECT_TRUE(fs::is_directory(root / "workflows"));
      EXPECT_TRUE(fs::is_directory(root / ".n8n/cache"));
    }
  }
}

TEST(SetupCli, InitAgainNeedsForce) {
  TempDir dir;
  dir.write(".gitignore", "node_modules/\n.n8n/\n");
  dir.write("workflows/keep.workflow.json", "{}\n");
  std::vector<std::string> base = {"--repo-root", dir.path().string(), "init", "--instance", "prod", "--url"};
  auto first = base;
  first.insert(first.end(), {"http://127.0.0.1:9", "--json"});
  ASSERT_EQ(run_wflo({first, {}, "", std::nullopt}).exit_code, 0);

  // Refused before the mode check: no options at all still gives the existing-file error.
  check_cli_case({"existing n8n.toml", {"--repo-root", dir.path().string(), "init", "--json"}, 3, "",
                  "{\"error\":{\"kind\":\"config\",\"message\":\"" + (dir / "n8n.toml").string() +
                      " already exists.\",\"hint\":\"Use `--force` to replace it (its instances `prod` are dropped; the old "
                      "file is kept under .n8n/backup/).\"}}\n"});

  auto forced = base;
  forced.insert(forced.end(), {"http://127.0.0.1:10", "--force", "--workflow-dir", "flows", "--json"});
  auto r = run_wflo({forced, {}, "", std::nullopt});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(parse(r.out)["data"]["workflow_dir"], (dir / "flows").string());
  EXPECT_EQ(dir.read("n8n.toml"), "schema_version = 1\ndefault_instance = \"prod\"\nworkflow_dir = \"flows\"\n\n"
                                  "[instances.prod]\nbase_url = \"http://127.0.0.1:10\"\napi_version = \"v1\"\n");
  EXPECT_EQ(dir.read(".gitignore"), "node_modules/\n.n8n/\n");
  EXPECT_EQ(dir.read("workflows/keep.workflow.json"), "{}\n");
  EXPECT_TRUE(fs::is_directory(dir / "flows"));
}

// The fake server's repository with four more aliases, run from elsewhere through --repo-root.
struct AuthRepo : RepoServer {
  AuthRepo()
      : RepoServer({{"b", "http://b.invalid/"}, {"a", "http://a.invalid"}, {"B", "http://B.invalid"},
                    {"a-very-long-alias-name", "http://long.invalid"}}) {}
  std::vector<std::string> args(std::vector<std::string> rest) const {
    rest.insert(rest.begin(), {"--repo-root", repo.root().string()});
    return rest;
  }
};

// Every secret of every alias from the environment, so no credential store is read.
std::map<std::string, std::string> all_from_env() {
  std::map<std::string, std::string> env;
  for (std::string alias : {"LOCAL", "B", "A", "A_VERY_LONG_ALIAS_NAME"}) {
    env["WFLO_TOKEN_" + alias] = "t";
    env["WFLO_SESSION_COOKIE_" + alias] = "n8n-auth=x";
    env["WFLO_BROWSER_ID_" + alias] = "id";
  }
  return env;
}

TEST(SetupCli, AuthWithoutCredentialStore) {
  AuthRepo repo;
  repo.n8n.add_workflow(FakeN8n::workflow_doc("One"));
  repo.n8n.add_workflow(FakeN8n::workflow_doc("Two"));
  TempDir elsewhere;
  auto env = all_from_env();
  env["WFLO_TOKEN_LOCAL"] = repo.n8n.api_key();
  auto usage = [](const std::string& m) { return error_line("usage", m); };
  const std::vector<CliCase> cases = {
      {"add with neither --token nor --stdin", repo.args({"auth", "add", "local"}), 2, "",
       usage("Provide a token with `--token` or pipe it with `--stdin`.")},
      {"add with both is refused by the parser", repo.args({"auth", "add", "local", "--token", "x", "--stdin"}), 2, ""},
      {"add of an unknown alias", repo.args({"auth", "add", "nope", "--token", "x"}), 3, "",
       error_line("config", "Unknown instance alias `nope`.", kAddNopeHint)},
      {"add with blank standard input", repo.args({"auth", "add", "local", "--stdin"}), 2, "",
       usage("The token read from stdin was empty."), {}, {}, {}, "  \n\t"},
      {"test through the environment token, text", repo.args({"auth", "test", "local", "--output", "text", "--quiet"}),
       0, "Alias: local\nBase URL: " + repo.n8n.base_url() + "\nToken source: env\nAPI reachable: yes\n", "", {}, {}, env},
      {"test, json", repo.args({"auth", "test", "local", "--json"}), 0, std::nullopt, "",
       {"\"alias\": \"local\",\n    \"base_url\": \"" + repo.n8n.base_url() +
        "\",\n    \"token_source\": \"env\",\n    \"reachable\": true,\n    \"sample_count\": 1\n"},
       {}, env},
      {"test with a rejected token", repo.args({"auth", "test", "local", "--json"}), 6, "",
       "{\"error\":{\"kind\":\"api\",\"message\":\"unauthorized\"}}\n", {}, {}, {{"WFLO_TOKEN_LOCAL", "wrong"}}},
      {"test without any store names the missing bus, not a missing token", repo.args({"auth", "test", "local"}), 4, "",
       std::nullopt, {}, {"Failed to read token for `local`: no D-Bus session bus is reachable"},
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}}},
      {"list, every source from the environment, table", repo.args({"auth", "list", "--output", "text"}), 0,
       "ALIAS            TOKEN      SESSION                BASE URL\n"
       "B                env        env+env                http://B.invalid\n"
       "a                env        env+env                http://a.invalid\n"
       "a-very-long-alias-name env        env+env                http://long.invalid\n"
       "b                env        env+env                http://b.invalid/\n"
       "local            env        env+env                " + repo.n8n.base_url() + "\n",
       "", {}, {}, all_from_env()},
      {"list, offset, limit and fields", repo.args({"auth", "list", "--offset", "1", "--limit", "2", "--fields",
                                                   "session_ready,alias,nope", "--json"}), 0, std::nullopt, "",
       {"\"instances\": [\n      {\n        \"session_ready\": true,\n        \"alias\": \"a\"\n      },\n"
        "      {\n        \"session_ready\": true,\n        \"alias\": \"a-very-long-alias-name\"\n      }\n    ]\n"},
       {}, all_from_env()},
      {"remove of an unknown alias", repo.args({"auth", "remove", "nope"}), 3, "",
       error_line("config", "Unknown instance alias `nope`.", kAddNopeHint)},
      {"remove without a store is an error, never a removal", repo.args({"auth", "remove", "local"}), 4, "",
       std::nullopt, {}, {"Failed to remove token for `local`: no D-Bus session bus is reachable"},
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}}},
      {"add outside a repository reports the repository first",
       {"--repo-root", elsewhere.path().string(), "auth", "add", "x"}, 3, "", std::nullopt, {}, {"n8n.toml"}},
      {"list outside a repository: header only", {"auth", "list", "--output", "text"}, 0,
       "ALIAS            TOKEN      SESSION                BASE URL\n", ""},
      {"list outside a repository: no instances", {"auth", "list", "--json"}, 0, std::nullopt, "",
       {"\"data\": {\n    \"instances\": []\n  }\n"}},
  };
  for (const auto& c : cases) check_cli_case(c, elsewhere.path());
}

// A password in a configured base URL is never printed: every place that shows the URL, in
// text and JSON, shows "***" instead.
TEST(SetupCli, PasswordInTheBaseUrlIsNeverShown) {
  RepoServer fx;
  const std::string hook = fx.add("Hook", "orders");
  const std::string host = fx.n8n.base_url().substr(std::string("http://").size());
  fx.repo.add_instance("pw", "http://user:pa55word@" + host);
  fx.repo.add_instance("badpw", "http://user:pa55word@[bad");
  fx.repo.write(fx.repo.workflows() / "hook--h1.workflow.json", FakeN8n::workflow_doc("Hook", "orders").dump());
  const std::string masked = "http://user:***@" + host;
  const std::map<std::string, std::string> env = {{"WFLO_TOKEN_PW", fx.n8n.api_key()},
                                                  {"WFLO_SESSION_COOKIE_PW", fx.n8n.session_cookie()},
                                                  {"WFLO_BROWSER_ID_PW", fx.n8n.browser_id()},
                                                  {"WFLO_TOKEN_BADPW", "t"},
                                                  {"WFLO_SESSION_COOKIE_BADPW", "c"},
                                                  {"WFLO_BROWSER_ID_BADPW", "b"},
                                                  {"WFLO_SESSION_COOKIE_LOCAL", "c"},
                                                  {"WFLO_BROWSER_ID_LOCAL", "b"}};
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string shown;  // the masked form that must appear
  };
  const std::string file = "workflows/hook--h1.workflow.json";
  const Case cases[] = {
      {{"auth", "list", "--output", "text"}, 0, "env+env                " + masked + "\n"},
      {{"auth", "list", "--json"}, 0, "\"base_url\": \"" + masked + "\""},
      {{"auth", "test", "pw", "--output", "text"}, 0, "Base URL: " + masked + "\n"},
      {{"auth", "test", "pw", "--json"}, 0, "\"base_url\": \"" + masked + "\""},
      {{"auth", "session", "test", "pw", "--output", "text"}, 0, "Base URL: " + masked + "\n"},
      {{"auth", "session", "test", "pw", "--json"}, 0, "\"base_url\": \"" + masked + "\""},
      {{"auth", "test", "badpw", "--json"}, 3, "Invalid base URL `http://user:***@[bad`"},
      {{"workflow", "show", file, "--instance", "pw", "--output", "text"}, 0,
       "  production: " + masked + "/webhook/orders\n  test: " + masked + "/webhook-test/orders\n"},
      {{"workflow", "show", file, "--instance", "pw", "--tree", "--output", "text"}, 0,
       "  production: " + masked + "/webhook/orders\n"},
      {{"workflow", "show", file, "--instance", "pw", "--json"}, 0,
       "\"production_url\": \"" + masked + "/webhook/orders\""},
      {{"workflow", "show", file, "--instance", "pw", "--tree", "--json"}, 0,
       "\"test_url\": \"" + masked + "/webhook-test/orders\""},
      {{"activate", hook, "--instance", "pw", "--json"}, 0, "\"production_url\": \"" + masked + "/webhook/orders\""},
      {{"doctor", "--instance", "pw", "--json"}, 0, masked},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    auto r = fx.repo.run(c.args, env);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ((r.out + r.err).find("pa55word"), std::string::npos) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.shown), std::string::npos) << r.out << r.err;
  }
}

// However a base URL with a password is spelt, in `init --url` or in a hand-edited n8n.toml,
// no command prints the password: a refused URL is quoted with "***" in its place, and a URL
// that is taken keeps working. Every piece of the password holds "Zq9x", which nothing else prints.
TEST(SetupCli, PasswordOfEveryUrlSpellingIsNeverShown) {
  FakeN8n n8n;
  const std::string id = n8n.add_workflow(FakeN8n::workflow_doc("One"))["id"];
  const std::string host = n8n.base_url().substr(std::string("http://").size());
  // Where the URL is refused: never, when n8n.toml is read (the whole file then), or by the
  // commands of its instance (the others stay usable).
  enum class Refused { no, at_load, at_use };
  struct Spelling {
    std::string url;
    std::string shown;  // the URL as every message quotes it
    Refused refused = Refused::no;
    bool works = true;  // a taken URL that the requests can use
  };
  const Spelling spellings[] = {
      {" http://user:Zq9x@" + host, " http://user:***@" + host, Refused::at_load},
      {"\thttp://user:Zq9x@" + host, "\thttp://user:***@" + host, Refused::at_load},
      {"http://user:Zq9x@" + host + " ", "http://user:***@" + host + " ", Refused::at_load},
      {"http://user:Zq9x@" + host + "/\t", "http://user:***@" + host + "/\t", Refused::at_load},
      {" user:Zq9x@" + host, " user:***@" + host, Refused::at_load},
      {"user:Zq9x@" + host, "user:***@" + host, Refused::at_load},
      {"user:Zq9x@Zq9x:Zq9x@" + host, "user:***@" + host, Refused::at_load},
      {":Zq9x@" + host, ":***@" + host, Refused::at_load},
      {"http:user:Zq9x@" + host, "http:user:***@" + host, Refused::at_load},
      {"http:/user:Zq9x@" + host, "http:/user:***@" + host, Refused::at_load},
      {"ftp://user:Zq9x@" + host, "ftp://user:***@" + host, Refused::at_load},
      {"http://u:Zq9x/Zq9x@" + host, "http://u:***@" + host, Refused::at_use},
      {"http://user:Zq9x#Zq9x@" + host, "http://user:***@" + host, Refused::at_use},
      {"http://user:Zq9x?Zq9x@" + host, "http://user:***@" + host, Refused::at_use},
      {"http://user:Zq9x@127.0.0.1:99999", "http://user:***@127.0.0.1:99999", Refused::at_use},
      {"http://user:Zq9x@[bad", "http://user:***@[bad", Refused::at_use},
      {"http://user:Zq9x@[::1:zz]", "http://user:***@[::1:zz]", Refused::at_use},
      {"http://user:Zq9x@" + host, "http://user:***@" + host},
      {"HTTP://user:Zq9x@" + host, "HTTP://user:***@" + host},
      {"http://user:Zq9x%2FZq9x@" + host, "http://user:***@" + host},
      {"http://user:Zq9x@Zq9x@" + host, "http://user:***@" + host, Refused::no, false},
      {"http://user:Zq9x@Zq9x:Zq9x@" + host, "http://user:***@" + host, Refused::no, false},
      {"http://:Zq9x@" + host, "http://:***@" + host},
  };
  for (const auto& s : spellings) {
    SCOPED_TRACE(s.url);
    SyncRepo repo(n8n.base_url(), n8n.api_key(), {{"pw", s.url}});
    repo.env["WFLO_TOKEN_PW"] = n8n.api_key();
    repo.env["WFLO_SESSION_COOKIE_PW"] = n8n.session_cookie();
    repo.env["WFLO_BROWSER_ID_PW"] = n8n.browser_id();
    repo.env["WFLO_SESSION_COOKIE_LOCAL"] = "c";
    repo.env["WFLO_BROWSER_ID_LOCAL"] = "b";
    TempDir fresh;
    const std::vector<std::vector<std::string>> lines = {
        {"--repo-root", (fresh.path() / "r").string(), "init", "--instance", "pw", "--url", s.url, "--force"},
        {"auth", "test", "pw"},
        {"auth", "session", "test", "pw"},
        {"auth", "list"},
        {"doctor", "--instance", "pw"},
        {"ls", "--instance", "pw"},
        {"get", id, "--instance", "pw"},
        {"pull", id, "--instance", "pw"},
        {"credential", "ls", "--instance", "pw"},
        // These two quote the URL where they print a webhook's address.
        {"workflow", "show", "workflows/hook--h1.workflow.json", "--instance", "pw"},
        {"trigger", "webhook/orders", "--instance", "pw"},
    };
    repo.write(repo.workflows() / "hook--h1.workflow.json", FakeN8n::workflow_doc("Hook", "orders").dump());
    // A quoted blank or tab stands escaped in a JSON line.
    std::string escaped;
    append_json_string(escaped, s.shown);
    escaped = escaped.substr(1, escaped.size() - 2);
    for (const auto& line : lines) {
      for (const char* mode : {"--json", "--output=text"}) {
        std::vector<std::string> args = {mode};
        args.insert(args.end(), line.begin(), line.end());
        SCOPED_TRACE(testing::PrintToString(args));
        auto r = repo.run(args);
        const std::string all = r.out + r.err;
        EXPECT_EQ(all.find("Zq9x"), std::string::npos) << r.out << r.err;
        const bool init = line[0] == "--repo-root";
        if (line[0] == "auth" && line[1] == "list") {
          // The list names what it can read; a file it cannot read lists nothing.
          EXPECT_EQ(r.exit_code, 0) << r.err;
          if (s.refused != Refused::at_load) {
            EXPECT_NE(all.find(s.shown), std::string::npos) << r.out;
          }
        } else if (line[0] == "workflow" && s.refused != Refused::at_load) {
          // The webhook's address is the URL as written, with the path below it.
          EXPECT_EQ(r.exit_code, 0) << r.err;
          EXPECT_NE(all.find(s.shown + "/webhook/orders"), std::string::npos) << r.out;
        } else if (s.refused != Refused::no) {
          // The doctor reports a URL the client refuses as a failing check, in its report.
          EXPECT_EQ(r.exit_code, line[0] == "doctor" && r.exit_code == 13 ? 13 : 3) << r.err;
          const std::string quoted = "Invalid base URL `" + (all.find(s.shown) != std::string::npos ? s.shown : escaped);
          EXPECT_NE(all.find(quoted + "`"), std::string::npos) << r.out << r.err;
        } else if (s.works && (line[0] != "doctor" || init) && line[0] != "trigger") {
          EXPECT_EQ(r.exit_code, 0) << r.err;
        }
      }
    }
  }
}

// Without a usable credential store every failure it causes names the way around it: the
// alias's variables (their suffix formed from the alias as the lookup forms it).
TEST(SetupCli, NoCredentialStoreNamesTheVariablesInstead) {
  AuthRepo repo;
  const std::map<std::string, std::string> no_bus = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  auto hint_for = [](const std::string& suffix) {
    return "Set `WFLO_TOKEN_" + suffix + "` (and for a browser session `WFLO_SESSION_COOKIE_" + suffix +
           "` and `WFLO_BROWSER_ID_" + suffix + "`) in the environment instead, or start a keyring.";
  };
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string stdin_data;
    std::string message_start, hint;
  };
  const Case cases[] = {
      {"auth add", repo.args({"auth", "add", "a-very-long-alias-name", "--token", "k"}), "",
       "Failed to store token for `a-very-long-alias-name`: no D-Bus session bus is reachable",
       hint_for("A_VERY_LONG_ALIAS_NAME")},
      {"auth add --stdin", repo.args({"auth", "add", "local", "--stdin"}), "k\n",
       "Failed to store token for `local`: no D-Bus", hint_for("LOCAL")},
      {"auth session add", repo.args({"auth", "session", "add", "B", "--cookie", "n8n-auth=x", "--browser-id", "b"}),
       "", "Failed to store session cookie for `B`: no D-Bus", hint_for("B")},
      {"auth test", repo.args({"auth", "test", "local"}), "", "Failed to read token for `local`: no D-Bus",
       hint_for("LOCAL")},
      {"auth remove", repo.args({"auth", "remove", "a"}), "", "Failed to remove token for `a`: no D-Bus", hint_for("A")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_wflo({c.args, no_bus, c.stdin_data, std::nullopt});
    EXPECT_EQ(r.exit_code, 4) << r.err;
    Json error = parse(r.err)["error"];
    EXPECT_EQ(error["kind"], "auth");
    EXPECT_EQ(error["message"].get<std::string>().rfind(c.message_start, 0), 0u) << r.err;
    EXPECT_EQ(error["hint"], c.hint);
  }

  // init has had its answers by then: it also gives the command that repeats them.
  TempDir dir;
  const fs::path root = dir / "repo";
  auto r = run_wflo({{"--repo-root", root.string(), "init", "--instance", "my-prod", "--url", repo.n8n.base_url() + "/",
                      "--token", repo.n8n.api_key(), "--json"},
                     no_bus,
                     "",
                     std::nullopt});
  EXPECT_EQ(r.exit_code, 4) << r.err;
  Json error = parse(r.err)["error"];
  EXPECT_EQ(error["message"].get<std::string>().rfind("Failed to store token for `my-prod`: no D-Bus", 0), 0u) << r.err;
  // Run where it ran, it makes the same repository.
  EXPECT_EQ(error["hint"], hint_for("MY_PROD") + " Then run `wflo init --instance my-prod --url " +
                               repo.n8n.base_url() + " --repo-root " + root.string() + "` to repeat these answers.");
  EXPECT_FALSE(fs::exists(root / "n8n.toml"));

  // Over an n8n.toml that --force was to replace: the copy it kept is named, and the line that
  // repeats the answers replaces that file too when pasted.
  const fs::path forced = dir / "forced";
  const std::string old_config =
      "schema_version = 1\ndefault_instance = \"old\"\n\n[instances.old]\nbase_url = \"http://127.0.0.1:9\"\n";
  dir.write("forced/n8n.toml", old_config);
  r = run_wflo({{"--repo-root", forced.string(), "init", "--instance", "my-prod", "--url", repo.n8n.base_url(), "--token",
                 repo.n8n.api_key(), "--force", "--json"},
                no_bus, "", std::nullopt});
  EXPECT_EQ(r.exit_code, 4) << r.err;
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(forced / ".n8n" / "backup")) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(dir.read(fs::relative(kept[0], dir.path()).string()), old_config);
  const std::string line = "wflo init --instance my-prod --url " + repo.n8n.base_url() + " --force --repo-root " +
                           forced.string();
  EXPECT_EQ(parse(r.err)["error"]["hint"], hint_for("MY_PROD") + " Then run `" + line +
                                               "` to repeat these answers. The n8n.toml it would have replaced is "
                                               "kept at " + kept[0].string() + ".");
  std::vector<std::string> pasted;
  for (std::size_t at = 0, end; at < line.size(); at = end + 1) {
    end = std::min(line.find(' ', at), line.size());
    pasted.push_back(line.substr(at, end - at));
  }
  pasted.erase(pasted.begin());  // "wflo"
  r = run_wflo({pasted, no_bus, "", std::nullopt});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(dir.read("forced/n8n.toml").find("[instances.my-prod]"), std::string::npos);
}

// --- With a private Secret Service ---

TEST(KeyringSetupCli, AddListTestRemove) {
  AuthRepo repo;
  repo.n8n.add_workflow(FakeN8n::workflow_doc("One"));
  auto run = [&](std::vector<std::string> args, std::map<std::string, std::string> env = {}, std::string in = "") {
    return run_wflo({repo.args(std::move(args)), std::move(env), std::move(in), std::nullopt});
  };
  auto add = run({"auth", "add", "local", "--stdin", "--output", "text"}, {}, "  " + repo.n8n.api_key() + "\n");
  ASSERT_EQ(add.exit_code, 0) << add.err;
  EXPECT_EQ(add.out, "Stored token for `local`.\n");

  auto test = run({"auth", "test", "local", "--json"});
  ASSERT_EQ(test.exit_code, 0) << test.err;
  EXPECT_EQ(parse(test.out)["data"]["token_source"], "keychain");
  EXPECT_EQ(parse(test.out)["data"]["sample_count"], 1);
  EXPECT_EQ(repo.n8n.last_request().header("X-N8N-API-KEY"), repo.n8n.api_key());

  // A token given with --token keeps its blanks in the store; the lookup trims them.
  ASSERT_EQ(run({"auth", "add", "a", "--token", " spaced "}).exit_code, 0);
  ProcessSpec lookup;
  lookup.program = "secret-tool";
  lookup.args = {"lookup", "service", "wflo", "account", "a"};
  lookup.timeout_ms = 20000;
  EXPECT_EQ(run_process(lookup).out, " spaced ");

  auto list = run({"auth", "list", "--json"}, {{"WFLO_TOKEN_A", "from-env"}, {"WFLO_SESSION_COOKIE_LOCAL", "c"}});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  std::map<std::string, std::pair<std::string, std::string>> seen;
  const Json listed = parse(list.out);
  for (const auto& row : listed["data"]["instances"])
    seen[row["alias"].get<std::string>()] = {row["token_source"].get<std::string>(),
                                             row["session_cookie_source"].get<std::string>() + "+" +
                                                 row["browser_id_source"].get<std::string>()};
  EXPECT_EQ(seen["local"], std::make_pair(std::string("keychain"), std::string("env+missing")));
  EXPECT_EQ(seen["a"].first, "env");
  EXPECT_EQ(seen["b"].first, "missing");
  auto table = run({"auth", "list", "--output", "text"}, {{"WFLO_SESSION_COOKIE_LOCAL", "c"}});
  EXPECT_NE(table.out.find("local            keychain   partial(env+missing)   "), std::string::npos) << table.out;

  for (int round = 0; round < 2; ++round) {  // a second removal finds nothing and still succeeds
    auto removed = run({"auth", "remove", "local", "--output", "text"});
    ASSERT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_EQ(removed.out, "Removed token for `local`.\n");
  }
  auto gone = run({"auth", "test", "local"});
  EXPECT_EQ(gone.exit_code, 4);
  EXPECT_NE(gone.err.find("No token configured for `local`."), std::string::npos) << gone.err;
  run({"auth", "remove", "a"});
}

TEST(KeyringSetupCli, InitStoresTheTokenForItsServerOnly) {
  FakeN8n n8n;
  TempDir dir;
  auto init = run_wflo({{"--repo-root", dir.path().string(), "init", "--instance", "kr-init", "--url",
                         n8n.base_url() + "/", "--token", n8n.api_key(), "--json"},
                        {}, "", std::nullopt});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  EXPECT_EQ(parse(init.out)["data"]["token_stored"], true);
  auto test = run_wflo({{"--repo-root", dir.path().string(), "auth", "test", "kr-init", "--json"}, {}, "", std::nullopt});
  ASSERT_EQ(test.exit_code, 0) << test.err;
  EXPECT_EQ(parse(test.out)["data"]["token_source"], "keychain");

  // Pointed at another server, the stored token is not sent there.
  FakeN8n other;
  std::string toml = dir.read("n8n.toml");
  toml.replace(toml.find(n8n.base_url()), n8n.base_url().size(), other.base_url());
  dir.write("n8n.toml", toml);
  auto moved = run_wflo({{"--repo-root", dir.path().string(), "auth", "test", "kr-init"}, {}, "", std::nullopt});
  EXPECT_EQ(moved.exit_code, 4);
  EXPECT_NE(moved.err.find("Run `wflo auth add kr-init --stdin --repo-root " + dir.path().string() +
                           "` to store the token again."),
            std::string::npos)
      << moved.err;
  EXPECT_EQ(other.request_count(), 0u);
  // The refusal names the configured URL, with its password masked.
  const std::string other_host = other.base_url().substr(std::string("http://").size());
  toml.replace(toml.find(other.base_url()), other.base_url().size(), "http://user:pa55word@" + other_host);
  dir.write("n8n.toml", toml);
  auto masked = run_wflo({{"--repo-root", dir.path().string(), "auth", "test", "kr-init"}, {}, "", std::nullopt});
  EXPECT_EQ(masked.exit_code, 4);
  EXPECT_NE(masked.err.find("another base URL than http://user:***@" + other_host + "."), std::string::npos)
      << masked.err;
  EXPECT_EQ(masked.err.find("pa55word"), std::string::npos) << masked.err;
  EXPECT_EQ(other.request_count(), 0u);
  // A removal takes only the token of the server the repository names: pointed back, it finds it.
  toml.replace(toml.find("http://user:pa55word@" + other_host), ("http://user:pa55word@" + other_host).size(),
               n8n.base_url());
  dir.write("n8n.toml", toml);
  run_wflo({{"--repo-root", dir.path().string(), "auth", "remove", "kr-init"}, {}, "", std::nullopt});
}

}  // namespace

}  // namespace setup_cases
