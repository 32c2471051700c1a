// What the fake answers, route by route, with the real server's statuses and texts.
#include "support/fake_n8n_routes.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace {

using Segments = std::vector<std::string>;

// Two error shapes are in use: the public API sends a bare message through this helper, while
// rest_error repeats the HTTP status as `code` in the body. A client tells the two APIs' errors
// apart by that member, so a new route should use the helper of its own API.
FakeReply message(int status, const std::string& text) { return FakeReply::json(status, {{"message", text}}); }
FakeReply rest_error(int status, const std::string& text) {
  return FakeReply::json(status, {{"code", status}, {"message", text}});
}
FakeReply html(int status, const std::string& pre) {
  FakeReply r;
  r.status = status;
  r.content_type = "text/html; charset=utf-8";
  r.body = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Error</title>\n</head>\n"
           "<body>\n<pre>" + pre + "</pre>\n</body>\n</html>\n";
  return r;
}
// Takes the raw path, so percent-encoding stays as sent and the query is left out: GET /foo?x=1
// answers "Cannot GET /foo".
FakeReply cannot(const FakeRequest& r) { return html(404, "Cannot " + r.method + " " + r.path); }
FakeReply method_not_allowed(const FakeRequest& r) { return message(405, r.method + " method not allowed"); }
FakeReply unauthorized_rest() { return FakeReply::json(401, {{"status", "error"}, {"message", "Unauthorized"}}); }

std::string lower(std::string s) {
  // The cast to unsigned char comes first because std::tolower is undefined for negative values,
  // which a plain char can hold for non-ASCII bytes.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Decides what counts towards triggerCount, and so whether a workflow can be activated. Judged by
// the lower-cased part after the last dot: "n8n-nodes-base.scheduleTrigger" gives
// "scheduletrigger" and counts. Manual and execute-workflow triggers are ruled out first, since
// they would otherwise pass the suffix test.
bool is_trigger_node(const Json& node) {
  if (!node.is_object() || !node.contains("type") || !node["type"].is_string()) return false;
  std::string type = lower(node["type"].get<std::string>());
  // When the type has no dot, rfind gives npos and the whole type is the tail; without that case
  // npos + 1 would be relied on to wrap to zero.
  std::string tail = type.substr(type.rfind('.') == std::string::npos ? 0 : type.rfind('.') + 1);
  if (tail == "manualtrigger" || tail == "executeworkflowtrigger") return false;
  return tail == "webhook" || (tail.size() >= 7 && tail.compare(tail.size() - 7, 7, "trigger") == 0);
}

// The dot is part of the suffix, so "n8n-nodes-base.webhook" matches but
// "n8n-nodes-base.respondToWebhook" does not. Stricter than is_trigger_node, which also takes a
// type of plain "webhook".
bool is_webhook_node(const Json& node) {
  if (!node.is_object() || !node.contains("type") || !node["type"].is_string()) return false;
  std::string type = lower(node["type"].get<std::string>());
  return type.size() >= 8 && type.compare(type.size() - 8, 8, ".webhook") == 0;
}

// Reads a string parameter of a node. A missing `parameters`, a missing key and a value that is
// not a string all end in the fallback, so callers need no checks of their own.
std::string param_text(const Json& node, const char* key, const std::string& fallback) {
  if (node.contains("parameters") && node["parameters"].is_object() && node["parameters"].contains(key) &&
      node["parameters"][key].is_string())
    return node["parameters"][key].get<std::string>();
  return fallback;
}

int trigger_count(const Json& wf) {
  int n = 0;
  if (wf.contains("nodes") && wf["nodes"].is_array())
    for (const auto& node : wf["nodes"]) n += is_trigger_node(node) ? 1 : 0;
  return n;
}

// The production webhooks a workflow registers when it is activated: method and path of each
// webhook node that has a webhookId, the path without slashes at either end. (A node without
// one listens below its workflow's id and node name, where nothing else can clash.)
std::vector<std::string> production_webhooks(const Json& wf) {
  std::vector<std::string> hooks;
  if (!wf.contains("nodes") || !wf["nodes"].is_array()) return hooks;
  for (const auto& node : wf["nodes"]) {
    if (!is_webhook_node(node) || !node.contains("webhookId") || !node["webhookId"].is_string()) continue;
    std::string path = param_text(node, "path", "");
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    while (!path.empty() && path.back() == '/') path.pop_back();
    // The method defaults to GET, as in the lookup of webhook(). A node with path "/orders/" and
    // no httpMethod gives "GET orders", so it clashes with another node that spells out GET and
    // "orders".
    hooks.push_back(param_text(node, "httpMethod", "GET") + " " + path);
  }
  return hooks;
}

// Whether another active workflow already holds one of the production webhooks of `wf`.
bool webhook_taken(const std::vector<Json>& workflows, const Json& wf) {
  const auto wanted = production_webhooks(wf);
  for (const auto& other : workflows) {
    const bool active = other.contains("activeVersionId") && !other["activeVersionId"].is_null();
    // The workflow itself is skipped by id, so activating one that is already active does not
    // conflict with its own hooks. Archived and inactive workflows hold no webhooks.
    if (!active || other.value("id", Json()) == wf.value("id", Json()) || other.value("isArchived", false)) continue;
    for (const auto& hook : production_webhooks(other))
      if (std::find(wanted.begin(), wanted.end(), hook) != wanted.end()) return true;
  }
  return false;
}

// Linear search that returns the first match or null. The pointer leads into the vector, so adding
// to or erasing from that vector makes it invalid: callers that delete copy the item first, and
// nobody may keep the pointer beyond the request.
Json* find_by_id(std::vector<Json>& items, const std::string& id) {
  for (auto& item : items)
    if (item.contains("id") && item["id"] == id) return &item;
  return nullptr;
}

// Zero-pads n to at least `width` digits after the prefix: padded("wf", 1, 14) is
// "wf00000000000001". Ids made with the same prefix and width therefore sort as text in the order
// of their numbers, as long as the number fits the width.
std::string padded(const char* prefix, long long n, int width) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%0*lld", prefix, width, n);
  return buf;
}

// The list form of a workflow: no description, no versionCounter.
Json list_item(const Json& wf) {
  Json item = Json::object();
  for (const auto& [k, v] : wf.items())
    if (k != "description" && k != "versionCounter") item[k] = v;
  return item;
}

// Works on a copy, because a PUT reply leaves `shared` out while the stored workflow must keep it
// for later GETs.
Json without_shared(const Json& wf) {
  Json out = Json::object();
  for (const auto& [k, v] : wf.items())
    if (k != "shared") out[k] = v;
  return out;
}

// n8n 2.8.4 answers a create with these members only: no `tags`, `shared` or `activeVersion`,
// which a GET of the same workflow then has.
Json create_reply(const Json& wf) {
  Json out = Json::object();
  for (const char* k : {"active", "activeVersionId", "connections", "createdAt", "description", "id", "isArchived",
                        "meta", "name", "nodes", "pinData", "settings", "staticData", "triggerCount", "updatedAt",
                        "versionCounter", "versionId"})
    if (wf.contains(k)) out[k] = wf[k];
  return out;
}

