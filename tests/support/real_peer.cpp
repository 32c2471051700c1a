#include "support/real_peer.h"

#include <chrono>
#include <cstdlib>

std::optional<Peer> peer() {
  auto get = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  Peer p{get("WFLO_E2E_BASE_URL"), get("WFLO_E2E_API_KEY"), get("WFLO_E2E_COOKIE"), get("WFLO_E2E_BROWSER_ID")};
  // Only ever a server on loopback.
  if (p.base_url.rfind("http://127.0.0.1:", 0) != 0 || p.api_key.empty() || p.cookie.empty()) return std::nullopt;
  return p;
}

std::string unique(const std::string& prefix) {
  return prefix + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000000);
}
