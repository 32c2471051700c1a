#include "api.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "support/fake_n8n.h"

namespace {

ApiClient client_for(const FakeN8n& n8n, const std::string& key = "") {
  auto c = ApiClient::create("test", n8n.base_url(), "v1", key.empty() ? n8n.api_key() : key);
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

void expect_error(const AppError& e, const std::string& kind, const std::string& code, int exit_code,
                  const std::string& message_prefix, const std::string& label) {
  EXPECT_EQ(e.kind, kind) << label;
  EXPECT_EQ(e.code, code) << label;
  EXPECT_EQ(e.exit_code, exit_code) << label;
  EXPECT_EQ(e.message.substr(0, message_prefix.size()), message_prefix) << label << ": " << e.message;
  EXPECT_EQ(e.command, "test") << label;
  EXPECT_FALSE(e.hint) << label;
}

// A port on 127.0.0.1 where nothing listens.
int closed_port() {
  int port;
  {
    FakeN8n gone;
    port = gone.port();
  }
  return port;
}

TEST(ApiClientCreate, RootsAndVersions) {
  struct Case { std::string base, version, api_root, base_url; };
  const Case cases[] = {
      {"https://host", "v1", "https://host/api/v1", "https://host/"},
      {"https://host///", "v1", "https://host/api/v1", "https://host/"},
      {"https://host/n8n/", "1", "https://host/n8n/api/v1", "https://host/n8n"},
      {"https://host", "vvv1", "https://host/api/v1", "https://host/"},
      {"https://host", "", "https://host/api/v", "https://host/"},
      {"https://host", "V1", "https://host/api/vV1", "https://host/"},
      {"https://host", "vv2", "https://host/api/v2", "https://host/"},
      {"https://host?tenant=a", "v1", "https://host/api/v1?tenant=a", "https://host/?tenant=a"},
      {"http://127.0.0.1:5678", "v1", "http://127.0.0.1:5678/api/v1", "http://127.0.0.1:5678/"},
  };
  for (const auto& c : cases) {
    auto client = ApiClient::create("test", c.base, c.version, "k");
    ASSERT_TRUE(client.ok()) << c.base << ": " << client.error().message;
    EXPECT_EQ(client->api_root().str(), c.api_root) << c.base;
    EXPECT_EQ(client->base_url().str(), c.base_url) << c.base;
  }
}

TEST(ApiClientCreate, BaseUrlErrors) {
  struct Case { std::string base, message; };
  const Case cases[] = {
      {"", "Invalid base URL ``: relative URL without a base"},
      {"host/n8n", "Invalid base URL `host/n8n`: relative URL without a base"},
      {"http://h:99999///", "Invalid base URL `http://h:99999///`: invalid port number"},
      {"localhost:5678", "The configured base URL cannot be used as an API root."},
      {"mailto:ops@example.com", "The configured base URL cannot be used as an API root."},
  };
  for (const auto& c : cases) {
    auto client = ApiClient::create("test", c.base, "v1", "k");
    ASSERT_FALSE(client.ok()) << c.base;
    EXPECT_EQ(client.error().kind, "config");
    EXPECT_EQ(client.error().code, "config");
    EXPECT_EQ(client.error().exit_code, 3);
    EXPECT_EQ(client.error().message, c.message);
  }
}

// Every status and body outcome of both interfaces, through a real exchange with the fake.
TEST(ApiErrorMapping, RepliesOfBothInterfaces) {
  enum Op { Public, PublicExpect, Rest };
  struct Case {
    std::string label;
    Op op;
    int status;
    std::string body, ctype;
    std::optional<Json> value;  // success: expected value (null Json = none)
    std::string kind, code;
    int exit_code;
    std::string message;  // prefix for invalid JSON rows
  };
  const std::string J = "application/json", T = "text/plain", H = "text/html";
  const Case cases[] = {
      {"public 404 with body is none", Public, 404, R"({"message":"Not Found"})", J, Json(nullptr), "", "", 0, ""},
      {"public 200 blank is none", Public, 200, "  \n\t", J, Json(nullptr), "", "", 0, ""},
      {"public 204 empty is none", Public, 204, "", J, Json(nullptr), "", "", 0, ""},
      {"public 200 json", Public, 200, R"({"a":1})", J, Json({{"a", 1}}), "", "", 0, ""},
      {"public 200 bad utf-8 is replaced", Public, 200, "{\"a\":\"x\xff\"}", J, Json({{"a", "x\xEF\xBF\xBD"}}), "",
       "", 0, ""},
      {"public 500 message", Public, 500, R"({"message":"boom"})", J, std::nullopt, "api", "api.http_500", 6, "boom"},
      {"public 500 error member", Public, 500, R"({"error":"bad"})", J, std::nullopt, "api", "api.http_500", 6, "bad"},
      {"public 500 numeric message, string error", Public, 500, R"({"message":5,"error":"e"})", J, std::nullopt,
       "api", "api.http_500", 6, "e"},
      {"public 500 text", Public, 500, "Internal Server Error", T, std::nullopt, "api", "api.http_500", 6,
       "n8n returned HTTP 500."},
      {"public 502 empty message kept", Public, 502, R"({"message":""})", J, std::nullopt, "api", "api.http_502", 6,
       ""},
      {"public 401 is api", Public, 401, R"({"message":"unauthorized"})", J, std::nullopt, "api", "api.http_401", 6,
       "unauthorized"},
      {"public 403 is api", Public, 403, "", J, std::nullopt, "api", "api.http_403", 6, "n8n returned HTTP 403."},
      {"public 302 without location", Public, 302, "", T, std::nullopt, "api", "api.http_302", 6,
       "n8n returned HTTP 302."},
      {"public 200 html", Public, 200, "<!DOCTYPE html><html></html>", H, std::nullopt, "api", "api.invalid_json", 6,
       "n8n returned invalid JSON: "},
      {"public 200 truncated json", Public, 200, R"({"a":)", J, std::nullopt, "api", "api.invalid_json", 6,
       "n8n returned invalid JSON: "},
      {"public 200 deep nesting", Public, 200, std::string(600, '[') + std::string(600, ']'), J, std::nullopt, "api",
       "api.invalid_json", 6, "n8n returned invalid JSON: "},
      {"expect body: 404", PublicExpect, 404, R"({"message":"Not Found"})", J, std::nullopt, "api",
       "api.empty_response", 6, "The API returned an empty response body."},
      {"expect body: blank", PublicExpect, 200, " ", J, std::nullopt, "api", "api.empty_response", 6,
       "The API returned an empty response body."},
      {"expect body: value", PublicExpect, 200, "[1]", J, Json::array({1}), "", "", 0, ""},
      {"rest 401 is auth", Rest, 401, R"({"status":"error","message":"Unauthorized"})", J, std::nullopt, "auth",
       "auth", 4, "Session credentials expired or invalid. Re-run `wflo auth session add` to update."},
      {"rest 403 is auth", Rest, 403, R"({"code":403,"message":"x"})", J, std::nullopt, "auth", "auth", 4,
       "Session credentials expired or invalid. Re-run `wflo auth session add` to update."},
      {"rest 404 is none", Rest, 404, "<pre>Cannot GET /rest/x</pre>", H, Json(nullptr), "", "", 0, ""},
      {"rest 200 blank is none", Rest, 200, "\r\n", J, Json(nullptr), "", "", 0, ""},
      {"rest 400 message", Rest, 400, R"({"code":400,"message":"Workflow is already archived."})", J, std::nullopt,
       "api", "api.http_400", 6, "Workflow is already archived."},
      {"rest 502 fallback", Rest, 502, "", T, std::nullopt, "api", "api.http_502", 6,
       "n8n internal REST API returned HTTP 502."},
      {"rest 200 html", Rest, 200, "<html>", H, std::nullopt, "api", "api.invalid_json", 6,
       "n8n internal REST API returned invalid JSON: "},
  };
  FakeN8n n8n;
  ApiClient api = client_for(n8n);
  for (const auto& c : cases) {
    n8n.fail_next(c.status, c.body, c.ctype);
    Result<std::optional<Json>> got = std::optional<Json>();
    if (c.op == Public) got = api.send_public("GET", "workflows");
    if (c.op == Rest) got = api.send_rest("GET", "workflows", {}, std::nullopt, n8n.session_cookie(), n8n.browser_id());
    if (c.op == PublicExpect) {
      auto r = api.send_public_expect_body("GET", "workflows");
      got = r.ok() ? Result<std::optional<Json>>(std::optional<Json>(*r)) : Result<std::optional<Json>>(r.error());
    }
    if (c.value) {
      ASSERT_TRUE(got.ok()) << c.label << ": " << got.error().message;
      if (c.value->is_null()) {
        EXPECT_FALSE(got->has_value()) << c.label;
      } else {
        EXPECT_TRUE(got->has_value() && json_equal(**got, *c.value)) << c.label;
      }
    } else {
      ASSERT_FALSE(got.ok()) << c.label;
      expect_error(got.error(), c.kind, c.code, c.exit_code, c.message, c.label);
      if (c.code.rfind("api.invalid_json", 0) != 0) {
        EXPECT_EQ(got.error().message, c.message) << c.label;
      }
    }
  }
}

TEST(ApiErrorMapping, TransportFailures) {
  FakeN8n n8n;
  ApiClient api = client_for(n8n);
  ApiClient refused = std::move(ApiClient::create("test", "http://127.0.0.1:" + std::to_string(closed_port()), "v1", "k")).value();

  auto pub = refused.send_public("GET", "workflows");
  ASSERT_FALSE(pub.ok());
  expect_error(pub.error(), "network", "network", 5, "Request to n8n failed: ", "refused public");
  auto rest = refused.send_rest("GET", "workflows", {}, std::nullopt, "c", "b");
  ASSERT_FALSE(rest.ok());
  expect_error(rest.error(), "network", "network", 5, "Request to n8n internal REST API failed: ", "refused rest");

  api.http().set_timeout(std::chrono::milliseconds(150));
  FakeReply slow = FakeReply::json(200, Json::object());
  slow.delay = std::chrono::milliseconds(700);
  n8n.push_reply(slow);
  auto timed = api.send_public("GET", "workflows");
  ASSERT_FALSE(timed.ok());
  expect_error(timed.error(), "network", "network", 5, "Request to n8n failed: ", "timeout");
  EXPECT_NE(timed.error().message.find("timed out"), std::string::npos) << timed.error().message;
}

// A server that sends the head of a reply and hangs up in the body.
class TruncatingServer {
 public:
  TruncatingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (int i = 0; i < 2; ++i) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"a\":";
        (void)::send(c, reply, sizeof reply - 1, 0);
        ::close(c);
      }
    });
  }
  ~TruncatingServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(ApiErrorMapping, BodyCutOffIsAReadFailure) {
  TruncatingServer server;
  ApiClient api = std::move(ApiClient::create("test", server.base_url(), "v1", "k")).value();
  auto pub = api.send_public("GET", "workflows");
  ASSERT_FALSE(pub.ok());
  expect_error(pub.error(), "network", "network", 5, "Failed to read n8n response: ", "public read");
  auto rest = api.send_rest("GET", "workflows", {}, std::nullopt, "c", "b");
  ASSERT_FALSE(rest.ok());
  expect_error(rest.error(), "network", "network", 5, "Failed to read n8n internal REST response: ", "rest read");
}

