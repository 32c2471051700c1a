// The real n8n that tests/e2e/run.sh started: its address, API key and browser session, taken
// from the environment. Tests that need it skip when it is absent, and fail under CI, which
// always starts one.
#pragma once
#include <optional>
#include <string>

#include "api.h"
#include "support/fake_n8n.h"

struct Peer {
  std::string base_url, api_key, cookie, browser_id;
};

// None unless a loopback server with an API key and a session cookie is named.
std::optional<Peer> peer();

// A name no other test run has used, for workflows the test leaves on the shared server.
std::string unique(const std::string& prefix);

// A client of the real n8n with its API key.
ApiClient client_of(const Peer& p);

// The status a POST to a webhook URL answers, asked a few times until it is `wanted`: n8n
// registers a production webhook a moment after activation.
long webhook_status_settled(const std::string& url, long wanted);

// Whether this is CI's run (`CI=true`), where a real n8n is always started for these tests.
bool under_ci();

// Ends a test that found no real n8n: a skip, and under CI a failure, so that a run whose server
// went missing cannot pass with the real-server tests unrun.
#define PEER_ABSENT(why)                                                   \
  do {                                                                     \
    if (under_ci()) FAIL() << why << " (CI=true: a real n8n is required)"; \
    GTEST_SKIP() << why;                                                   \
  } while (0)

// Ends the test (PEER_ABSENT) unless the real n8n is there with a whole browser session (cookie
// and browser id, as the internal API needs); else `var` is its Peer.
#define REQUIRE_PEER(var)                                                                 \
  auto var##_opt = peer();                                                                \
  if (!var##_opt || var##_opt->browser_id.empty()) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)"); \
  const Peer& var = *var##_opt

// The real server's answer to a request a FakeN8n received: a forwarder in front of the real n8n
// (a FakeN8n whose interceptor forwards) can then hold, drop or replace one answer.
//   FakeN8n front;
//   front.set_interceptor([&](const FakeRequest& r) { return forward_to(peer.base_url, r); });
FakeReply forward_to(const std::string& base_url, const FakeRequest& request);
