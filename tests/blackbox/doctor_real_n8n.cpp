// doctor and credential ls through the built binary against a real n8n on 127.0.0.1 (started by
// tests/e2e/run.sh; skipped without it).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "api.h"
#include "http.h"
#include "json.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/real_peer.h"
#include "support/wflo_runner.h"

namespace doctor_real_n8n {

namespace {

bool connects(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A loopback port that was free a moment ago and refuses connections now.
int closed_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The braces zero the whole structure, so sin_port stays 0, and binding to port 0 makes the
  // kernel pick a free port.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // getsockname reads this length as the size of the buffer and writes the real size back, so it
  // must be set before the call. The call is what reveals the port the kernel picked.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  int port = ntohs(addr.sin_port);
  // The socket was bound but never put into listening state, so nothing should answer. This check
  // catches another process that has taken the port since.
  EXPECT_FALSE(connects(port)) << "port " << port << " is not closed";
  return port;
}

// A repository made by `wflo init` for the alias `e2e`, with more toml appended when given.
struct InitedRepo {
  // The extra toml is appended after whatever init wrote, so it should open with a newline and its
  // own table header; bare keys would fall into the last table of the file.
  InitedRepo(const Peer& p, const std::string& extra_toml = "") {
    auto init = run_wflo({{"--repo-root", root(), "init", "--instance", "e2e", "--url", p.base_url}, {}, "", {}});
    EXPECT_EQ(init.exit_code, 0) << init.err;
    if (!extra_toml.empty()) dir.write("repo/n8n.toml", dir.read("repo/n8n.toml") + extra_toml);
  }
  std::string root() const { return (dir / "repo").string(); }
  ProcessResult run(std::vector<std::string> args, const std::map<std::string, std::string>& env) const {
    // The option goes in front of the subcommand, so callers pass only the subcommand and its own
    // arguments. args is a copy, and the caller's list is unchanged.
    args.insert(args.begin(), {"--repo-root", root()});
    return run_wflo({args, env, "", {}});
  }
  // The constructor body may already use root() although this member is declared last, because
  // members are constructed before the body runs.
  TempDir dir;
};

// All three secrets are bound to the alias `e2e` by the suffix of the variable names. Another
// alias, such as `down` or `front`, gets nothing from this map and needs variables of its own.
std::map<std::string, std::string> full_env(const Peer& p) {
  return {{"WFLO_TOKEN_E2E", p.api_key}, {"WFLO_SESSION_COOKIE_E2E", p.cookie}, {"WFLO_BROWSER_ID_E2E", p.browser_id}};
}

// Returns the first match as a pointer into `checks`, or null when there is none. The Json passed
// in must therefore outlive the result, so do not hand it a temporary. A check without a target
// member is treated as having an empty target.
const Json* check_of(const Json& checks, const std::string& target, const std::string& name) {
  for (const auto& c : checks)
    if (c.value("target", "") == target && c["name"] == name) return &c;
  return nullptr;
}

TEST(RealN8nDoctor, FreshRepositoryWithTokenAndSessionPassesEveryCheck) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  InitedRepo repo(*p);
  auto r = repo.run({"doctor", "--json"}, full_env(*p));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  Json data = fixture::parse(r.out)["data"];
  // Pins the number of checks: adding one to doctor means changing the 11 here and in the text
  // summary below. A skip count of 0 shows that the token and session were enough to run
  // everything.
  EXPECT_EQ(compact_json(data["summary"]), R"({"ok":11,"fail":0,"skip":0})") << r.out;
  EXPECT_EQ((*check_of(data["checks"], "e2e", "credential_inventory"))["detail"],
            "Full credential inventory is available via the public API.");

  auto text = repo.run({"doctor", "--output", "text"}, full_env(*p));
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // In text mode the table goes to standard output and has to start at its first byte, while the
  // summary line goes to standard error.
  EXPECT_EQ(text.out.rfind("STATUS   SCOPE      TARGET           CHECK              DETAIL\n", 0), 0u) << text.out;
  EXPECT_NE(text.err.find("Summary: ok=11, fail=0, skip=0\n"), std::string::npos) << text.err;
}

// The two instances fail for different reasons: `e2e` reaches the server with a key it rejects,
// and `down` has a token but nothing listening. Each contributes one failed api check, which makes
// the two in the message.
TEST(RealN8nDoctor, WrongTokenAndAStoppedServerFailWithWhatToDo) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  const int port = closed_loopback_port();
  InitedRepo repo(*p, "\n[instances.down]\nbase_url = \"http://127.0.0.1:" + std::to_string(port) + "\"\n");
  // `down` needs some token as well. Without one the credential store would be asked, and the api
  // check would be skipped before any connection was tried.
  auto r = repo.run({"doctor", "--json"}, {{"WFLO_TOKEN_E2E", "not-the-key"}, {"WFLO_TOKEN_DOWN", "any"}});
  EXPECT_EQ(r.exit_code, 13) << r.err;
  EXPECT_NE(r.err.find("\"kind\":\"doctor.failed\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Doctor found 2 failing checks."), std::string::npos) << r.err;
  // The full report is still printed on standard output when doctor fails; only the error object
  // goes to standard error.
  Json checks = fixture::parse(r.out)["data"]["checks"];

