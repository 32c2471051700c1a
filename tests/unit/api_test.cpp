/*
 * Drives the API client over real sockets and checks both what it sends and how it turns each
 * reply into a value, an empty result or an `AppError`. A typical test starts a `FakeN8n`, gets a
 * client for it from `client_for`, queues a reply or stores workflows, makes a call, then looks at
 * the result and at the request the fake recorded. Queued replies are used up in order, so they
 * must be pushed before the call they answer. The first half covers URLs, error mapping, headers
 * and paths; the second half covers workflow lookup and the endpoint methods, mostly answered from
 * the fake's own state. Many tests are tables of rows run through one loop, with a label or an
 * input to name the row that failed.
 */
#include "api.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "support/fake_n8n.h"
#include "support/fixtures.h"

namespace api_test {

namespace {

using fixture::client_for;

// The message is compared by prefix, because some messages end in text from the system or the JSON
// parser. `substr` cuts at the end of a shorter message, so that shows up as a mismatch and does
// not throw. An empty prefix matches any message, so a row that expects an empty one needs a check
// of its own. The command must be `test`, the name these tests pass to `ApiClient::create`, and
// the error must carry no hint.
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
    // The inner scope ends the fake's life before the number is returned. While the fake lives,
    // the port still accepts connections and a request to it would not be refused.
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
    // A hard stop, because the lines below reach into the client, which exists just when creation
    // succeeded.
    ASSERT_TRUE(client.ok()) << c.base << ": " << client.error().message;
    EXPECT_EQ(client->api_root().str(), c.api_root) << c.base;
    EXPECT_EQ(client->base_url().str(), c.base_url) << c.base;
  }
}

TEST(ApiClientCreate, BaseUrlErrors) {
  struct Case { std::string base, message; };
  // Two kinds of refusal are told apart. Text that does not parse as an absolute URL is quoted
  // back exactly as given, trailing slashes included. `localhost:5678` does parse, with
  // `localhost` read as the scheme, so like `mailto:` it is a URL without a host that no path can
  // be appended to, and it gets the second message.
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
  // `PublicExpect` goes through the same interface as `Public` but demands a body, so a 404 or a
  // blank reply that counts as "no value" for one is an error for the other.
  enum Op { Public, PublicExpect, Rest };
  struct Case {
    std::string label;
    Op op;
    int status;
    std::string body, ctype;
    // An empty optional marks a row that must fail; the fields below are then compared. In a
    // success row those fields are just filler.
    std::optional<Json> value;  // success: expected value (null Json = none)
    std::string kind, code;
    int exit_code;
    std::string message;  // prefix for invalid JSON rows
  };
  const std::string J = "application/json", T = "text/plain", H = "text/html";
  // The rows pin the order in which a reply is judged. On the public side a 404 means no value
  // even with a body, and 401 and 403 are plain API errors; on the REST side those two become
  // `auth` with exit code 4. An error text comes from a string `message`, then a string `error`,
  // then a fallback with the status: `{"message":5,"error":"e"}` gives `e`. An empty string still
  // counts as a message. The 600 nested arrays are well-formed JSON, so that row shows a depth
  // limit below 600.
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
  // One client serves all rows, so a row also shows that the failure before it left the client
  // usable.
  ApiClient api = client_for(n8n);
  for (const auto& c : cases) {
    n8n.fail_next(c.status, c.body, c.ctype);
    Result<std::optional<Json>> got = std::optional<Json>();
    if (c.op == Public) got = api.send_public("GET", "workflows");
    if (c.op == Rest) got = api.send_rest("GET", "workflows", {}, std::nullopt, n8n.session_cookie(), n8n.browser_id());
    if (c.op == PublicExpect) {
      auto r = api.send_public_expect_body("GET", "workflows");
      // This call yields a plain `Json`, which is wrapped in an optional so that all three
      // operations can be checked by the same code below.
      got = r.ok() ? Result<std::optional<Json>>(std::optional<Json>(*r)) : Result<std::optional<Json>>(r.error());
    }
    if (c.value) {
      ASSERT_TRUE(got.ok()) << c.label << ": " << got.error().message;
      if (c.value->is_null()) {
        EXPECT_FALSE(got->has_value()) << c.label;
      } else {
        // The first star opens the `Result`, the second the optional inside it. The `has_value()`
        // test has to stand in front, or a missing value would be dereferenced.
        EXPECT_TRUE(got->has_value() && json_equal(**got, *c.value)) << c.label;
      }
    } else {
      ASSERT_FALSE(got.ok()) << c.label;
      expect_error(got.error(), c.kind, c.code, c.exit_code, c.message, c.label);
      // Invalid JSON messages end in the parser's own words, so their prefix is enough. The others
      // are compared whole: without this the row that expects an empty message would pass with any
      // text, since `expect_error` finds an empty prefix everywhere.
      if (c.code.rfind("api.invalid_json", 0) != 0) {
        EXPECT_EQ(got.error().message, c.message) << c.label;
      }
    }
  }
}

