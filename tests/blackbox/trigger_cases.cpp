// trigger against the in-process fake n8n: what is sent, what is printed, and the failures.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "json.h"
#include "process.h"
#include "support/fake_n8n.h"
#include "support/wflo_runner.h"
#include "support/fixtures.h"

namespace fs = std::filesystem;

namespace {

using fixture::parse;

// A repository whose instance `local` is the fake server, optionally below a sub-path.
struct Repo {
  TempDir dir;
  FakeN8n n8n;

  explicit Repo(const std::string& base_suffix = "") {
    dir.write("n8n.toml", fixture::local_repo_toml(n8n.base_url() + base_suffix));
  }
  ProcessResult run(std::vector<std::string> args, std::string stdin_data = "", bool token = true) const {
    std::map<std::string, std::string> env;
    if (token) env = {{"WFLO_TOKEN_LOCAL", n8n.api_key()}};
    return run_wflo({std::move(args), env, std::move(stdin_data), dir.path()});
  }
};

FakeReply text_reply(int status, std::string body, std::string type = "text/plain") {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(type);
  return r;
}

const std::string kProductionHint =
    "Production webhook 404s usually mean the path is wrong, the workflow is inactive, or n8n has not registered the "
    "webhook yet. Check `wflo workflow show <file>` for the expected URL and re-activate the workflow if needed.";
const std::string kTestHint =
    "Test webhook URLs only work while the workflow is listening in test mode in n8n. Use the editor test listener or "
    "call the production `/webhook/...` URL for active workflows.";

std::string error_line(const std::string& kind, const std::string& message, const std::string& hint = "") {
  Json e = Json::object();
  e["kind"] = kind;
  e["message"] = message;
  if (!hint.empty()) e["hint"] = hint;
  Json line = Json::object();
  line["error"] = e;
  return compact_json(line) + "\n";
}

TEST(TriggerCli, WhatIsSent) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string stdin_data;
    std::string method, target;
    std::optional<std::string> content_type;  // none: no Content-Type header at all
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  Repo repo;
  repo.dir.write("body.bin", std::string("raw\xff\x00" "bytes", 10));
  const Case cases[] = {
      {"JSON body gets a JSON content type", {"trigger", "webhook/order", "--data", R"({"a":1})"}, "", "POST",
       "/webhook/order", "application/json", R"({"a":1})"},
      {"a plain word has no content type", {"trigger", "/webhook/order", "--data", "hello"}, "", "POST",
       "/webhook/order", std::nullopt, "hello"},
      {"the user's content type alone", {"trigger", "webhook/order", "--data", "[1]", "--header", "CONTENT-type:text/x"},
       "", "POST", "/webhook/order", "text/x", "[1]"},
      {"no body, GET, repeated headers in order",
       {"trigger", "webhook/order", "--method", "GET", "--header", "X-A: 1", "--header", "X-A:2"}, "", "GET",
       "/webhook/order", std::nullopt, "", {{"X-A", "1"}, {"X-A", "2"}}},
      {"queries form-encoded after the target's own",
       {"trigger", "webhook/order?z=0", "--method", "GET", "--query", "a=b=c", "--query", "=v", "--query", "s=a b&"}, "",
       "GET", "/webhook/order?z=0&a=b%3Dc&=v&s=a+b%26", std::nullopt, ""},
      {"file bytes as stored", {"trigger", "webhook/order", "--data-file", "body.bin"}, "", "POST", "/webhook/order",
       std::nullopt, std::string("raw\xff\x00" "bytes", 10)},
      {"standard input", {"trigger", "webhook/order", "--stdin", "--method", "PUT"}, " 42\n", "PUT", "/webhook/order",
       "application/json", " 42\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    repo.n8n.clear_requests();
    repo.n8n.push_reply(text_reply(200, "ok"));
    auto r = repo.run(c.args, c.stdin_data);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(repo.n8n.request_count(), 1u);
    FakeRequest got = repo.n8n.last_request();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.target, c.target);
    EXPECT_EQ(got.has_header("Content-Type"), c.content_type.has_value());
    if (c.content_type) {
      EXPECT_EQ(got.header("Content-Type"), *c.content_type);
    }
    EXPECT_EQ(got.body, c.body);
    EXPECT_FALSE(got.has_header("X-N8N-API-KEY"));  // webhooks get no credential
    for (const auto& [name, value] : c.headers) {
      bool seen = false;
      for (const auto& [k, v] : got.headers) seen = seen || (k == name && v == value);
      EXPECT_TRUE(seen) << name << ": " << value;
    }
  }
}

