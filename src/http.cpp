/*
 * Sends HTTP requests through libcurl, either one at a time or several overlapped, and follows
 * redirects itself so that it decides at each hop which headers may travel on. Both ways share one
 * path: an Exchange validates the request and fixes its deadline, prepare sets up an easy handle
 * for one hop, the callbacks fill the response, conclude turns libcurl's result into a response or
 * an error, and after_reply decides whether another hop follows. An Attempt holds what libcurl
 * points into during a hop, so it must keep its address until conclude has run. The single handle
 * serves send; the pool and the multi handle serve send_overlapped.
 */
#include "http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "unicode.h"
#include "url.h"

namespace {

bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& h : headers)
    if (iequals_ascii(h.name, name)) return true;
  return false;
}

void remove_headers(std::vector<HttpHeader>& headers, bool (*pred)(std::string_view)) {
  std::erase_if(headers, [&](const HttpHeader& h) { return pred(h.name); });
}

// What the two callbacks share during one hop. The response is borrowed from the caller of prepare
// and must outlive the transfer.
struct Transfer {
  HttpResponse* response = nullptr;
  std::size_t max_body = 0;
  // Set at the blank line that ends the headers of a reply with status 200 or above; conclude uses
  // it to tell a failed send from a failed read.
  bool headers_complete = false;
  // Tells conclude that on_body itself stopped the transfer, which libcurl would report only as a
  // write error.
  bool too_large = false;
};

// A body past the bound stops the transfer (returning less than given makes libcurl abort), so
// a hostile reply is never held whole; an announced length past it stops before the first byte.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string& body = t->response->body;
  // The announced length is looked at only while nothing is held yet, that is before the first
  // bytes are appended.
  if (body.empty()) {
    auto length = find_header(t->response->headers, "Content-Length");
    // At most 19 digits are parsed: 9999999999999999999 still fits in 64 bits, so the number
    // cannot overflow. A longer value is ignored and the running check below bounds the body
    // instead.
    if (length && length->size() < 20) {
      auto announced = std::strtoull(length->c_str(), nullptr, 10);
      if (announced > t->max_body) t->too_large = true;
      // A list page runs to megabytes: one allocation of its size, not a string that doubles.
      else body.reserve(announced);
    }
  }
  // The held body never exceeds max_body, so the subtraction cannot wrap. With a bound of 100 and
  // 90 bytes held, a piece of 10 is taken and one of 11 stops the transfer.
  if (t->too_large || size * n > t->max_body - body.size()) {
    t->too_large = true;
    return 0;
  }
  body.append(data, size * n);
  return size * n;
}

// Called by libcurl once per header line, line ending included. A status line resets the state, a
// blank line closes the block, and other lines are stored as a name and a trimmed value; a line
// without a colon is dropped. Returning the full size tells libcurl to go on.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // Every reply of the exchange (1xx included) starts over; only the last one counts.
    t->response->headers.clear();
    t->headers_complete = false;
    std::size_t sp = line.find(' ');
    // "HTTP/1.1 404 Not Found" gives 404, as atol stops at the space after the digits; a line with
    // no space gives 0.
    t->response->status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1)).c_str());
  } else if (line.empty()) {
    // The blank line after a 1xx reply ends nothing, since the real reply is still to come.
    t->headers_complete = t->response->status >= 200;
  } else {
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      t->response->headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
  }
  return size * n;
}

// libcurl reads only the lower-case http_proxy (the CGI precaution); honour HTTP_PROXY as well.
const char* upper_case_http_proxy() {
  const char* lower = std::getenv("http_proxy");
  // A non-empty lower-case variable wins: libcurl reads that one by itself, so null here means
  // there is nothing to override. An empty variable counts as unset.
  if (lower && *lower) return nullptr;
  const char* upper = std::getenv("HTTP_PROXY");
  return (upper && *upper) ? upper : nullptr;
}

// 268435456 as "256 MiB"; other bounds (tests shorten it) in bytes.
std::string byte_size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = 1024 * 1024;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

