// The client of one n8n instance: the public REST API (API key) and the editor's internal REST
// API (session cookie + browser id), the mapping of every HTTP outcome to an AppError, paged
// lists, and the workflow and execution endpoints.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http.h"
#include "json.h"
#include "result.h"
#include "instant.h"
#include "url.h"

// A request path below an API root. Route text is split at '/' ("." and ".." pieces dropped);
// an identifier is always exactly one segment, whatever it contains.
class ApiPath {
 public:
  struct Piece {
    std::string text;
    bool identifier = false;
  };
  ApiPath(const char* route) { then(route); }
  ApiPath(std::string_view route) { then(route); }
  ApiPath& then(std::string_view route);
  ApiPath& id(std::string_view identifier);
  const std::vector<Piece>& pieces() const { return pieces_; }

 private:
  std::vector<Piece> pieces_;
};

struct WorkflowListQuery {
  std::optional<std::size_t> limit;
  std::optional<std::string> name_filter;
  // The filter is also sent as the server's own `name` (a substring match there too), so only
  // the matching workflows are listed.
  bool name_on_server = false;
  std::optional<bool> active;
  // When not empty, each listed item keeps only these members, page by page, so listing a large
  // instance does not hold every workflow whole (keep `name` when filtering by name).
  std::vector<std::string> keep_members;
  // When set, each listed item passes through it as soon as it is parsed, in listing order, in
  // place of keep_members: a caller that takes what it needs from the item may leave it empty.
  std::function<void(Json&)> shape;
  // Told how many of the items it last passed through `shape` are void: their page is read
  // again from its start (or failed), and what a caller took from them must go.
  std::function<void(std::size_t)> drop_shaped;
  // Ids the caller tracks: those a listing read to its end did not hold come back as
  // PagedList::missed.
  std::vector<std::string> tracked;
};

struct ExecutionListQuery {
  std::optional<std::size_t> limit;
  std::optional<std::string> workflow_id;
  std::optional<std::string> status;
  std::optional<WideInstant> since;
  // When set (and `limit` is not), each listed execution in the window goes here as its page is
  // read, in listing order, instead of into the list: a long window is never held whole.
  std::function<void(const Json&)> take;
};

// The workflow and credential listings are paged by offset, so a page moves when another client
// adds or deletes one while a listing is read: an item can come twice and another not at all.
// Their listings hold each id once, the first time it came (an item without an id is kept as
// it is); only a request for the id itself can say one is gone.
struct PagedList {
  std::vector<Json> items;
  bool more = false;
  // The tracked ids the listing did not hold, in the order they were given.
  std::vector<std::string> missed;
};

enum class LimitOutcome { reached_more_remain, reached_none_remain, page_used_up };

// Which interface a reply came from; the error messages differ.
enum class ApiSurface { public_api, internal_rest };

// A configured base URL (trailing slashes allowed) with the API root below it, or the config
// error every command gives for one that cannot serve; ApiClient::create takes these, and init
// checks a URL with it before it writes anything.
struct ApiRoots {
  Url base;
  Url api_root;
};
Result<ApiRoots> api_roots(std::string_view command, std::string_view base_url, std::string_view api_version = "v1");

class ApiClient {
 public:
  static constexpr std::size_t kMaxPageSize = 250;
  // Paging stops with an api error after this many pages.
  static constexpr std::size_t kMaxPages = 10000;

  // `base_url` as configured (trailing slashes allowed), `api_version` ("v1", "1", ...).
  static Result<ApiClient> create(std::string_view command, std::string_view base_url,
                                  std::string_view api_version, std::string api_key);