TEST(ApiErrorMapping, TransportFailures) {
  FakeN8n n8n;
  ApiClient api = client_for(n8n);
  // The port comes from a fake that is already gone, so connecting fails at once and no timeout
  // has to run out.
  ApiClient refused = std::move(ApiClient::create("test", "http://127.0.0.1:" + std::to_string(closed_port()), "v1", "k")).value();

  auto pub = refused.send_public("GET", "workflows");
  ASSERT_FALSE(pub.ok());
  // Refused before a byte left: the server cannot have acted on it.
  expect_error(pub.error(), "network", "network", 5, "Request to n8n failed: ", "refused public");
  EXPECT_EQ(pub.error().sent, RequestSent::unsent);
  EXPECT_FALSE(pub.error().answer_lost());
  // The same refusal through the REST interface differs in the wording of the message; kind, code,
  // exit code and the `unsent` mark are the same.
  auto rest = refused.send_rest("GET", "workflows", {}, std::nullopt, "c", "b");
  ASSERT_FALSE(rest.ok());
  expect_error(rest.error(), "network", "network", 5, "Request to n8n internal REST API failed: ",
               "refused rest");
  EXPECT_EQ(rest.error().sent, RequestSent::unsent);

  // The fake waits 700 ms and the client gives up after 150 ms. The wide gap keeps a slow machine
  // from turning the timeout into a normal reply. The limit is set here and not earlier because it
  // applies to this client from now on.
  api.http().set_timeout(std::chrono::milliseconds(150));
  FakeReply slow = FakeReply::json(200, Json::object());
  slow.delay = std::chrono::milliseconds(700);
  n8n.push_reply(slow);
  auto timed = api.send_public("GET", "workflows");
  ASSERT_FALSE(timed.ok());
  expect_error(timed.error(), "network", "network", 5, "Request to n8n failed: ", "timeout");
  // Sent, and no answer came: whatever it asked may have happened.
  EXPECT_EQ(timed.error().sent, RequestSent::sent);
  // This is the counterpart of the refused case above: there `answer_lost()` is false because the
  // request did not leave, here it is true because the request left and its effect is unknown.
  EXPECT_TRUE(timed.error().answer_lost());
  EXPECT_NE(timed.error().message.find("timed out"), std::string::npos) << timed.error().message;
}

// A server that sends the head of a reply and hangs up in the body.
class TruncatingServer {
 public:
  // The port is left at zero so that the kernel picks a free one, and `getsockname` reads back
  // which it was. The socket is already listening when the thread starts, so a client may connect
  // as soon as the constructor returns, even before the first `accept`.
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
      // Two rounds, one for each request of the test below. Every round closes its connection, so
      // the second request has to open a new one.
      for (int i = 0; i < 2; ++i) {
        int c = ::accept(fd_, nullptr, nullptr);
        // A negative result is how the thread learns that the destructor has shut the listening
        // socket down.
        if (c < 0) return;
        // The request is read before the reply goes out because closing a socket with unread input
        // can reset the connection, and the client might then lose the head of the reply as well.
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        // The head promises 100 bytes, but the body `{"a":` has 5, so the client is still waiting
        // for 95 when the connection closes. `sizeof reply - 1` leaves out the terminating NUL of
        // the array.
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"a\":";
        (void)::send(c, reply, sizeof reply - 1, 0);
        ::close(c);
      }
    });
  }
  // The shutdown ends an `accept` that is still waiting, for a test that made fewer than two
  // connections; without it `join` could wait forever. The join itself is required, since
  // destroying a `std::thread` that is still joinable terminates the program.
  ~TruncatingServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  // Started last in the constructor, because its loop uses `fd_`, which must be open and listening
  // by then.
  std::thread thread_;
};