// Builds the form used in the execution list. A member the stored execution lacks is sent as null
// and not dropped, so clients find the same keys on each item. With include_data, an execution
// stored without run data gets an empty run, and the stored one is not changed.
Json execution_summary(const Json& e, bool include_data) {
  Json out = Json::object();
  for (const char* k : {"id", "finished", "mode", "retryOf", "retrySuccessId", "status", "startedAt", "stoppedAt",
                        "workflowId", "waitTill"})
    out[k] = e.contains(k) ? e[k] : Json(nullptr);
  if (include_data) {
    out["data"] = e.contains("data") ? e["data"] : Json({{"version", 1}, {"resultData", {{"runData", Json::object()}}}});
    out["workflowData"] = e.contains("workflowData") ? e["workflowData"] : Json::object();
    out["customData"] = Json::object();
  }
  return out;
}

// Reads a JSON body as the real server does: a content type is required, and malformed JSON
// ends in an HTML 500.
std::optional<FakeReply> read_json_body(const FakeRequest& r, Json& out) {
  // Returns the refusal to send, or nullopt with `out` filled. The content type is checked before
  // the body is parsed, so malformed JSON sent as text/plain gets the 415 and not the 500.
  std::string ctype = r.header("Content-Type");
  if (ctype.empty()) return message(415, "unsupported media type undefined");
  if (lower(ctype).find("application/json") == std::string::npos) return message(415, "unsupported media type " + ctype);
  auto parsed = parse_json(r.body);
  if (!parsed) return html(500, "Internal Server Error");
  out = std::move(parsed).value();
  return std::nullopt;
}

// Returns the first complaint, or nullopt when the body may be stored. The order decides which
// message a client sees when several things are wrong: missing members, unknown ones, read-only
// ones, then types. The later code of create and update relies on it for `nodes` being an array
// and `connections` and `settings` being objects.
std::optional<FakeReply> check_workflow_body(const Json& body) {
  if (!body.is_object()) return message(400, "request/body must be object");
  for (const char* key : {"name", "nodes", "connections", "settings"})
    if (!body.contains(key)) return message(400, std::string("request/body must have required property '") + key + "'");
  // Read-only members are listed as known on purpose: they pass this test and reach the loop
  // below, which names the member. Without them here, a body with `id` would get the general
  // "additional properties" message.
  static const std::set<std::string> known = {"name", "nodes", "connections", "settings", "staticData", "shared",
                                              "id", "active", "createdAt", "updatedAt", "tags", "activeVersion"};
  for (const auto& [k, v] : body.items())
    if (!known.count(k)) return message(400, "request/body must NOT have additional properties");
  for (const char* key : {"id", "active", "createdAt", "updatedAt", "tags"})
    if (body.contains(key)) return message(400, std::string("request/body/") + key + " is read-only");
  if (body.contains("activeVersion"))
    return message(400, "request/body/activeVersion must pass \"readOnly\" keyword validation");
  // An entry of `shared` is refused when it holds a project, with its index in the message: a
  // project in the second entry gives "request/body/shared/1/project/id is read-only". Entries
  // without one pass, but store_new_workflow writes its own `shared` and ignores what was sent.
  if (body.contains("shared") && body["shared"].is_array())
    for (std::size_t i = 0; i < body["shared"].size(); ++i)
      if (body["shared"][i].is_object() && body["shared"][i].contains("project"))
        return message(400, "request/body/shared/" + std::to_string(i) + "/project/id is read-only");
  if (!body["name"].is_string()) return message(400, "request/body/name must be string");
  if (!body["nodes"].is_array()) return message(400, "request/body/nodes must be array");
  if (!body["connections"].is_object()) return message(400, "request/body/connections must be object");
  if (!body["settings"].is_object()) return message(400, "request/body/settings must be object");
  static const std::set<std::string> settings = {
      "saveExecutionProgress", "saveManualExecutions", "saveDataErrorExecution", "saveDataSuccessExecution",
      "executionTimeout", "errorWorkflow", "timezone", "executionOrder", "callerPolicy", "callerIds",
      "timeSavedPerExecution", "availableInMCP"};
  // Names are checked here, values are not: a known setting with a value of the wrong type gets
  // through and is stored as sent.
  for (const auto& [k, v] : body["settings"].items())
    if (!settings.count(k)) return message(400, "request/body/settings must NOT have additional properties");
  return std::nullopt;
}

// Accepts an optional minus sign and digits over the whole text. std::stoll alone would read "12a"
// as 12 and skip leading blanks, so the characters are checked first; "", "-", "+5" and "12a" all
// give nullopt.
std::optional<long long> parse_integer(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  for (std::size_t j = i; j < text.size(); ++j)
    if (!std::isdigit(static_cast<unsigned char>(text[j]))) return std::nullopt;
  // With the characters already checked, what is left to throw is a number too large for long
  // long, such as "99999999999999999999". It counts as not a number.
  try {
    return std::stoll(text);
  } catch (...) {
    return std::nullopt;
  }
}

// Refuses the first parameter, in the order of the query, that the route does not list. Returns
// nullopt when they are all allowed, including when there are none.
std::optional<FakeReply> check_params(const FakeRequest& r, const std::set<std::string>& allowed) {
  for (const auto& [k, v] : r.params)
    if (!allowed.count(k)) return message(400, "Unknown query parameter '" + k + "'");
  return std::nullopt;
}

// Leaves `limit` untouched when the query has none, so the caller's default stands. 250 passes and
// 251 is refused, but there is no lower bound: zero and negative values go through, and both
// pagers take them as "everything".
std::optional<FakeReply> read_limit(const FakeRequest& r, long long& limit) {
  if (auto text = r.param("limit")) {
    auto n = parse_integer(*text);
    if (!n) return message(400, "request/query/limit must be number");
    if (*n > 250) return message(400, "request/query/limit must be <= 250");
    limit = *n;
  }
  return std::nullopt;
}

// Undoes encode_cursor. Bad base64, bad JSON and JSON that is not an object all give nullopt.
// Which members must be there differs between the offset and the execution lists, so each caller
// checks its own.
std::optional<Json> decode_cursor(const std::string& cursor) {
  auto text = fake_base64_decode(cursor);
  if (!text) return std::nullopt;
  auto value = parse_json(*text);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(value).value();
}

std::string encode_cursor(const Json& value) { return fake_base64_encode(compact_json(value)); }