// A reply body past the client's bound is refused while it arrives: announced by its length
// before the first byte is kept, or counted as it streams in without one.
TEST(ApiErrorMapping, BodiesPastTheBoundAreRefused) {
  constexpr std::size_t kBound = 1024 * 1024;
  struct Case {
    std::string label;
    std::size_t bytes;
    bool chunked;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"exactly the bound, with a length", kBound, false, false},
      {"exactly the bound, chunked", kBound, true, false},
      {"one byte more, with a length", kBound + 1, false, true},
      {"one byte more, chunked", kBound + 1, true, true},
      {"far more, chunked", 64 * kBound, true, true},
  };
  FakeN8n n8n;
  ApiClient api = client_for(n8n);
  api.http().set_max_body_bytes(kBound);
  for (const auto& c : cases) {
    FakeReply big;
    big.body = " ";  // blank: a body that is let through reads as no reply
    big.streamed_bytes = c.bytes;
    big.chunked = c.chunked;
    n8n.push_reply(big);
    auto got = api.send_public("GET", "workflows");
    if (!c.refused) {
      ASSERT_TRUE(got.ok()) << c.label << ": " << got.error().message;
      EXPECT_FALSE(got->has_value()) << c.label;
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.label;
    EXPECT_EQ(got.error().kind, "api") << c.label;
    EXPECT_EQ(got.error().code, "api.invalid_response") << c.label;
    EXPECT_EQ(got.error().message, "The server's reply is larger than 1 MiB.") << c.label;
  }
  // The client is still usable afterwards.
  auto after = api.send_public("GET", "workflows");
  EXPECT_TRUE(after.ok());
}

