// An in-process fake n8n for the tests: listens on 127.0.0.1 only (a free port), and answers the
// public API, the internal REST API and production webhooks the way n8n 2.8.4 does.
//
//   FakeN8n n8n;                                  // started; stopped when it goes out of scope
//   Json wf = n8n.add_workflow(FakeN8n::workflow_doc("Hello"));
//   run_wflo({.args = {...}, .env = {{"WFLO_TOKEN_LOCAL", n8n.api_key()}}});
//   EXPECT_EQ(n8n.request_count(), 1u);
#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "json.h"

namespace httplib {
class Server;
}

// One request as the server saw it.
struct FakeRequest {
  std::string method;
  std::string target;    // raw request target: path and query as sent
  std::string path;      // raw path (still percent-encoded)
  std::vector<std::string> segments;  // path segments, each percent-decoded
  std::string query;     // raw query, without '?'
  std::vector<std::pair<std::string, std::string>> params;  // form-decoded query pairs
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;
  int client_port = 0;   // the client's end of the connection it came on

  // Last value of a header (case-insensitive), empty when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  std::optional<std::string> param(std::string_view name) const;
};

// A scripted reply.
struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // wait this long before answering
  // When not zero, the body is this many bytes of `body` repeated, produced while it is sent
  // (never held whole), announced by Content-Length or, with `chunked`, not announced at all.
  std::size_t streamed_bytes = 0;
  bool chunked = false;
  // The status line, the headers and half the body go out, then the connection closes: an answer
  // lost on its way back, after the server acted.
  bool cut = false;
  // Nothing at all goes out: the connection closes once the request is read (and acted on), as
  // when a proxy or the server goes away before answering.
  bool unanswered = false;

  static FakeReply json(int status, const Json& body);
  static FakeReply redirect(std::string location, int status = 302);
};

class FakeN8n {
 public:
  struct Options {
    std::string api_key = "fake-api-key";
    std::string session_token = "fake-session-token";
    std::string browser_id = "fake-browser-id";
    std::string owner_email = "owner@example.com";
    std::string owner_password = "PeerPass123";
  };

  FakeN8n();
  explicit FakeN8n(Options options);
  ~FakeN8n();
  FakeN8n(const FakeN8n&) = delete;
  FakeN8n& operator=(const FakeN8n&) = delete;

  int port() const { return port_; }
  std::string base_url() const;  // http://127.0.0.1:<port>
  const std::string& api_key() const { return options_.api_key; }
  std::string session_cookie() const { return "n8n-auth=" + options_.session_token; }
  const std::string& browser_id() const { return options_.browser_id; }

  // For black-box runs of wflo: the WFLO_TOKEN_/WFLO_SESSION_COOKIE_/WFLO_BROWSER_ID_ variables
  // of `alias`, and an n8n.toml whose only instance is this server.
  std::map<std::string, std::string> wflo_env(const std::string& alias = "local") const;
  std::string n8n_toml(const std::string& alias = "local") const;

  // A workflow document with a manual trigger (or a webhook on `webhook_path`) and a Set node.
  static Json workflow_doc(const std::string& name, const std::string& webhook_path = "");

  // Seeding. The server fills in id, timestamps, versionId and the rest unless given.
  Json add_workflow(Json workflow);
  Json add_execution(Json execution);  // needs workflowId; fills id, status, times
  Json add_credential(Json credential);
  // A workflow that the listing shows before all others, as one ordered newest first would: added
  // while a client pages through the listing, it moves every later page by one.
  Json add_workflow_listed_first(Json workflow);
  // The same for the credential list.
  Json add_credential_listed_first(Json credential);

  // Inspection of the stored state.
  std::optional<Json> workflow(const std::string& id) const;
  std::vector<Json> workflows() const;
  std::vector<Json> executions() const;
  std::vector<Json> credentials() const;
  void remove_workflow(const std::string& id);
  void remove_credential(const std::string& id);

  // Requests received so far (injected replies included).
  std::vector<FakeRequest> requests() const;
  std::size_t request_count() const;
  FakeRequest last_request() const;
  void clear_requests();

  // The next requests get these replies, in order, instead of the normal ones.
  void push_reply(FakeReply reply);
  void fail_next(int status, std::string body, std::string content_type = "application/json; charset=utf-8");
  void redirect_next(std::string location, int status = 302);
  // Called for every request before the normal routes; a reply replaces them.
  void set_interceptor(std::function<std::optional<FakeReply>(const FakeRequest&)> fn);
  // Each item of the workflow list passes through `fn` before it is sent (a server that lists
  // less than it serves by id). It runs under the server's lock: it must not call the server.
  void set_listed_item_change(std::function<void(Json&)> fn);
  // The first `times` requests that `which` picks are served as usual (what they make is stored)
  // and then go unanswered (FakeReply::unanswered).
  void leave_unanswered(std::function<bool(const FakeRequest&)> which, std::size_t times = 1);
  // The same, their replies then changed by `change` (cut short, a gateway's 504 in their place).
  void alter_served(std::function<bool(const FakeRequest&)> which, std::function<void(FakeReply&)> change,
                    std::size_t times = 1);
  // Replies altered so: their own status, but an HTML page for a body (a proxy's), which no JSON
  // reader takes.
  void answer_unreadable(std::function<bool(const FakeRequest&)> which, std::size_t times = 1);
  // The workflow list serves at most `n` items a page whatever limit is asked, as a server with
  // a lower cap would (0: no cap of its own), so a few workflows make many pages.
  void set_workflow_page_cap(std::size_t n);
  // The same for the public credential list.
  void set_credential_page_cap(std::size_t n);

 private:
  friend struct FakeRoutes;
  void start();
  FakeReply dispatch(const FakeRequest& request);
  FakeReply reply_to(const FakeRequest& request);
  std::string next_timestamp();

  Options options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::vector<FakeRequest> log_;
  std::deque<FakeReply> scripted_;
  std::function<std::optional<FakeReply>(const FakeRequest&)> interceptor_;
  std::function<void(Json&)> listed_item_change_;
  std::function<bool(const FakeRequest&)> unanswered_;
  std::size_t unanswered_left_ = 0;
  std::function<bool(const FakeRequest&)> altered_;
  std::function<void(FakeReply&)> alter_;
  std::size_t altered_left_ = 0;
  std::size_t workflow_page_cap_ = 0;
  std::size_t credential_page_cap_ = 0;
  std::vector<Json> workflows_;   // listing order: ascending id, but for those listed first
  std::vector<Json> executions_;  // ascending id
  std::vector<Json> credentials_;  // listing order: as added, but for those listed first
  std::vector<Json> tags_;
  std::optional<std::string> bound_browser_id_;  // the session's browser id, if any
  std::map<std::string, std::string> test_webhooks_;  // "METHOD path" -> workflow id (one shot)
  long long clock_ms_ = 0;
  long long next_workflow_ = 1;
  long long next_execution_ = 1;
  long long next_credential_ = 1;
  long long next_tag_ = 1;
  long long next_version_ = 1;
};

// base64 of text, and back (empty on malformed input); the service's cursors use it.
std::string fake_base64_encode(std::string_view text);
std::optional<std::string> fake_base64_decode(std::string_view text);