// Only these five codes name a new place to go; 300 and 304, for instance, go back to the caller
// as ordinary replies.
bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Headers that carry credentials or a browser identity for one origin; after_reply strips them
// when a redirect leaves that origin.
bool is_origin_bound_header(std::string_view name) {
  return iequals_ascii(name, "X-N8N-API-KEY") || iequals_ascii(name, "Cookie") || iequals_ascii(name, "browser-id") ||
         iequals_ascii(name, "Authorization") || iequals_ascii(name, "Proxy-Authorization");
}

// A non-empty run of the characters HTTP allows in a method or header name. Space, colon and line
// breaks are refused, so a name cannot end early or start another header line.
bool is_http_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool is_header_value_text(std::string_view value) {
  // The byte must be unsigned: as a signed char, anything from 0x80 up would be negative and
  // refused as a control character. Tab is the one control character let through.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// Checks what is written verbatim into the request head. A bad value is reported by its header's
// name only, so a secret held in the value does not reach the message.
TextStatus validate_request_headers(const HttpRequest& request) {
  if (!is_http_token(request.method)) return fail("the HTTP method is not a valid token");
  for (const auto& h : request.headers) {
    if (!is_http_token(h.name)) return fail("a header name is not a valid token");
    if (!is_header_value_text(h.value))
      return fail("the value of header `" + h.name + "` contains a control character");
  }
  return {};
}

// Only requests that change nothing may use a kept connection. libcurl can resend a request when a
// reused connection proves dead, which must not happen to a change; prepare gives every other
// method a connection of its own.
bool may_share_connection(std::string_view method) {
  return method == "GET" || method == "HEAD";
}

// When a header occurs more than once, the last value wins; the name is compared without regard to
// ASCII case.
std::optional<std::string> find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& h : headers)
    if (iequals_ascii(h.name, name)) found = h.value;
  return found;
}

// Resolves a Location, which may be relative, against the current URL. The fragment is dropped
// because it is not sent to a server. Moving from http to https is allowed, the reverse is
// refused.
Result<Url, std::string> plan_redirect(const Url& current, std::string_view location) {
  auto resolved = resolve_reference(current, location);
  if (!resolved) return fail("invalid redirect location: " + resolved.error());
  resolved->fragment.reset();
  if (resolved->scheme != "http" && resolved->scheme != "https")
    return fail("refused a redirect to a `" + resolved->scheme + "` URL");
  if (current.scheme == "https" && resolved->scheme == "http") return fail("refused a redirect from https to http");
  return resolved;
}