// A fetch by id that answers with another workflow (a lying server, a confused proxy or cache)
// is refused, plain or in a `data` envelope, by id and by name alike.
TEST(ApiWorkflowFetch, AReplyAboutAnotherWorkflowIsRefused) {
  FakeN8n n8n;
  std::string a = n8n.add_workflow(FakeN8n::workflow_doc("Alpha"))["id"];
  std::string b = n8n.add_workflow(FakeN8n::workflow_doc("Beta"))["id"];
  ApiClient api = client_for(n8n);
  struct Case {
    std::string label;
    std::function<Json()> reply;  // the answer to GET workflows/{a}
    std::optional<std::string> refused_with;
  };
  const std::vector<Case> cases = {
      {"its own document", [&] { return *n8n.workflow(a); }, std::nullopt},
      {"its own document in an envelope", [&] { return Json{{"data", *n8n.workflow(a)}}; }, std::nullopt},
      {"no id at all is left to the caller", [&] { return Json{{"name", "Alpha"}}; }, std::nullopt},
      {"another workflow", [&] { return *n8n.workflow(b); }, "The server returned workflow `" + b + "` when asked for `" + a + "`."},
      {"another workflow in an envelope", [&] { return Json{{"data", *n8n.workflow(b)}}; },
       "The server returned workflow `" + b + "` when asked for `" + a + "`."},
      {"an id of another type", [&] { Json d = *n8n.workflow(a); d["id"] = 1; return d; },
       "The server returned workflow `1` when asked for `" + a + "`."},
  };
  for (const auto& c : cases) {
    for (bool by_name : {false, true}) {
      SCOPED_TRACE(c.label + (by_name ? " (by name)" : " (by id)"));
      n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
        if (r.method == "GET" && r.segments.back() == a) return FakeReply::json(200, c.reply());
        return std::nullopt;
      });
      Result<Json> got = by_name ? api.resolve_workflow("Alpha") : [&]() -> Result<Json> {
        TRY(auto reply, api.get_workflow(a));
        return reply.value_or(Json());
      }();
      if (!c.refused_with) {
        EXPECT_TRUE(got.ok()) << got.error().message;
        continue;
      }
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().kind, "api");
      EXPECT_EQ(got.error().code, "api.invalid_response");
      EXPECT_EQ(got.error().message, *c.refused_with);
    }
  }
}

