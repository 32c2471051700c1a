#include "secrets.h"

#include <cstdlib>

#include "http.h"
#include "json.h"
#include "secret_scan.h"
#include "term.h"
#include "unicode.h"
#include "url.h"

namespace {

std::string_view without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

// The server as the client reaches it; a text that does not parse stands for itself.
std::string server_key(std::string_view url) {
  url = without_trailing_slashes(url);
  auto parsed = parse_url(url);
  if (!parsed) return std::string(url);
  return std::string(without_trailing_slashes(parsed->str()));
}

bool stored_for_other_url(const std::optional<std::string>& stored_for, const std::optional<std::string>& base_url) {
  return base_url && stored_for && !same_base_url(*stored_for, *base_url);
}

// A value found in the environment or the store that could not be sent as a header: named by
// where it was found, never shown.
AppError secret_with_control_character(std::string_view command, std::string_view label, std::string_view where,
                                       std::string hint) {
  return AppError::config(command, "The " + std::string(label) + " in " + std::string(where) +
                                       " must be one line without control characters.")
      .with_hint(std::move(hint));
}

}  // namespace

SecretStore& system_secret_store() {
  static const std::unique_ptr<SecretStore> store = make_system_secret_store();
  return *store;
}

bool same_base_url(std::string_view a, std::string_view b) { return server_key(a) == server_key(b); }

bool stored_for_same_url(const std::optional<std::string>& stored_for, const std::optional<std::string>& base_url) {
  if (!stored_for || !base_url) return !stored_for && !base_url;
  return same_base_url(*stored_for, *base_url);
}

std::optional<std::size_t> item_for_lookup(const StoredFor& items, const std::optional<std::string>& base_url) {
  auto first = [&](auto&& fits) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < items.size(); ++i)
      if (fits(items[i])) return i;
    return std::nullopt;
  };
  if (base_url)
    if (auto own = first([&](const auto& s) { return stored_for_same_url(s, base_url); })) return own;
  if (auto unbound = first([](const auto& s) { return !s; })) return unbound;
  if (items.empty()) return std::nullopt;
  return 0;
}

std::vector<std::size_t> items_to_remove(const StoredFor& items, const std::optional<std::string>& base_url) {
  std::vector<std::size_t> out;
  auto taken = item_for_lookup(items, base_url);
  if (!taken) return out;
  // The kind the lookup took: this server's items, or the ones stored without a base URL.
  if (items[*taken] && !stored_for_same_url(items[*taken], base_url)) return out;
  const std::optional<std::string> kind = items[*taken] ? base_url : std::nullopt;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (stored_for_same_url(items[i], kind)) out.push_back(i);
  return out;
}

StoredSecret& MemoryEntries::operator[](const std::string& name) {
  auto it = find(name);
  if (it == end()) it = emplace(name, StoredSecret{});
  return it->second;
}

namespace {

std::vector<MemoryEntries::iterator> items_of(MemoryEntries& entries, const std::string& entry, StoredFor& stored_for) {
  std::vector<MemoryEntries::iterator> out;
  for (auto [it, end] = entries.equal_range(entry); it != end; ++it) {
    out.push_back(it);
    stored_for.push_back(it->second.base_url);
  }
  return out;
}

}  // namespace

SecretStore::ReadResult MemorySecretStore::read(const std::string& entry, const std::optional<std::string>& base_url) {
  if (fail_with) return fail(*fail_with);
  StoredFor stored_for;
  auto items = items_of(entries, entry, stored_for);
  auto taken = item_for_lookup(stored_for, base_url);
  if (!taken) return std::optional<StoredSecret>();
  return std::optional<StoredSecret>(items[*taken]->second);
}

TextStatus MemorySecretStore::write(const std::string& entry, const std::string& secret,
                                    const std::optional<std::string>& base_url) {
  if (fail_with) return fail(*fail_with);
  for (auto [it, end] = entries.equal_range(entry); it != end;)
    it = stored_for_same_url(it->second.base_url, base_url) ? entries.erase(it) : std::next(it);
  entries.emplace(entry, StoredSecret{secret, base_url});
  return {};
}

TextStatus MemorySecretStore::remove(const std::string& entry, const std::optional<std::string>& base_url) {
  if (fail_with) return fail(*fail_with);
  StoredFor stored_for;
  auto items = items_of(entries, entry, stored_for);
  for (std::size_t i : items_to_remove(stored_for, base_url)) entries.erase(items[i]);
  return {};
}

