#include "secret_scan.h"

#include <array>

#include "fsutil.h"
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

bool looks_like_token(std::string_view t, std::string_view l) {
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
  return t.size() >= 16 && l.starts_with("bearer ");
}

void add_finding(std::vector<Diagnostic>& out, std::string_view code, std::string_view message,
                 const std::string& file, const std::string& path) {
  out.push_back(Diagnostic{std::string(code), DiagnosticSeverity::Warning, std::string(message), file, path,
                           std::string(kSuggestion)});
}

void test_string(const std::string& value, const std::string& path, const std::optional<std::string>& field,
                 const std::string& file, std::vector<Diagnostic>& out) {
  const std::string_view t = trim_unicode_whitespace(value);
  if (t.empty() || is_expression_or_reference(t)) return;
  const std::string l = ascii_lower(t);
  if (is_placeholder(l)) return;
  if (is_private_key(t)) {
    add_finding(out, "workflow.private_key_literal", "Found inline private key material in the workflow payload.", file, path);
  } else if (url_embeds_credentials(t)) {
    add_finding(out, "workflow.url_embeds_credentials", "Found a URL with embedded credentials in the workflow payload.",
                file, path);
  } else if (looks_like_token(t, l)) {
    add_finding(out, "workflow.secret_literal", "Found a literal value that looks like a secret token or key.", file, path);
  } else if (field && is_sensitive_field_name(*field)) {
    add_finding(out, "workflow.sensitive_field_literal",
                "Found a literal value in a field name that usually stores secrets.", file, path);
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

bool is_sensitive_field_name(std::string_view name) {
  static constexpr std::string_view kEndings[] = {"apikey",     "accesstoken", "refreshtoken", "token",
                                                  "password",   "passwd",      "passphrase",   "secret",
                                                  "clientsecret", "privatekey", "authorization"};
  const std::string normalized = normalize_field_name(name);
  for (std::string_view ending : kEndings)
    if (normalized.ends_with(ending)) return true;
  return false;
}

void scan_value_for_secrets(const Json& value, const std::string& path, const std::optional<std::string>& field,
                            const std::string& file, std::vector<Diagnostic>& out) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      const std::optional<std::string> name = key;
      scan_value_for_secrets(member, path + "." + key, name, file, out);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i)
      scan_value_for_secrets(value[i], path + "[" + std::to_string(i) + "]", field, file, out);
  } else if (value.is_string()) {
    test_string(value.get_ref<const std::string&>(), path, field, file, out);
  }
}

Result<std::vector<Diagnostic>> scan_workflow_file_secrets(const std::filesystem::path& path) {
  TRY(Json value, read_json_file(path, "validate"));
  std::vector<Diagnostic> out;
  scan_value_for_secrets(value, "$", std::nullopt, path_text(path), out);
  return out;
}

std::string redact_url_password(std::string_view text) {
  std::string out(text);
  if (auto pw = find_url_password(text)) out.replace(pw->pos, pw->len, "***");
  return out;
}