// Once the status line and headers have arrived, a failure is reported as a failed read and not as
// a failed request, though kind, code and exit code stay `network` and 5. The two calls use up the
// two connections the server accepts, so a third request here would get no answer.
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
  // 1024 * 1024 is 1048576 bytes. The expected message below spells this out as 1 MiB, so the two
  // have to change together.
  constexpr std::size_t kBound = 1024 * 1024;
  struct Case {
    std::string label;
    std::size_t bytes;
    bool chunked;
    bool refused;
  };
  // The bound itself is still allowed and one byte more is not, with and without an announced
  // length. The last row streams 64 MiB, far past the point where a client that counts as it reads
  // has to stop.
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
      // The body is blank, so a reply that was let through ends as "no value", by the same rule as
      // a blank 200 in the mapping table.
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
    // A function and not a ready document, so the fake's state is read when the request arrives
    // and a row can alter its own copy.
    std::function<Json()> reply;  // the answer to GET workflows/{a}
    std::optional<std::string> refused_with;
  };
  // The check looks at the `id` inside the document, after an envelope is taken off. A missing
  // `id` passes. An `id` of another type counts as a mismatch and is printed as JSON, so the
  // number 1 shows as `1`.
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
      // Just the GET whose last segment is the id of `Alpha` is answered from the row; other
      // requests fall through to the fake. By name, the lookup first asks for `workflows/Alpha`
      // and then for the list, both answered normally, and the row's reply comes with the final
      // fetch by id. The lambda refers to `c`, so it is set anew in each round.
      n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
        if (r.method == "GET" && r.segments.back() == a) return FakeReply::json(200, c.reply());
        return std::nullopt;
      });
      // The lambda is there for `TRY`, which returns an error from the function around it, and a
      // test body returns nothing. It also turns the optional of `get_workflow` into a plain
      // `Json`, so both branches have the type `Result<Json>`.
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
  // The names are checked against a fixed list, so a header that an HTTP library adds by default,
  // such as `User-Agent` or `Accept-Encoding`, fails the test. A new header in the client has to
  // be added here as well.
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
  // The exact bytes matter: `é` goes out as raw UTF-8 and not as an escape, 1.0 keeps its
  // fraction, and the members keep the order they were written in, since sorted keys would put `n`
  // before `name`.
  EXPECT_EQ(put.body, "{\"name\":\"é\",\"n\":1.0}");
  EXPECT_FALSE(put.has_header("Expect"));

  // The fake holds no workflow `x`, but `ok()` is no proof of one: a 404 on the public interface
  // also counts as success, without a value. What is checked is the request. With no body there
  // must be no `Content-Type` either.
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
  // The API key belongs to the public interface. A REST call is authenticated by the cookie and
  // the browser id, and must not carry the key along.
  EXPECT_FALSE(rest.has_header("X-N8N-API-KEY"));
  EXPECT_EQ(rest.header("Accept"), "application/json");

  ASSERT_TRUE(api.send_public("DELETE", ApiPath("workflows").id("x")).ok());
  EXPECT_EQ(n8n.last_request().method, "DELETE");
  // The two GETs share one connection; the PUT, the POST and the DELETE have one each.
  EXPECT_EQ(api.http().connections_opened(), 4);
}

