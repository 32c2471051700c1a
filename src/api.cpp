/*
 * Builds HTTP requests to n8n, sends them and turns each reply into JSON, into nothing, or into an
 * error that records the reply's status and whether the request left. Calls pass through
 * request_url, which picks the public API root or the internal REST root, then exchange,
 * read_reply and classify_reply; get_workflows sends its batch by a path of its own but judges
 * replies with the same function. Calls that change something also pass their errors through
 * change_failed, so that a lost answer is not told as a plain failure. A client comes from create;
 * its copies share one HTTP client, and another_lane gives a copy its own.
 */
#include "api.h"

#include <cstdlib>

#include "secret_scan.h"
#include "shell_words.h"
#include "unicode.h"

namespace {

// A refused session names the command that stores a new one; a client told nothing names it bare.
std::string session_expired(std::string_view renewal) {
  // The fallback is composed as a command line, while a given renewal text is used word for word.
  const std::string line = renewal.empty() ? CommandLine{"wflo", "auth", "session", "add"}.text() : std::string(renewal);
  return "Session credentials expired or invalid. Re-run `" + line + "` to update.";
}

bool is_blank(std::string_view body) { return trim_ascii_whitespace(body).empty(); }

std::string_view without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

// `status`: that of the reply that held nothing (a 404, or a blank 2xx), 0 when not known.
AppError empty_body(std::string_view command, long status = 0) {
  AppError error = AppError::api(command, "api.empty_response", "The API returned an empty response body.");
  // With status 0 both fields keep what AppError::api gave them, as nothing is known about a
  // reply.
  if (status) {
    error.http_status = status;
    error.sent = RequestSent::sent;
  }
  return error;
}

// A reply came, so the request left; its status goes with the error.
AppError replied(AppError error, long status) {
  error.http_status = status;
  error.sent = RequestSent::sent;
  return error;
}

}  // namespace