  const Json* api = check_of(checks, "e2e", "api");
  ASSERT_TRUE(api);
  EXPECT_EQ((*api)["status"], "fail");
  EXPECT_EQ((*api)["suggestion"],
            "Run `wflo auth add e2e --token <api_key> --repo-root " + repo.root() + "` or set WFLO_TOKEN_E2E.");
  const Json* down = check_of(checks, "down", "api");
  ASSERT_TRUE(down);
  EXPECT_EQ((*down)["status"], "fail");
  // Only the start is compared, because the rest is the text of the transport error.
  EXPECT_EQ((*down)["detail"].get<std::string>().rfind("Request to n8n failed: ", 0), 0u) << (*down)["detail"];
  // Every other check still ran, for both instances; a failed api check has no inventory row.
  for (const char* target : {"e2e", "down"}) {
    for (const char* name : {"config", "token", "workflow_execute"})
      EXPECT_TRUE(check_of(checks, target, name)) << target << " " << name;
    EXPECT_FALSE(check_of(checks, target, "credential_inventory")) << target;
  }

  // Without a token in the environment the credential store is asked, and the runner gives
  // wflo no D-Bus session: the token check names the store's state, not a missing token.
  auto no_store = repo.run({"doctor", "--json", "--instance", "e2e"}, {});
  // A token that cannot be read counts as a failed check, so the exit code is the same 13 as for a
  // rejected token, although the api check is only skipped.
  EXPECT_EQ(no_store.exit_code, 13) << no_store.err;
  Json no_store_checks = fixture::parse(no_store.out)["data"]["checks"];
  const Json* token = check_of(no_store_checks, "e2e", "token");
  ASSERT_TRUE(token) << no_store.out;
  EXPECT_EQ((*token)["status"], "fail");
  EXPECT_EQ((*token)["detail"].get<std::string>().rfind(
                "Failed to read token for `e2e`: no D-Bus session bus is reachable", 0),
            0u)
      << (*token)["detail"];
  // And the live check says why it was skipped: the store, not a missing token.
  const std::string skipped = (*check_of(no_store_checks, "e2e", "api"))["detail"].get<std::string>();
  EXPECT_EQ(skipped.rfind("Skipped live API check because the token could not be read: no D-Bus session bus is reachable", 0),
            0u)
      << skipped;
}

TEST(RealN8nDoctor, InlineSecretFailsSensitiveDataWithoutShowingIt) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  InitedRepo repo(*p);
  // Built at run time: `sk-` and forty letters, 43 characters in all.
  const std::string secret = "sk-" + std::string(40, 'q');
  // The file is written straight into the workflow directory, not pulled, so the finding rests on
  // what is on disk.
  repo.dir.write("repo/workflows/leaky--L1.workflow.json",
                 R"({"id":"L1","name":"leaky","nodes":[{"name":"Call","type":"n8n-nodes-base.httpRequest",)"
                 R"("parameters":{"headerValue":")" + secret + R"("}}],"connections":{}})");
  // Skipping the network keeps the server out of the result, so the exit code 13 comes from the
  // local finding.
  auto r = repo.run({"doctor", "--output", "text", "--skip-network"}, full_env(*p));
  EXPECT_EQ(r.exit_code, 13) << r.err;
  // The column padding is part of the expected text, so a change of the table's widths breaks this
  // line.
  EXPECT_NE(r.out.find("fail     repo       -                sensitive_data     Found 1 potential sensitive-data "
                       "warning(s) across 1 workflow file(s). Example file(s): leaky--L1.workflow.json.\n"),
            std::string::npos)
      << r.out;
  // Both streams are searched, since doctor writes to both in text mode.
  EXPECT_EQ(r.out.find(secret), std::string::npos);
  EXPECT_EQ(r.err.find(secret), std::string::npos);
}