// Offset paging over a filtered list, as the workflow and credential lists do.
FakeReply offset_page(const FakeRequest& r, const std::vector<Json>& all, std::size_t cap = 0) {
  long long limit = 100, offset = 0;
  if (auto bad = read_limit(r, limit)) return *bad;
  // Applied before the cursor is read, so the cap shapes the first page and its cursor then
  // carries the capped limit on. With a cap of 2 and no limit asked, 100 becomes 2 and the cursor
  // holds limit 2, offset 2. A limit of zero or less is not raised or lowered by it.
  if (cap > 0 && limit > static_cast<long long>(cap)) limit = static_cast<long long>(cap);
  if (auto cursor = r.param("cursor")) {
    auto c = decode_cursor(*cursor);
    if (!c || !(*c)["limit"].is_number_integer() || !(*c)["offset"].is_number_integer())
      return message(400, "An invalid cursor was provided");
    // The cursor's limit wins over the one in the query, so page size stays the same through a
    // listing even when a client sends a different limit with the cursor.
    limit = (*c)["limit"].get<long long>();
    offset = (*c)["offset"].get<long long>();
  }
  Json data = Json::array();
  Json next = nullptr;
  if (limit <= 0) {
    // The real server returns everything and a cursor that leads to the same page again.
    for (const auto& item : all) data.push_back(item);
    next = encode_cursor({{"limit", limit}, {"offset", offset}});
  } else {
    for (long long i = offset; i < offset + limit && i < static_cast<long long>(all.size()); ++i) data.push_back(all[i]);
    // A cursor is given when something remains after this page. With 5 items and limit 2 the
    // offsets are 0, 2 and 4, and at 4 the test 6 < 5 fails, so the last page has a null cursor.
    // With 4 items the page at offset 2 is already the last: no empty page follows. An offset past
    // the end gives no items and no cursor.
    if (offset + limit < static_cast<long long>(all.size()))
      next = encode_cursor({{"limit", limit}, {"offset", offset + limit}});
  }
  return FakeReply::json(200, {{"data", data}, {"nextCursor", next}});
}

// Takes a copy of the nodes and connections as they are now, so a later change to the workflow
// does not show in `activeVersion` until this is called again. `wf` must already have its id,
// nodes, connections and final versionId.
Json activated_version(FakeN8n& n8n, const Json& wf, const std::string& now) {
  (void)n8n;
  return {{"versionId", wf["versionId"]},
          {"workflowId", wf["id"]},
          {"nodes", wf["nodes"]},
          {"connections", wf["connections"]},
          {"authors", "Peer Owner"},
          {"name", nullptr},
          {"description", nullptr},
          {"autosaved", false},
          {"workflowPublishHistory", Json::array({{{"event", "activated"}, {"createdAt", now}}})},
          {"createdAt", now},
          {"updatedAt", now}};
}

// n8n keeps a legacy credential reference (a bare name, `{"cortexApi": "cortex"}`) as sent on
// the first node that names it; every later node naming the same one gets `{"id": null, "name"}`.
void rewrite_legacy_credentials(Json& nodes) {
  if (!nodes.is_array()) return;
  // Holds the credential type together with the name, so the same name under two types counts as
  // two references and each first use stays bare.
  std::set<std::pair<std::string, std::string>> named;
  for (auto& node : nodes) {
    if (!node.is_object() || !node.contains("credentials") || !node["credentials"].is_object()) continue;
    for (auto& [type, ref] : node["credentials"].items()) {
      if (!ref.is_string()) continue;
      const std::string name = ref.get<std::string>();
      // insert() reports false in `second` when the pair was seen before; that later reference is
      // the one rewritten. References that are already objects were skipped above and do not count
      // as a first use.
      if (!named.insert({type, name}).second) ref = Json{{"id", nullptr}, {"name", name}};
    }
  }
}

// Nodes that bring an id keep it; the others get one from the caller's counter, which moves on for
// each. Callers pass next_version_, so node ids and version ids draw from one sequence, and the
// 8000 and 9000 groups of the two prefixes keep them apart.
void give_node_ids(Json& nodes, long long& counter) {
  for (auto& node : nodes)
    if (node.is_object() && !node.contains("id")) node["id"] = padded("00000000-0000-4000-8000-", counter++, 12);
}

// Splits the Cookie header at semicolons and compares each whole pair, so a token that merely
// starts with the right text does not pass. In "a=1; n8n-auth=tok" the second part matches once
// its leading blank is gone.
bool cookie_has_token(const std::string& header, const std::string& token) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find(';', pos);
    std::string part = header.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    while (!part.empty() && part.front() == ' ') part.erase(0, 1);
    if (part == "n8n-auth=" + token) return true;
    // The last pair has no semicolon after it; without this break npos + 1 would wrap to zero and
    // the scan would start over.
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return false;
}

// Null means the type is unknown. Both callers depend on that: creating a credential of such a
// type is a 400, asking for its schema a 404. A new type added here is at once accepted by both
// routes.
Json credential_schema(const std::string& type) {
  if (type == "httpHeaderAuth")
    return {{"additionalProperties", false},
            {"type", "object"},
            {"properties", {{"name", {{"type", "string"}}}, {"value", {{"type", "string"}}},
                            {"useCustomAuth", {{"type", "notice"}}}}},
            {"required", Json::array()}};
  if (type == "httpBasicAuth")
    return {{"additionalProperties", false},
            {"type", "object"},
            {"properties", {{"user", {{"type", "string"}}}, {"password", {{"type", "string"}}}}},
            {"required", Json::array()}};
  return nullptr;
}

}  // namespace

// Fills in a complete workflow, appends it and returns a copy. Other routes read members such as
// `activeVersionId`, `isArchived` and `tags` without checking that they exist, so a member they
// need must be set here. Nothing is validated: requests have to pass check_workflow_body first.
Json FakeRoutes::store_new_workflow(FakeN8n& n8n, Json in) {
  std::string now = n8n.next_timestamp();
  Json wf = Json::object();
  wf["updatedAt"] = in.value("updatedAt", now);
  wf["createdAt"] = in.value("createdAt", now);
  // A given string id is kept and leaves next_workflow_ as it is; any other value is replaced by a
  // generated id.
  wf["id"] = in.contains("id") && in["id"].is_string() ? in["id"].get<std::string>()
                                                        : padded("wf", n8n.next_workflow_++, 14);
  wf["name"] = in.value("name", Json("My workflow"));
  wf["description"] = in.value("description", Json(nullptr));
  wf["active"] = false;
  wf["isArchived"] = in.value("isArchived", false);
  Json nodes = in.contains("nodes") ? in["nodes"] : Json::array();
  // Node ids are taken before the version id from the same counter. On a fresh server, a workflow
  // with two nodes without ids gives them numbers 1 and 2, and its versionId ends in 3.
  give_node_ids(nodes, n8n.next_version_);
  wf["nodes"] = nodes;
  wf["connections"] = in.value("connections", Json::object());
  Json settings = in.value("settings", Json::object());
  // These two settings are added when missing, so a workflow created with empty settings reads
  // back with two members. A client comparing what it sent with what is stored has to expect that.
  if (!settings.contains("callerPolicy")) settings["callerPolicy"] = "workflowsFromSameOwner";
  if (!settings.contains("availableInMCP")) settings["availableInMCP"] = false;
  wf["settings"] = settings;
  wf["staticData"] = in.value("staticData", Json(nullptr));
  wf["meta"] = in.value("meta", Json(nullptr));
  wf["pinData"] = in.value("pinData", Json::object());
  wf["versionId"] = padded("00000000-0000-4000-9000-", n8n.next_version_++, 12);
  wf["activeVersionId"] = nullptr;
  wf["versionCounter"] = 1;
  // Has to come after the nodes are set, because it counts them in `wf` and not in the input.
  wf["triggerCount"] = trigger_count(wf);
  wf["shared"] = Json::array({{{"role", "workflow:owner"},
                               {"workflowId", wf["id"]},
                               {"projectId", "fakeproject00001"},
                               {"project", {{"id", "fakeproject00001"}, {"name", "Peer Owner <owner@example.com>"},
                                            {"type", "personal"}}}}});
  wf["tags"] = in.value("tags", Json::array());
  wf["activeVersion"] = nullptr;
  // Not reachable through the public create, where `active` is refused as read-only. A workflow
  // marked active here is published without the trigger and webhook tests that the activate route
  // makes.
  if (in.value("active", false)) {
    wf["active"] = true;
    wf["activeVersionId"] = wf["versionId"];
    wf["activeVersion"] = activated_version(n8n, wf, now);
  }
  n8n.workflows_.push_back(wf);
  return wf;
}

