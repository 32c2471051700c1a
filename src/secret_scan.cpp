#include "secret_scan.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "fsutil.h"
#include "json_file.h"
#include "store.h"
#include "unicode.h"

namespace {

constexpr std::string_view kSuggestion = "Move the value into n8n credentials or an env-backed expression before committing.";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_expression_or_reference(std::string_view t) {
  if (t.ends_with("}}") && (t.starts_with("={{") || t.starts_with("{{"))) return true;
  for (std::string_view ref : {"$env.", "$json.", "$node[", "$parameter["})
    if (contains(t, ref)) return true;
  return false;
}

bool is_placeholder(std::string_view l) {
  for (std::string_view p : {"your-api-key", "your api key", "replace-me", "changeme"})
    if (contains(l, p)) return true;
  return l == "<token>" || l == "<secret>";
}

bool is_private_key(std::string_view t) { return contains(t, "-----BEGIN ") && contains(t, "PRIVATE KEY-----"); }

struct UrlPassword {
  std::size_t pos = 0, len = 0;
};

// scheme://user:password@host… with a letters-only scheme and both parts non-empty: where the
// password sits.
std::optional<UrlPassword> find_url_password(std::string_view t) {
  const std::size_t sep = t.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  for (char c : t.substr(0, sep))
    if (!is_ascii_alpha(c)) return std::nullopt;
  std::string_view authority = t.substr(sep + 3);
  authority = authority.substr(0, authority.find('/'));
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view userinfo = authority.substr(0, at);
  const std::size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= userinfo.size()) return std::nullopt;
  return UrlPassword{sep + 3 + colon + 1, userinfo.size() - colon - 1};
}

bool url_embeds_credentials(std::string_view t) { return find_url_password(t).has_value(); }

bool looks_like_token(std::string_view t) {
  struct Shape {
    std::string_view prefix;
    std::size_t min_len;
  };
  static constexpr std::array<Shape, 5> kShapes = {{
      {"sk-", 20},           // OpenAI secret key
      {"ghp_", 20},          // GitHub classic personal access token
      {"github_pat_", 20},   // GitHub fine-grained personal access token
      {"xoxb-", 12},         // Slack bot token
      {"xoxp-", 12},         // Slack user token
  }};
  for (const auto& shape : kShapes)
    if (t.size() >= shape.min_len && t.starts_with(shape.prefix)) return true;
  return t.size() >= 16 && iequals_ascii(t.substr(0, 7), "bearer ");
}

void add_finding(std::vector<Diagnostic>& out, std::string_view code, std::string_view message,
                 const std::string& file, const std::string& path) {
  out.push_back(Diagnostic{std::string(code), DiagnosticSeverity::Warning, std::string(message), file, path,
                           std::string(kSuggestion)});
}

void test_string(const std::string& value, const std::string& path, const std::string_view* field,
                 const std::string& file, std::vector<Diagnostic>& out) {
  const std::string_view t = trim_unicode_whitespace(value);
  if (t.empty()) return;
  std::string_view code, message;
  if (is_private_key(t)) {
    code = "workflow.private_key_literal";
    message = "Found inline private key material in the workflow payload.";
  } else if (url_embeds_credentials(t)) {
    code = "workflow.url_embeds_credentials";
    message = "Found a URL with embedded credentials in the workflow payload.";
  } else if (looks_like_token(t)) {
    code = "workflow.secret_literal";
    message = "Found a literal value that looks like a secret token or key.";
  } else if (field && is_sensitive_field_name(*field)) {
    code = "workflow.sensitive_field_literal";
    message = "Found a literal value in a field name that usually stores secrets.";
  } else {
    return;
  }
  // Expressions and placeholders are never findings; only a value that would be one is asked,
  // so the usual value costs no lowered copy.
  if (is_expression_or_reference(t) || is_placeholder(ascii_lower(t))) return;
  add_finding(out, code, message, file, path);
}