TEST(ApiRequests, HeadersOfEachInterface) {
  FakeN8n n8n;
  ApiClient api = client_for(n8n);
  ASSERT_TRUE(api.send_public("GET", "workflows", {{"limit", "2"}}).ok());
  FakeRequest get = n8n.last_request();
  EXPECT_EQ(get.target, "/api/v1/workflows?limit=2");
  std::vector<std::string> names;
  for (const auto& [k, v] : get.headers) names.push_back(k);
  // Nothing but what the client means to send (and what HTTP needs).
  for (const auto& n : names)
    EXPECT_TRUE(n == "Accept" || n == "X-N8N-API-KEY" || n == "Host" || n == "REMOTE_ADDR" || n == "REMOTE_PORT" ||
                n == "LOCAL_ADDR" || n == "LOCAL_PORT")
        << n;
  EXPECT_EQ(get.header("Accept"), "application/json");
  EXPECT_EQ(get.header("X-N8N-API-KEY"), n8n.api_key());

  n8n.push_reply(FakeReply::json(200, Json::object()));
  ASSERT_TRUE(api.send_public("PUT", ApiPath("workflows").id("x"), {}, Json{{"name", "é"}, {"n", 1.0}}).ok());
  FakeRequest put = n8n.last_request();
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.header("Content-Type"), "application/json");
  EXPECT_EQ(put.body, "{\"name\":\"é\",\"n\":1.0}");
  EXPECT_FALSE(put.has_header("Expect"));

  ASSERT_TRUE(api.send_public("POST", ApiPath("workflows").id("x").then("activate")).ok());
  FakeRequest post = n8n.last_request();
  EXPECT_EQ(post.method, "POST");
  EXPECT_FALSE(post.has_header("Content-Type"));
  EXPECT_EQ(post.body, "");

  ASSERT_TRUE(api.send_rest("GET", "credentials", {{"includeData", "false"}}, std::nullopt, n8n.session_cookie(),
                            n8n.browser_id())
                  .ok());
  FakeRequest rest = n8n.last_request();
  EXPECT_EQ(rest.target, "/rest/credentials?includeData=false");
  EXPECT_EQ(rest.header("Cookie"), n8n.session_cookie());
  EXPECT_EQ(rest.header("browser-id"), n8n.browser_id());
  EXPECT_FALSE(rest.has_header("X-N8N-API-KEY"));
  EXPECT_EQ(rest.header("Accept"), "application/json");

  ASSERT_TRUE(api.send_public("DELETE", ApiPath("workflows").id("x")).ok());
  EXPECT_EQ(n8n.last_request().method, "DELETE");
  EXPECT_EQ(api.http().connections_opened(), 1) << "one connection for the whole run";
}

