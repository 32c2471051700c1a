// Overlapped requests: several workflows fetched at once over a few connections, every outcome
// handed on in the order asked, whatever order the replies came in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "api.h"
#include "http.h"
#include "support/fake_n8n.h"

namespace {

using namespace std::chrono_literals;

// The address and key are read from the running fake, so the fake has to be built before the
// client.
ApiClient client_for(const FakeN8n& n8n) {
  auto c = ApiClient::create("test", n8n.base_url(), "v1", n8n.api_key());
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

// Counts requests in flight at the server; each waits `delay(path)` before the normal reply.
struct InFlight {
  // Handlers for overlapping requests change these at the same time, hence the atomics.
  std::atomic<int> now{0}, most{0};
  // The interceptor keeps a pointer to this object and its own copy of `delay`, so the object has
  // to stay in place while requests are being served.
  void watch(FakeN8n& n8n, std::function<std::chrono::milliseconds(const FakeRequest&)> delay) {
    n8n.set_interceptor([this, delay](const FakeRequest& r) -> std::optional<FakeReply> {
      int n = ++now;
      int seen = most.load();
      // Raises `most` without a lock and never lowers it. A failed exchange reloads `seen`: with n
      // = 3 and seen = 2, if another handler stores 4 first, `seen` becomes 4 and the loop ends.
      while (n > seen && !most.compare_exchange_weak(seen, n)) {
      }
      std::this_thread::sleep_for(delay(r));
      // Dropped before the reply goes out, so a client that sends its next request on getting the
      // reply is not counted twice. The check for exactly one in flight depends on this order.
      --now;
      return std::nullopt;
    });
  }
};

TEST(ApiOverlap, OutcomesComeInTheOrderAskedWhateverOrderTheyFinish) {
  FakeN8n n8n;
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) ids.push_back(n8n.add_workflow(FakeN8n::workflow_doc("W" + std::to_string(i)))["id"]);
  // The id stays in the list though its workflow is gone. The insert at 3 then moves it from place
  // 5 to place 6, where "none" is expected.
  n8n.remove_workflow(ids[5]);
  ids.insert(ids.begin() + 3, "");  // makes no URL: refused in its place
  InFlight flight;
  // The first ones answer last, so a reply that arrives early has to wait for its elders.
  flight.watch(n8n, [&](const FakeRequest& r) {
    // The last path segment is the workflow id, so its place in `ids` sets the wait: place 0 waits
    // 60 ms, place 4 waits 20 ms, and from place 6 on the `max` keeps it at 0.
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
  // An assert, because the loops below index `got` by the size of `ids`.
  ASSERT_EQ(order.size(), ids.size());
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i == 3) EXPECT_EQ(got[i], "error: The identifier must not be empty.");
    else if (i == 6) EXPECT_EQ(got[i], "none");  // deleted: a 404 is no workflow
    else EXPECT_EQ(got[i], ids[i]) << i;
  }
  // 13 ids give 12 requests: the empty one is refused before anything is sent.
  EXPECT_EQ(n8n.request_count(), ids.size() - 1);
  // Without this lower bound a client that fetched one by one would pass too, as its outcomes are
  // in order anyway.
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
  // The last argument caps the overlap at one. The callback adds 1 only for a reply that is ok and
  // holds a workflow, so an error or a "none" would leave `count` short.
  api.get_workflows(ids, [&](std::size_t, Result<std::optional<Json>> reply) { count += reply.ok() && *reply; }, 1);
  EXPECT_EQ(count, ids.size());
  EXPECT_EQ(flight.most.load(), 1);
  // All six requests share one connection, so it must be kept open and reused between them.
  EXPECT_EQ(api.http().connections_opened(), 1);
}

// Every failure of one request stays with that request, with the message a single request gets.
TEST(ApiOverlap, FailuresStayInTheirPlace) {
  FakeN8n n8n;
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(n8n.add_workflow(FakeN8n::workflow_doc("W" + std::to_string(i)))["id"]);
  // Places 0 and 4 get no special reply, which shows that failures next to them do no harm.
  const std::string moved = ids[1], broken = ids[2], failing = ids[3], liar = ids[5];
  n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
    // The redirect target ends in the same id, so the empty query is what marks the first visit.
    // The second carries hop=1 and falls through to the normal reply; without the test it would be
    // redirected again and again.
    if (r.segments.back() == moved && r.query.empty()) return FakeReply::redirect("/api/v1/workflows/" + moved + "?hop=1");
    // A valid workflow with status 200, but under another id, so only a comparison with the id
    // asked for can catch it.
    if (r.segments.back() == liar) return FakeReply::json(200, *n8n.workflow(ids[0]));
    if (r.segments.back() == broken) return FakeReply{200, "{\"id\":", "application/json"};
    if (r.segments.back() == failing) return FakeReply::json(500, {{"message", "boom"}});
    return std::nullopt;
  });
  ApiClient api = client_for(n8n);
  // Sized up front and filled by index, so each check below is tied to the place of its request.
  std::vector<std::string> got(ids.size());
  api.get_workflows(ids, [&](std::size_t i, Result<std::optional<Json>> reply) {
    got[i] = reply.ok() ? (*reply ? (**reply)["id"].get<std::string>() : "none") : reply.error().code + ": " + reply.error().message;
  });
  EXPECT_EQ(got[0], ids[0]);
  EXPECT_EQ(got[1], moved);  // the redirect was followed
  // `rfind(prefix, 0) == 0` tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(got[2].rfind("api.invalid_json: n8n returned invalid JSON: ", 0), 0u) << got[2];
  EXPECT_EQ(got[3], "api.http_500: boom");
  EXPECT_EQ(got[4], ids[4]);
  EXPECT_EQ(got[5], "api.invalid_response: The server returned workflow `" + ids[0] + "` when asked for `" + liar + "`.");

  // A server that is gone: every request fails in its place with the transport message.
  int port;
  {
    // The port is read while the fake is alive and used after the block has destroyed it.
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
    // Twice the 300 ms limit set below, and for the middle id only.
    if (r.segments.back() == ids[1]) std::this_thread::sleep_for(600ms);
    return std::nullopt;
  });
  ApiClient api = client_for(n8n);
  api.http().set_timeout(300ms);
  std::vector<bool> ok;
  api.get_workflows(ids, [&](std::size_t, Result<std::optional<Json>> reply) { ok.push_back(reply.ok()); });
  // The neighbours must succeed although one request runs out of time. The extra parentheses keep
  // the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(ok, (std::vector<bool>{true, false, true}));
}

}  // namespace