// `path` is the path of `value` while it is visited (extended and cut back), so a path is only
// copied for a finding.
void scan_below(const Json& value, std::string& path, const std::string_view* field, const std::string& file,
                std::vector<Diagnostic>& out) {
  const std::size_t len = path.size();
  if (value.is_object()) {
    for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
      const std::string_view name = key;
      path += '.';
      path += key;
      scan_below(member, path, &name, file, out);
      path.resize(len);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      char digits[24];
      auto end = std::to_chars(digits, digits + sizeof digits, i).ptr;
      path += '[';
      path.append(digits, end);
      path += ']';
      scan_below(value[i], path, field, file, out);
      path.resize(len);
    }
  } else if (value.is_string()) {
    test_string(value.get_ref<const std::string&>(), path, field, file, out);
  }
}

}  // namespace

std::string normalize_field_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') out += static_cast<char>(c + 32);
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

namespace {

// Whether normalize_field_name(name) ends with `ending` (lower-case letters and digits), without
// building the normalized name: it is asked of every string value of a workflow.
bool normalized_ends_with(std::string_view name, std::string_view ending) {
  std::size_t left = ending.size();
  for (auto it = name.rbegin(); it != name.rend() && left > 0; ++it) {
    char c = *it;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) continue;
    if (c != ending[--left]) return false;
  }
  return left == 0;
}

}  // namespace

bool is_sensitive_field_name(std::string_view name) {
  static constexpr std::string_view kEndings[] = {"apikey",     "accesstoken", "refreshtoken", "token",
                                                  "password",   "passwd",      "passphrase",   "secret",
                                                  "clientsecret", "privatekey", "authorization"};
  for (std::string_view ending : kEndings)
    if (normalized_ends_with(name, ending)) return true;
  return false;
}

void scan_value_for_secrets(const Json& value, const std::string& path, const std::optional<std::string>& field,
                            const std::string& file, std::vector<Diagnostic>& out) {
  std::string at = path;
  const std::string_view name = field ? std::string_view(*field) : std::string_view();
  scan_below(value, at, field ? &name : nullptr, file, out);
}

Result<std::vector<Diagnostic>> scan_workflow_file_secrets(const std::filesystem::path& path) {
  TRY(Json value, read_json_file(path, "validate"));
  std::vector<Diagnostic> out;
  scan_value_for_secrets(value, "$", std::nullopt, path_text(path), out);
  return out;
}

std::string redact_url_password(std::string_view text) {
  // Taken from the text as written, blanks and all, so that no reading of a malformed URL can
  // place the user part elsewhere than the mask does. The user part begins after "scheme:" and
  // its slashes ("http://", "http:/", "http:\\", leading blanks before the scheme allowed), after
  // a web or address scheme without them ("http:user:pw@host", "mailto:ops@example.com"), else
  // at the start, so that "user:pw@host" is masked too.
  std::size_t start = 0;
  const std::size_t lead = std::min(text.find_first_not_of(" \t\n\r\f\v"), text.size());
  const std::size_t colon = text.find(':', lead);
  bool scheme = colon != std::string_view::npos && colon > lead && is_ascii_alpha(text[lead]);
  for (std::size_t i = lead + 1; scheme && i < colon; ++i)
    scheme = is_ascii_alpha(text[i]) || (text[i] >= '0' && text[i] <= '9') || text[i] == '+' || text[i] == '-' ||
             text[i] == '.';
  if (scheme) {
    const std::string name = ascii_lower(text.substr(lead, colon - lead));
    const std::size_t after = std::min(text.find_first_not_of("/\\", colon + 1), text.size());
    bool known = after != colon + 1;
    for (std::string_view s : {"http", "https", "ws", "wss", "ftp", "mailto", "tel", "urn", "data"})
      known = known || name == s;
    if (known) start = after;
  }
  // The password runs from the user name's ':' to the last '@': a password may hold '@', ':',
  // '/', '?' and '#', and no host holds an '@'. Where a path or query holds one, more is masked
  // than the password, never less.
  const std::size_t name_end = text.find(':', start);
  const std::size_t at = text.rfind('@');
  std::string out(text);
  if (name_end != std::string_view::npos && at != std::string_view::npos && name_end + 1 < at)
    out.replace(name_end + 1, at - name_end - 1, "***");
  return out;
}