TEST(ApiRequests, PathsAndIdentifiers) {
  struct Case { ApiPath path; QueryPairs query; std::string target; };
  const Case cases[] = {
      {ApiPath("workflows").id("a b"), {}, "/api/v1/workflows/a%20b"},
      {ApiPath("workflows").id("x/y"), {}, "/api/v1/workflows/x%2Fy"},
      {ApiPath("workflows").id(".."), {}, "/api/v1/workflows/%2E%2E"},
      {ApiPath("workflows").id("."), {}, "/api/v1/workflows/%2E"},
      {ApiPath("workflows").id("100%?#"), {}, "/api/v1/workflows/100%25%3F%23"},
      {ApiPath("/workflows//"), {}, "/api/v1/workflows//"},
      {ApiPath("workflows/./../executions"), {}, "/api/v1/workflows/executions"},
      {ApiPath("credentials/schema").id("a/b"), {}, "/api/v1/credentials/schema/a%2Fb"},
      {ApiPath("workflows"), {{"name", "Manual 2"}, {"cursor", "eyJ=="}}, "/api/v1/workflows?name=Manual+2&cursor=eyJ%3D%3D"},
  };
  FakeN8n n8n;
  ApiClient api = client_for(n8n);
  for (const auto& c : cases) {
    n8n.push_reply(FakeReply::json(200, Json::object()));
    ASSERT_TRUE(api.send_public("GET", c.path, c.query).ok()) << c.target;
    EXPECT_EQ(n8n.last_request().target, c.target);
  }
  // The server sees an identifier with a slash as one segment.
  auto slashed = api.get_workflow("a/b?c");
  ASSERT_TRUE(slashed.ok()) << slashed.error().message;
  EXPECT_EQ(n8n.last_request().segments, (std::vector<std::string>{"api", "v1", "workflows", "a/b?c"}));
}