TEST(ApiRequests, PathsAndIdentifiers) {
  struct Case { ApiPath path; QueryPairs query; std::string target; };
  // `id()` makes exactly one segment out of any text, so a slash becomes `%2F`, and `.` and `..`
  // become `%2E` and `%2E%2E` and cannot act as steps in the path. Text given to `ApiPath` itself
  // is a path: `workflows/./../executions` is resolved to `executions`, one leading slash is
  // dropped and trailing ones stay. Spaces differ by place: `%20` in the path, `+` in the query.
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
  // No such workflow exists, so success here means an empty result. The point is the request that
  // reached the fake.
  ASSERT_TRUE(slashed.ok()) << slashed.error().message;
  EXPECT_EQ(n8n.last_request().segments, (std::vector<std::string>{"api", "v1", "workflows", "a/b?c"}));
}

TEST(ApiRequests, RefusedBeforeSending) {
  FakeN8n n8n;
  // Each call must fail, since its `error()` is taken without a check. The rows with a bad token
  // build their own client, because the key is fixed when a client is created; it talks to the
  // same fake, so the request count below covers it too.
  struct Case { std::string label; std::function<AppError(const ApiClient&)> call; std::string kind, message; };
  const std::vector<Case> cases = {
      {"token with CR LF",
       [&](const ApiClient&) {
         // A CR LF inside a value would end the header line and make `X-Evil: 1` a header of its
         // own.
         ApiClient bad = client_for(n8n, "tok\r\nX-Evil: 1");
         return bad.send_public("GET", "workflows").error();
       },
       "network", "Request to n8n failed: the value of header `X-N8N-API-KEY` contains a control character"},
      {"cookie with LF",
       [&](const ApiClient& api) {
         return api.send_rest("GET", "workflows", {}, std::nullopt, "n8n-auth=a\nb", "bid").error();
       },
       "network",
       "Request to n8n internal REST API failed: the value of header `Cookie` contains a control character"},
      {"browser id with NUL",
       [&](const ApiClient& api) {
         // The length is passed because the literal alone would be cut at the NUL, leaving a
         // harmless `a`.
         return api.send_rest("GET", "workflows", {}, std::nullopt, "c", std::string("a\0b", 3)).error();
       },
       "network",
       "Request to n8n internal REST API failed: the value of header `browser-id` contains a control character"},
      {"token with SOH",
       [&](const ApiClient&) {
         // A hex escape takes in all the hex digits that follow it. `X` is not one, so the byte is
         // 0x01 and the `X` is ordinary text.
         ApiClient bad = client_for(n8n, "tok\x01X");
         return bad.send_public("GET", "workflows").error();
       },
       "network", "Request to n8n failed: the value of header `X-N8N-API-KEY` contains a control character"},
      {"cookie with a unit separator",
       [&](const ApiClient& api) {
         return api.send_rest("GET", "workflows", {}, std::nullopt, "n8n-auth=a\x1F", "bid").error();
       },
       "network", "Request to n8n internal REST API failed: the value of header `Cookie` contains a control character"},
      {"browser id with DEL",
       [&](const ApiClient& api) {
         // DEL is 0x7F and lies above the printable characters, so a test for bytes below 0x20
         // would miss it.
         return api.send_rest("GET", "workflows", {}, std::nullopt, "c", "b\x7F").error();
       },
       "network",
       "Request to n8n internal REST API failed: the value of header `browser-id` contains a control character"},
      {"empty identifier", [&](const ApiClient& api) { return api.get_workflow("").error(); }, "usage",
       "The identifier must not be empty."},
      {"empty execution id", [&](const ApiClient& api) { return api.get_execution("", true).error(); }, "usage",
       "The identifier must not be empty."},
      {"bad method", [&](const ApiClient& api) { return api.send_public("GE T", "workflows").error(); }, "network",
       "Request to n8n failed: the HTTP method is not a valid token"},
  };
  ApiClient api = client_for(n8n);
  for (const auto& c : cases) {
    // Cleared per row, so that the count at the end belongs to this call alone.
    n8n.clear_requests();
    AppError e = c.call(api);
    EXPECT_EQ(e.kind, c.kind) << c.label;
    EXPECT_EQ(e.message, c.message) << c.label;
    EXPECT_EQ(n8n.request_count(), 0u) << c.label << ": nothing may be sent";
  }
}

// ---------------------------------------------------------------- workflow endpoints on the fake

using fixture::id_of;

