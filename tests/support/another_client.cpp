/*
 * Sends single HTTP requests to an n8n server's public API and hands back the reply's status. Both
 * public functions go through send(), which makes a new client for each call, so no connection
 * carries over from one to the next.
 */
#include "support/another_client.h"

#include <optional>

#include "http.h"
#include "json.h"

namespace {

long send(const std::string& method, const std::string& url, const std::string& api_key,
          std::optional<std::string> body, std::string* reply = nullptr) {
  auto http = HttpClient::create();
  if (!http) return 0;
  HttpRequest request{method, url, {{"X-N8N-API-KEY", api_key}}, std::move(body)};
  if (request.body) request.headers.push_back({"Content-Type", "application/json"});
  HttpResponse response;
  HttpError error;
  // A failed send returns before *reply is written, so the caller's string keeps what it held.
  if (!(*http)->send(request, response, error)) return 0;
  if (reply) *reply = response.body;
  return response.status;
}

}  // namespace

long delete_credential_on(const std::string& base_url, const std::string& api_key, const std::string& id) {
  return send("DELETE", base_url + "/api/v1/credentials/" + id, api_key, std::nullopt);
}

long tag_workflow_on(const std::string& base_url, const std::string& api_key, const std::string& workflow_id,
                     const std::string& name) {
  std::string made;
  Json tag = Json::object();
  tag["name"] = name;
  const long status = send("POST", base_url + "/api/v1/tags", api_key, compact_json(tag), &made);
  if (status < 200 || status > 299) return status;
  auto parsed = parse_json(made);
  // A success status without a readable id also gives 0, as there is then nothing to attach.
  if (!parsed || !parsed->is_object() || !parsed->contains("id")) return 0;
  Json ids = Json::array();
  // The id keeps the JSON type the server gave it, so the body reads like [{"id":"7"}].
  ids.push_back({{"id", (*parsed)["id"]}});
  return send("PUT", base_url + "/api/v1/workflows/" + workflow_id + "/tags", api_key, compact_json(ids));
}
