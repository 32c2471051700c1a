// What the one-copy checks share: the instances of one repository, each a forwarder on
// 127.0.0.1 in front of the same server, and the readers of what a run said and sent.
#pragma once
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "json.h"
#include "support/fake_n8n.h"
#include "support/real_peer.h"
#include "support/sent_once.h"
#include "support/sync_repo.h"
#include "support/wflo_runner.h"

namespace one_copy_support {


// The ids of the credentials the server lists under `name`.
std::vector<std::string> credentials_named(const Backend& server, const std::string& name);

// The instances of one repository, each a forwarder in front of the same server. `cut` gives a
// gateway's answer (`gateway`, 504 unless said) in place of the answer to its first create
// (workflow or credential), which the server has made; while `unlisted` is set, it answers 500
// to the listings of workflows and credentials.
struct Instances {
  const Backend& server;
  FakeN8n local, cut, peer;
  std::shared_ptr<std::atomic<bool>> lost = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> unlisted = std::make_shared<std::atomic<bool>>(false);
  SyncRepo repo;

  explicit Instances(const Backend& s, int gateway = 504)
      : server(s), repo(local.base_url(), s.api_key, {{"cut", cut.base_url()}, {"peer", peer.base_url()}}) {
    repo.env["WFLO_TOKEN_CUT"] = s.api_key;
    repo.env["WFLO_TOKEN_PEER"] = s.api_key;
    const std::string to = s.base_url;
    for (FakeN8n* front : {&local, &peer})
      front->set_interceptor([to](const FakeRequest& r) -> std::optional<FakeReply> { return forward_to(to, r); });
    cut.set_interceptor([to, gateway, lost = lost, unlisted = unlisted](const FakeRequest& r) -> std::optional<FakeReply> {
      const bool lists = r.path == "/api/v1/workflows" || r.path == "/api/v1/credentials";
      if (r.method == "GET" && lists && unlisted->load()) return FakeReply{500, R"({"message":"down"})"};
      FakeReply reply = forward_to(to, r);
      if (r.method != "POST" || !lists || reply.status / 100 != 2 || lost->exchange(true)) return reply;
      return FakeReply{gateway, "<html>Gateway error</html>", "text/html"};
    });
  }
  std::size_t requests() const { return local.request_count() + cut.request_count() + peer.request_count(); }
  void clear() {
    local.clear_requests();
    cut.clear_requests();
    peer.clear_requests();
  }
  // What .n8n/pending/ holds (records, not locks), by name.
  std::map<std::string, std::string> records() const {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(repo.root() / ".n8n" / "pending", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().front() != '.') out[it->path().filename().string()] = repo.read(it->path());
    return out;
  }
};

// A hint's command line (between its first backticks), pasted into a shell in the repository
// with the binary under test in wflo's place.
ProcessResult paste_hint(const SyncRepo& repo, const std::string& hint);
// The `error` member of a run's error line; an empty object when there is none.
Json error_line(const ProcessResult& r);
// The POSTs to `path` that reached `front`.
std::size_t posts_to(const FakeN8n& front, const std::string& path);

}  // namespace one_copy_support