TEST(ApiRequests, RefusedBeforeSending) {
  FakeN8n n8n;
  struct Case { std::string label; std::function<AppError(const ApiClient&)> call; std::string kind, message; };
  const std::vector<Case> cases = {
      {"token with CR LF",
       [&](const ApiClient&) {
         ApiClient bad = client_for(n8n, "tok\r\nX-Evil: 1");
         return bad.send_public("GET", "workflows").error();
       },
       "network", "Request to n8n failed: the value of header `X-N8N-API-KEY` contains a CR, LF or NUL character"},
      {"cookie with LF",
       [&](const ApiClient& api) {
         return api.send_rest("GET", "workflows", {}, std::nullopt, "n8n-auth=a\nb", "bid").error();
       },
       "network",
       "Request to n8n internal REST API failed: the value of header `Cookie` contains a CR, LF or NUL character"},
      {"browser id with NUL",
       [&](const ApiClient& api) {
         return api.send_rest("GET", "workflows", {}, std::nullopt, "c", std::string("a\0b", 3)).error();
       },
       "network",
       "Request to n8n internal REST API failed: the value of header `browser-id` contains a CR, LF or NUL "
       "character"},
      {"empty identifier", [&](const ApiClient& api) { return api.get_workflow("").error(); }, "usage",
       "The identifier must not be empty."},
      {"empty execution id", [&](const ApiClient& api) { return api.get_execution("", true).error(); }, "usage",
       "The identifier must not be empty."},
      {"bad method", [&](const ApiClient& api) { return api.send_public("GE T", "workflows").error(); }, "network",
       "Request to n8n failed: the HTTP method is not a valid token"},
  };
  ApiClient api = client_for(n8n);
  for (const auto& c : cases) {
    n8n.clear_requests();
    AppError e = c.call(api);
    EXPECT_EQ(e.kind, c.kind) << c.label;
    EXPECT_EQ(e.message, c.message) << c.label;
    EXPECT_EQ(n8n.request_count(), 0u) << c.label << ": nothing may be sent";
  }
}

TEST(ApiRedirects, SecretsStayOnTheirOrigin) {
  FakeN8n home, other;
  ApiClient api = client_for(home);
  Json wf = other.add_workflow(FakeN8n::workflow_doc("Elsewhere"));
  std::string id = wf["id"];

  // Same origin: the key goes along.
  Json local = home.add_workflow(FakeN8n::workflow_doc("Here"));
  home.redirect_next("/api/v1/workflows/" + local["id"].get<std::string>(), 301);
  auto same = api.send_public("GET", ApiPath("workflows").id("moved"));
  ASSERT_TRUE(same.ok()) << same.error().message;
  ASSERT_TRUE(same->has_value());
  EXPECT_EQ((**same)["name"], "Here");
  EXPECT_EQ(home.last_request().header("X-N8N-API-KEY"), home.api_key());

  // Another port: the key is dropped, so the other server refuses the request.
  home.redirect_next(other.base_url() + "/api/v1/workflows/" + id, 302);
  auto cross = api.get_workflow("x");
  ASSERT_FALSE(cross.ok());
  EXPECT_EQ(cross.error().code, "api.http_401");
  EXPECT_EQ(cross.error().message, "'X-N8N-API-KEY' header required");
  EXPECT_FALSE(other.last_request().has_header("X-N8N-API-KEY"));

  // The session pair is dropped too.
  home.redirect_next(other.base_url() + "/rest/login", 307);
  auto rest = api.send_rest("GET", "login", {}, std::nullopt, other.session_cookie(), other.browser_id());
  ASSERT_FALSE(rest.ok());
  EXPECT_EQ(rest.error().kind, "auth");
  EXPECT_FALSE(other.last_request().has_header("Cookie"));
  EXPECT_FALSE(other.last_request().has_header("browser-id"));

  // Once dropped, a redirect back home does not bring them back.
  home.redirect_next(other.base_url() + "/back", 302);
  other.redirect_next(home.base_url() + "/api/v1/workflows/" + local["id"].get<std::string>(), 302);
  auto back = api.get_workflow("y");
  ASSERT_FALSE(back.ok());
  EXPECT_EQ(back.error().code, "api.http_401");
}

