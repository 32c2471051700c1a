#include "support/fake_n8n.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "support/fake_n8n_routes.h"

namespace {

// Header names are compared without case. The casts are needed because std::tolower is undefined
// for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The -1 lets percent_decode() tell a broken escape from the digit 0.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%2F" gives 2 * 16 + 15 = 47, the slash. A short or non-hex escape such as "%4" or "%zz" is kept
// as written.
std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

FakeRequest to_fake_request(const httplib::Request& req) {
  FakeRequest r;
  r.method = req.method;
  r.target = req.target;
  std::string_view target = r.target;
  std::size_t q = target.find('?');
  r.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));
  std::string_view path = r.path;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::size_t pos = 0;
  while (!path.empty()) {
    std::size_t slash = path.find('/', pos);
    // The path is cut at slashes before decoding, so a%2Fb stays one segment holding a/b. A
    // trailing slash adds a last, empty segment.
    r.segments.push_back(percent_decode(path.substr(pos, slash == std::string_view::npos ? slash : slash - pos), false));
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  std::string_view query = r.query;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    std::size_t eq = pair.find('=');
    std::string name = percent_decode(pair.substr(0, eq), true);
    std::string value = eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1), true);
    // An empty pair, as in a=1&&b, is skipped, and b without an equals sign gets an empty value.
    // Repeated names are all kept, in order.
    if (!pair.empty()) r.params.emplace_back(std::move(name), std::move(value));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
  r.body = req.body;
  // hang_up() finds the connection again by this port.
  r.client_port = req.remote_port;
  return r;
}

std::uint16_t port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return 0;
}

// Closes the server's end of the connection from `client_port` before a byte of the answer:
// the library gives a handler no socket, so it is found among the process's descriptors (the
// client may live in this process too; its end has the ports the other way round).
void hang_up(int server_port, int client_port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_storage local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
    // The listening socket has the server's port too, but no peer, so it drops out here.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
    // The descriptor is shut down but not closed, since the library owns it and still has to close
    // it itself.
    if (port_of(local) == server_port && port_of(peer) == client_port) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

}  // namespace

// The last match wins when a header is repeated. A missing header gives an empty string, so
// has_header() is needed to tell it from an empty one.
std::string FakeRequest::header(std::string_view name) const {
  std::string found;
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) found = v;
  return found;
}

bool FakeRequest::has_header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return true;
  return false;
}

// The first match wins here, and unlike header names the parameter names are case-sensitive.
std::optional<std::string> FakeRequest::param(std::string_view name) const {
  for (const auto& [k, v] : params)
    if (k == name) return v;
  return std::nullopt;
}

FakeReply FakeReply::json(int status, const Json& body) {
  FakeReply r;
  r.status = status;
  r.body = compact_json(body);
  return r;
}