std::string append_env_alias_suffix(std::string_view alias, std::string_view prefix) {
  std::string out(prefix);
  for (std::size_t i = 0; i < alias.size();) {
    std::size_t len = 1;
    char32_t c = decode_utf8_at(alias, i, len);
    if (c >= 'a' && c <= 'z') out += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += static_cast<char>(c);
    else out += '_';
    i += len;
  }
  return out;
}

std::string session_cookie_entry(std::string_view alias) { return "session-cookie:" + std::string(alias); }
std::string browser_id_entry(std::string_view alias) { return "browser-id:" + std::string(alias); }
std::string token_env_var(std::string_view alias) { return append_env_alias_suffix(alias, "WFLO_TOKEN_"); }
std::string session_cookie_env_var(std::string_view alias) {
  return append_env_alias_suffix(alias, "WFLO_SESSION_COOKIE_");
}
std::string browser_id_env_var(std::string_view alias) { return append_env_alias_suffix(alias, "WFLO_BROWSER_ID_"); }

Result<KeychainEntry> open_keychain_entry(std::string_view entry) {
  if (entry.empty() || entry.find('\0') != std::string_view::npos || !is_valid_utf8(entry))
    return AppError::auth("auth", "Failed to access keychain entry for `" + lossy_utf8(entry) +
                                      "`: the entry name is not a valid text");
  return KeychainEntry{std::string(entry)};
}

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

namespace {

// lookup_secret, with an item kept only for another server handed back (its `stored_for` says
// so) when `refuse_other_url` is false.
Result<std::optional<ResolvedSecret>> find_secret(const SecretSources& sources, std::string_view entry,
                                                  std::string_view alias, std::string_view command,
                                                  std::string_view variable, std::string_view label,
                                                  const std::optional<std::string>& base_url, bool refuse_other_url) {
  if (auto set = sources.env(variable); set && is_valid_utf8(*set)) {
    std::string value(trim_unicode_whitespace(*set));
    if (!is_header_value_text(value))
      return secret_with_control_character(
          command, label, "`" + std::string(variable) + "`",
          "Set `" + std::string(variable) + "` to the " + std::string(label) + " alone.");
    if (!value.empty()) return std::optional<ResolvedSecret>(ResolvedSecret{std::move(value), "env"});
  }
  TRY(KeychainEntry handle, open_keychain_entry(entry));
  auto read = sources.store().read(handle.name, base_url);
  if (!read)
    return AppError::auth(command, "Failed to read " + std::string(label) + " for `" + std::string(alias) +
                                       "`: " + read.error())
        .with_hint(keyring_unavailable_hint(alias));
  const std::optional<StoredSecret>& stored = *read;
  if (!stored) return std::optional<ResolvedSecret>();
  std::string value(trim_unicode_whitespace(stored->secret));
  if (value.empty()) return std::optional<ResolvedSecret>();
  // Stored again the way a person can type it: pasted on standard input.
  const std::string again =
      entry == alias
          ? "Run `" + sources.command_line(CommandLine{"wflo", "auth", "add", alias, "--stdin"}) +
                "` to store the token again."
          : "Run `" + sources.command_line(CommandLine{"wflo", "auth", "session", "add", alias, "--cookie-stdin",
                                                       "--browser-id"}
                                               .placeholder("<browser-id>")) +
                "` to store the session again.";
  if (!is_header_value_text(value))
    return secret_with_control_character(command, label, "the credential store entry for `" + std::string(alias) + "`",
                                         again);
  if (refuse_other_url && stored_for_other_url(stored->base_url, base_url))
    return AppError::auth(command, "The " + std::string(label) + " stored for `" + std::string(alias) +
                                       "` was saved for another base URL than " + redact_url_password(*base_url) + ".")
        .with_hint(again);
  return std::optional<ResolvedSecret>(ResolvedSecret{std::move(value), "keychain", stored->base_url});
}

}  // namespace

Result<std::optional<ResolvedSecret>> lookup_secret(const SecretSources& sources, std::string_view entry,
                                                    std::string_view alias, std::string_view command,
                                                    std::string_view variable, std::string_view label,
                                                    const std::optional<std::string>& base_url) {
  return find_secret(sources, entry, alias, command, variable, label, base_url, true);
}

Result<ResolvedSecret> resolve_api_token(const SecretSources& sources, std::string_view alias, std::string_view command,
                                         const std::optional<std::string>& base_url) {
  std::string variable = token_env_var(alias);
  TRY(auto found, lookup_secret(sources, alias, alias, command, variable, "token", base_url));
  if (found) return std::move(*found);
  return AppError::auth(command, "No token configured for `" + std::string(alias) + "`.").with_hint(token_auth_hint(sources.command_line, alias));
}

