/*
 * Finds the real n8n through environment variables and reaches it for tests: with an API client,
 * by polling a webhook until it settles, or by passing on a request that a fake server received.
 * Nothing is kept between calls, and each forwarded request or webhook try opens a client of its
 * own.
 */
#include "support/real_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <httplib.h>

#include "http.h"

std::optional<Peer> peer() {
  auto get = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  // An unset variable reads as empty. An empty browser id still gives a Peer here; REQUIRE_PEER is
  // what turns it away.
  Peer p{get("WFLO_E2E_BASE_URL"), get("WFLO_E2E_API_KEY"), get("WFLO_E2E_COOKIE"), get("WFLO_E2E_BROWSER_ID")};
  // Only ever a server on loopback.
  if (p.base_url.rfind("http://127.0.0.1:", 0) != 0 || p.api_key.empty() || p.cookie.empty()) return std::nullopt;
  return p;
}

bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

std::string unique(const std::string& prefix) {
  // The suffix is the clock's last eight digits: 1234567890123 ticks give 67890123.
  return prefix + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000000);
}

ApiClient client_of(const Peer& p) {
  auto made = ApiClient::create("test", p.base_url, "v1", p.api_key);
  EXPECT_TRUE(made.ok());
  return std::move(made).value();
}

long webhook_status_settled(const std::string& url, long wanted) {
  long status = -1;
  // Twenty tries, 250 ms apart, sleep five seconds at most. The last status is returned even when
  // it is not `wanted`, or -1 when that send failed.
  for (int i = 0; i < 20; ++i) {
    auto http = HttpClient::create().value();
    HttpRequest req{"POST", url, {{"Content-Type", "application/json"}}, std::string("{}")};
    HttpResponse resp;
    HttpError err;
    status = http && http->send(req, resp, err) ? resp.status : -1;
    if (status == wanted) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return status;
}

FakeReply forward_to(const std::string& base_url, const FakeRequest& request) {
  httplib::Client client(base_url);
  client.set_read_timeout(60, 0);
  client.set_url_encode(false);  // the target goes on exactly as it came
  httplib::Request out;
  out.method = request.method;
  out.path = request.target;
  for (const auto& [name, value] : request.headers) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // These three belong to the connection the request came in on; the client sets its own for the
    // new one.
    if (lower == "host" || lower == "content-length" || lower == "connection") continue;
    out.headers.emplace(name, value);
  }
  out.body = request.body;
  auto answered = client.send(out);
  // No answer becomes a 502, so the test's front still has something to reply.
  if (!answered) return FakeReply{502, R"({"message":"the forwarder reached no server"})"};
  FakeReply reply{answered->status, answered->body};
  if (answered->has_header("Content-Type")) reply.content_type = answered->get_header_value("Content-Type");
  return reply;
}
