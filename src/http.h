// The request core on libcurl: one handle per run (connections are reused), HTTP/1.1, a total
// time-out per request, and our own redirect loop so that secrets stay on their origin.
#pragma once
#include <chrono>
#include <functional>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url.h"

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // absolute http:// or https:// URL
  std::vector<HttpHeader> headers;  // sent in this order; nothing else is added but Host/Content-Length
  std::optional<std::string> body;  // bytes, sent unchanged
  // A GET follows redirects; any other method, or a request with this off, hands the redirect
  // back as its reply.
  bool follow_redirects = true;
};

// Whether a request may ride a connection an earlier one used. libcurl sends a request again by
// itself when the reused connection it went out on closes before any answer; that is harmless for
// GET and HEAD only. A POST, PATCH or DELETE sent twice makes, runs or changes twice (a second
// workflow, a refused second archive, a delete reported as already done), and n8n's PUT takes no
// precondition: sent again, it lands after whatever another client saved meanwhile and reverts it.
// Every other method goes out on a connection of its own that is closed after it.
bool may_share_connection(std::string_view method);

struct HttpResponse {
  long status = 0;
  std::vector<HttpHeader> headers;  // of the final reply, in arrival order
  std::string body;                 // raw bytes
  std::string url;                  // the URL that gave the final reply
  int redirects = 0;
};

// Where a request failed: before a reply arrived, or while its body was being read.
enum class HttpStage { send, read };

struct HttpError {
  HttpStage stage = HttpStage::send;
  std::string message;
  bool too_large = false;  // the reply body passed the client's bound; `message` says so
  // Not a byte of the request left: the server cannot have acted on it (no connection, a bad
  // header, the time was up before it was sent). False whenever that is not certain.
  bool unsent = false;
  // The status of the final answer whose status line came before the failure (its headers or
  // body were then cut off): the server had answered. 0 when no status line came.
  long status = 0;
};

// 301, 302, 303, 307 or 308.
bool is_redirect_status(long status);
// Header names that carry credentials; they never follow a redirect to another origin.
bool is_origin_bound_header(std::string_view name);
// An RFC 9110 token (header names, methods).
bool is_http_token(std::string_view text);
// A value RFC 9110 lets a header field hold: no control character but horizontal tab (so no CR,
// LF, NUL or DEL either). Every header value is checked by this, wherever it enters.
bool is_header_value_text(std::string_view value);
// Checks names and values before anything is sent; the message never quotes the value.
TextStatus validate_request_headers(const HttpRequest& request);


// Where a redirect leads: the Location resolved against the current URL. Refuses other schemes
// and a step down from https to http; the error is the reason of a refusal.
Result<Url, std::string> plan_redirect(const Url& current, std::string_view location);

// Called once per request of an overlapped batch, in request order.
using HttpDone = std::function<void(std::size_t index, bool ok, HttpResponse& response, HttpError& error)>;

class HttpClient {
 public:
  static constexpr int kMaxRedirects = 10;
  // The most requests one batch has in flight at once.
  static constexpr std::size_t kMaxOverlap = 4;
  static constexpr std::size_t kMaxBodyBytes = std::size_t{256} * 1024 * 1024;

  // Builds the client; the error is libcurl's reason.
  static Result<std::unique_ptr<HttpClient>, std::string> create();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One request, redirects included. A reply of any status is a success here. The connection it
  // takes follows from its method (may_share_connection), here and in send_overlapped.
  bool send(const HttpRequest& request, HttpResponse& response, HttpError& error);
  // Each request as `send` makes it (redirects and time-out per request), up to `connections` at
  // once over connections of their own; `done` gets every outcome in request order, as soon as
  // it and the ones before it are in, so replies wait only for earlier requests.
  void send_overlapped(const std::vector<HttpRequest>& requests, const HttpDone& done,
                       std::size_t connections = kMaxOverlap);

  // The total time for one request, redirects included (30 s unless a test shortens it).
  void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  // The largest reply body accepted (256 MiB unless a test lowers it).
  void set_max_body_bytes(std::size_t bytes) { max_body_ = bytes; }
  std::size_t max_body_bytes() const { return max_body_; }
  // Connections opened so far (reuse shows as a count that stops growing).
  long connections_opened() const { return connections_; }

 private:
  struct Exchange;
  struct Attempt;
  HttpClient() = default;
  // Sets a handle up for the current hop of `exchange`; false when its time is already up.
  bool prepare(void* handle, const Exchange& exchange, Attempt& attempt, HttpResponse& response, HttpError& error);
  // Reads the outcome of a finished hop.
  bool conclude(void* handle, int code, Attempt& attempt, HttpResponse& response, HttpError& error);

  void* curl_ = nullptr;
  void* multi_ = nullptr;       // made on the first overlapped batch; keeps its connections
  std::vector<void*> pool_;     // the easy handles of overlapped batches
  std::chrono::milliseconds timeout_{30000};
  std::size_t max_body_ = kMaxBodyBytes;
  long connections_ = 0;
};

// The last value of a header (case-insensitive name), if any.
std::optional<std::string> find_header(const std::vector<HttpHeader>& headers, std::string_view name);