// Stores a run that is already over unless the input says otherwise, and returns a copy. The
// caller gives at least workflowId; status defaults to "success", and `finished` follows the
// status when it is not given.
Json FakeRoutes::store_new_execution(FakeN8n& n8n, Json in) {
  std::string now = n8n.next_timestamp();
  Json e = Json::object();
  e["id"] = in.contains("id") ? in["id"] : Json(std::to_string(n8n.next_execution_));
  // Keeps generated ids above those given: with the counter at 1, a given id "50" moves it to 51,
  // and the next generated id is "51". A given id must be a string holding a number, as std::stoll
  // reads it here and again when listing.
  n8n.next_execution_ = std::max(n8n.next_execution_, std::stoll(e["id"].get<std::string>())) + 1;
  std::string status = in.value("status", std::string("success"));
  e["finished"] = in.value("finished", status == "success");
  e["mode"] = in.value("mode", Json("manual"));
  e["retryOf"] = nullptr;
  e["retrySuccessId"] = nullptr;
  e["status"] = status;
  e["createdAt"] = in.value("createdAt", Json(now));
  e["startedAt"] = in.value("startedAt", Json(now));
  e["stoppedAt"] = in.value("stoppedAt", Json(now));
  e["deletedAt"] = nullptr;
  e["workflowId"] = in.value("workflowId", Json(""));
  e["waitTill"] = in.value("waitTill", Json(nullptr));
  e["storedAt"] = "db";
  // Left out when not given, so that execution_summary can tell and put an empty run in its place.
  if (in.contains("data")) e["data"] = in["data"];
  // The workflow as it ran, kept with the execution as the real server does.
  if (in.contains("workflowData")) {
    e["workflowData"] = in["workflowData"];
  } else if (e["workflowId"].is_string()) {
    // The members are copied, so renaming, editing or deleting the workflow afterwards does not
    // alter what this execution shows. When no workflow has the id, the execution is stored
    // without workflowData.
    if (Json* wf = find_by_id(n8n.workflows_, e["workflowId"].get<std::string>()))
      e["workflowData"] = {{"id", (*wf)["id"]}, {"name", (*wf)["name"]}, {"active", (*wf)["active"]},
                           {"nodes", (*wf)["nodes"]}, {"connections", (*wf)["connections"]}};
  }
  n8n.executions_.push_back(e);
  return e;
}

// The credential's `data` is kept in the store, while the list and create replies are built member
// by member without it. Timestamps are set here even when the input has some.
Json FakeRoutes::store_new_credential(FakeN8n& n8n, Json in) {
  std::string now = n8n.next_timestamp();
  Json c = Json::object();
  c["id"] = in.contains("id") ? in["id"] : Json(padded("cred", n8n.next_credential_++, 12));
  c["name"] = in.value("name", Json("Credential"));
  c["type"] = in.value("type", Json("httpHeaderAuth"));
  c["data"] = in.value("data", Json::object());
  c["createdAt"] = now;
  c["updatedAt"] = now;
  n8n.credentials_.push_back(c);
  return c;
}

// Picks the API by the first segments and hands on the rest: /api/v1/workflows/42 reaches
// public_api as "workflows", "42". No function in this chain locks mutex_, and they change the
// stored vectors directly, so the caller has to hold it already.
FakeReply FakeRoutes::route(FakeN8n& n8n, const FakeRequest& r) {
  const Segments& s = r.segments;
  if (s.size() >= 2 && s[0] == "api" && s[1] == "v1") return public_api(n8n, r, Segments(s.begin() + 2, s.end()));
  if (!s.empty() && s[0] == "rest") return rest_api(n8n, r, Segments(s.begin() + 1, s.end()));
  if (!s.empty() && (s[0] == "webhook" || s[0] == "webhook-test"))
    return webhook(n8n, r, Segments(s.begin() + 1, s.end()), s[0] == "webhook-test");
  // Answered without a key or session and whatever the method, so a client can use it to wait for
  // the server.
  if (s.size() == 1 && s[0] == "healthz") return FakeReply::json(200, {{"status", "ok"}});
  return cannot(r);
}

FakeReply FakeRoutes::public_api(FakeN8n& n8n, const FakeRequest& r, const Segments& s) {
  // A missing key and a wrong key give different messages. Both tests come before the path is
  // looked at, so an unknown path without a key is a 401, not a 404.
  if (!r.has_header("X-N8N-API-KEY")) return message(401, "'X-N8N-API-KEY' header required");
  if (r.header("X-N8N-API-KEY") != n8n.options_.api_key) return message(401, "unauthorized");
  if (!s.empty() && s[0] == "workflows") return public_workflows(n8n, r, s);
  if (!s.empty() && s[0] == "executions") return public_executions(n8n, r, s);
  if (!s.empty() && s[0] == "credentials") return public_credentials(n8n, r, s);
  if (s.size() == 1 && s[0] == "tags") {
    if (r.method != "POST") return method_not_allowed(r);
    Json body;
    if (auto bad = read_json_body(r, body)) return *bad;
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
      return message(400, "request/body must have required property 'name'");
    std::string now = n8n.next_timestamp();
    Json tag = {{"createdAt", now}, {"updatedAt", now}, {"id", padded("tag", n8n.next_tag_++, 13)}, {"name", body["name"]}};
    n8n.tags_.push_back(tag);
    return FakeReply::json(201, tag);
  }
  return message(404, "not found");
}

