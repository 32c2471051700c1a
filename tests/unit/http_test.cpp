// The HTTP client under the API client: overlapped requests (several workflows fetched at once
// over a few connections, every outcome handed on in the order asked, whatever order the replies
// came in), redirects and proxies.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "api.h"
#include "http.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/scopes.h"

namespace http_test {

namespace {

using namespace std::chrono_literals;

using fixture::client_for;

// Counts requests in flight at the server; each waits `delay(path)` before the normal reply.
struct InFlight {
  std::atomic<int> now{0}, most{0};
  void watch(FakeN8n& n8n, std::function<std::chrono::milliseconds(const FakeRequest&)> delay) {
    n8n.set_interceptor([this, delay](const FakeRequest& r) -> std::optional<FakeReply> {
      int n = ++now;
      int seen = most.load();
      while (n > seen && !most.compare_exchange_weak(seen, n)) {
      }
      std::this_thread::sleep_for(delay(r));
      --now;
      return std::nullopt;
    });
  }
};

TEST(ApiOverlap, OutcomesComeInTheOrderAskedWhateverOrderTheyFinish) {
  FakeN8n n8n;
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) ids.push_back(n8n.add_workflow(FakeN8n::workflow_doc("W" + std::to_string(i)))["id"]);
  n8n.remove_workflow(ids[5]);
  ids.insert(ids.begin() + 3, "");  // makes no URL: refused in its place
  InFlight flight;
  // The first ones answer last, so a reply that arrives early has to wait for its elders.
  flight.watch(n8n, [&](const FakeRequest& r) {
    auto pos = std::find(ids.begin(), ids.end(), r.segments.back()) - ids.begin();
    return std::chrono::milliseconds(std::max<long>(0, 60 - 10 * pos));
  });
  ApiClient api = client_for(n8n);
  std::vector<std::size_t> order;
  std::vector<std::string> got;
  api.get_workflows(ids, [&](std::size_t i, Result<std::optional<Json>> reply) {
    order.push_back(i);
    if (!reply.ok()) got.push_back("error: " + reply.error().message);
    else if (!*reply) got.push_back("none");
    else got.push_back((**reply)["id"].get<std::string>());
  });
  ASSERT_EQ(order.size(), ids.size());
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i == 3) EXPECT_EQ(got[i], "error: The identifier must not be empty.");
    else if (i == 6) EXPECT_EQ(got[i], "none");  // deleted: a 404 is no workflow
    else EXPECT_EQ(got[i], ids[i]) << i;
  }
  EXPECT_EQ(n8n.request_count(), ids.size() - 1);
  EXPECT_GT(flight.most.load(), 1);
  EXPECT_LE(flight.most.load(), static_cast<int>(HttpClient::kMaxOverlap));
  EXPECT_LE(api.http().connections_opened(), static_cast<long>(HttpClient::kMaxOverlap));
}

TEST(ApiOverlap, OneConnectionMeansOneRequestAtATime) {
  FakeN8n n8n;
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(n8n.add_workflow(FakeN8n::workflow_doc("W" + std::to_string(i)))["id"]);
  InFlight flight;
  flight.watch(n8n, [](const FakeRequest&) { return 5ms; });
  ApiClient api = client_for(n8n);
  std::size_t count = 0;
  api.get_workflows(ids, [&](std::size_t, Result<std::optional<Json>> reply) { count += reply.ok() && *reply; }, 1);
  EXPECT_EQ(count, ids.size());
  EXPECT_EQ(flight.most.load(), 1);
  EXPECT_EQ(api.http().connections_opened(), 1);
}