// One credential used by one workflow and one unused credential, made through the public API.
struct CredentialFixture {
  // Nothing here deletes what it creates, so the server gathers these entries over repeated runs.
  // That is why the names go through unique() and the tests look rows up by id and do not count
  // them.
  explicit CredentialFixture(const Peer& p) {
    auto made = ApiClient::create("test", p.base_url, "v1", p.api_key);
    EXPECT_TRUE(made.ok());
    ApiClient api = std::move(made).value();
    used_name = unique("wflo ls used");
    auto used = api.create_credential(
        {{"name", used_name}, {"type", "httpHeaderAuth"}, {"data", {{"name", "X-Test"}, {"value", "v"}}}});
    EXPECT_TRUE(used.ok()) << used.error().message;
    // The id is assigned by the server and has to be known before the workflow is built, because
    // the node refers to it.
    used_id = (*used)["id"];
    auto unused = api.create_credential(
        {{"name", unique("wflo ls unused")}, {"type", "httpHeaderAuth"}, {"data", {{"name", "X-Other"}, {"value", "w"}}}});
    EXPECT_TRUE(unused.ok()) << unused.error().message;
    unused_id = (*unused)["id"];
    workflow_name = unique("wflo ls workflow");
    Json wf = FakeN8n::workflow_doc(workflow_name);
    // A braced list made up only of pairs that start with a string becomes a JSON object, while
    // `{400, 0}` stays an array. The credential is referenced by id and name under its type, which
    // has to match genericAuthType.
    wf["nodes"].push_back({{"name", "Call"},
                           {"type", "n8n-nodes-base.httpRequest"},
                           {"typeVersion", 4.2},
                           {"position", {400, 0}},
                           {"parameters",
                            {{"url", "http://127.0.0.1:9/"},
                             {"authentication", "genericCredentialType"},
                             {"genericAuthType", "httpHeaderAuth"},
                             {"options", Json::object()}}},
                           {"credentials", {{"httpHeaderAuth", {{"id", used_id}, {"name", used_name}}}}}});
    // The document is sent as it is, without build_create_payload, so it may hold only members
    // that the create call accepts.
    auto created = api.create_workflow(wf);
    EXPECT_TRUE(created.ok()) << created.error().message;
  }
  std::string used_name, used_id, unused_id, workflow_name;
};

// Works like check_of: the pointer leads into `rows` and is null when no row has this id, so the
// array must outlive it.
const Json* row_of(const Json& rows, const std::string& id) {
  for (const auto& r : rows)
    if (r.value("credential_id", "") == id) return &r;
  return nullptr;
}

TEST(RealN8nCredential, EverySourceListsTheCreatedCredentialWithItsWorkflow) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  InitedRepo repo(*p);
  CredentialFixture made(*p);
  struct Case {
    std::string source, resolved;
    bool lists_unused;
  };
  // One row per --source value. `workflow-refs` gathers credentials from the workflows that use
  // them, so the unused one cannot appear there. `auto` must settle on the public list while that
  // is available.
  for (const Case& c : {Case{"public", "public_api", true}, Case{"rest-session", "rest_session", true},
                        Case{"workflow-refs", "workflow_references", false}, Case{"auto", "public_api", true}}) {
    // Adds the source to each failure message, since the four cases share the same assertions.
    SCOPED_TRACE(c.source);
    auto r = repo.run({"credential", "ls", "--json", "--source", c.source}, full_env(*p));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Json data = fixture::parse(r.out)["data"];
    EXPECT_EQ(data["resolved_source"], c.resolved);
    // Holds for `auto` too: its first choice worked, so there is no reason to report.
    EXPECT_TRUE(data["fallback_reason"].is_null());
    const Json* used = row_of(data["credentials"], made.used_id);
    ASSERT_TRUE(used) << r.out;
    EXPECT_EQ((*used)["credential_name"], made.used_name);
    EXPECT_EQ((*used)["usage_count"], 1);
    ASSERT_EQ((*used)["workflows"].size(), 1u);
    EXPECT_EQ((*used)["workflows"][0]["workflow_name"], made.workflow_name);
    EXPECT_EQ(compact_json((*used)["workflows"][0]["nodes"]), R"(["Call"])");
    const Json* unused = row_of(data["credentials"], made.unused_id);
    // Checks both directions: the unused credential must be present in the full inventories and
    // absent from the workflow references.
    EXPECT_EQ(unused != nullptr, c.lists_unused);
    if (unused) {
      EXPECT_EQ((*unused)["usage_count"], 0);
    }
  }
  auto text = repo.run({"credential", "ls", "--output", "text", "--type", "httpHeaderAuth"}, full_env(*p));
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find(made.used_id), std::string::npos) << text.out;
  // In text output a workflow is followed by its nodes in square brackets.
  EXPECT_NE(text.out.find(made.workflow_name + " [Call]"), std::string::npos) << text.out;
}