// Sorts by the number of segments: the collection, one workflow, or an action below it. `s[0]` is
// "workflows" itself, so the id is `s[1]`.
FakeReply FakeRoutes::public_workflows(FakeN8n& n8n, const FakeRequest& r, const Segments& s) {
  if (s.size() == 1) {
    if (r.method == "GET") return list_workflows(n8n, r);
    if (r.method != "POST") return method_not_allowed(r);
    Json body;
    if (auto bad = read_json_body(r, body)) return *bad;
    if (auto bad = check_workflow_body(body)) return *bad;
    // Must follow check_workflow_body, which makes sure `nodes` is there and is an array.
    // put_workflow does not do this rewriting: references in an update are stored as sent.
    rewrite_legacy_credentials(body["nodes"]);
    return FakeReply::json(200, create_reply(store_new_workflow(n8n, body)));
  }
  const std::string& id = s[1];
  // May be null. Each branch below answers that case itself, because the texts differ: "Not Found"
  // for most, a sentence with the id for deactivate.
  Json* wf = find_by_id(n8n.workflows_, id);
  if (s.size() == 2) {
    if (r.method == "GET") return wf ? FakeReply::json(200, *wf) : message(404, "Not Found");
    if (r.method == "PUT") return put_workflow(n8n, r, id);
    if (r.method == "DELETE") {
      if (!wf) return message(404, "Not Found");
      // The copy is the reply. It has to be made before the erase, since `wf` points into the
      // vector that shrinks. `id` is still usable afterwards because it refers to the request's
      // segments, not to the stored workflow.
      Json gone = *wf;
      std::erase_if(n8n.executions_, [&](const Json& e) { return e["workflowId"] == id; });
      std::erase_if(n8n.workflows_, [&](const Json& w) { return w["id"] == id; });
      return FakeReply::json(200, gone);
    }
    return method_not_allowed(r);
  }
  if (s.size() == 3 && (s[2] == "activate" || s[2] == "deactivate")) {
    if (r.method != "POST") return method_not_allowed(r);
    std::string now = n8n.next_timestamp();
    // Deactivating an inactive workflow is no error and gives the same 200. Neither this nor
    // activating touches updatedAt, versionId or versionCounter.
    if (s[2] == "deactivate") {
      if (!wf) return message(404, "Workflow with ID \"" + id + "\" not found.");
      (*wf)["active"] = false;
      (*wf)["activeVersionId"] = nullptr;
      (*wf)["activeVersion"] = nullptr;
      return FakeReply::json(200, *wf);
    }
    if (!wf) return message(404, "Not Found");
    // The first refusal is the one reported: an archived workflow without a trigger is told about
    // the archive, and a webhook conflict is looked for last.
    if ((*wf)["isArchived"] == true) return message(400, "Cannot activate an archived workflow.");
    if (trigger_count(*wf) == 0)
      return message(400, "Workflow cannot be activated because it has no trigger node. At least one trigger, "
                          "webhook, or polling node is required.");
    if (webhook_taken(n8n.workflows_, *wf)) return message(400, "There is a conflict with one of the webhooks.");
    (*wf)["active"] = true;
    (*wf)["activeVersionId"] = (*wf)["versionId"];
    (*wf)["activeVersion"] = activated_version(n8n, *wf, now);
    return FakeReply::json(200, *wf);
  }
  // Another client's tagging: the body names the tags by id, and they replace the workflow's.
  if (s.size() == 3 && s[2] == "tags") {
    if (r.method != "PUT") return method_not_allowed(r);
    if (!wf) return message(404, "Not Found");
    Json body;
    if (auto bad = read_json_body(r, body)) return *bad;
    if (!body.is_array()) return message(400, "request/body must be array");
    // Tags are gathered here first and stored when all are found, so one unknown id answers 404
    // and leaves the workflow's tags as they were. An empty array is valid and removes them.
    Json given = Json::array();
    for (const auto& item : body) {
      const bool named = item.is_object() && item.contains("id") && item["id"].is_string();
      const Json* tag = named ? find_by_id(n8n.tags_, item["id"].get<std::string>()) : nullptr;
      if (!tag) return message(404, "Not Found");
      given.push_back(*tag);
    }
    (*wf)["tags"] = given;
    return FakeReply::json(200, given);
  }
  return message(404, "not found");
}

FakeReply FakeRoutes::list_workflows(FakeN8n& n8n, const FakeRequest& r) {
  // `tags`, `projectId` and `excludePinnedData` are accepted but do not filter here; of the
  // filters, `active` and `name` take effect.
  if (auto bad = check_params(r, {"limit", "cursor", "active", "name", "tags", "projectId", "excludePinnedData"}))
    return *bad;
  auto active = r.param("active");
  if (active && *active != "true" && *active != "false") return message(400, "request/query/active must be boolean");
  auto name = r.param("name");
  std::vector<Json> all;
  for (const auto& wf : n8n.workflows_) {
    // Skips when the two sides agree: active=true drops a workflow whose activeVersionId is null,
    // and active=false drops one that has a version. Without the parameter nothing is dropped.
    if (active && ((*active == "true") == wf["activeVersionId"].is_null())) continue;
    // Matches a part of the name and ignores case, so a search for "hel" finds "Hello".
    if (name && lower(wf["name"].get<std::string>()).find(lower(*name)) == std::string::npos) continue;
    all.push_back(list_item(wf));
    // The change is made to the copy just added, so a GET by id still shows the stored workflow.
    // It runs after filtering and before paging, hence for each matching workflow on every page
    // asked for, including those outside the page.
    if (n8n.listed_item_change_) n8n.listed_item_change_(all.back());
  }
  return offset_page(r, all, n8n.workflow_page_cap_);
}

// The body is checked before the workflow is looked up, so a bad body for an unknown id gets the
// 400 and not the 404.
FakeReply FakeRoutes::put_workflow(FakeN8n& n8n, const FakeRequest& r, const std::string& id) {
  Json body;
  if (auto bad = read_json_body(r, body)) return *bad;
  if (auto bad = check_workflow_body(body)) return *bad;
  Json* wf = find_by_id(n8n.workflows_, id);
  if (!wf) return message(404, "Not Found");
  if ((*wf)["isArchived"] == true) return message(400, "Cannot update an archived workflow.");
  Json nodes = body["nodes"];
  // Done before the comparison below, so nodes are compared with their ids. A node sent without
  // its id gets a new one, differs from the stored node and makes the save count as a change of
  // logic.
  give_node_ids(nodes, n8n.next_version_);
  // Has to be worked out before the new nodes and connections are stored. A save that changes just
  // the name, the settings or staticData leaves this false.
  bool logic_changed = !json_equal(nodes, (*wf)["nodes"]) || !json_equal(body["connections"], (*wf)["connections"]);
  (*wf)["name"] = body["name"];
  (*wf)["nodes"] = nodes;
  (*wf)["connections"] = body["connections"];
  for (const auto& [k, v] : body["settings"].items()) (*wf)["settings"][k] = v;  // merged, never replaced
  if (body.contains("staticData")) (*wf)["staticData"] = body["staticData"];
  std::string now = n8n.next_timestamp();
  (*wf)["updatedAt"] = now;
  (*wf)["versionCounter"] = (*wf)["versionCounter"].get<long long>() + 1;
  // The version id changes with the logic, while versionCounter above grows with each save. After
  // a rename the counter goes from 1 to 2 and versionId stays.
  if (logic_changed) (*wf)["versionId"] = padded("00000000-0000-4000-9000-", n8n.next_version_++, 12);
  (*wf)["triggerCount"] = trigger_count(*wf);
  // Comes after the new versionId is set, so the published version is the one just saved. Here
  // `active` never changes: an inactive workflow stays unpublished.
  if ((*wf)["active"] == true) {  // a save re-publishes an active workflow
    (*wf)["activeVersionId"] = (*wf)["versionId"];
    (*wf)["activeVersion"] = activated_version(n8n, *wf, now);
  }
  return FakeReply::json(200, without_shared(*wf));
}