// Every failure of one request stays with that request, with the message a single request gets.
TEST(ApiOverlap, FailuresStayInTheirPlace) {
  FakeN8n n8n;
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(n8n.add_workflow(FakeN8n::workflow_doc("W" + std::to_string(i)))["id"]);
  const std::string moved = ids[1], broken = ids[2], failing = ids[3], liar = ids[5];
  n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.segments.back() == moved && r.query.empty()) return FakeReply::redirect("/api/v1/workflows/" + moved + "?hop=1");
    if (r.segments.back() == liar) return FakeReply::json(200, *n8n.workflow(ids[0]));
    if (r.segments.back() == broken) return FakeReply{200, "{\"id\":", "application/json"};
    if (r.segments.back() == failing) return FakeReply::json(500, {{"message", "boom"}});
    return std::nullopt;
  });
  ApiClient api = client_for(n8n);
  std::vector<std::string> got(ids.size());
  api.get_workflows(ids, [&](std::size_t i, Result<std::optional<Json>> reply) {
    got[i] = reply.ok() ? (*reply ? (**reply)["id"].get<std::string>() : "none") : reply.error().code + ": " + reply.error().message;
  });
  EXPECT_EQ(got[0], ids[0]);
  EXPECT_EQ(got[1], moved);  // the redirect was followed
  EXPECT_EQ(got[2].rfind("api.invalid_json: n8n returned invalid JSON: ", 0), 0u) << got[2];
  EXPECT_EQ(got[3], "api.http_500: boom");
  EXPECT_EQ(got[4], ids[4]);
  EXPECT_EQ(got[5], "api.invalid_response: The server returned workflow `" + ids[0] + "` when asked for `" + liar + "`.");

  // A server that is gone: every request fails in its place with the transport message.
  int port;
  {
    FakeN8n stopped;
    port = stopped.port();
  }
  auto gone = ApiClient::create("test", "http://127.0.0.1:" + std::to_string(port), "v1", "k");
  ASSERT_TRUE(gone.ok());
  std::vector<std::string> errors;
  gone->get_workflows({"a", "b"}, [&](std::size_t, Result<std::optional<Json>> reply) {
    errors.push_back(reply.ok() ? "ok" : reply.error().kind + ": " + reply.error().message);
  });
  ASSERT_EQ(errors.size(), 2u);
  for (const auto& e : errors) EXPECT_EQ(e.rfind("network: Request to n8n failed: ", 0), 0u) << e;
}

TEST(ApiOverlap, EachRequestHasItsOwnTimeOut) {
  FakeN8n n8n;
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(n8n.add_workflow(FakeN8n::workflow_doc("W" + std::to_string(i)))["id"]);
  n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.segments.back() == ids[1]) std::this_thread::sleep_for(600ms);
    return std::nullopt;
  });
  ApiClient api = client_for(n8n);
  api.http().set_timeout(300ms);
  std::vector<bool> ok;
  api.get_workflows(ids, [&](std::size_t, Result<std::optional<Json>> reply) { ok.push_back(reply.ok()); });
  EXPECT_EQ(ok, (std::vector<bool>{true, false, true}));
}

// ---------------------------------------------------------------- connections by method

HttpRequest request_to(const FakeN8n& n8n, std::string method, std::string path) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = n8n.base_url() + path;
  if (request.method != "GET" && request.method != "HEAD") request.body = "{}";
  return request;
}

// Written out rather than asked of the client: these are the methods a resend cannot harm.
bool repeatable(const std::string& method) { return method == "GET" || method == "HEAD"; }

// Every request as the server saw it shares its connection with another exactly when both are
// repeatable; a PUT, POST, PATCH or DELETE neither takes the shared connection nor leaves its own.
void expect_sharing_by_method(const std::vector<FakeRequest>& seen) {
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(seen[i].method + " " + seen[i].path + " #" + std::to_string(i));
    for (std::size_t j = 0; j < seen.size(); ++j) {
      if (i == j) continue;
      const bool both = repeatable(seen[i].method) && repeatable(seen[j].method);
      if (!both) {
        EXPECT_NE(seen[i].client_port, seen[j].client_port) << "against #" << j;
      }
    }
  }
}

TEST(HttpConnectionByMethod, OnlyRepeatableRequestsShare) {
  FakeN8n n8n;
  auto made = HttpClient::create();
  ASSERT_TRUE(made.ok()) << made.error();
  HttpClient& http = **made;
  n8n.set_interceptor([](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.path == "/moved") return FakeReply::redirect("/b");  // a GET's hop stays on the shared one
    return std::nullopt;
  });
  const std::vector<HttpRequest> sequence = {
      request_to(n8n, "GET", "/a"),   request_to(n8n, "POST", "/make"), request_to(n8n, "GET", "/moved"),
      request_to(n8n, "DELETE", "/x"), request_to(n8n, "HEAD", "/c"),   request_to(n8n, "PATCH", "/y"),
      request_to(n8n, "PUT", "/c"),    request_to(n8n, "OPTIONS", "/z"),
  };
  for (const auto& request : sequence) {
    HttpResponse response;
    HttpError error;
    ASSERT_TRUE(http.send(request, response, error)) << request.method << " " << error.message;
  }
  const auto seen = n8n.requests();
  ASSERT_EQ(seen.size(), sequence.size() + 1);  // the redirect's hop
  expect_sharing_by_method(seen);
  for (const auto& r : seen)
    if (repeatable(r.method)) {
      EXPECT_EQ(r.client_port, seen.front().client_port) << r.method << " " << r.path;
    }
  // One shared connection, and one for each of POST, DELETE, PATCH, PUT and OPTIONS (not named, so not shared).
  EXPECT_EQ(http.connections_opened(), 6);
}