FakeReply FakeReply::redirect(std::string location, int status) {
  FakeReply r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  // Built before the next line moves location away.
  r.body = "Redirecting to " + location;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

std::string fake_base64_encode(std::string_view text) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8) |
                 static_cast<unsigned char>(text[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += table[(v >> s) & 63];
  }
  // One or two leftover bytes are filled up with zero bits and = signs. "M" is 77, so v is
  // 0x4D0000, the first two indexes are 19 and 16, and the result is "TQ==".
  if (i < text.size()) {
    unsigned v = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) v |= static_cast<unsigned char>(text[i + 1]) << 8;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < text.size() ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Takes text with or without its padding, and gives nullopt at the first character outside the
// alphabet, line breaks included.
std::optional<std::string> fake_base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    // bits counts what is not yet written out; older bits may run off the top of acc. For "TQ",
    // acc is 19 * 64 + 16 = 1232 with 12 bits, so shifting by 4 gives 77, "M", and the last 4 bits
    // are dropped.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

FakeN8n::FakeN8n() : FakeN8n(Options{}) {}

FakeN8n::FakeN8n(Options options) : options_(std::move(options)) {
  // Set before start(), since requests can be served from then on.
  bound_browser_id_ = options_.browser_id;
  start();
}

FakeN8n::~FakeN8n() {
  // stop() makes listen_after_bind() return, without which the join would wait forever. The thread
  // must end before the members its handlers use are destroyed.
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

void FakeN8n::start() {
  server_ = std::make_unique<httplib::Server>();
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_max_count(100000);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    FakeRequest request = to_fake_request(req);
    FakeReply reply = dispatch(request);
    // dispatch() has released mutex_ by now, so a delayed reply does not hold up the test or other
    // requests.
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    if (reply.unanswered) {
      hang_up(port_, request.client_port);
      // The connection is already shut when the library comes to write this status, so the client
      // does not see it.
      res.status = 500;
      return;
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k.c_str(), v);
    if (reply.cut) {
      // The provider runs after this handler has returned, so it shares ownership of the body. An
      // empty body becomes "{}", of which one byte can still be sent.
      auto body = std::make_shared<std::string>(reply.body.empty() ? std::string("{}") : reply.body);
      // The full size is announced but only half is written, and returning false ends the
      // transfer, so the client sees the body break off.
      res.set_content_provider(body->size(), reply.content_type, [body](std::size_t offset, std::size_t,
                                                                        httplib::DataSink& sink) {
        if (offset == 0) sink.write(body->data(), body->size() / 2);
        return false;
      });
      return;
    }
    if (reply.streamed_bytes == 0) {
      res.set_content(reply.body, reply.content_type.c_str());
      return;
    }
    // One block of the pattern, handed out until the size is reached or the client hangs up.
    auto block = std::make_shared<std::string>();
    // An empty pattern would keep the loop below from ever ending.
    std::string pattern = reply.body.empty() ? std::string("x") : reply.body;
    while (block->size() < 65536) *block += pattern;
    const std::size_t total = reply.streamed_bytes;
    auto sent = std::make_shared<std::size_t>(0);
    auto produce = [block, total, sent](std::size_t, httplib::DataSink& sink) {
      if (*sent >= total) {
        sink.done();
        return true;
      }
      // Each piece starts at the front of the block, which holds whole patterns, so the repeats
      // join without a seam. A one-byte pattern and a total of 100000 give pieces of 65536 and
      // 34464 bytes.
      std::size_t n = std::min(block->size(), total - *sent);
      if (!sink.write(block->data(), n)) return false;
      *sent += n;
      return true;
    };
    if (reply.chunked) {
      // A chunked reply carries no Content-Length, so the client cannot know the size ahead; the
      // other branch announces total.
      res.set_chunked_content_provider(reply.content_type, produce);
    } else {
      res.set_content_provider(total, reply.content_type, [block, total](std::size_t offset, std::size_t,
                                                                          httplib::DataSink& sink) {
        std::size_t n = std::min(block->size(), total - offset);
        return sink.write(block->data(), n);
      });
    }
  };
  server_->Get(".*", handler);
  server_->Options(".*", handler);
  // Handler names the overload that has the whole body read before the call, which
  // to_fake_request() needs for req.body.
  server_->Delete(".*", httplib::Server::Handler(handler));
  server_->Post(".*", httplib::Server::Handler(handler));
  server_->Put(".*", httplib::Server::Handler(handler));
  server_->Patch(".*", httplib::Server::Handler(handler));
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    std::fprintf(stderr, "fake n8n: could not bind 127.0.0.1\n");
    std::abort();
  }
  // The port is bound before the thread starts, so base_url() is right from the beginning. The
  // wait below matters for a short-lived object: a stop() that came before the server ran could be
  // lost, and the destructor's join would hang.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string FakeN8n::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// The alias "prod-eu" gives WFLO_TOKEN_PROD_EU. Aliases that differ only in case or punctuation
// end up with the same names.
std::map<std::string, std::string> FakeN8n::wflo_env(const std::string& alias) const {
  std::string suffix;
  for (char c : alias) {
    if (c >= 'a' && c <= 'z') suffix += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) suffix += c;
    else suffix += '_';
  }
  return {{"WFLO_TOKEN_" + suffix, options_.api_key},
          {"WFLO_SESSION_COOKIE_" + suffix, session_cookie()},
          {"WFLO_BROWSER_ID_" + suffix, options_.browser_id}};
}

std::string FakeN8n::n8n_toml(const std::string& alias) const {
  return "schema_version = 1\ndefault_instance = \"" + alias + "\"\nworkflow_dir = \"workflows\"\n\n[instances." +
         alias + "]\nbase_url = \"" + base_url() + "\"\napi_version = \"v1\"\n";
}