TEST(ResolveWorkflow, ByIdOrExactName) {
  FakeN8n n8n;
  Json a = n8n.add_workflow(FakeN8n::workflow_doc("Alpha"));
  // Two workflows share this name, so a lookup by name has no single answer and must fail instead
  // of taking the first.
  Json twin1 = n8n.add_workflow(FakeN8n::workflow_doc("Twin"));
  Json twin2 = n8n.add_workflow(FakeN8n::workflow_doc("Twin"));
  Json lower = n8n.add_workflow(FakeN8n::workflow_doc("case"));
  Json upper = n8n.add_workflow(FakeN8n::workflow_doc("CASE"));
  // The names `ab` and `ba` added next contain this one, so a lookup that matched parts of names
  // would find three workflows and not one.
  Json short_name = n8n.add_workflow(FakeN8n::workflow_doc("a"));
  n8n.add_workflow(FakeN8n::workflow_doc("ab"));
  n8n.add_workflow(FakeN8n::workflow_doc("ba"));
  // A workflow whose display name is another workflow's id.
  Json named_like_id = n8n.add_workflow(FakeN8n::workflow_doc(id_of(a)));
  Json spaced = n8n.add_workflow(FakeN8n::workflow_doc(" Spaced "));

  struct Case { std::string ident; std::optional<std::string> id; std::size_t requests; std::string code, message, hint; };
  // The request count shows the path taken. One is a hit by id. Three is a miss by id, the list,
  // then a fetch of the match by its id. Two is a miss and a list without a single match, so there
  // is nothing to fetch. Names are compared exactly: `alpha` does not find `Alpha`, and `Spaced`
  // does not find the name with blanks around it.
  const Case cases[] = {
      {id_of(a), id_of(a), 1, "", "", ""},
      {"Alpha", id_of(a), 3, "", "", ""},
      {"case", id_of(lower), 3, "", "", ""},
      {"CASE", id_of(upper), 3, "", "", ""},
      {"a", id_of(short_name), 3, "", "", ""},
      {" Spaced ", id_of(spaced), 3, "", "", ""},
      {"Spaced", std::nullopt, 2, "not_found", "No workflow matched `Spaced`.", ""},
      {"alpha", std::nullopt, 2, "not_found", "No workflow matched `alpha`.", ""},
      {"Twin", std::nullopt, 2, "workflow.ambiguous", "Multiple workflows matched `Twin`.",
       "Use a workflow ID instead of the display name."},
  };
  ApiClient api = client_for(n8n);
  for (const auto& c : cases) {
    n8n.clear_requests();
    auto got = api.resolve_workflow(c.ident);
    EXPECT_EQ(n8n.request_count(), c.requests) << c.ident;
    if (c.id) {
      ASSERT_TRUE(got.ok()) << c.ident << ": " << got.error().message;
      EXPECT_EQ((*got)["id"], *c.id) << c.ident;
    } else {
      ASSERT_FALSE(got.ok()) << c.ident;
      EXPECT_EQ(got.error().code, c.code) << c.ident;
      EXPECT_EQ(got.error().exit_code, c.code == "not_found" ? 11 : 6) << c.ident;
      EXPECT_EQ(got.error().message, c.message) << c.ident;
      EXPECT_EQ(got.error().hint.value_or(""), c.hint) << c.ident;
    }
  }
  (void)twin1, (void)twin2, (void)named_like_id;
}