FakeReply FakeRoutes::public_executions(FakeN8n& n8n, const FakeRequest& r, const Segments& s) {
  if (s.size() == 1) {
    if (r.method != "GET") return method_not_allowed(r);
    return list_executions(n8n, r);
  }
  if (s.size() != 2) return message(404, "not found");
  // Text that is not a number is a 400 even though ids are compared as strings below; a number
  // that no execution has is a 404.
  if (!parse_integer(s[1])) return message(400, "request/params/id must be number");
  auto include = r.param("includeData");
  if (include && *include != "true" && *include != "false")
    return message(400, "request/query/includeData must be boolean");
  Json* e = find_by_id(n8n.executions_, s[1]);
  if (!e) return message(404, "Not Found");
  if (r.method == "DELETE") {
    Json gone = *e;
    std::erase_if(n8n.executions_, [&](const Json& x) { return x["id"] == s[1]; });
    return FakeReply::json(200, gone);
  }
  if (r.method != "GET") return method_not_allowed(r);
  Json out = Json::object();
  // Unlike the list form, this passes on what is stored, so createdAt, deletedAt and storedAt
  // appear here and not in a listing.
  for (const auto& [k, v] : e->items())
    if (k != "data" && k != "workflowData") out[k] = v;
  // `include` may be empty; an empty optional compares unequal to the text, so a missing parameter
  // counts as false.
  if (include == "true") {
    // As the real server: the run data, the workflow as it ran and the custom data.
    Json full = execution_summary(*e, true);
    out["data"] = full["data"];
    out["workflowData"] = full["workflowData"];
    out["customData"] = Json::object();
  }
  return FakeReply::json(200, out);
}

// Pages by the last id seen, not by an offset, so executions added between two requests do not
// shift the later pages. With ids 1 to 5 and limit 2, the first page is 5 and 4 with lastId "4",
// the next 3 and 2, the last 1.
FakeReply FakeRoutes::list_executions(FakeN8n& n8n, const FakeRequest& r) {
  if (auto bad = check_params(r, {"limit", "cursor", "workflowId", "status", "includeData", "projectId"})) return *bad;
  long long limit = 100;
  if (auto bad = read_limit(r, limit)) return *bad;
  auto status = r.param("status");
  static const std::set<std::string> statuses = {"canceled", "error", "running", "success", "waiting"};
  if (status && !statuses.count(*status))
    return message(400, "request/query/status must be equal to one of the allowed values: canceled, error, "
                        "running, success, waiting");
  auto include = r.param("includeData");
  if (include && *include != "true" && *include != "false")
    return message(400, "request/query/includeData must be boolean");
  std::optional<long long> last_id;
  if (auto cursor = r.param("cursor")) {
    auto c = decode_cursor(*cursor);
    // The type of lastId is tested before it is read as text, and parse_integer then makes sure
    // that std::stoll below cannot throw.
    if (!c || !(*c)["lastId"].is_string() || !(*c)["limit"].is_number_integer() ||
        !parse_integer((*c)["lastId"].get<std::string>()))
      return message(400, "An invalid cursor was provided");
    last_id = std::stoll((*c)["lastId"].get<std::string>());
    limit = (*c)["limit"].get<long long>();
  }
  auto workflow_id = r.param("workflowId");
  std::vector<const Json*> matching;
  // Walks backwards for newest first. This and the lastId test count on executions_ being in
  // ascending id order, so seeded ids have to be given in that order.
  for (auto it = n8n.executions_.rbegin(); it != n8n.executions_.rend(); ++it) {
    if (last_id && std::stoll((*it)["id"].get<std::string>()) >= *last_id) continue;
    if (workflow_id && (*it)["workflowId"] != *workflow_id) continue;
    if (status && (*it)["status"] != *status) continue;
    // Pointers avoid copying whole runs that fall outside the page. They stay good because
    // executions_ is not changed until the reply is built.
    matching.push_back(&*it);
  }
  Json data = Json::array();
  std::size_t take = limit <= 0 ? matching.size() : std::min<std::size_t>(matching.size(), limit);
  for (std::size_t i = 0; i < take; ++i) data.push_back(execution_summary(*matching[i], include == "true"));
  Json next = nullptr;
  // take - 1 is a valid index: something is left over only when limit is above zero, and then take
  // equals limit, at least 1. A limit of zero or less takes the whole list and so gives no cursor,
  // unlike offset_page.
  if (take < matching.size()) next = encode_cursor({{"lastId", (*matching[take - 1])["id"]}, {"limit", limit}});
  return FakeReply::json(200, {{"data", data}, {"nextCursor", next}});
}

FakeReply FakeRoutes::public_credentials(FakeN8n& n8n, const FakeRequest& r, const Segments& s) {
  if (s.size() == 1 && r.method == "GET") {
    if (auto bad = check_params(r, {"limit", "cursor"})) return *bad;
    std::vector<Json> all;
    for (const auto& c : n8n.credentials_)
      all.push_back({{"id", c["id"]}, {"name", c["name"]}, {"type", c["type"]}, {"createdAt", c["createdAt"]},
                     {"updatedAt", c["updatedAt"]},
                     {"shared", Json::array({{{"id", "fakeproject00001"}, {"name", "Peer Owner <owner@example.com>"},
                                              {"role", "credential:owner"}}})}});
    return offset_page(r, all, n8n.credential_page_cap_);
  }
  if (s.size() == 1 && r.method == "POST") {
    Json body;
    if (auto bad = read_json_body(r, body)) return *bad;
    for (const char* key : {"name", "type", "data"})
      if (!body.contains(key)) return message(400, std::string("request/body must have required property '") + key + "'");
    // A type that is not text is treated like an unknown one, so both end in the same 400.
    Json schema = body["type"].is_string() ? credential_schema(body["type"]) : Json(nullptr);
    if (schema.is_null()) return message(400, "req.body.type is not a known type");
    // Checks the names in `data` against the schema's properties and nothing more. A header
    // credential with "user" is refused, while one with no members at all is accepted, as the
    // schemas require none.
    if (body["data"].is_object())
      for (const auto& [k, v] : body["data"].items())
        if (!schema["properties"].contains(k))
          return message(400, "request.body.data is not allowed to have the additional property \"" + k + "\"");
    Json c = store_new_credential(n8n, body);
    return FakeReply::json(200, {{"name", c["name"]}, {"type", c["type"]}, {"id", c["id"]}, {"resolverId", nullptr},
                                 {"updatedAt", c["updatedAt"]}, {"createdAt", c["createdAt"]}, {"isManaged", false},
                                 {"isGlobal", false}, {"isResolvable", false}, {"resolvableAllowFallback", false}});
  }
  if (s.size() == 3 && s[1] == "schema" && r.method == "GET") {
    Json schema = credential_schema(s[2]);
    return schema.is_null() ? message(404, "Not Found") : FakeReply::json(200, schema);
  }
  if (s.size() == 2 && r.method == "DELETE") {
    Json* c = find_by_id(n8n.credentials_, s[1]);
    if (!c) return message(404, "Not Found");
    Json gone = *c;
    std::erase_if(n8n.credentials_, [&](const Json& x) { return x["id"] == s[1]; });
    return FakeReply::json(200, gone);
  }
  // Reached by a GET of one credential too: this API lists, creates and deletes them but does not
  // serve one by id.
  if (s.size() == 2) return method_not_allowed(r);
  return message(404, "not found");
}