std::string FakeN8n::next_timestamp() {
  // A clock of its own: deterministic and strictly increasing, one second per tick.
  clock_ms_ += 1000;
  // A clock_ms_ of 1000 gives 2026-01-01T00:00:01.000Z.
  std::time_t secs = 1767225600 + clock_ms_ / 1000;  // 2026-01-01T00:00:00Z
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(clock_ms_ % 1000));
  return buf;
}

FakeReply FakeN8n::dispatch(const FakeRequest& request) {
  // The reply is made first, so a request left unanswered by a test has still been logged and may
  // have changed the documents, as when a server does the work but its answer is lost.
  FakeReply reply = reply_to(request);
  std::lock_guard lock(mutex_);
  // The count is tested first, so a predicate that was never set is not called. Both predicates
  // and the change run with mutex_ held.
  if (unanswered_left_ > 0 && unanswered_(request)) {
    --unanswered_left_;
    reply.unanswered = true;
  }
  if (altered_left_ > 0 && altered_(request)) {
    --altered_left_;
    alter_(reply);
  }
  return reply;
}

FakeReply FakeN8n::reply_to(const FakeRequest& request) {
  std::function<std::optional<FakeReply>(const FakeRequest&)> interceptor;
  {
    // This lock covers the log, the queue and the copying of the interceptor. The interceptor is
    // then called without it, so it may use this object's own methods.
    std::lock_guard lock(mutex_);
    log_.push_back(request);
    // A scripted reply goes to whatever request comes next and skips the interceptor and the
    // routes, so the documents stay as they were.
    if (!scripted_.empty()) {
      FakeReply reply = std::move(scripted_.front());
      scripted_.pop_front();
      return reply;
    }
    interceptor = interceptor_;
  }
  // An interceptor that returns nullopt lets the request go on to the routes.
  if (interceptor)
    if (auto reply = interceptor(request)) return *reply;
  // Held for the whole routing step, so two requests cannot interleave their changes.
  std::lock_guard lock(mutex_);
  return FakeRoutes::route(*this, request);
}

// Only builds the document and stores nothing; add_workflow() does that.
Json FakeN8n::workflow_doc(const std::string& name, const std::string& webhook_path) {
  Json trigger;
  if (webhook_path.empty()) {
    trigger = {{"parameters", Json::object()},
               {"name", "Manual Trigger"},
               {"type", "n8n-nodes-base.manualTrigger"},
               {"typeVersion", 1},
               {"position", {0, 0}}};
  } else {
    trigger = {{"parameters", {{"httpMethod", "POST"}, {"path", webhook_path}, {"responseMode", "onReceived"}}},
               {"name", "Webhook"},
               {"type", "n8n-nodes-base.webhook"},
               {"typeVersion", 2},
               {"position", {0, 0}},
               {"webhookId", webhook_path}};
  }
  std::string trigger_name = trigger["name"];
  Json set = {{"parameters", Json::object()},
              {"name", "Set"},
              {"type", "n8n-nodes-base.set"},
              {"typeVersion", 3.4},
              {"position", {220, 0}}};
  Json connections = Json::object();
  // The outer array has one entry for each output and the inner one an entry for each node it
  // feeds. Links go by node name, so the key must equal the trigger's name.
  connections[trigger_name] = {{"main", Json::array({Json::array({{{"node", "Set"}, {"type", "main"}, {"index", 0}}})})}};
  return {{"name", name},
          {"nodes", Json::array({trigger, set})},
          {"connections", connections},
          {"settings", {{"executionOrder", "v1"}}}};
}

Json FakeN8n::add_workflow(Json workflow) {
  std::lock_guard lock(mutex_);
  return FakeRoutes::store_new_workflow(*this, std::move(workflow));
}

Json FakeN8n::add_workflow_listed_first(Json workflow) {
  std::lock_guard lock(mutex_);
  Json stored = FakeRoutes::store_new_workflow(*this, std::move(workflow));
  // Relies on the new document being last: [a, b, new] becomes [new, a, b], with the others still
  // in order.
  std::rotate(workflows_.begin(), workflows_.end() - 1, workflows_.end());
  return stored;
}

Json FakeN8n::add_credential_listed_first(Json credential) {
  std::lock_guard lock(mutex_);
  Json stored = FakeRoutes::store_new_credential(*this, std::move(credential));
  std::rotate(credentials_.begin(), credentials_.end() - 1, credentials_.end());
  return stored;
}