TEST(ResolveWorkflow, FailuresOfTheLookup) {
  struct Case {
    std::string label;
    // Served in this order, one for each request of the lookup: by id, the list, then the fetch of
    // the match.
    std::vector<FakeReply> replies;
    std::string kind, code, message;
    std::size_t requests;
  };
  Json list_without_id = {{"data", Json::array({{{"name", "Solo"}}})}, {"nextCursor", nullptr}};
  // With `nextCursor` null the list ends after this page, so the lookup goes on to fetch `gone1`.
  Json list_with_id = {{"data", Json::array({{{"id", "gone1"}, {"name", "Solo"}}})}, {"nextCursor", nullptr}};
  const FakeReply not_found = FakeReply::json(404, {{"message", "Not Found"}});
  // Just a 404 on the id leads on to the name, so the 400 ends the lookup after one request. A 404
  // on the last fetch is different from one on the first: the list had named the workflow, so it
  // is reported as having disappeared.
  const std::vector<Case> cases = {
      {"a 400 on the id does not try the name", {FakeReply::json(400, {{"message", "bad id"}})}, "api", "api.http_400",
       "bad id", 1},
      {"list item without id", {not_found, FakeReply::json(200, list_without_id)}, "api", "api.invalid_response",
       "Workflow list item was missing `id`.", 2},
      {"deleted between list and fetch", {not_found, FakeReply::json(200, list_with_id), not_found}, "not_found",
       "not_found", "Workflow `Solo` disappeared before it could be fetched.", 3},
      {"second fetch fails", {not_found, FakeReply::json(200, list_with_id), FakeReply::json(500, {{"error", "x"}})},
       "api", "api.http_500", "x", 3},
  };
  for (const auto& c : cases) {
    // A new fake for each row, so that no queued reply or counted request carries over.
    FakeN8n n8n;
    for (const auto& r : c.replies) n8n.push_reply(r);
    auto got = client_for(n8n).resolve_workflow("Solo");
    ASSERT_FALSE(got.ok()) << c.label;
    EXPECT_EQ(got.error().kind, c.kind) << c.label;
    EXPECT_EQ(got.error().code, c.code) << c.label;
    EXPECT_EQ(got.error().message, c.message) << c.label;
    EXPECT_EQ(n8n.request_count(), c.requests) << c.label;
  }
  // An envelope around the fetched workflow is taken off.
  FakeN8n n8n;
  n8n.push_reply(FakeReply::json(200, {{"data", {{"id", "w1"}, {"name", "Solo"}}}}));
  auto wrapped = client_for(n8n).resolve_workflow("w1");
  ASSERT_TRUE(wrapped.ok());
  EXPECT_EQ((*wrapped)["name"], "Solo");
}

TEST(WorkflowEndpoints, LifecycleOnTheFake) {
  FakeN8n n8n;
  ApiClient api = client_for(n8n);
  // The second argument gives the workflow a webhook path. The activation below depends on it: a
  // workflow with no trigger is refused, as the test of server errors shows.
  auto created = api.create_workflow(FakeN8n::workflow_doc("Hook", "hook-path"));
  ASSERT_TRUE(created.ok()) << created.error().message;
  std::string id = id_of(*created);
  EXPECT_EQ((*created)["active"], false);
  EXPECT_EQ((*created)["settings"]["callerPolicy"], "workflowsFromSameOwner");

  auto fetched = api.get_workflow(id);
  ASSERT_TRUE(fetched.ok() && fetched->has_value());
  // Kept to compare after the update.
  std::string version = (**fetched)["versionId"];

  // A rename keeps the versionId; settings are merged.
  Json payload = {{"name", "Hook renamed"}, {"nodes", (**fetched)["nodes"]}, {"connections", (**fetched)["connections"]},
                  {"settings", {{"timezone", "UTC"}}}};
  auto updated = api.update_workflow(id, payload);
  ASSERT_TRUE(updated.ok()) << updated.error().message;
  EXPECT_EQ((*updated)["name"], "Hook renamed");
  EXPECT_EQ((*updated)["versionId"], version);
  // The payload sent just `timezone`, so finding `executionOrder` still there shows that the old
  // settings were merged with the new ones and not replaced.
  EXPECT_EQ((*updated)["settings"]["executionOrder"], "v1");
  EXPECT_EQ((*updated)["settings"]["timezone"], "UTC");

  ASSERT_TRUE(api.activate_workflow(id).ok());
  // Read from the fake's own state, which shows that the change took effect and was not just
  // reported in the reply.
  EXPECT_EQ((*n8n.workflow(id))["active"], true);
  auto deactivated = api.deactivate_workflow(id);
  ASSERT_TRUE(deactivated.ok());
  EXPECT_EQ((*deactivated)["active"], false);

  ASSERT_TRUE(api.archive_workflow(id, n8n.session_cookie(), n8n.browser_id()).ok());
  EXPECT_EQ((*n8n.workflow(id))["isArchived"], true);
  // The order of steps counts from here on: the workflow must be archived already for this call
  // and the update below to be refused, and it is taken out of the archive before the delete.
  auto again = api.archive_workflow(id, n8n.session_cookie(), n8n.browser_id());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, "api.http_400");
  EXPECT_EQ(again.error().message, "Workflow is already archived.");
  auto put_archived = api.update_workflow(id, payload);
  ASSERT_FALSE(put_archived.ok());
  EXPECT_EQ(put_archived.error().message, "Cannot update an archived workflow.");
  ASSERT_TRUE(api.unarchive_workflow(id, n8n.session_cookie(), n8n.browser_id()).ok());
  EXPECT_EQ((*n8n.workflow(id))["isArchived"], false);

  auto deleted = api.delete_workflow(id);
  ASSERT_TRUE(deleted.ok());
  // The flag inside the result tells whether the server had the workflow: true now, false for the
  // second delete, though both calls succeed.
  EXPECT_TRUE(*deleted);
  EXPECT_FALSE(n8n.workflow(id));
  auto again_deleted = api.delete_workflow(id);
  ASSERT_TRUE(again_deleted.ok()) << "deleting a missing workflow succeeds";
  EXPECT_FALSE(*again_deleted) << "and says the server had none";
  auto gone = api.get_workflow(id);
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone->has_value());
}