// The same in a batch: its repeatable requests keep to the batch's connections, the others
// come each on a connection of its own.
TEST(HttpConnectionByMethod, OverlappedBatchesChooseTheSameWay) {
  FakeN8n n8n;
  auto made = HttpClient::create();
  ASSERT_TRUE(made.ok()) << made.error();
  HttpClient& http = **made;
  const std::vector<HttpRequest> batch = {
      request_to(n8n, "GET", "/a"), request_to(n8n, "GET", "/b"),      request_to(n8n, "POST", "/make"),
      request_to(n8n, "GET", "/c"), request_to(n8n, "DELETE", "/x"),   request_to(n8n, "PUT", "/d"),
      request_to(n8n, "GET", "/e"), request_to(n8n, "PATCH", "/y"),
  };
  for (int round = 0; round < 2; ++round) {
    std::size_t ok = 0;
    http.send_overlapped(batch, [&](std::size_t, bool sent, HttpResponse&, HttpError&) { ok += sent; }, 2);
    EXPECT_EQ(ok, batch.size());
  }
  const auto seen = n8n.requests();
  ASSERT_EQ(seen.size(), 2 * batch.size());
  expect_sharing_by_method(seen);
  std::set<int> shared_ports;
  for (const auto& r : seen)
    if (repeatable(r.method)) shared_ports.insert(r.client_port);
  EXPECT_LE(shared_ports.size(), 2u) << "the second batch reuses the first one's connections";
  EXPECT_EQ(http.connections_opened(), static_cast<long>(shared_ports.size()) + 8);
}

// The server takes a request on a connection an earlier request used and closes it without an
// answer. libcurl sends a repeatable request again by itself; any other reaches the server once
// and fails as an answer lost after sending.
TEST(HttpConnectionByMethod, AnUnansweredChangeIsNotSentAgain) {
  struct Case {
    std::string method;
    std::size_t arrivals;
  };
  const Case cases[] = {{"GET", 2}, {"HEAD", 2}, {"PUT", 1}, {"POST", 1}, {"PATCH", 1}, {"DELETE", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    FakeN8n n8n;
    auto made = HttpClient::create();
    ASSERT_TRUE(made.ok()) << made.error();
    HttpClient& http = **made;
    HttpResponse response;
    HttpError error;
    ASSERT_TRUE(http.send(request_to(n8n, "GET", "/first"), response, error)) << error.message;
    n8n.leave_unanswered([](const FakeRequest& r) { return r.path == "/target"; });
    const bool ok = http.send(request_to(n8n, c.method, "/target"), response, error);
    std::size_t arrivals = 0;
    for (const auto& r : n8n.requests()) arrivals += r.path == "/target";
    EXPECT_EQ(arrivals, c.arrivals);
    if (c.arrivals == 1) {
      ASSERT_FALSE(ok);
      EXPECT_EQ(error.stage, HttpStage::send);
      EXPECT_FALSE(error.unsent) << "the server may have acted on it";
      EXPECT_FALSE(error.message.empty());
    } else {
      EXPECT_TRUE(ok) << error.message;  // the second one was answered
    }
  }
}

// An answer cut off after its status line is an answer: the error keeps that status, so a
// caller knows the server acted (a 2xx) or refused (a 4xx); one that never began has none. The
// same on the overlapped road.
TEST(HttpAnswerCutShort, TheStatusLineThatCameIsKept) {
  struct Case {
    std::string name;
    std::function<void(FakeReply&)> fault;
    long status;  // what the error keeps
    HttpStage stage;
  };
  const Case cases[] = {
      {"a 200 cut in its body", [](FakeReply& r) { r = {.status = 200, .body = "{\"ok\":true}", .cut = true}; }, 200,
       HttpStage::read},
      {"a 404 cut in its body", [](FakeReply& r) { r = {.status = 404, .body = "{\"message\":\"gone\"}", .cut = true}; },
       404, HttpStage::read},
      {"a 200 past the body bound", [](FakeReply& r) { r = {.status = 200, .body = "x", .streamed_bytes = 4096}; }, 200,
       HttpStage::read},
      {"no answer at all", [](FakeReply& r) { r.unanswered = true; }, 0, HttpStage::send},
  };
  for (const bool overlapped : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (overlapped ? ", overlapped" : ""));
      FakeN8n n8n;
      auto made = HttpClient::create();
      ASSERT_TRUE(made.ok()) << made.error();
      HttpClient& http = **made;
      http.set_max_body_bytes(1024);
      n8n.alter_served([](const FakeRequest& r) { return r.path == "/target"; }, c.fault);
      HttpResponse response;
      HttpError error;
      bool ok = false;
      if (!overlapped) {
        ok = http.send(request_to(n8n, "POST", "/target"), response, error);
      } else {
        http.send_overlapped({request_to(n8n, "GET", "/target")},
                             [&](std::size_t, bool done, HttpResponse&, HttpError& e) {
                               ok = done;
                               error = e;
                             });
      }
      ASSERT_FALSE(ok);
      EXPECT_EQ(error.status, c.status) << error.message;
      EXPECT_EQ(error.stage, c.stage) << error.message;
      EXPECT_FALSE(error.unsent);
    }
}