Json FakeN8n::add_execution(Json execution) {
  std::lock_guard lock(mutex_);
  return FakeRoutes::store_new_execution(*this, std::move(execution));
}

Json FakeN8n::add_credential(Json credential) {
  std::lock_guard lock(mutex_);
  return FakeRoutes::store_new_credential(*this, std::move(credential));
}

// Returns a copy made under the lock, so a test holds a snapshot that later requests do not
// change.
std::optional<Json> FakeN8n::workflow(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const auto& wf : workflows_)
    if (wf["id"] == id) return wf;
  return std::nullopt;
}

std::vector<Json> FakeN8n::workflows() const {
  std::lock_guard lock(mutex_);
  return workflows_;
}

std::vector<Json> FakeN8n::executions() const {
  std::lock_guard lock(mutex_);
  return executions_;
}

std::vector<Json> FakeN8n::credentials() const {
  std::lock_guard lock(mutex_);
  return credentials_;
}

// Works on the stored documents directly, so nothing appears in the request log. An unknown id
// changes nothing.
void FakeN8n::remove_workflow(const std::string& id) {
  std::lock_guard lock(mutex_);
  std::erase_if(workflows_, [&](const Json& wf) { return wf["id"] == id; });
}

void FakeN8n::remove_credential(const std::string& id) {
  std::lock_guard lock(mutex_);
  std::erase_if(credentials_, [&](const Json& c) { return c["id"] == id; });
}

std::vector<FakeRequest> FakeN8n::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::size_t FakeN8n::request_count() const {
  std::lock_guard lock(mutex_);
  return log_.size();
}

FakeRequest FakeN8n::last_request() const {
  std::lock_guard lock(mutex_);
  // back() on an empty log would be undefined, so a default request stands for none.
  return log_.empty() ? FakeRequest{} : log_.back();
}

void FakeN8n::clear_requests() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

void FakeN8n::push_reply(FakeReply reply) {
  std::lock_guard lock(mutex_);
  scripted_.push_back(std::move(reply));
}

// Uses the queue of push_reply(), so two calls fail the next two requests, in the order of the
// calls.
void FakeN8n::fail_next(int status, std::string body, std::string content_type) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  push_reply(std::move(r));
}

void FakeN8n::redirect_next(std::string location, int status) { push_reply(FakeReply::redirect(std::move(location), status)); }

void FakeN8n::set_listed_item_change(std::function<void(Json&)> fn) {
  std::lock_guard lock(mutex_);
  listed_item_change_ = std::move(fn);
}

void FakeN8n::leave_unanswered(std::function<bool(const FakeRequest&)> which, std::size_t times) {
  std::lock_guard lock(mutex_);
  unanswered_ = std::move(which);
  // An empty function switches this off, so dispatch() does not call it. A new call replaces the
  // earlier predicate and count.
  unanswered_left_ = unanswered_ ? times : 0;
}

void FakeN8n::alter_served(std::function<bool(const FakeRequest&)> which, std::function<void(FakeReply&)> change,
                           std::size_t times) {
  std::lock_guard lock(mutex_);
  altered_ = std::move(which);
  alter_ = std::move(change);
  // Both functions must be set, since dispatch() calls the one and then the other.
  altered_left_ = altered_ && alter_ ? times : 0;
}

// Shares the single slot of alter_served(), so each replaces what the other set. Status and stored
// changes stay, and only the body can no longer be parsed as JSON.
void FakeN8n::answer_unreadable(std::function<bool(const FakeRequest&)> which, std::size_t times) {
  alter_served(
      std::move(which),
      [](FakeReply& reply) {
        reply.body = "<html><body>Saved.</body></html>";
        reply.content_type = "text/html";
      },
      times);
}

void FakeN8n::set_workflow_page_cap(std::size_t n) {
  std::lock_guard lock(mutex_);
  workflow_page_cap_ = n;
}

void FakeN8n::set_credential_page_cap(std::size_t n) {
  std::lock_guard lock(mutex_);
  credential_page_cap_ = n;
}

// An empty function removes the interceptor, though a request that has already copied the old one
// still uses it.
void FakeN8n::set_interceptor(std::function<std::optional<FakeReply>(const FakeRequest&)> fn) {
  std::lock_guard lock(mutex_);
  interceptor_ = std::move(fn);
}