std::string keyring_unavailable_hint(std::string_view alias) {
  return "Set `" + token_env_var(alias) + "` (and for a browser session `" + session_cookie_env_var(alias) +
         "` and `" + browser_id_env_var(alias) + "`) in the environment instead, or start a keyring.";
}

std::string token_auth_hint(const CommandLinePrinter& line, std::string_view alias) {
  return "Run `" + line(CommandLine{"wflo", "auth", "add", alias, "--token"}.placeholder("<api_key>")) + "` or set " +
         token_env_var(alias) + ".";
}

Result<std::optional<ResolvedSecret>> lookup_session_cookie(const SecretSources& sources, std::string_view alias,
                                                            std::string_view command,
                                                            const std::optional<std::string>& base_url) {
  return lookup_secret(sources, session_cookie_entry(alias), alias, command, session_cookie_env_var(alias), "session cookie",
                       base_url);
}

Result<std::optional<ResolvedSecret>> lookup_browser_id(const SecretSources& sources, std::string_view alias,
                                                        std::string_view command,
                                                        const std::optional<std::string>& base_url) {
  return lookup_secret(sources, browser_id_entry(alias), alias, command, browser_id_env_var(alias), "browser ID", base_url);
}

Result<std::string> secret_source_label(const SecretSources& sources, std::string_view entry, std::string_view alias,
                                        std::string_view command, std::string_view variable, std::string_view label,
                                        const std::optional<std::string>& base_url) {
  TRY(auto found, find_secret(sources, entry, alias, command, variable, label, base_url, false));
  if (!found) return std::string("missing");
  if (stored_for_other_url(found->stored_for, base_url)) return std::string(kStoredForOtherUrl);
  return found->source;
}

Status store_keychain_secret(SecretStore& store, std::string_view entry, std::string_view alias,
                             std::string_view label, std::string_view secret,
                             const std::optional<std::string>& base_url) {
  TRY(KeychainEntry handle, open_keychain_entry(entry));
  if (auto written = store.write(handle.name, std::string(secret), base_url); !written)
    return AppError::auth("auth", "Failed to store " + std::string(label) + " for `" + std::string(alias) +
                                      "`: " + written.error())
        .with_hint(keyring_unavailable_hint(alias));
  return {};
}

Status delete_keychain_secret(SecretStore& store, std::string_view entry, std::string_view alias,
                              std::string_view label, const std::optional<std::string>& base_url) {
  TRY(KeychainEntry handle, open_keychain_entry(entry));
  if (auto removed = store.remove(handle.name, base_url); !removed)
    return AppError::auth("auth", "Failed to remove " + std::string(label) + " for `" + std::string(alias) +
                                      "`: " + removed.error())
        .with_hint(keyring_unavailable_hint(alias));
  return {};
}

Status check_one_line_secret(std::string_view value, std::string_view label, std::string_view command) {
  if (!is_header_value_text(trim_unicode_whitespace(value)))
    return AppError::usage(command, "The " + std::string(label) + " must be one line without control characters.");
  return {};
}

Result<std::string> read_secret(Input& in, std::string_view label, std::string_view pasted,
                                const std::function<void(std::string_view)>& say) {
  // At a terminal one read hands over one line: a pasted second line would be left to the shell.
  const bool terminal = in.is_terminal();
  auto ask = [&] {
    say("Paste the " + std::string(pasted) + ", then press Ctrl-D.\n");
    return true;
  };
  auto text = terminal ? in.read_typed(ask) : in.read_all();
  if (!text) return AppError::auth("auth", "Failed to read " + std::string(label) + " from stdin: " + text.error());
  if (!is_valid_utf8(*text))
    return AppError::auth("auth", "Failed to read " + std::string(label) +
                                      " from stdin: stream did not contain valid UTF-8");
  std::string value(trim_unicode_whitespace(*text));
  if (value.empty()) return AppError::usage("auth", "The " + std::string(label) + " read from stdin was empty.");
  return value;
}

std::string session_add_line(const CommandLinePrinter& line, std::string_view alias) {
  return line(CommandLine{"wflo", "auth", "session", "add", alias, "--cookie"}.placeholder("<n8n-auth=...>").word(
      "--browser-id").placeholder("<browser-id>"));
}

std::string session_auth_hint(const CommandLinePrinter& line, std::string_view alias) {
  return "Run `" + session_add_line(line, alias) + "` or set " + session_cookie_env_var(alias) + " and " +
         browser_id_env_var(alias) + ".";
}