// The order matters: settings and the login POST need no session, unknown paths are a 404 even
// without one, and everything after that needs the cookie and, where bound, the browser id.
FakeReply FakeRoutes::rest_api(FakeN8n& n8n, const FakeRequest& r, const Segments& s) {
  if (s.size() == 1 && s[0] == "settings" && r.method == "GET")
    return FakeReply::json(200, {{"data", {{"versionCli", "2.8.4"},
                                           {"publicApi", {{"enabled", true}, {"latestVersion", 1}, {"path", "api"}}}}}});
  Json user = {{"id", "fakeuser00000001"}, {"email", n8n.options_.owner_email}, {"firstName", "Peer"},
               {"lastName", "Owner"}, {"role", "global:owner"}, {"isOwner", true}};
  if (s.size() == 1 && s[0] == "login" && r.method == "POST") {
    // The body is parsed whatever its content type, unlike in read_json_body, so a login without
    // the header works.
    auto parsed = parse_json(r.body);
    if (!parsed || !parsed->is_object()) return html(500, "Internal Server Error");
    const Json& body = *parsed;
    if (body.value("emailOrLdapLoginId", "") != n8n.options_.owner_email ||
        body.value("password", "") != n8n.options_.owner_password)
      return rest_error(401, "Wrong username or password. Do you have caps lock on?");
    // The session is bound to the browser id of the login, when there is one.
    n8n.bound_browser_id_ = r.has_header("browser-id") ? std::optional(r.header("browser-id")) : std::nullopt;
    FakeReply reply = FakeReply::json(200, {{"data", user}});
    reply.headers.emplace_back("Set-Cookie", "n8n-auth=" + n8n.options_.session_token +
                                                 "; Max-Age=604800; Path=/; HttpOnly; SameSite=Lax");
    return reply;
  }
  // Lists paths, not methods. A route with the wrong method therefore passes this, needs a
  // session, and is dealt with further down.
  bool known = (s.size() == 1 && (s[0] == "login" || s[0] == "workflows" || s[0] == "credentials")) ||
               (s.size() == 2 && (s[0] == "workflows" || s[0] == "credentials" || s[0] == "test-webhook")) ||
               (s.size() == 3 && s[0] == "workflows" && (s[2] == "archive" || s[2] == "unarchive" || s[2] == "run"));
  if (!known) return cannot(r);
  if (!cookie_has_token(r.header("Cookie"), n8n.options_.session_token)) return unauthorized_rest();
  // Once a login brought a browser-id header, requests must repeat the same value, even with the
  // right cookie. There is one session for the server, so a later login replaces the binding for
  // all clients, and one without the header lifts it.
  if (n8n.bound_browser_id_ && (!r.has_header("browser-id") || r.header("browser-id") != *n8n.bound_browser_id_))
    return unauthorized_rest();
  if (s.size() == 1 && s[0] == "login") return FakeReply::json(200, {{"data", user}});
  if (s[0] == "test-webhook") return FakeReply::json(200, {{"data", true}});
  if (s[0] == "credentials") {
    Json items = Json::array();
    for (const auto& c : n8n.credentials_) {
      Json item = {{"updatedAt", c["updatedAt"]}, {"createdAt", c["createdAt"]}, {"id", c["id"]}, {"name", c["name"]},
                   {"type", c["type"]}, {"isManaged", false}, {"isGlobal", false}, {"isResolvable", false},
                   {"resolvableAllowFallback", false}, {"resolverId", nullptr},
                   {"homeProject", {{"id", "fakeproject00001"}, {"type", "personal"}, {"name", "Peer Owner"},
                                    {"icon", nullptr}}},
                   {"sharedWithProjects", Json::array()}};
      // One loop serves both forms: with an id it returns at the match, otherwise it collects.
      // Coming out of the loop with two segments therefore means that the id was not found.
      if (s.size() == 2 && c["id"] == s[1]) return FakeReply::json(200, {{"data", item}});
      items.push_back(item);
    }
    if (s.size() == 2) return rest_error(404, "Credential with ID \"" + s[1] + "\" could not be found.");
    return FakeReply::json(200, {{"data", items}});
  }
  if (s.size() == 1) {
    Json items = Json::array();
    for (const auto& wf : n8n.workflows_) {
      Json item = Json::object();
      // The members are read without a check, so a workflow in the store must have them all;
      // store_new_workflow sets each. Nodes and connections are left out, as a listing does not
      // carry them.
      for (const char* k : {"updatedAt", "createdAt", "id", "name", "description", "active", "isArchived", "settings",
                            "versionId", "activeVersionId", "tags"})
        item[k] = wf[k];
      items.push_back(item);
    }
    return FakeReply::json(200, {{"count", items.size()}, {"data", items}});
  }
  return rest_workflow_action(n8n, r, s[1], s.size() == 3 ? s[2] : "");
}

FakeReply FakeRoutes::rest_workflow_action(FakeN8n& n8n, const FakeRequest& r, const std::string& id,
                                           const std::string& action) {
  Json* wf = find_by_id(n8n.workflows_, id);
  if (action.empty()) {
    if (r.method == "GET") {
      if (!wf) return rest_error(404, "Could not load the workflow - you can only access workflows owned by you");
      Json data = *wf;
      // The same constant for each workflow, so it says nothing about the content. It is added to
      // the copy in the reply and does not enter the store.
      data["checksum"] = std::string(64, '0');
      return FakeReply::json(200, {{"data", data}});
    }
    if (r.method == "DELETE") {
      if (!wf) return rest_error(403, "Could not delete the workflow - workflow was not found in your projects");
      // Deleting takes two steps on this API: archive first, then DELETE. The public API's DELETE
      // has no such condition.
      if ((*wf)["isArchived"] != true) return rest_error(400, "Workflow must be archived before it can be deleted.");
      std::erase_if(n8n.workflows_, [&](const Json& w) { return w["id"] == id; });
      return FakeReply::json(200, {{"data", true}});
    }
    return cannot(r);
  }
  if (r.method != "POST") return cannot(r);
  if (action == "run") return rest_run(n8n, r, id);
  // Archive and unarchive take no body, but one that is sent has to be valid JSON. Its content is
  // not used.
  if (!r.body.empty()) {
    if (!parse_json(r.body)) return html(500, "Internal Server Error");
  }
  // After the empty action and "run" are dealt with, "archive" and "unarchive" are what rest_api
  // lets through, so false means unarchive. An action added to its list needs its own branch
  // above.
  bool archive = action == "archive";
  if (!wf)
    return rest_error(403, std::string("Could not ") + action + " the workflow - workflow was not found in your projects");
  if (archive && (*wf)["isArchived"] == true) return rest_error(400, "Workflow is already archived.");
  if (!archive && (*wf)["isArchived"] != true) return rest_error(400, "Workflow is not archived.");
  (*wf)["isArchived"] = archive;
  (*wf)["active"] = false;  // archiving deactivates; unarchiving leaves it inactive
  (*wf)["activeVersionId"] = nullptr;
  (*wf)["activeVersion"] = nullptr;
  (*wf)["updatedAt"] = n8n.next_timestamp();
  Json data = *wf;
  data["checksum"] = std::string(64, '0');
  return FakeReply::json(200, {{"data", data}});
}