TEST(TriggerCli, RefusedBeforeSending) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool token;
    int exit_code;
    std::string err;  // exact line, or a prefix when it ends with "…"
  };
  Repo repo;
  const Case cases[] = {
      {"header without a colon", {"trigger", "webhook/x", "--header", "X-A"}, true, 2,
       error_line("usage", "`header` values must use `:` separators.")},
      {"query without an equals sign", {"trigger", "webhook/x", "--query", "a"}, true, 2,
       error_line("usage", "`query` values must use `=` separators.")},
      {"empty method", {"trigger", "webhook/x", "--method", ""}, true, 2,
       error_line("usage", "Invalid HTTP method ``: the HTTP method is empty")},
      {"method that is not a token", {"trigger", "webhook/x", "--method", "GE T"}, true, 2,
       error_line("usage", "Invalid HTTP method `GE T`: the HTTP method is not a valid token")},
      {"bad absolute URL", {"trigger", "http://[::1/x"}, true, 2, R"({"error":{"kind":"usage","message":"Invalid trigger URL `http://[::1/x`: …)"},
      {"header value with CR LF", {"trigger", "webhook/x", "--header", "X-A: a\r\nX-Evil: 1"}, true, 5,
       error_line("network", "Webhook request failed: the value of header `X-A` contains a CR, LF or NUL character")},
      {"header name that is not a token", {"trigger", "webhook/x", "--header", "X A: 1"}, true, 5,
       error_line("network", "Webhook request failed: a header name is not a valid token")},
      {"missing token though it is not sent", {"trigger", "webhook/x"}, false, 4, R"({"error":{"kind":"auth",…)"},
      {"unknown instance", {"trigger", "webhook/x", "--instance", "prod"}, true, 3, R"({"error":{"kind":"config",…)"},
      {"unreadable data file", {"trigger", "webhook/x", "--data-file", "missing.json"}, true, 2,
       R"({"error":{"kind":"usage","message":"Failed to read …)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    repo.n8n.clear_requests();
    auto r = repo.run(c.args, "", c.token);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    const std::string ellipsis = "…";
    if (c.err.size() >= ellipsis.size() && c.err.compare(c.err.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0)
      EXPECT_EQ(r.err.rfind(c.err.substr(0, c.err.size() - ellipsis.size()), 0), 0u) << r.err;
    else
      EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(repo.n8n.request_count(), 0u);
  }
}

