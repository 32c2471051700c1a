// Calling a webhook URL of an instance: the request URL, the reply record, and the messages and
// hints for replies that are not 2xx.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "http.h"
#include "json.h"
#include "result.h"
#include "url.h"

struct TriggerResponse {
  std::uint16_t status = 0;
  std::map<std::string, std::string> headers;  // lower-case names, byte order, last value wins
  Json body;

  Json serialize() const;
};

// Reply headers as reported: names lower-cased, the last of repeated names kept, a value with
// anything but tab and visible ASCII replaced by the empty text.
std::map<std::string, std::string> reply_header_map(const std::vector<HttpHeader>& headers);
Json string_map_to_json(const std::map<std::string, std::string>& map);

// The body as JSON when it is JSON, else as text (invalid UTF-8 replaced); empty gives "".
Json parse_body_value(std::string_view bytes);
// One JSON value, white space around it allowed.
bool is_json_text(std::string_view bytes);

// "Webhook returned HTTP {status} for `{path}`." with the body summary when there is one.
std::string webhook_error_message(std::uint16_t status, std::string_view path, const Json& body);
// The short hint of a 404 by path prefix; none otherwise.
std::optional<std::string> webhook_404_hint(std::uint16_t status, std::string_view path);
// The long hint of a "trigger.http_404" error, by the path of the URL the target leads to; `show`
// is the `workflow show` command line as the run prints it.
AppError add_trigger_404_hint(AppError error, std::string_view base_url, std::string_view target, std::string_view show);

// The target as a URL: absolute http(s), else a path below the base URL taken as a folder; a
// target holding `://` with another scheme is refused. The error is the user-facing message.
Result<Url, std::string> trigger_target_url(std::string_view base_url, std::string_view target);