Result<std::unique_ptr<HttpClient>, std::string> HttpClient::create() {
  // libcurl's global setup runs once per process however many clients are made; its result is
  // kept, so a failure is reported to each later caller too.
  static std::once_flag once;
  static CURLcode global_rc = CURLE_OK;
  std::call_once(once, [] { global_rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_rc != CURLE_OK) return fail(std::string(curl_easy_strerror(global_rc)));
  std::unique_ptr<HttpClient> client(new HttpClient());
  client->curl_ = curl_easy_init();
  if (!client->curl_) return fail("libcurl could not create a handle");
  return client;
}

HttpClient::~HttpClient() {
  // Easy handles leave the multi handle before they are cleaned up, and the multi handle goes
  // after them, the order libcurl asks for.
  for (void* h : pool_) {
    if (multi_) curl_multi_remove_handle(static_cast<CURLM*>(multi_), static_cast<CURL*>(h));
    curl_easy_cleanup(static_cast<CURL*>(h));
  }
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

// One request through its redirects: the request as it currently stands (credentials dropped
// as redirects require), where it goes, and its deadline.
struct HttpClient::Exchange {
  HttpRequest request;
  std::optional<Url> current;
  int redirects = 0;
  // One deadline covers the whole chain of redirects: each hop gets only the time that is left.
  std::chrono::steady_clock::time_point deadline;

  enum class Next { done, again, failed };

  // Must succeed before prepare or after_reply is used, as it sets the current URL and the
  // deadline. Its errors set the last flag, since nothing has been sent.
  bool begin(const HttpRequest& original, std::chrono::milliseconds timeout, HttpError& error) {
    if (auto valid = validate_request_headers(original); !valid) {
      error = {HttpStage::send, std::move(valid).error(), false, true};
      return false;
    }
    deadline = std::chrono::steady_clock::now() + timeout;
    // A copy, because redirects rewrite its URL and may remove headers while the caller's request
    // stays as it was.
    request = original;
    auto parsed = parse_url(request.url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
      error = {HttpStage::send,
               parsed ? "unsupported URL scheme `" + parsed->scheme + "`" : "invalid URL: " + parsed.error(), false,
               true};
      return false;
    }
    current = std::move(parsed).value();
    request.url = current->str();
    return true;
  }

  // After a reply: done, or the next hop of a redirect (request.url set), or refused.
  Next after_reply(HttpResponse& response, HttpError& error) {
    response.redirects = redirects;
    auto location = find_header(response.headers, "Location");
    // A redirect status without a Location is an ordinary reply, handed to the caller with its
    // status.
    if (!is_redirect_status(response.status) || !location) return Next::done;
    // A change sent again elsewhere could change something else; only a GET goes on.
    if (!request.follow_redirects || request.method != "GET") return Next::done;
    // Checked before the count goes up, so exactly kMaxRedirects hops are followed and the next
    // one fails.
    if (redirects == kMaxRedirects) {
      error = {HttpStage::send, "too many redirects (more than " + std::to_string(kMaxRedirects) + ")"};
      return Next::failed;
    }
    auto planned = plan_redirect(*current, *location);
    if (!planned) {
      error = {HttpStage::send, std::move(planned).error()};
      return Next::failed;
    }
    Url& next = *planned;
    // The headers are removed from the exchange's own copy, so they stay gone even if a later hop
    // leads back to the first origin. This must run before current is overwritten, as it compares
    // the two.
    if (!same_origin(*current, next)) remove_headers(request.headers, is_origin_bound_header);
    current = std::move(next);
    request.url = current->str();
    ++redirects;
    return Next::again;
  }
};

// The state of one easy handle during one attempt.
struct HttpClient::Attempt {
  Transfer transfer;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  // Frees the header list on every way out; a null list is accepted, so an attempt that prepare
  // refused early needs no special case.
  ~Attempt() { curl_slist_free_all(headers); }
};

bool HttpClient::send(const HttpRequest& original, HttpResponse& response, HttpError& error) {
  Exchange exchange;
  if (!exchange.begin(original, timeout_, error)) return false;
  CURL* h = static_cast<CURL*>(curl_);
  while (true) {
    // A new Attempt per hop: the previous one, with its error buffer and header list, is destroyed
    // only after conclude has detached both from the handle.
    Attempt attempt;
    if (!prepare(h, exchange, attempt, response, error)) return false;
    CURLcode rc = curl_easy_perform(h);
    if (!conclude(h, rc, attempt, response, error)) return false;
    switch (exchange.after_reply(response, error)) {
      case Exchange::Next::done: return true;
      case Exchange::Next::failed: return false;
      case Exchange::Next::again: break;
    }
  }
}

// Sets up one hop on the handle from a clean state. It returns false, with error filled, only when
// the deadline has passed; otherwise the attempt and the response must stay where they are until
// the transfer ends.
bool HttpClient::prepare(void* handle, const Exchange& exchange, Attempt& attempt, HttpResponse& response,
                         HttpError& error) {
  CURL* h = static_cast<CURL*>(handle);
  const HttpRequest& request = exchange.request;
  curl_easy_reset(h);  // keeps the connection cache
  // Clears what an earlier hop left, so a redirect's headers and body do not mix with the final
  // reply; the URL ends up as that of the last hop.
  response = HttpResponse{};
  response.url = request.url;
  auto remaining =
      std::chrono::duration_cast<std::chrono::milliseconds>(exchange.deadline - std::chrono::steady_clock::now());
  // Zero must be refused here, because libcurl reads a timeout of 0 as no limit at all.
  if (remaining.count() <= 0) {
    // The text gives the full timeout, not the remainder. The last flag holds only on the first
    // hop; after a redirect, a request has already gone out.
    error = {HttpStage::send, "Operation timed out after " + std::to_string(timeout_.count()) + " milliseconds",
             false, exchange.redirects == 0};
    return false;
  }
  attempt.transfer = Transfer{&response, max_body_};
  attempt.errbuf[0] = 0;
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, attempt.errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  // Redirects are left to after_reply, which applies the origin and scheme rules.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // The URL module already removed dot segments; an encoded "%2E%2E" is an identifier, not "..".
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &attempt.transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &attempt.transfer);
  // Lets send_overlapped find the slot that a finished handle belongs to.
  curl_easy_setopt(h, CURLOPT_PRIVATE, &attempt);
  if (!may_share_connection(request.method)) {
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  }
  if (request.url.starts_with("http://"))
    if (const char* proxy = upper_case_http_proxy()) curl_easy_setopt(h, CURLOPT_PROXY, proxy);

  bool sends_body = false;
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET" && !request.body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.body || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    // Also reached by a GET or DELETE that has a body. The POST options make libcurl send it, and
    // the custom method then replaces the word POST. A POST, PUT or PATCH without a body sends an
    // empty one.
    sends_body = true;
    const std::string& body = request.body ? *request.body : std::string();
    // The size must be set before COPYPOSTFIELDS, which otherwise measures the text with strlen
    // and would cut a body at its first zero byte.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  curl_slist* list = nullptr;
  for (const auto& hd : request.headers) {
    // "Name:" would tell libcurl to drop the header; "Name;" sends it with an empty value.
    std::string line = hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value;
    list = curl_slist_append(list, line.c_str());
  }
  // No header of libcurl's own beyond Host and Content-Length.
  if (!has_header(request.headers, "Accept")) list = curl_slist_append(list, "Accept:");
  // Without this, libcurl may announce a larger body with "Expect: 100-continue" and wait for an
  // answer before sending it.
  if (!has_header(request.headers, "Expect")) list = curl_slist_append(list, "Expect:");
  // libcurl would otherwise label the body as form data. A type given by the caller is kept.
  if (sends_body && !has_header(request.headers, "Content-Type")) list = curl_slist_append(list, "Content-Type:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  // libcurl does not copy the list, so the attempt owns it until the transfer is over.
  attempt.headers = list;
  return true;
}

// Ends one hop: counts its new connections, detaches the attempt from the handle, then reports a
// failure or stores the final status. It must run while the attempt is still alive.
bool HttpClient::conclude(void* handle, int code, Attempt& attempt, HttpResponse& response, HttpError& error) {
  CURL* h = static_cast<CURL*>(handle);
  CURLcode rc = static_cast<CURLcode>(code);
  long connects = 0;
  curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
  connections_ += connects;
  // The handle outlives the attempt, so it must not keep pointers to the attempt's error buffer
  // and header list.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  // Tested before the result code, since stopping in on_body also makes libcurl fail, with a text
  // that would hide the real reason.
  if (attempt.transfer.too_large) {
    error = {HttpStage::read, "The server's reply is larger than " + byte_size_text(max_body_) + ".", true};
    error.status = response.status;
    return false;
  }
  if (rc != CURLE_OK) {
    std::string text = attempt.errbuf[0] ? std::string(attempt.errbuf) : std::string(curl_easy_strerror(rc));
    // The request's bytes counted by libcurl: none at all means it never left this process.
    long request_bytes = 0;
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &request_bytes);
    // A connection lost after the status line but before the blank line still counts as the send
    // stage, though the status is passed on below.
    error = {attempt.transfer.headers_complete ? HttpStage::read : HttpStage::send, text, false,
             request_bytes == 0};
    // A 1xx is no answer yet; a final status line is, however little of the rest came.
    if (response.status >= 200) error.status = response.status;
    return false;
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = status;
  return true;
}

// Runs the requests over several handles and calls done once per request, on the calling thread
// and in the order of the requests, whatever order the replies arrive in. A failed request is
// delivered like the others and does not stop the rest.
void HttpClient::send_overlapped(const std::vector<HttpRequest>& requests, const HttpDone& done,
                                 std::size_t connections) {
  connections = std::clamp<std::size_t>(connections, 1, kMaxOverlap);
  const std::size_t n = requests.size();
  if (!multi_) {
    multi_ = curl_multi_init();
    if (multi_) curl_multi_setopt(static_cast<CURLM*>(multi_), CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(kMaxOverlap));
  }
  // One request from start to finish; kept until it is handed on in order.
  struct Slot {
    Exchange exchange;
    Attempt attempt;
    HttpResponse response;
    HttpError error;
    bool finished = false, ok = false;
  };
  // Slots are held by pointer so their addresses stay fixed: libcurl keeps pointers into a slot's
  // attempt, and its callbacks write to the slot's response.
  std::vector<std::unique_ptr<Slot>> slots(n);
  std::vector<void*> idle;
  // The pool may have grown larger in an earlier call; only as many handles as this call allows
  // are taken. If creating more fails, the call goes on with those it has.
  for (std::size_t i = 0; i < pool_.size() && i < connections; ++i) idle.push_back(pool_[i]);
  while (pool_.size() < connections) {
    CURL* h = curl_easy_init();
    if (!h) break;
    pool_.push_back(h);
    idle.push_back(h);
  }
  auto finish = [](Slot& slot, bool ok) {
    slot.finished = true;
    slot.ok = ok;
  };
  CURLM* multi = static_cast<CURLM*>(multi_);
  // Starts the current hop of a slot on an idle handle; false when it ended before it started.
  auto launch = [&](Slot& slot) {
    void* h = idle.back();
    if (!prepare(h, slot.exchange, slot.attempt, slot.response, slot.error)) return false;
    // The handle is taken only once prepare has succeeded, so a request that fails early leaves it
    // for the next one.
    idle.pop_back();
    curl_multi_add_handle(multi, static_cast<CURL*>(h));
    return true;
  };
  // Without a multi handle or an easy handle, fall back to one request at a time.
  const bool overlapped = multi && !idle.empty();
  // Finished replies wait for the earlier ones; the window keeps what waits bounded.
  const std::size_t window = connections * 4;
  std::size_t started = 0, delivered = 0, running = 0;
  while (delivered < n) {
    // Starts requests while the window and the idle handles allow it. A request's deadline begins
    // here, so time spent waiting for its turn does not count against it.
    while (started < n && started < delivered + window && (!overlapped || !idle.empty())) {
      auto slot = std::make_unique<Slot>();
      Slot& s = *slot;
      const HttpRequest& request = requests[started];
      slots[started++] = std::move(slot);
      if (!overlapped) finish(s, send(request, s.response, s.error));
      else if (s.exchange.begin(request, timeout_, s.error) && launch(s)) ++running;
      else finish(s, false);
    }
    // Stops at the first unfinished slot to keep the order, and frees each reply once it has been
    // handed on.
    while (delivered < n && slots[delivered] && slots[delivered]->finished) {
      Slot& s = *slots[delivered];
      done(delivered, s.ok, s.response, s.error);
      slots[delivered++].reset();
    }
    // Nothing is in flight, so all that was started has finished and been delivered; the loop goes
    // round to start more or to end.
    if (running == 0) continue;
    int still = 0;
    curl_multi_perform(multi, &still);
    bool progressed = false;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      progressed = true;
      // Both values are read before the handle is removed, because the message does not survive
      // the removal.
      CURL* h = msg->easy_handle;
      CURLcode rc = msg->data.result;
      curl_multi_remove_handle(multi, h);
      --running;
      Attempt* attempt = nullptr;
      curl_easy_getinfo(h, CURLINFO_PRIVATE, reinterpret_cast<char**>(&attempt));
      Slot* slot = nullptr;
      for (std::size_t i = delivered; i < started && !slot; ++i)
        if (slots[i] && &slots[i]->attempt == attempt) slot = slots[i].get();
      // Returned before the redirect is handled, so that launch is sure to find a handle for the
      // next hop.
      idle.push_back(h);
      if (!slot) continue;
      bool replied = conclude(h, rc, slot->attempt, slot->response, slot->error);
      // The slot's attempt is reused for the next hop, where prepare overwrites this pointer, so
      // the list is freed now and cleared against a second free in the destructor.
      curl_slist_free_all(slot->attempt.headers);
      slot->attempt.headers = nullptr;
      if (!replied) {
        finish(*slot, false);
        continue;
      }
      switch (slot->exchange.after_reply(slot->response, slot->error)) {
        case Exchange::Next::done: finish(*slot, true); break;
        case Exchange::Next::failed: finish(*slot, false); break;
        case Exchange::Next::again:
          // The next hop keeps the same slot, and with it its place in the order and its deadline.
          if (launch(*slot)) ++running;
          else finish(*slot, false);
          break;
      }
    }
    // Waits up to 100 ms for network activity, but only when no transfer ended in this round;
    // otherwise the loop first delivers and refills.
    if (!progressed && running > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
}
