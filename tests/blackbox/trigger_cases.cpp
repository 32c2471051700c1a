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
#include "support/fixtures.h"
#include "support/repo_server.h"
#include "support/wflo_runner.h"

namespace trigger_cases {

namespace fs = std::filesystem;

namespace {

using fixture::parse;

// The instance `local` below a sub-path of the fake server.
void mount_below(const RepoServer& fx, const std::string& base_suffix) {
  fx.repo.write(fx.repo.root() / "n8n.toml", fixture::local_repo_toml(fx.n8n.base_url() + base_suffix));
}

FakeReply text_reply(int status, std::string body, std::string type = "text/plain") {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(type);
  return r;
}

using fixture::kProductionHint;
const std::string kTestHint =
    "Test webhook URLs only work while the workflow is listening in test mode in n8n. Use the editor test listener or "
    "call the production `/webhook/...` URL for active workflows.";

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
  RepoServer fx;
  fx.repo.write(fx.repo.root() / "body.bin", std::string("raw\xff\x00" "bytes", 10));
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
      {"a tab inside a header value", {"trigger", "webhook/order", "--method", "GET", "--header", "X-A: a\tb"}, "",
       "GET", "/webhook/order", std::nullopt, "", {{"X-A", "a\tb"}}},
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
    fx.n8n.clear_requests();
    fx.n8n.push_reply(text_reply(200, "ok"));
    auto r = fx.repo.run(c.args, {}, c.stdin_data);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(fx.n8n.request_count(), 1u);
    FakeRequest got = fx.n8n.last_request();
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
  RepoServer fx;
  const std::map<std::string, std::string> no_token = {{"WFLO_TOKEN_LOCAL", "<unset>"}};
  const std::string control =
      error_line("network", "Webhook request failed: the value of header `X-A` contains a control character");
  const CliCase cases[] = {
      {.name = "header without a colon", .args = {"trigger", "webhook/x", "--header", "X-A"}, .exit_code = 2,
       .err_exact = error_line("usage", "`header` values must use `:` separators.")},
      {.name = "query without an equals sign", .args = {"trigger", "webhook/x", "--query", "a"}, .exit_code = 2,
       .err_exact = error_line("usage", "`query` values must use `=` separators.")},
      {.name = "empty method", .args = {"trigger", "webhook/x", "--method", ""}, .exit_code = 2,
       .err_exact = error_line("usage", "Invalid HTTP method ``: the HTTP method is empty")},
      {.name = "method that is not a token", .args = {"trigger", "webhook/x", "--method", "GE T"}, .exit_code = 2,
       .err_exact = error_line("usage", "Invalid HTTP method: the character at column 3 is not allowed in a token; "
                                        "expected letters, digits or !#$%&'*+-.^_`|~")},
      {.name = "bad absolute URL", .args = {"trigger", "http://[::1/x"}, .exit_code = 2,
       .err_exact = error_line("usage", "Invalid trigger URL: invalid IPv6 address")},
      {.name = "a mistyped scheme with a password", .args = {"trigger", "ht!tp://u:SECRET@host/x"}, .exit_code = 2,
       .err_exact = error_line("usage", "The trigger target looks like a URL, but its scheme is not http or https.")},
      {.name = "a scheme other than http", .args = {"trigger", "ftp://u:SECRET@127.0.0.1/x", "--output", "text"},
       .exit_code = 2,
       .err_exact = error_line("usage", "The trigger target looks like a URL, but its scheme is not http or https.")},
      {.name = "header value with CR LF", .args = {"trigger", "webhook/x", "--header", "X-A: a\r\nX-Evil: 1"},
       .exit_code = 5, .err_exact = control},
      {.name = "header value with SOH", .args = {"trigger", "webhook/x", "--header", "X-A: a\x01" "b"},
       .exit_code = 5, .err_exact = control},
      {.name = "header value with a unit separator", .args = {"trigger", "webhook/x", "--header", "X-A: a\x1F" "b"},
       .exit_code = 5, .err_exact = control},
      {.name = "header value with DEL", .args = {"trigger", "webhook/x", "--header", "X-A: a\x7F"},
       .exit_code = 5, .err_exact = control},
      {.name = "header name that is not a token", .args = {"trigger", "webhook/x", "--header", "X A: 1"}, .exit_code = 5,
       .err_exact = error_line("network", "Webhook request failed: a header name is not a valid token")},
      {.name = "missing token though it is not sent", .args = {"trigger", "webhook/x"}, .exit_code = 4,
       .env = no_token, .err_prefix = R"({"error":{"kind":"auth",)"},
      {.name = "unknown instance", .args = {"trigger", "webhook/x", "--instance", "prod"}, .exit_code = 3,
       .err_prefix = R"({"error":{"kind":"config",)"},
      {.name = "unreadable data file", .args = {"trigger", "webhook/x", "--data-file", "missing.json"}, .exit_code = 2,
       .err_prefix = R"({"error":{"kind":"usage","message":"Failed to read )"},
  };
  for (CliCase c : cases) {
    fx.n8n.clear_requests();
    c.out_exact = "";
    fx.repo.check(c);
    EXPECT_EQ(fx.n8n.request_count(), 0u) << c.name;
  }
}

TEST(TriggerCli, RepliesAndFailures) {
  struct Case {
    CliCase cli;
    FakeReply reply;
    std::string base_suffix;
  };
  const std::string long_body = "  " + std::string(1000, 'x') + "  ";
  const Case cases[] = {
      {{.name = "JSON body printed pretty", .args = {"trigger", "webhook/a", "--output", "text", "--quiet"},
        .out_exact = "HTTP 200\n{\n  \"ok\": true\n}\n", .err_exact = ""},
       FakeReply::json(200, parse(R"({"ok":true})"))},
      {{.name = "text body printed as it is", .args = {"trigger", "webhook/a", "--output", "text"},
        .out_exact = "HTTP 201\ndone\n", .err_exact = ""},
       text_reply(201, "done")},
      {{.name = "204 prints the status alone", .args = {"trigger", "webhook/a", "--output", "text"},
        .out_exact = "HTTP 204\n", .err_exact = ""},
       text_reply(204, "")},
      {{.name = "404 on a production path", .args = {"trigger", "/webhook/a"}, .exit_code = 6, .out_exact = "",
        .err_exact = error_line("api", "Webhook returned HTTP 404 for `/webhook/a`. Response body: The requested webhook \"POST a\" is not registered.", kProductionHint)},
       FakeReply::json(404, parse(R"({"code":404,"message":"The requested webhook \"POST a\" is not registered."})"))},
      {{.name = "404 on a test path", .args = {"trigger", "webhook-test/a"}, .exit_code = 6, .out_exact = "",
        .err_exact = error_line("api", "Webhook returned HTTP 404 for `/webhook-test/a`.", kTestHint)},
       text_reply(404, "")},
      {{.name = "404 on another path", .args = {"trigger", "hooks/a"}, .exit_code = 6, .out_exact = "",
        .err_exact = error_line("api", "Webhook returned HTTP 404 for `/hooks/a`.")},
       text_reply(404, "  \n")},
      {{.name = "404 below a base URL with a path of its own", .args = {"trigger", "webhook/a"}, .exit_code = 6,
        .out_exact = "", .err_exact = error_line("api", "Webhook returned HTTP 404 for `/n8n/webhook/a`. Response body: gone")},
       text_reply(404, "gone"), "/n8n"},
      {{.name = "500 with a long text body", .args = {"trigger", "webhook/a"}, .exit_code = 6, .out_exact = "",
        .err_exact = error_line("api", "Webhook returned HTTP 500 for `/webhook/a`. Response body: " + std::string(200, 'x'))},
       text_reply(500, long_body)},
      // A redirect is the webhook's answer, not an address to send the call to again.
      {{.name = "307 on a POST is reported, not followed", .args = {"trigger", "webhook/a"}, .exit_code = 6,
        .out_exact = "",
        .err_exact = error_line("api", "Webhook returned HTTP 307 for `/webhook/a`. Response body: Redirecting to /webhook/b")},
       FakeReply::redirect("/webhook/b", 307)},
      {{.name = "302 on a GET is reported, not followed", .args = {"trigger", "webhook/a", "--method", "GET"},
        .exit_code = 6, .out_exact = "",
        .err_exact = error_line("api", "Webhook returned HTTP 302 for `/webhook/a`. Response body: Redirecting to /webhook/b")},
       FakeReply::redirect("/webhook/b", 302)},
  };
  for (const auto& c : cases) {
    RepoServer fx;
    if (!c.base_suffix.empty()) mount_below(fx, c.base_suffix);
    fx.n8n.push_reply(c.reply);
    fx.repo.check(c.cli);
    EXPECT_EQ(fx.n8n.request_count(), 1u) << c.cli.name;
  }
}

// A call whose answer did not come whole, by any method: once its status line came the webhook
// ran, and before that (nothing came, or a gateway answered in its place) it may have; either
// way the call went out once and the hint warns that calling it again runs it again.
TEST(TriggerCli, ACallWhoseAnswerDidNotComeWholeSaysItWasCalled) {
  struct Case {
    std::string name;
    FakeReply reply;
    std::string message;  // how it begins; URL: the called URL
    std::string hint;
  };
  const std::string called = "The webhook ran; calling it again runs its workflow again.";
  const std::string maybe = "The webhook may have run; calling it again may run its workflow a second time.";
  const Case cases[] = {
      {"200 cut in its body", {.status = 200, .body = R"({"ok":true,"pad":"0123456789"})", .cut = true},
       "Called `URL` (HTTP 200), but its answer could not be read: ", called},
      {"201 cut in its body", {.status = 201, .body = "made it, and more", .content_type = "text/plain", .cut = true},
       "Called `URL` (HTTP 201), but its answer could not be read: ", called},
      {"no answer", {.unanswered = true}, "`URL` may have been called: ", maybe},
      {"502 from a gateway", text_reply(502, "<html>Bad Gateway</html>", "text/html"),
       "`URL` may have been called: Webhook returned HTTP 502 for `/webhook/a`. Response body: <html>Bad Gateway</html>",
       maybe},
      {"504 from a gateway, cut", {.status = 504, .body = "<html>Gateway Time-out</html>", .cut = true},
       "`URL` may have been called: ", maybe},
  };
  for (const std::string method : {"GET", "POST", "PUT", "PATCH", "DELETE"})
    for (const auto& c : cases) {
      SCOPED_TRACE(method + ", " + c.name);
      RepoServer fx;
      fx.n8n.push_reply(c.reply);
      auto r = fx.repo.run({"trigger", "webhook/a?token=secret", "--method", method, "--data", "{}"});
      EXPECT_EQ(fx.n8n.request_count(), 1u) << "sent once";
      EXPECT_EQ(r.exit_code, c.reply.status == 502 ? 6 : 5) << r.err;
      Json error = parse(r.err)["error"];
      std::string message = c.message;
      message.replace(message.find("URL"), 3, fx.n8n.base_url() + "/webhook/a");
      EXPECT_EQ(error["message"].get<std::string>().rfind(message, 0), 0u) << r.err;
      EXPECT_EQ(error["hint"], c.hint);
      EXPECT_EQ(r.err.find("secret"), std::string::npos) << "the query is not named";
    }
}

TEST(TriggerCli, JsonResult) {
  RepoServer fx;
  FakeReply reply = text_reply(200, "caf\xc3\xa9 \xff");
  reply.headers = {{"X-Dup", "a=1"}, {"X-Dup", "b=2"}, {"X-Raw", "caf\xc3\xa9"}};
  fx.n8n.push_reply(reply);
  auto r = fx.repo.run({"trigger", "webhook/a", "--json"});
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

  fx.n8n.push_reply(text_reply(204, ""));
  auto empty = fx.repo.run({"trigger", "webhook/a", "--json"});
  ASSERT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(parse(empty.out)["data"]["body"], "");
}

// A webhook of an active workflow on the fake server runs it.
TEST(TriggerCli, RunsAnActiveWebhookWorkflow) {
  RepoServer fx;
  Json wf = FakeN8n::workflow_doc("Orders", "orders");
  wf["active"] = true;
  wf["activeVersionId"] = "v1";
  fx.n8n.add_workflow(wf);
  fx.repo.check({.name = "active webhook workflow",
                 .args = {"trigger", "webhook/orders", "--data", R"({"n":1})", "--output", "text"},
                 .out_prefix = "HTTP 200\n"});
  EXPECT_EQ(fx.n8n.executions().size(), 1u);
}

// On a terminal a webhook body cannot move the cursor or ring the bell; in JSON it stays as sent.
TEST(TriggerCli, BodyOnATerminalIsMadeSafe) {
  RepoServer fx;
  const std::string hostile = "a\x1b[31mred\x07 \xc2\x9b" "b";
  fx.n8n.push_reply(text_reply(200, hostile));
  ProcessSpec spec;
  spec.program = "script";  // gives wflo a pseudo-terminal as standard output
  spec.args = {"-qec", std::string(WFLO_BINARY) + " trigger webhook/a --output text", "/dev/null"};
  spec.env = {{"WFLO_TOKEN_LOCAL", fx.n8n.api_key()}, {"HOME", fx.repo.root().string()}};
  spec.unset_env = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  spec.cwd = fx.repo.root();
  spec.timeout_ms = 20000;
  auto r = run_process(spec);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string fffd = "\xef\xbf\xbd";
  EXPECT_NE(r.out.find("a" + fffd + "[31mred" + fffd + " " + fffd + "b"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);

  fx.n8n.push_reply(text_reply(200, hostile));
  auto json = fx.repo.run({"trigger", "webhook/a", "--json"});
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
  RepoServer fx;
  auto r = fx.repo.run({"trigger", url, "--method", "get", "--output", "text"});
  server.join();
  ::close(listener);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "HTTP 200\n");
  EXPECT_EQ(head.rfind("get /webhook/x HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_EQ(fx.n8n.request_count(), 0u);  // the absolute URL, not the instance
}

}  // namespace

}  // namespace trigger_cases