// The real server in front of which the public credential list is missing, as on servers whose
// public API lacks it: every other request is passed on unchanged.
struct WithoutPublicCredentials {
  // The interceptor keeps `this` and its own copy of real_base. It uses `http` on each forwarded
  // request, so the object must stay in place and the client has to exist before a request
  // arrives.
  explicit WithoutPublicCredentials(const std::string& real_base) {
    http = HttpClient::create().value();
    front.set_interceptor([this, real_base](const FakeRequest& r) -> std::optional<FakeReply> {
      // The match is exact, so a longer path, such as one for a single credential, still goes to
      // the real server.
      if (r.path == "/api/v1/credentials") return FakeReply::json(404, {{"message", "not found"}});
      HttpRequest req{r.method, real_base + r.target, {}, std::nullopt};
      // Only these five headers are forwarded: they carry the API key, the session and the content
      // types. The rest are left to the client, which makes its own connection.
      for (const char* name : {"X-N8N-API-KEY", "Cookie", "browser-id", "Accept", "Content-Type"})
        if (r.has_header(name)) req.headers.push_back({name, r.header(name)});
      if (!r.body.empty()) req.body = r.body;
      HttpResponse resp;
      HttpError err;
      // A failed forward becomes a 502 with the error text, so wflo still gets an answer and the
      // message shows up in the test's output.
      if (!http->send(req, resp, err)) return FakeReply::json(502, {{"message", err.message}});
      FakeReply reply;
      reply.status = static_cast<int>(resp.status);
      reply.body = resp.body;
      return reply;
    });
  }
  // Declared before `front` on purpose: members are destroyed in reverse order, so the server that
  // calls the interceptor goes first, while the client it uses still exists.
  std::unique_ptr<HttpClient> http;
  FakeN8n front;
};

TEST(RealN8nCredential, AutoSaysWhyItSkippedThePublicList) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  // Created through the real address, not through the proxy, so the fixture does not depend on the
  // missing endpoint.
  CredentialFixture made(*p);
  WithoutPublicCredentials proxy(p->base_url);
  InitedRepo repo(*p, "\n[instances.front]\nbase_url = \"" + proxy.front.base_url() + "\"\n");
  // The repository also has the alias `e2e`, so each command names `--instance front`, and the
  // variables carry that suffix.
  std::map<std::string, std::string> env = {{"WFLO_TOKEN_FRONT", p->api_key}};

  // Reaching the session source reads the session secrets; with no credential store (no D-Bus
  // session in the runner) that is the store's error, never a silent fallback.
  auto no_store = repo.run({"credential", "ls", "--json", "--instance", "front"}, env);
  EXPECT_EQ(no_store.exit_code, 4);
  EXPECT_NE(no_store.err.find("Failed to read session cookie for `front`: no D-Bus session bus is reachable"),
            std::string::npos)
      << no_store.err;
  // Nothing may reach standard output on failure, so a reader of the JSON never sees a partial
  // document.
  EXPECT_EQ(no_store.out, "");
  // The workflow references need no session, so the store is not asked.
  auto refs = repo.run({"credential", "ls", "--json", "--instance", "front", "--source", "workflow-refs"}, env);
  ASSERT_EQ(refs.exit_code, 0) << refs.err;
  EXPECT_TRUE(row_of(fixture::parse(refs.out)["data"]["credentials"], made.used_id));

  // With the cookie and browser id in the environment the store is no longer needed, and the
  // command that failed above gets through to the session source.
  env["WFLO_SESSION_COOKIE_FRONT"] = p->cookie;
  env["WFLO_BROWSER_ID_FRONT"] = p->browser_id;
  auto rest = repo.run({"credential", "ls", "--json", "--instance", "front"}, env);
  ASSERT_EQ(rest.exit_code, 0) << rest.err;
  Json data = fixture::parse(rest.out)["data"];
  EXPECT_EQ(data["resolved_source"], "rest_session");
  // The reason combines the step that was passed over with the meaning of the proxy's 404.
  EXPECT_EQ(data["fallback_reason"],
            "Public credential inventory was unavailable: The public credential inventory endpoint is not available.");
  // The unused credential shows that the rows came from a real inventory: the workflow references
  // would not have listed it.
  EXPECT_TRUE(row_of(data["credentials"], made.unused_id));
}

}  // namespace

}  // namespace doctor_real_n8n