TEST(TriggerCli, RepliesAndFailures) {
  struct Case {
    std::string name, base_suffix;
    std::vector<std::string> args;
    FakeReply reply;
    int exit_code;
    std::string out, err;
  };
  const std::string long_body = "  " + std::string(1000, 'x') + "  ";
  const Case cases[] = {
      {"JSON body printed pretty", "", {"trigger", "webhook/a", "--output", "text", "--quiet"},
       FakeReply::json(200, parse(R"({"ok":true})")), 0, "HTTP 200\n{\n  \"ok\": true\n}\n", ""},
      {"text body printed as it is", "", {"trigger", "webhook/a", "--output", "text"}, text_reply(201, "done"), 0,
       "HTTP 201\ndone\n", ""},
      {"204 prints the status alone", "", {"trigger", "webhook/a", "--output", "text"}, text_reply(204, ""), 0,
       "HTTP 204\n", ""},
      {"404 on a production path", "", {"trigger", "/webhook/a"},
       FakeReply::json(404, parse(R"({"code":404,"message":"The requested webhook \"POST a\" is not registered."})")), 6,
       "", error_line("api", "Webhook returned HTTP 404 for `/webhook/a`. Response body: The requested webhook \"POST a\" is not registered.", kProductionHint)},
      {"404 on a test path", "", {"trigger", "webhook-test/a"}, text_reply(404, ""), 6, "",
       error_line("api", "Webhook returned HTTP 404 for `/webhook-test/a`.", kTestHint)},
      {"404 on another path", "", {"trigger", "hooks/a"}, text_reply(404, "  \n"), 6, "",
       error_line("api", "Webhook returned HTTP 404 for `/hooks/a`.")},
      {"404 below a base URL with a path of its own", "/n8n", {"trigger", "webhook/a"}, text_reply(404, "gone"), 6, "",
       error_line("api", "Webhook returned HTTP 404 for `/n8n/webhook/a`. Response body: gone")},
      {"500 with a long text body", "", {"trigger", "webhook/a"}, text_reply(500, long_body), 6, "",
       error_line("api", "Webhook returned HTTP 500 for `/webhook/a`. Response body: " + std::string(200, 'x'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo(c.base_suffix);
    repo.n8n.push_reply(c.reply);
    auto r = repo.run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(repo.n8n.request_count(), 1u);
  }
}

TEST(TriggerCli, JsonResult) {
  Repo repo;
  FakeReply reply = text_reply(200, "caf\xc3\xa9 \xff");
  reply.headers = {{"X-Dup", "a=1"}, {"X-Dup", "b=2"}, {"X-Raw", "caf\xc3\xa9"}};
  repo.n8n.push_reply(reply);
  auto r = repo.run({"trigger", "webhook/a", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Json out = parse(r.out);
  EXPECT_EQ(out["command"], "trigger");
  Json data = out["data"];
  EXPECT_EQ(compact_json(Json::array({data.begin().key(), std::next(data.begin()).key(), std::next(data.begin(), 2).key()})),
            R"(["status","headers","body"])");
  EXPECT_EQ(data["status"], 200);
  EXPECT_EQ(data["body"], "caf\xc3\xa9 \xef\xbf\xbd");
  EXPECT_EQ(data["headers"]["x-dup"], "b=2");
  EXPECT_EQ(data["headers"]["x-raw"], "");
  EXPECT_EQ(data["headers"]["content-type"], "text/plain");
  std::string previous;
  for (auto it = data["headers"].begin(); it != data["headers"].end(); ++it) {
    EXPECT_LT(previous, it.key());
    previous = it.key();
  }

  repo.n8n.push_reply(text_reply(204, ""));
  auto empty = repo.run({"trigger", "webhook/a", "--json"});
  ASSERT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(parse(empty.out)["data"]["body"], "");
}

// A webhook of an active workflow on the fake server runs it.
TEST(TriggerCli, RunsAnActiveWebhookWorkflow) {
  Repo repo;
  Json wf = FakeN8n::workflow_doc("Orders", "orders");
  wf["active"] = true;
  wf["activeVersionId"] = "v1";
  repo.n8n.add_workflow(wf);
  auto r = repo.run({"trigger", "webhook/orders", "--data", R"({"n":1})", "--output", "text"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("HTTP 200\n", 0), 0u) << r.out;
  EXPECT_EQ(repo.n8n.executions().size(), 1u);
}

// On a terminal a webhook body cannot move the cursor or ring the bell; in JSON it stays as sent.
TEST(TriggerCli, BodyOnATerminalIsMadeSafe) {
  Repo repo;
  const std::string hostile = "a\x1b[31mred\x07 \xc2\x9b" "b";
  repo.n8n.push_reply(text_reply(200, hostile));
  ProcessSpec spec;
  spec.program = "script";  // gives wflo a pseudo-terminal as standard output
  spec.args = {"-qec", std::string(WFLO_BINARY) + " trigger webhook/a --output text", "/dev/null"};
  spec.env = {{"WFLO_TOKEN_LOCAL", repo.n8n.api_key()}, {"HOME", repo.dir.path().string()}};
  spec.unset_env = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  spec.cwd = repo.dir.path();
  spec.timeout_ms = 20000;
  auto r = run_process(spec);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string fffd = "\xef\xbf\xbd";
  EXPECT_NE(r.out.find("a" + fffd + "[31mred" + fffd + " " + fffd + "b"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);

  repo.n8n.push_reply(text_reply(200, hostile));
  auto json = repo.run({"trigger", "webhook/a", "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(parse(json.out)["data"]["body"], hostile);
}

// One request on a raw socket: the request head as it arrived, answered with an empty 200.
std::string capture_request_head(int listener) {
  int conn = ::accept(listener, nullptr, nullptr);
  if (conn < 0) return "";
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)!::send(conn, reply.data(), reply.size(), 0);
  ::close(conn);
  return head;
}

TEST(TriggerCli, ExtensionMethodIsSentUnchanged) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/webhook/x";

  std::string head;
  std::thread server([&] { head = capture_request_head(listener); });
  Repo repo;
  auto r = repo.run({"trigger", url, "--method", "get", "--output", "text"});
  server.join();
  ::close(listener);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "HTTP 200\n");
  EXPECT_EQ(head.rfind("get /webhook/x HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_EQ(repo.n8n.request_count(), 0u);  // the absolute URL, not the instance
}

}  // namespace
