/*
 * Works out where a trigger call goes and turns its reply into reportable values and messages.
 * trigger_target_url resolves the user's target before a call. Afterwards reply_header_map and
 * parse_body_value convert what came back, and webhook_error_message words a failed status with a
 * short body summary. Hints for a 404 depend on the URL path prefix: webhook_404_hint takes a
 * path, while add_trigger_404_hint resolves the target again to get one. The functions share no
 * mutable state.
 */
#include "webhook_trigger.h"

#include "secret_scan.h"
#include "unicode.h"

namespace {

constexpr std::string_view kTestPrefix = "/webhook-test/";
constexpr std::string_view kProductionPrefix = "/webhook/";
constexpr std::string_view kShortTestHint = "Test webhook URLs only work while the workflow is listening in test mode in n8n.";
constexpr std::string_view kShortProductionHint =
    "Production webhook 404s usually mean the path is wrong, the workflow is inactive, or n8n has not registered the "
    "webhook yet.";
constexpr std::string_view kLongTestHint =
    "Test webhook URLs only work while the workflow is listening in test mode in n8n. Use the editor test listener or "
    "call the production `/webhook/...` URL for active workflows.";
// The long production hint around the `workflow show` line that the run prints.
std::string long_production_hint(std::string_view show) {
  return "Production webhook 404s usually mean the path is wrong, the workflow is inactive, or n8n has not registered "
         "the webhook yet. Check `" + std::string(show) + "` for the expected URL and re-activate the workflow if needed.";
}
constexpr std::size_t kSummaryChars = 200;

bool is_visible_ascii_or_tab(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7e)) return false;
  }
  return true;
}

// The first `n` scalar values of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n) {
  // `pos` moves by whole decoded characters, so the cut never splits a multi-byte one: the first 2
  // of "aéb" are "aé", 3 bytes long. Text shorter than `n` is returned whole.
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < text.size() && count < n; ++count) {
    std::size_t len = 1;
    decode_utf8_at(text, pos, len);
    pos += len;
  }
  return std::string(text.substr(0, pos));
}

// Picks the most readable form of a reply body: a string itself, the string `message` of an
// object, else the whole value as compact JSON. Null and blank strings give an empty summary, and
// webhook_error_message then leaves its "Response body" part out.
std::string body_summary(const Json& body) {
  if (body.is_null()) return "";
  if (body.is_string()) return std::string(trim_unicode_whitespace(body.get_ref<const std::string&>()));
  if (body.is_object()) {
    auto message = body.find("message");
    if (message != body.end() && message->is_string())
      return std::string(trim_unicode_whitespace(message->get_ref<const std::string&>()));
  }
  return compact_json(body);
}

}  // namespace

Json TriggerResponse::serialize() const {
  Json out = Json::object();
  out["status"] = status;
  out["headers"] = string_map_to_json(headers);
  out["body"] = body;
  return out;
}

std::map<std::string, std::string> reply_header_map(const std::vector<HttpHeader>& headers) {
  std::map<std::string, std::string> map;
  // Assignment overwrites, so a later header replaces an earlier one even when its own value is
  // blanked: "X-A: ok" followed by an "x-a" with a non-ASCII value ends as an empty "x-a".
  for (const auto& h : headers) map[ascii_lower(h.name)] = is_visible_ascii_or_tab(h.value) ? h.value : "";
  return map;
}

Json string_map_to_json(const std::map<std::string, std::string>& map) {
  Json out = Json::object();
  for (const auto& [k, v] : map) out[k] = v;
  return out;
}

Json parse_body_value(std::string_view bytes) {
  // Parsing comes first, so a body of 123 becomes a number and a quoted string loses its quotes;
  // an HTML page fails to parse and is kept as text.
  if (auto value = parse_json(bytes)) return std::move(value).value();
  return Json(lossy_utf8(bytes));
}

bool is_json_text(std::string_view bytes) {
  return parse_json(bytes).ok();
}

std::string webhook_error_message(std::uint16_t status, std::string_view path, const Json& body) {
  std::string message = "Webhook returned HTTP " + std::to_string(status) + " for `" + std::string(path) + "`.";
  // The limit applies to the summary after trimming, and counts characters, not bytes.
  const std::string summary = first_chars(body_summary(body), kSummaryChars);
  if (!summary.empty()) message += " Response body: " + summary;
  return message;
}

std::optional<std::string> webhook_404_hint(std::uint16_t status, std::string_view path) {
  if (status != 404) return std::nullopt;
  // The two prefixes cannot both match, as they differ right after "/webhook" ("-" against "/").
  // They must stand at the very start, so "/n8n/webhook/a" gets no hint.
  if (path.starts_with(kTestPrefix)) return std::string(kShortTestHint);
  if (path.starts_with(kProductionPrefix)) return std::string(kShortProductionHint);
  return std::nullopt;
}

AppError add_trigger_404_hint(AppError error, std::string_view base_url, std::string_view target, std::string_view show) {
  // Only a whole 404: a call whose 404 was cut short keeps its warning that it was called.
  if (error.command != "trigger" || error.kind != kind::api || error.http_status != 404) return error;
  // The target may be a bare path, so it is resolved just as for a call before its prefix is
  // tested. If that fails, the error goes back with the hint it had.
  auto url = trigger_target_url(base_url, target);
  if (!url) return error;
  if (url->path.starts_with(kTestPrefix)) error.hint = std::string(kLongTestHint);
  else if (url->path.starts_with(kProductionPrefix)) error.hint = long_production_hint(show);
  return error;
}

Result<Url, std::string> trigger_target_url(std::string_view base_url, std::string_view target) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    auto url = parse_url(target);
    // The target may carry a secret in its query: the error names the fault, not the text.
    if (!url) return fail("Invalid trigger URL: " + url.error());
    return url;
  }
  // Taken as a path, a mistyped URL would go to the configured server, its userinfo with it.
  const bool http_like =
      iequals_ascii(target.substr(0, 7), "http://") || iequals_ascii(target.substr(0, 8), "https://");
  if (!http_like && target.find("://") != std::string_view::npos)
    return fail("The trigger target looks like a URL, but its scheme is not http or https.");
  std::string_view base = base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string_view rest = target;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  // Nothing left would send the request to the base URL itself.
  if (rest.empty()) return fail("The webhook path must not be empty.");
  // The added slash makes the last part of the base a folder; relative resolution would otherwise
  // drop it, turning "/n8n" plus "webhook/a" into "/webhook/a".
  auto folder = parse_url(std::string(base) + "/");
  // A base that does not parse passes its error on into `resolved`, so the one check below reports
  // both kinds of failure.
  auto resolved = folder ? resolve_reference(*folder, rest) : std::move(folder);
  if (!resolved)
    return fail("Failed to resolve the trigger target against " + redact_url_password(base) + ": " + resolved.error());
  return resolved;
}