TEST(ApiRedirects, MethodsLimitAndLoops) {
  FakeN8n n8n;
  ApiClient api = client_for(n8n);
  Json wf = n8n.add_workflow(FakeN8n::workflow_doc("Target"));
  std::string path = "/api/v1/workflows/" + wf["id"].get<std::string>();

  // 303 turns a PUT into a GET without body or content type.
  n8n.redirect_next(path, 303);
  auto put = api.send_public("PUT", ApiPath("workflows").id("old"), {}, Json{{"name", "x"}});
  ASSERT_TRUE(put.ok()) << put.error().message;
  EXPECT_EQ(n8n.last_request().method, "GET");
  EXPECT_EQ(n8n.last_request().body, "");
  EXPECT_FALSE(n8n.last_request().has_header("Content-Type"));

  // 307 keeps the method and the body.
  n8n.redirect_next("/api/v1/workflows", 307);
  Json doc = FakeN8n::workflow_doc("Made");
  auto created = api.send_public("POST", "somewhere", {}, doc);
  ASSERT_TRUE(created.ok()) << created.error().message;
  EXPECT_EQ(n8n.last_request().method, "POST");
  EXPECT_EQ(n8n.last_request().body, compact_json(doc));
  EXPECT_EQ(n8n.workflows().size(), 2u);

  // Ten redirects are followed; the eleventh is an error.
  n8n.clear_requests();
  for (int i = 0; i < 10; ++i) n8n.redirect_next(path, 302);
  ASSERT_TRUE(api.send_public("GET", ApiPath("workflows").id("a")).ok());
  EXPECT_EQ(n8n.request_count(), 11u);

  n8n.clear_requests();
  n8n.set_interceptor([](const FakeRequest& r) { return std::optional(FakeReply::redirect(r.path, 302)); });
  auto loop = api.get_workflow("loop");
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error().kind, "network");
  EXPECT_EQ(loop.error().message, "Request to n8n failed: too many redirects (more than 10)");
  EXPECT_EQ(n8n.request_count(), 11u);
}

}  // namespace

namespace {

// Sets environment variables for one scope and puts the old values back.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::vector<std::pair<std::string, std::optional<std::string>>> vars) {
    for (auto& [name, value] : vars) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ApiProxy, BothSpellingsOfHttpProxy) {
  FakeN8n proxy;
  proxy.set_interceptor([](const FakeRequest&) { return std::optional(FakeReply::json(200, {{"via", "proxy"}})); });
  for (const std::string var : {"HTTP_PROXY", "http_proxy"}) {
    ScopedEnv env({{"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt}, {"ALL_PROXY", std::nullopt},
                   {"all_proxy", std::nullopt}, {"NO_PROXY", std::nullopt}, {"no_proxy", std::nullopt},
                   {var, proxy.base_url()}});
    // The host is never resolved: the proxy on loopback takes the request.
    ApiClient api = std::move(ApiClient::create("test", "http://n8n.invalid", "v1", "k")).value();
    auto got = api.send_public("GET", "workflows");
    ASSERT_TRUE(got.ok()) << var << ": " << got.error().message;
    EXPECT_EQ((**got)["via"], "proxy") << var;
    EXPECT_EQ(proxy.last_request().target, "http://n8n.invalid/api/v1/workflows") << var;
  }
}

}  // namespace