  // Request core. `none` is a 404 or a blank successful body.
  // With `items`, the elements of a list reply go there as they are parsed (json.h).
  Result<std::optional<Json>> send_public(std::string_view method, const ApiPath& path,
                                          const QueryPairs& query = {},
                                          const std::optional<Json>& body = std::nullopt,
                                          const JsonItemSink* items = nullptr) const;
  // As send_public, but a missing reply is "api.empty_response".
  Result<Json> send_public_expect_body(std::string_view method, const ApiPath& path,
                                       const QueryPairs& query = {},
                                       const std::optional<Json>& body = std::nullopt) const;
  Result<std::optional<Json>> send_rest(std::string_view method, const ApiPath& path,
                                        const QueryPairs& query, const std::optional<Json>& body,
                                        std::string_view session_cookie, std::string_view browser_id,
                                        const JsonItemSink* items = nullptr) const;

  // Paged lists.
  Result<PagedList> list_workflows(const WorkflowListQuery& query) const;
  Result<PagedList> list_executions(const ExecutionListQuery& query) const;
  // Every credential, with `tracked` as for workflows.
  Result<PagedList> list_credentials(const std::vector<std::string>& tracked = {}) const;
  Result<PagedList> list_rest_credentials(std::string_view session_cookie, std::string_view browser_id,
                                          const std::vector<std::string>& tracked = {}) const;

  // Workflows and executions on the public API.
  Result<std::optional<Json>> get_workflow(std::string_view id) const;
  // get_workflow for each id, up to `connections` requests at once; `done` gets each outcome in
  // the order of `ids`. With `none_only_for_404`, a 2xx without a body is an error rather than
  // none, for callers that take none as the workflow being gone.
  using WorkflowFetched = std::function<void(std::size_t index, Result<std::optional<Json>> reply)>;
  void get_workflows(const std::vector<std::string>& ids, const WorkflowFetched& done,
                     std::size_t connections = HttpClient::kMaxOverlap, bool none_only_for_404 = false) const;
  Result<Json> update_workflow(std::string_view id, const Json& payload) const;
  // True when the server deleted it; false when it answered 404 (it had no such workflow).
  Result<bool> delete_workflow(std::string_view id) const;
  Status activate_workflow(std::string_view id) const;
  Result<Json> deactivate_workflow(std::string_view id) const;  // the reply, unwrapped
  Result<Json> create_workflow(const Json& payload) const;      // the reply, unwrapped
  Result<std::optional<Json>> get_execution(std::string_view id, bool include_data) const;
  // By id first; only a missing workflow leads to the exact-name match over the list.
  Result<Json> resolve_workflow(std::string_view ident) const;

  // Credentials on the public API.
  Result<Json> get_credential_schema(std::string_view type) const;
  Result<Json> create_credential(const Json& body) const;

  // Internal REST operations (the caller passes the session each time; nothing is kept).
  // A missing reply counts as done.
  Status archive_workflow(std::string_view id, std::string_view session_cookie, std::string_view browser_id) const;
  Status unarchive_workflow(std::string_view id, std::string_view session_cookie, std::string_view browser_id) const;
  Result<std::optional<Json>> run_workflow(std::string_view id, const Json& body, std::string_view session_cookie,
                                           std::string_view browser_id) const;

  std::string_view command() const { return command_; }
  // The command line a refused browser session names, as the run prints it.
  void set_session_renewal(std::string line) { session_renewal_ = std::move(line); }
  const Url& base_url() const { return base_url_; }
  const Url& api_root() const { return api_root_; }
  // The configured base URL without its trailing slashes, as the user wrote it.
  const std::string& base_url_text() const { return base_url_text_; }
  const std::string& api_key() const { return api_key_; }
  // Shared by every copy of this client and by webhook calls.
  HttpClient& http() const { return *http_; }
  // A copy on another shared lane: an HTTP client of its own (the same time-out and reply bound)
  // whose connections are kept and reused like this one's, for a thread that makes its requests
  // beside this client's. Which requests share a connection is still the HTTP client's choice.
  Result<ApiClient> another_lane() const;