// Adds a fixed route, split at its slashes, so "credentials/schema" makes two pieces. Leading
// slashes and the pieces "." and ".." are dropped. Empty pieces further on are kept: "a//b" gives
// "a", "" and "b".
ApiPath& ApiPath::then(std::string_view route) {
  while (!route.empty() && route.front() == '/') route.remove_prefix(1);
  // An empty route leaves an empty path alone. On a path that already has pieces it goes on and
  // adds one empty piece.
  if (route.empty() && pieces_.empty()) return *this;
  std::size_t pos = 0;
  while (true) {
    std::size_t slash = route.find('/', pos);
    std::string_view piece = route.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (piece != "." && piece != "..") pieces_.push_back({std::string(piece), false});
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return *this;
}

// An identifier stays a single piece, whatever slashes or dots it holds, where then() would split
// it or drop parts. The flag lets request_url refuse an empty one.
ApiPath& ApiPath::id(std::string_view identifier) {
  pieces_.push_back({std::string(identifier), true});
  return *this;
}

bool one_by_one_for_tests() {
  const char* v = std::getenv("WFLO_TEST_ONE_BY_ONE");
  return v && std::string_view(v) == "1";
}

// Accepts the version with or without the prefix: "1", "v1" and "vv1" all give "v1". An empty
// version gives a bare "v".
std::string normalize_api_version(std::string_view version) {
  while (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  return "v" + std::string(version);
}

// Takes a string under "message" first, then a string under "error". A body that is not a JSON
// object, or whose "error" is itself an object with no string "message" beside it, gives nothing,
// and classify_reply then writes its own text.
std::optional<std::string> api_error_message(std::string_view body) {
  auto parsed = parse_json_lossy(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& value = *parsed;
  auto it = value.find("message");
  if (it != value.end() && it->is_string()) return it->get<std::string>();
  it = value.find("error");
  if (it != value.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

// Only the presence of the key counts: {"data":null} gives null, not the whole object. A value
// without an envelope is returned unchanged.
Json unwrap_data_envelope(const Json& value) {
  if (value.is_object()) {
    auto it = value.find("data");
    if (it != value.end()) return *it;
  }
  return value;
}

// Moves the inner document out instead of copying it, which matters for large workflows. The
// argument must not be used afterwards.
Json unwrap_data_envelope(Json&& value) {
  if (value.is_object()) {
    auto it = value.find("data");
    if (it != value.end()) return std::move(*it);
  }
  return std::move(value);
}

// Judges a reply by its status first and its body second. Nothing is returned both for a 404 and
// for a blank 2xx, so a caller that must tell them apart has to look at the status itself.
Result<std::optional<Json>> classify_reply(std::string_view command, ApiSurface surface, long status,
                                           std::string_view body, const JsonItemSink* items,
                                           std::string_view request, std::string_view session_renewal) {
  bool rest = surface == ApiSurface::internal_rest;
  // Must come before the general status check, which would turn a refused session into an ordinary
  // api.http_401 or api.http_403 error. On the public API those two codes do take that path.
  if (rest && (status == 401 || status == 403)) return replied(AppError::auth(command, session_expired(session_renewal)), status);
  // A 404 is an answer here, not an error, and its body is not read. It has to be tested before
  // the range check below.
  if (status == 404) return std::optional<Json>();
  if (status < 200 || status > 299) {
    std::string message;
    if (auto m = api_error_message(body)) message = *m;
    else if (rest) message = "n8n internal REST API returned HTTP " + std::to_string(status) + ".";
    else message = "n8n returned HTTP " + std::to_string(status) + ".";
    return replied(AppError::api(command, "api.http_" + std::to_string(status), std::move(message)), status);
  }
  if (is_blank(body)) return std::optional<Json>();
  auto value = parse_json_lossy(body, items);
  if (!value) {
    std::string message = (rest ? "n8n internal REST API returned invalid JSON: " : "n8n returned invalid JSON: ") +
                          value.error();
    // Names the request because the parser's message alone does not say which of several replies
    // was broken.
    if (!request.empty()) message += " (in the reply to `" + std::string(request) + "`)";
    return replied(AppError::api(command, "api.invalid_json", std::move(message)), status);
  }
  return std::optional<Json>(std::move(value).value());
}

Result<ApiRoots> api_roots(std::string_view command, std::string_view base_url, std::string_view api_version) {
  // The message for a bad URL passes the text through redact_url_password, since a base URL can
  // carry a password.
  auto parsed = parse_url(without_trailing_slashes(base_url));
  if (!parsed)
    return AppError::config(command, "Invalid base URL `" + redact_url_password(base_url) + "`: " + parsed.error());
  Url root = *parsed;
  if (!append_path_segment(root, "api") || !append_path_segment(root, normalize_api_version(api_version)))
    return AppError::config(command, "The configured base URL cannot be used as an API root.");
  return ApiRoots{std::move(parsed).value(), std::move(root)};
}

Result<ApiClient> ApiClient::create(std::string_view command, std::string_view base_url,
                                    std::string_view api_version, std::string api_key) {
  TRY(ApiRoots roots, api_roots(command, base_url, api_version));
  auto http = HttpClient::create();
  if (!http) return AppError::network(command, "Failed to build HTTP client: " + http.error());
  ApiClient client;
  client.base_url_ = std::move(roots.base);
  client.api_root_ = std::move(roots.api_root);
  client.api_key_ = std::move(api_key);
  client.command_ = command;
  // Held by shared_ptr, so copying an ApiClient shares the HTTP client instead of opening a new
  // one.
  client.http_ = std::shared_ptr<HttpClient>(std::move(http).value());
  client.base_url_text_ = std::string(without_trailing_slashes(base_url));
  return client;
}

Result<ApiClient> ApiClient::another_lane() const {
  auto http = HttpClient::create();
  if (!http) return AppError::network(command_, "Failed to build HTTP client: " + http.error());
  (*http)->set_timeout(http_->timeout());
  (*http)->set_max_body_bytes(http_->max_body_bytes());
  // The copy still points to this client's HTTP client until the next line replaces it. Timeout
  // and body limit live in the HTTP client and not in ApiClient, so they are carried over by hand
  // above; a new setting there needs the same.
  ApiClient copy = *this;
  copy.http_ = std::shared_ptr<HttpClient>(std::move(http).value());
  return copy;
}

Result<Url> ApiClient::request_url(ApiSurface surface, const ApiPath& path, const QueryPairs& query) const {
  bool rest = surface == ApiSurface::internal_rest;
  Url url = rest ? base_url_ : api_root_;
  auto cannot_extend = [&] {
    return AppError::config(command_, rest ? "The configured base URL cannot be used as an internal REST root."
                                           : "The configured API base URL cannot be extended.");
  };
  // The "rest" segment is added inside the condition, and only after the URL is known to accept a
  // path. The public root needs no such step, as api_roots has already added its segments.
  if (url.cannot_be_base() || (rest && !append_path_segment(url, "rest"))) return cannot_extend();
  for (const auto& piece : path.pieces()) {
    // An empty identifier would make the path of the whole collection out of the path of one
    // workflow, so it is refused before a request exists.
    if (piece.identifier && piece.text.empty())
      return AppError::usage(command_, "The identifier must not be empty.");
    if (!append_path_segment(url, piece.text)) return cannot_extend();
  }
  append_query_pairs(url, query);
  url.fragment.reset();  // never part of a request
  return url;
}

HttpRequest ApiClient::build_request(std::string_view method, const Url& url, std::vector<HttpHeader> headers,
                                     const std::optional<Json>& body) const {
  HttpRequest request;
  request.method = std::string(method);
  request.url = url.str();
  request.headers = std::move(headers);
  // The content type goes along only with a body; a request without one gets neither.
  if (body) {
    request.body = compact_json(*body);
    request.headers.push_back({"Content-Type", "application/json"});
  }
  return request;
}

AppError ApiClient::transport_error(ApiSurface surface, const HttpError& error) const {
  bool rest = surface == ApiSurface::internal_rest;
  // Size is tested first: a reply over the limit is an API error even though it shows up while
  // reading. Of the rest, a failure at the read stage is worded apart from one before it.
  AppError out = error.too_large ? AppError::api(command_, "api.invalid_response", error.message)
                 : error.stage == HttpStage::read
                     ? AppError::network(command_, (rest ? "Failed to read n8n internal REST response: "
                                                         : "Failed to read n8n response: ") + error.message)
                     : AppError::network(command_, (rest ? "Request to n8n internal REST API failed: "
                                                         : "Request to n8n failed: ") + error.message);
  // Only an error marked as unsent counts as unsent. In doubt the request is taken as sent, so
  // that a change which may have happened is not reported as one that did not.
  out.sent = error.unsent ? RequestSent::unsent : RequestSent::sent;
  // The server answered before the rest was lost: its status says what it did.
  if (error.status) out.http_status = error.status;
  return out;
}

Result<std::optional<Json>> ApiClient::exchange(ApiSurface surface, std::string_view method, const Url& url,
                                                std::vector<HttpHeader> headers, const std::optional<Json>& body,
                                                const JsonItemSink* items, long* status) const {
  HttpRequest request = build_request(method, url, std::move(headers), body);
  HttpResponse response;
  HttpError error;
  bool sent = http_->send(request, response, error);
  // Written before the reply is judged, so the caller has the status even when the result is an
  // error. 0 means that no complete reply came.
  if (status) *status = sent ? response.status : 0;
  return read_reply(surface, method, url, sent, response, error, items);
}

Result<std::optional<Json>> ApiClient::read_reply(ApiSurface surface, std::string_view method, const Url& url,
                                                  bool sent, const HttpResponse& response, const HttpError& error,
                                                  const JsonItemSink* items) const {
  // The response is looked at only after a successful send; otherwise the HttpError carries what
  // is known.
  if (!sent) return transport_error(surface, error);
  // The HTTP client follows a GET only; a change answered by a redirect has happened nowhere.
  if (method != "GET" && is_redirect_status(response.status) && find_header(response.headers, "Location"))
    return replied(AppError::api(command_, "api.http_" + std::to_string(response.status),
                                 "The server answered `" + std::string(method) + " " + url.path +
                                     "` with a redirect to another address; it was not followed."),
                   response.status);
  // The label holds method and path without host or query, and ends up in the message for invalid
  // JSON.
  return classify_reply(command_, surface, response.status, response.body, items,
                        std::string(method) + " " + url.path, session_renewal_);
}

std::vector<HttpHeader> ApiClient::public_headers() const {
  return {{"Accept", "application/json"}, {"X-N8N-API-KEY", api_key_}};
}

// Passes no place for the status, so its callers cannot tell a 404 from a blank 2xx.
Result<std::optional<Json>> ApiClient::send_public(std::string_view method, const ApiPath& path,
                                                   const QueryPairs& query, const std::optional<Json>& body,
                                                   const JsonItemSink* items) const {
  TRY(Url url, request_url(ApiSurface::public_api, path, query));
  return exchange(ApiSurface::public_api, method, url, public_headers(), body, items, nullptr);
}

Result<Json> ApiClient::send_public_expect_body(std::string_view method, const ApiPath& path,
                                                const QueryPairs& query, const std::optional<Json>& body) const {
  TRY(Url url, request_url(ApiSurface::public_api, path, query));
  long status = 0;
  TRY(auto reply, exchange(ApiSurface::public_api, method, url, public_headers(), body, nullptr, &status));
  // Turns nothing into an error, for a 404 as well as for a blank 2xx. The status goes along, so
  // that change_made can still accept a blank 2xx as done.
  if (!reply) return empty_body(command_, status);
  return std::move(*reply);
}

Result<std::optional<Json>> ApiClient::send_rest(std::string_view method, const ApiPath& path,
                                                 const QueryPairs& query, const std::optional<Json>& body,
                                                 std::string_view session_cookie,
                                                 std::string_view browser_id, const JsonItemSink* items) const {
  TRY(Url url, request_url(ApiSurface::internal_rest, path, query));
  return exchange(ApiSurface::internal_rest, method, url,
                  {{"Accept", "application/json"},
                   {"Cookie", std::string(session_cookie)},
                   {"browser-id", std::string(browser_id)}},
                  body, items, nullptr);
}

// Looks inside a "data" envelope through a pointer, without copying the document. A reply that is
// not an object or has no id passes; an id that is present must be a string equal to the one asked
// for.
Status check_fetched_workflow_id(std::string_view command, std::string_view asked, const Json& reply) {
  const Json* document = &reply;
  if (reply.is_object())
    if (auto data = reply.find("data"); data != reply.end()) document = &*data;
  if (!document->is_object()) return {};
  auto it = document->find("id");
  if (it == document->end() || (it->is_string() && it->get_ref<const std::string&>() == asked)) return {};
  std::string got = it->is_string() ? it->get<std::string>() : compact_json(*it);
  return AppError::api(command, "api.invalid_response",
                       "The server returned workflow `" + got + "` when asked for `" + std::string(asked) + "`.");
}

// Every fetch by id comes through here, so a reply about another workflow (a lying server or a
// confused proxy) is refused before anyone stores or compares it.
Result<std::optional<Json>> ApiClient::get_workflow(std::string_view id) const {
  TRY(auto reply, send_public("GET", ApiPath("workflows").id(id)));
  // Skipped when there is no reply, so a 404 stays an empty result.
  if (reply) CHECK_OK(check_fetched_workflow_id(command_, id, *reply));
  return reply;
}

// Fetches many workflows and calls done with the index into ids, in the order of ids. The vectors
// requests, paths and position run in parallel and leave out refused ids: for "a", "" and "c"
// position is 0, 2 and refused holds an error at 1.
void ApiClient::get_workflows(const std::vector<std::string>& ids, const WorkflowFetched& done,
                              std::size_t connections, bool none_only_for_404) const {
  // An id that makes no URL fails on its own, in its place among the others.
  std::vector<std::optional<AppError>> refused(ids.size());
  std::vector<HttpRequest> requests;
  std::vector<std::size_t> position;
  std::vector<std::string> paths;  // named when a reply does not parse
  requests.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto url = request_url(ApiSurface::public_api, ApiPath("workflows").id(ids[i]), {});
    if (!url.ok()) {
      refused[i] = url.error();
      continue;
    }
    requests.push_back(build_request("GET", *url, public_headers(), std::nullopt));
    paths.push_back("GET " + url->path);
    position.push_back(i);
  }
  std::size_t next = 0;
  // Reports the refused ids between the last reported index and end. Every slot it passes must
  // hold an error, which is so only if the replies are handed over in the order of the requests.
  auto refused_until = [&](std::size_t end) {
    for (; next < end; ++next) done(next, Result<std::optional<Json>>(*refused[next]));
  };
  http_->send_overlapped(
      requests,
      [&](std::size_t k, bool ok, HttpResponse& response, HttpError& error) {
        // In the example above the reply for "c" has k = 1 and position 2, so index 1 is reported
        // as refused first. The increment then steps over index 2, which this callback reports
        // itself.
        refused_until(position[k]);
        ++next;
        if (!ok) return done(position[k], transport_error(ApiSurface::public_api, error));
        auto reply = classify_reply(command_, ApiSurface::public_api, response.status, response.body, nullptr,
                                    paths[k]);
        // With this flag an empty result means that the workflow does not exist, and a blank 2xx
        // becomes an error. Without it both come through as nothing.
        if (none_only_for_404 && reply.ok() && !*reply && response.status != 404)
          return done(position[k], empty_body(command_, response.status));
        if (reply.ok() && *reply)
          if (auto wrong = check_fetched_workflow_id(command_, ids[position[k]], **reply); !wrong.ok())
            return done(position[k], std::move(wrong).error());
        done(position[k], std::move(reply));
      },
      connections);
  // Reports refused ids after the last request, and all of them when no id made a URL.
  refused_until(ids.size());
}

AppError endpoint_unavailable(std::string_view command, std::string message, long status) {
  // The code a 404 has, which a blank 2xx says as well.
  AppError error = AppError::api(command, "api.http_404", std::move(message));
  // The flag marks the endpoint itself as absent. A plain 404 error lacks it, so a missing object
  // is not mistaken for a missing endpoint.
  error.endpoint_absent = true;
  if (status) error = replied(std::move(error), status);
  return error;
}

bool is_endpoint_unavailable(const AppError& error) {
  if (error.kind != kind::api) return false;
  // The flag is enough whatever the status, since a blank 2xx can carry it too. Without it, 401,
  // 403 and 405 count as the endpoint being closed to this client.
  return error.endpoint_absent || error.http_status == 401 || error.http_status == 403 || error.http_status == 405;
}

// Sorts a failed change into three cases. With the answer lost, the error says the change may have
// happened. With a success status but an unusable answer, it says the change was made and why the
// reply could not be read. Any other error passes through unchanged, for instance a 400.
AppError change_failed(AppError error, std::string_view id, std::string_view verb, std::string done) {
  if (error.answer_lost()) {
    error = said_may_have_changed(std::move(error), "`" + std::string(id) + "`", std::string(verb) + " on the server");
  } else if (error.answered_success()) {
    error.message = "its answer could not be read: " + error.message;
    error = said_after_change(std::move(error), std::move(done));
  }
  return error;
}

namespace {

// A change whose reply nobody reads: a 2xx is the change made, whatever its body holds.
template <class T>
Status change_made(Result<T> sent, std::string_view id, std::string_view verb, std::string done) {
  // A blank 200 arrives here as an empty-response error with status 200 and still counts as done,
  // because the caller wants no document.
  if (sent.ok() || sent.error().answered_success()) return {};
  return change_failed(std::move(sent).error(), id, verb, std::move(done));
}

}  // namespace

Result<Json> ApiClient::update_workflow(std::string_view id, const Json& payload) const {
  // The caller needs the stored document back, so a 2xx without a readable body stays an error
  // here, worded as a change that was made.
  auto reply = send_public_expect_body("PUT", ApiPath("workflows").id(id), {}, payload);
  if (!reply.ok())
    return change_failed(std::move(reply).error(), id, "updated", "Updated `" + std::string(id) + "` on the server");
  return unwrap_data_envelope(std::move(reply).value());
}

Result<bool> ApiClient::delete_workflow(std::string_view id) const {
  TRY(Url url, request_url(ApiSurface::public_api, ApiPath("workflows").id(id), {}));
  long status = 0;
  // Calls exchange directly because the status is needed afterwards. A 404 comes back as an empty
  // success, so it passes this check and is told apart below.
  CHECK_OK(change_made(exchange(ApiSurface::public_api, "DELETE", url, public_headers(), std::nullopt, nullptr, &status), id, "deleted", "Deleted remote workflow `" + std::string(id) + "`"));
  // True when the server deleted the workflow, false when it had none with this id.
  return status != 404;
}

Status ApiClient::activate_workflow(std::string_view id) const {
  // Expecting a body makes a 404 an error with its status, so an unknown workflow is not reported
  // as activated.
  return change_made(send_public_expect_body("POST", ApiPath("workflows").id(id).then("activate")), id, "activated",
                     "Activated `" + std::string(id) + "`");
}

Result<Json> ApiClient::deactivate_workflow(std::string_view id) const {
  auto reply = send_public_expect_body("POST", ApiPath("workflows").id(id).then("deactivate"));
  if (reply.ok()) return unwrap_data_envelope(std::move(reply).value());
  CHECK_OK(change_made(std::move(reply), id, "deactivated", "Deactivated `" + std::string(id) + "`"));
  // The change was made but its reply held no usable document. Callers get a null value and must
  // be ready for it.
  return Json();
}

// A POST that makes something. A reply without a body is refused by
// its status (a 404, whose body n8n leaves empty or that no one reads), named in the error's
// code as every other refusal's is: it made nothing. A 2xx without a body may have made it.
Result<Json> ApiClient::post_made(const ApiPath& path, const Json& body) const {
  TRY(Url url, request_url(ApiSurface::public_api, path, {}));
  long status = 0;
  TRY(auto reply, exchange(ApiSurface::public_api, "POST", url, public_headers(), body, nullptr, &status));
  if (reply) return std::move(*reply);
  // classify_reply gives nothing only for a 404 or a blank 2xx, so this branch is the 404 case and
  // the line after it the blank 2xx.
  if (status >= 400)
    return replied(AppError::api(command_, "api.http_" + std::to_string(status),
                                 "n8n returned HTTP " + std::to_string(status) + "."),
                   status);
  return empty_body(command_, status);
}

Result<Json> ApiClient::create_workflow(const Json& payload) const {
  TRY(Json reply, post_made("workflows", payload));
  return unwrap_data_envelope(std::move(reply));
}

Result<std::optional<Json>> ApiClient::get_execution(std::string_view id, bool include_data) const {
  QueryPairs query;
  // Sent only when the data is wanted; there is no explicit false.
  if (include_data) query.emplace_back("includeData", "true");
  return send_public("GET", ApiPath("executions").id(id), query);
}

// Compares the whole name byte by byte, so case and spaces count. Items that are no object or have
// no string name are skipped.
std::vector<Json> keep_exact_name_matches(const std::vector<Json>& items, std::string_view name) {
  std::vector<Json> out;
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    auto it = item.find("name");
    if (it != item.end() && it->is_string() && it->get_ref<const std::string&>() == name) out.push_back(item);
  }
  return out;
}

// Takes an id or a display name and tries the id first, so an id wins over another workflow's
// equal name. Only a missing workflow leads to the search by name; any other failure of the first
// fetch ends the call.
Result<Json> ApiClient::resolve_workflow(std::string_view ident) const {
  TRY(auto direct, get_workflow(ident));
  if (direct) return unwrap_data_envelope(*direct);
  WorkflowListQuery query;
  query.name_filter = std::string(ident);
  TRY(PagedList list, list_workflows(query));
  // The query's filter is not relied on to be exact, so the list is narrowed again here. One match
  // must remain: none and several are separate errors.
  auto matches = keep_exact_name_matches(list.items, ident);
  if (matches.empty())
    return AppError::not_found(command_, "No workflow matched `" + std::string(ident) + "`.");
  if (matches.size() > 1)
    return AppError::api(command_, "workflow.ambiguous", "Multiple workflows matched `" + std::string(ident) + "`.")
        .with_hint("Use a workflow ID instead of the display name.");
  auto id = matches.front().find("id");
  if (id == matches.front().end() || !id->is_string())
    return AppError::api(command_, "api.invalid_response", "Workflow list item was missing `id`.");
  // The list item serves only for its id; the document comes from a fetch of its own. The workflow
  // may be deleted between the two calls, hence the check that follows.
  TRY(auto fetched, get_workflow(id->get<std::string>()));
  if (!fetched)
    return AppError::not_found(command_,
                               "Workflow `" + std::string(ident) + "` disappeared before it could be fetched.");
  return unwrap_data_envelope(*fetched);
}

Result<Json> ApiClient::get_credential_schema(std::string_view type) const {
  // The type is passed as an identifier, so an empty one is refused and a slash in it does not add
  // a path level.
  return send_public_expect_body("GET", ApiPath("credentials/schema").id(type));
}

// Returns the reply as it came, without unwrapping a "data" envelope as create_workflow does.
Result<Json> ApiClient::create_credential(const Json& body) const { return post_made("credentials", body); }

Status ApiClient::archive_workflow(std::string_view id, std::string_view session_cookie,
                                   std::string_view browser_id) const {
  // Goes to the internal REST root with the session cookie and not the API key, so a 401 or 403
  // comes back as the expired-session error.
  return change_made(send_rest("POST", ApiPath("workflows").id(id).then("archive"), {}, std::nullopt, session_cookie,
                               browser_id),
                     id, "archived", "Archived `" + std::string(id) + "`");
}

Status ApiClient::unarchive_workflow(std::string_view id, std::string_view session_cookie,
                                     std::string_view browser_id) const {
  return change_made(send_rest("POST", ApiPath("workflows").id(id).then("unarchive"), {}, std::nullopt,
                               session_cookie, browser_id),
                     id, "unarchived", "Unarchived `" + std::string(id) + "`");
}

Result<std::optional<Json>> ApiClient::run_workflow(std::string_view id, const Json& body,
                                                    std::string_view session_cookie,
                                                    std::string_view browser_id) const {
  // A 404 and a blank 2xx both come back as an empty success, which the caller has to handle.
  auto reply = send_rest("POST", ApiPath("workflows").id(id).then("run"), {}, body, session_cookie, browser_id);
  if (reply.ok()) return reply;
  // When the answer is lost the workflow may already be running, and the error says so; sending
  // the call again could start it twice.
  return change_failed(std::move(reply).error(), id, "started", "Started `" + std::string(id) + "` on the server");
}