// Answers a manual run in one of two ways: a webhook trigger is armed and waits for a test call,
// anything else becomes a finished execution at once. Bad input ends in a 500 with code 0 through
// `crash`, not in a 400.
FakeReply FakeRoutes::rest_run(FakeN8n& n8n, const FakeRequest& r, const std::string& id) {
  auto crash = [](const std::string& text) { return FakeReply::json(500, {{"code", 0}, {"message", text}}); };
  Json body;
  // Without a JSON content type the body is not parsed at all.
  if (lower(r.header("Content-Type")).find("application/json") != std::string::npos) {
    if (auto parsed = parse_json(r.body)) body = std::move(parsed).value();
  }
  if (!body.is_object() || !body.contains("workflowData") || !body["workflowData"].is_object())
    return crash("Cannot read properties of undefined (reading 'id')");
  const Json& data = body["workflowData"];
  // An id is optional in workflowData, but has to match the path when given. Nothing else in it is
  // used: the nodes below come from the stored workflow, so unsaved edits in the body have no
  // effect.
  if (data.contains("id") && data["id"] != id) return crash("Workflow ID in body does not match workflow ID in URL");
  Json* wf = find_by_id(n8n.workflows_, id);
  if (!wf) return crash("Could not find any entity of type \"SharedWorkflow\" matching: {\"workflowId\":\"" + id + "\"}");
  bool has_trigger = body.contains("triggerToStartFrom") && body["triggerToStartFrom"].is_object();
  bool has_destination = body.contains("destinationNode") && body["destinationNode"].is_object();
  if (!has_trigger && !has_destination) return crash("Cannot read properties of undefined (reading 'nodeName')");
  if (has_trigger) {
    std::string trigger = body["triggerToStartFrom"].value("name", "");
    for (const auto& node : (*wf)["nodes"]) {
      // The trigger has to match a webhook node by name. If it names another kind of node, or
      // none, the loop falls through and the workflow runs straight away.
      if (is_webhook_node(node) && node.value("name", "") == trigger) {
        // The key is the method and path that webhook() builds from a test call, such as "POST
        // orders". Arming the same one again replaces the workflow id, and no execution exists
        // until the call comes.
        n8n.test_webhooks_[param_text(node, "httpMethod", "GET") + " " + param_text(node, "path", "")] = id;
        return FakeReply::json(200, {{"data", {{"waitingForWebhook", true}}}});
      }
    }
  }
  // A Stop and Error node fails the run as it does on n8n: not finished, status "error".
  // The last enabled node stands for the one that ran last.
  bool fails = false;
  std::string last_node;
  // Goes by the order of the node array, not by the connections. With Start, Stop and Error, Set,
  // the loop ends at the second node, which becomes lastNodeExecuted with status "error". With no
  // enabled node the name stays empty and the run succeeds.
  for (const auto& node : (*wf)["nodes"]) {
    if (node.value("disabled", false)) continue;
    last_node = node.value("name", "");
    fails = fails || node.value("type", "") == "n8n-nodes-base.stopAndError";
    if (fails) break;
  }
  Json run_data = {{"resultData", {{"runData", Json::object()}, {"lastNodeExecuted", last_node}}}};
  Json e = store_new_execution(n8n, {{"workflowId", id}, {"mode", "manual"}, {"status", fails ? "error" : "success"},
                                     {"finished", !fails}, {"data", run_data}});
  return FakeReply::json(200, {{"data", {{"executionId", e["id"]}}}});
}

FakeReply FakeRoutes::webhook(FakeN8n& n8n, const FakeRequest& r, const Segments& s, bool test) {
  std::string path;
  // Puts the decoded segments together again without the prefix: /webhook/a/b looks for "a/b".
  for (const auto& seg : s) path += (path.empty() ? "" : "/") + seg;
  if (test) {
    auto it = n8n.test_webhooks_.find(r.method + " " + path);
    if (it == n8n.test_webhooks_.end())
      return FakeReply::json(404, {{"code", 404},
                                   {"message", "The requested webhook \"" + path + "\" is not registered."},
                                   {"hint", "Click the 'Execute workflow' button on the canvas, then try again. (In "
                                            "test mode, the webhook only works for one call after you click this "
                                            "button)"}});
    // Copied before the erase, which destroys the entry it comes from. Erasing makes the
    // registration good for one call; the next gets the 404 above until the workflow is run again.
    std::string id = it->second;
    n8n.test_webhooks_.erase(it);
    store_new_execution(n8n, {{"workflowId", id}, {"mode", "manual"}});
    return FakeReply::json(200, {{"message", "Workflow was started"}});
  }
  // A path match with another method does not end the search, since a later node may take the same
  // path with the right one. If none does, the 404 names the method of the last such node.
  std::optional<std::string> other_method;
  for (const auto& wf : n8n.workflows_) {
    if (wf["activeVersionId"].is_null() || wf["isArchived"] == true) continue;
    for (const auto& node : wf["nodes"]) {
      if (!is_webhook_node(node) || param_text(node, "path", "") != path) continue;
      std::string method = param_text(node, "httpMethod", "GET");
      if (method != r.method) {
        other_method = method;
        continue;
      }
      // Adds to executions_, not to the vector being looped over, so `wf` and `node` stay valid.
      // The execution is stored before the reply is chosen, so both response modes leave one
      // behind.
      store_new_execution(n8n, {{"workflowId", wf["id"]}, {"mode", "webhook"}});
      if (param_text(node, "responseMode", "onReceived") == "lastNode") {
        // Stands in for the last node's output by sending the request body back. A body that is
        // not JSON, such as the empty one of a GET, becomes an empty object.
        auto echo = parse_json(r.body);
        return FakeReply::json(200, echo ? std::move(echo).value() : Json::object());
      }
      return FakeReply::json(200, {{"message", "Workflow was started"}});
    }
  }
  if (other_method)
    return rest_error(404, "This webhook is not registered for " + r.method + " requests. Did you mean to make a " +
                               *other_method + " request?");
  return FakeReply::json(404, {{"code", 404},
                               {"message", "The requested webhook \"" + r.method + " " + path + "\" is not registered."},
                               {"hint", "The workflow must be active for a production URL to run successfully. You can activate the "
                                        "workflow using the toggle in the top-right of the editor. Note that unlike "
                                        "test URL calls, production URL calls aren't shown on the canvas (only in the "
                                        "executions list)"}});
}
