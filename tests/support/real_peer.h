// The real n8n that tests/e2e/run.sh started: its address, API key and browser session, taken
// from the environment. Tests that need it skip when it is absent.
#pragma once
#include <optional>
#include <string>

struct Peer {
  std::string base_url, api_key, cookie, browser_id;
};

// None unless a loopback server with an API key and a session cookie is named.
std::optional<Peer> peer();

// A name no other test run has used, for workflows the test leaves on the shared server.
std::string unique(const std::string& prefix);