TEST(WorkflowEndpoints, ErrorsTheServerGives) {
  FakeN8n n8n;
  Json manual = n8n.add_workflow(FakeN8n::workflow_doc("Manual only"));
  // A document that the server accepts; each variant below changes one thing in it, so a refusal
  // can be traced to that change.
  Json doc = FakeN8n::workflow_doc("x");
  Json with_active = doc;
  with_active["active"] = true;
  Json with_version = doc;
  with_version["versionId"] = "v";
  Json bad_settings = doc;
  bad_settings["settings"]["nope"] = 1;
  Json missing_nodes = doc;
  missing_nodes.erase("nodes");
  ApiClient api = client_for(n8n);
  struct Case { std::string label; std::function<AppError()> call; std::string code, message; };
  // Calls that need a body report an unknown id as an empty response, because the 404 first
  // becomes "no value" and the demand for a body then fails. The update rows show two refusals:
  // `active` is known but read-only, while `versionId` is an unknown property, as is something in
  // a whole document fetched from the server. So a payload has to be cut down to the writable
  // members before it is sent.
  const std::vector<Case> cases = {
      {"activate unknown", [&] { return api.activate_workflow("nope").error(); }, "api.empty_response",
       "The API returned an empty response body."},
      {"activate without trigger", [&] { return api.activate_workflow(id_of(manual)).error(); }, "api.http_400",
       "Workflow cannot be activated because it has no trigger node. At least one trigger, webhook, or polling node is "
       "required."},
      {"deactivate unknown", [&] { return api.deactivate_workflow("nope").error(); }, "api.empty_response",
       "The API returned an empty response body."},
      {"update unknown", [&] { return api.update_workflow("nope", doc).error(); }, "api.empty_response",
       "The API returned an empty response body."},
      {"read-only key", [&] { return api.update_workflow(id_of(manual), with_active).error(); }, "api.http_400",
       "request/body/active is read-only"},
      {"unknown key", [&] { return api.update_workflow(id_of(manual), with_version).error(); }, "api.http_400",
       "request/body must NOT have additional properties"},
      {"whole GET copy", [&] { return api.update_workflow(id_of(manual), *n8n.workflow(id_of(manual))).error(); },
       "api.http_400", "request/body must NOT have additional properties"},
      {"unknown setting", [&] { return api.update_workflow(id_of(manual), bad_settings).error(); }, "api.http_400",
       "request/body/settings must NOT have additional properties"},
      {"missing nodes", [&] { return api.create_workflow(missing_nodes).error(); }, "api.http_400",
       "request/body must have required property 'nodes'"},
      {"execution id not a number", [&] { return api.get_execution("abc", false).error(); }, "api.http_400",
       "request/params/id must be number"},
      {"archive unknown is a session error", [&] {
         // The expected error is the one for a REST 401 or 403. A 404 on that interface would have
         // come back as no value, without the advice to renew the session.
         return api.archive_workflow("nope", n8n.session_cookie(), n8n.browser_id()).error();
       }, "auth", "Session credentials expired or invalid. Re-run `wflo auth session add` to update."},
      {"schema of unknown type", [&] { return api.get_credential_schema("doesNotExist").error(); },
       "api.empty_response", "The API returned an empty response body."},
      {"credential of unknown type", [&] {
         return api.create_credential({{"name", "n"}, {"type", "nope"}, {"data", Json::object()}}).error();
       }, "api.http_400", "req.body.type is not a known type"},
  };
  for (const auto& c : cases) {
    AppError e = c.call();
    EXPECT_EQ(e.code, c.code) << c.label;
    EXPECT_EQ(e.message, c.message) << c.label;
  }
}