 private:
  ApiClient() = default;
  Result<Url> request_url(ApiSurface surface, const ApiPath& path, const QueryPairs& query) const;
  HttpRequest build_request(std::string_view method, const Url& url, std::vector<HttpHeader> headers,
                            const std::optional<Json>& body) const;
  std::vector<HttpHeader> public_headers() const;
  AppError transport_error(ApiSurface surface, const HttpError& error) const;
  // A POST that makes something: a bodiless refusal said by its status.
  Result<Json> post_made(const ApiPath& path, const Json& body) const;
  // `status`, when given, gets the reply's HTTP status (0 when none came).
  Result<std::optional<Json>> exchange(ApiSurface surface, std::string_view method, const Url& url,
                                       std::vector<HttpHeader> headers, const std::optional<Json>& body,
                                       const JsonItemSink* items, long* status = nullptr) const;
  // The result of one sent request (`sent` is what HttpClient::send returned), read as exchange
  // reads it; the reply may have come over another client's connection.
  Result<std::optional<Json>> read_reply(ApiSurface surface, std::string_view method, const Url& url, bool sent,
                                         const HttpResponse& response, const HttpError& error,
                                         const JsonItemSink* items) const;

  Url base_url_;
  Url api_root_;
  std::string api_key_;
  std::string_view command_;
  std::shared_ptr<HttpClient> http_;
  std::string base_url_text_;
  std::string session_renewal_;
};

// Tests set WFLO_TEST_ONE_BY_ONE=1 to make the batches the plain way, every listed workflow
// fetched by id and one request at a time, and compare what they write with the usual way.
bool one_by_one_for_tests();

// The failure of a request that changes `id` on the server (`verb`: "updated", "activated", …;
// `done`: "Updated `a` on the server"). A lost answer may have changed it ("`a` may have been
// updated on the server: {cause}"); a 2xx whose body cannot be read did, and the error carries
// `done` as its server change. Any other failure is left as it is.
AppError change_failed(AppError error, std::string_view id, std::string_view verb, std::string done);

// A listing endpoint that answered nothing (a 404, or a blank 2xx): code "api.http_404", the
// reply's own status kept when known (0: not known). The credential inventory falls back on it
// as on a refusal.
AppError endpoint_unavailable(std::string_view command, std::string message, long status);
// Such a listing, or one refused with 401, 403 or 405.
bool is_endpoint_unavailable(const AppError& error);

// Normalised API version segment: leading lower-case 'v's removed, one 'v' in front.
std::string normalize_api_version(std::string_view version);

// Maps one reply (status and raw body) to the client's result. `request` ("GET /api/v1/...")
// is named when the body does not parse.
// `session_renewal` is the command line that stores a new browser session, named when the
// internal REST API refuses the one sent.
Result<std::optional<Json>> classify_reply(std::string_view command, ApiSurface surface, long status,
                                           std::string_view body, const JsonItemSink* items = nullptr,
                                           std::string_view request = {}, std::string_view session_renewal = {});

// The service's own error text: a string `message`, else a string `error`, of a JSON body.
std::optional<std::string> api_error_message(std::string_view body);
// The `data` member of an object (whatever its type); anything else unchanged.
Json unwrap_data_envelope(const Json& value);
Json unwrap_data_envelope(Json&& value);  // moves, never copies
// A reply to `GET workflows/{asked}` (enveloped or not) whose `id` names another workflow is
// an api error; a reply without `id` is left to the caller's own checks.
Status check_fetched_workflow_id(std::string_view command, std::string_view asked, const Json& reply);

// Item tests and page collectors of the lists (the collected items are moved out of the page).
bool workflow_name_matches(const Json& item, const std::optional<std::string>& name_filter);
std::optional<WideInstant> execution_timestamp(const Json& item);
LimitOutcome collect_workflow_page(std::vector<Json>& collected, std::vector<Json>& page,
                                   const WorkflowListQuery& query);
LimitOutcome collect_execution_page(std::vector<Json>& collected, std::vector<Json>& page,
                                    const ExecutionListQuery& query);
std::vector<Json> keep_exact_name_matches(const std::vector<Json>& items, std::string_view name);