// ---------------------------------------------------------------- redirects and proxies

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

  // A change answered by a redirect is not sent again, whatever the status would have made of it:
  // a 303 would have turned it into a GET, a 307 or 308 would have replayed it.
  struct Unfollowed {
    std::string method;
    int status;
    std::optional<Json> body;
  };
  const Unfollowed changes[] = {
      {"PUT", 303, Json{{"name", "x"}}}, {"POST", 307, FakeN8n::workflow_doc("Made")},
      {"POST", 302, FakeN8n::workflow_doc("Made")}, {"PATCH", 308, Json{{"name", "x"}}},
      {"DELETE", 307, std::nullopt}, {"DELETE", 301, std::nullopt},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.status));
    n8n.clear_requests();
    n8n.redirect_next(c.method == "POST" ? "/api/v1/workflows" : path, c.status);
    auto sent = api.send_public(c.method, ApiPath("workflows").id("old"), {}, c.body);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().kind, "api");
    EXPECT_EQ(sent.error().code, "api.http_" + std::to_string(c.status));
    EXPECT_EQ(sent.error().message, "The server answered `" + c.method +
                                        " /api/v1/workflows/old` with a redirect to another address; it was not followed.");
    EXPECT_EQ(n8n.request_count(), 1u);
    EXPECT_EQ(n8n.workflows().size(), 1u);
    EXPECT_TRUE(n8n.workflow(wf["id"].get<std::string>()).has_value());
  }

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

TEST(ApiProxy, BothSpellingsOfHttpProxy) {
  FakeN8n proxy;
  proxy.set_interceptor([](const FakeRequest&) { return std::optional(FakeReply::json(200, {{"via", "proxy"}})); });
  for (const std::string var : {"HTTP_PROXY", "http_proxy"}) {
    EnvScope env({{"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt}, {"ALL_PROXY", std::nullopt},
                   {"all_proxy", std::nullopt}, {"NO_PROXY", std::nullopt}, {"no_proxy", std::nullopt}});
    env.set(var, proxy.base_url());
    // The host is never resolved: the proxy on loopback takes the request.
    ApiClient api = std::move(ApiClient::create("test", "http://n8n.invalid", "v1", "k")).value();
    auto got = api.send_public("GET", "workflows");
    ASSERT_TRUE(got.ok()) << var << ": " << got.error().message;
    EXPECT_EQ((**got)["via"], "proxy") << var;
    EXPECT_EQ(proxy.last_request().target, "http://n8n.invalid/api/v1/workflows") << var;
  }
}

}  // namespace

}  // namespace http_test