TEST(WorkflowEndpoints, EnvelopesAndExecutions) {
  FakeN8n n8n;
  ApiClient api = client_for(n8n);
  // The first three updates use queued replies because the fake's own store holds no workflow `w`.
  // They cover an envelope, a plain document and an envelope around null.
  n8n.push_reply(FakeReply::json(200, {{"data", {{"id", "w"}, {"name", "inner"}}}}));
  auto wrapped = api.update_workflow("w", FakeN8n::workflow_doc("x"));
  ASSERT_TRUE(wrapped.ok());
  EXPECT_EQ((*wrapped)["name"], "inner");
  n8n.push_reply(FakeReply::json(200, {{"id", "w"}, {"name", "plain"}}));
  auto plain = api.update_workflow("w", FakeN8n::workflow_doc("x"));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ((*plain)["name"], "plain");
  n8n.push_reply(FakeReply::json(200, {{"data", nullptr}}));
  auto null_data = api.update_workflow("w", FakeN8n::workflow_doc("x"));
  ASSERT_TRUE(null_data.ok());
  // The null inside the envelope is handed on as the result; it is neither an error nor a reason
  // to return the envelope itself.
  EXPECT_TRUE(null_data->is_null());
  // An array cannot have a `data` member, so it has to come back unchanged.
  EXPECT_TRUE(json_equal(unwrap_data_envelope(Json::array({1})), Json::array({1})));

  Json wf = n8n.add_workflow(FakeN8n::workflow_doc("runs"));
  auto run = api.run_workflow(id_of(wf), {{"workflowData", wf}, {"triggerToStartFrom", {{"name", "Manual Trigger"}}}},
                              n8n.session_cookie(), n8n.browser_id());
  ASSERT_TRUE(run.ok()) << run.error().message;
  // The reply of a run keeps its `data` member, unlike that of an update, so the execution id has
  // to be read one level down.
  std::string exec_id = (**run)["data"]["executionId"];
  EXPECT_EQ(n8n.last_request().header("Content-Type"), "application/json");

  auto bare = api.get_execution(exec_id, false);
  ASSERT_TRUE(bare.ok() && bare->has_value());
  EXPECT_EQ((**bare)["workflowId"], wf["id"]);
  // Without data the parameter is left out altogether; `includeData=false` is not sent.
  EXPECT_EQ(n8n.last_request().query, "");
  ASSERT_TRUE(api.get_execution(exec_id, true).ok());
  EXPECT_EQ(n8n.last_request().query, "includeData=true");
  // A well-formed number that no execution has, so the answer is an empty result. A text such as
  // `abc` is refused with a 400 instead.
  auto missing = api.get_execution("999", false);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  // The same run without `triggerToStartFrom`. The server answers 500 and its own message is
  // passed through as it is.
  auto bad_run = api.run_workflow(id_of(wf), {{"workflowData", wf}}, n8n.session_cookie(), n8n.browser_id());
  ASSERT_FALSE(bad_run.ok());
  EXPECT_EQ(bad_run.error().code, "api.http_500");
  EXPECT_EQ(bad_run.error().message, "Cannot read properties of undefined (reading 'nodeName')");
}

}  // namespace

}  // namespace api_test
