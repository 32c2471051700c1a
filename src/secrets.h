// Instance secrets: API tokens and browser-session secrets, from environment variables first
// and then the operating system's credential store (Secret Service over D-Bus).
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "shell_words.h"

class Input;

struct ResolvedSecret {
  std::string value;   // trimmed, never empty
  std::string source;  // "env" or "keychain"
  std::optional<std::string> stored_for{};  // a store entry's base URL, where it names one
};

// One entry of the credential store as read back: the secret and the base URL it was stored
// for (absent on entries written without one).
struct StoredSecret {
  std::string secret;
  std::optional<std::string> base_url;
};

// Whether two base URLs name one server: compared as the client reaches them, parsed without
// their trailing slashes (`http://H:1/` is `http://h:1`).
bool same_base_url(std::string_view a, std::string_view b);
// Whether an item stored for `stored_for` is kept for `base_url`: the same server, or both
// without one.
bool stored_for_same_url(const std::optional<std::string>& stored_for, const std::optional<std::string>& base_url);
// An entry's items, each as the base URL it was stored for, in the store's order.
using StoredFor = std::vector<std::optional<std::string>>;
// The item a lookup for `base_url` takes: the one kept for that server, else one stored without
// a base URL, else one kept for another server (which the lookup refuses). None when empty.
std::optional<std::size_t> item_for_lookup(const StoredFor& items, const std::optional<std::string>& base_url);
// The items a removal for `base_url` takes: those of the kind the lookup takes, never one kept
// for another server.
std::vector<std::size_t> items_to_remove(const StoredFor& items, const std::optional<std::string>& base_url);

// The credential store seen by the program: entries of service "wflo" addressed by name, each
// holding one item for every base URL it was stored for. Failures are the store's own message;
// a missing entry is not a failure.
class SecretStore {
 public:
  // None: no entry. Otherwise the item item_for_lookup takes.
  using ReadResult = Result<std::optional<StoredSecret>, std::string>;
  virtual ~SecretStore() = default;
  virtual ReadResult read(const std::string& entry, const std::optional<std::string>& base_url) = 0;
  // Replaces the item kept for `base_url` (stored_for_same_url); the others stay.
  virtual TextStatus write(const std::string& entry, const std::string& secret,
                           const std::optional<std::string>& base_url) = 0;
  // Removes the items items_to_remove names; removing a missing entry succeeds.
  virtual TextStatus remove(const std::string& entry, const std::optional<std::string>& base_url) = 0;
};

// The real store: libsecret against the session bus. A locked keyring, a missing bus and a
// missing Secret Service are errors that name the cause.
std::unique_ptr<SecretStore> make_system_secret_store();

// The items of the memory store by entry name. `[name]` is the first item of the name (made
// when there is none), for tests that keep one.
struct MemoryEntries : std::multimap<std::string, StoredSecret> {
  StoredSecret& operator[](const std::string& name);
};

// An in-memory store for tests; `fail_with` makes every operation fail with that text.
class MemorySecretStore : public SecretStore {
 public:
  MemoryEntries entries;
  std::optional<std::string> fail_with;
  ReadResult read(const std::string& entry, const std::optional<std::string>& base_url) override;
  TextStatus write(const std::string& entry, const std::string& secret,
                   const std::optional<std::string>& base_url) override;
  TextStatus remove(const std::string& entry, const std::optional<std::string>& base_url) override;
};

// The system store of this process, made on first use, so that a run that never needs a
// secret from the store never opens one.
SecretStore& system_secret_store();

// Names of the three secrets of an alias.
std::string append_env_alias_suffix(std::string_view alias, std::string_view prefix);
std::string session_cookie_entry(std::string_view alias);
std::string browser_id_entry(std::string_view alias);
std::string token_env_var(std::string_view alias);
std::string session_cookie_env_var(std::string_view alias);
std::string browser_id_env_var(std::string_view alias);


struct KeychainEntry {
  std::string name;
};
Result<KeychainEntry> open_keychain_entry(std::string_view entry);

// A variable of the environment a run sees, by name; none when it is not set. A real run reads
// the process's environment (process_env); tests hand in a table.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> process_env(std::string_view name);

// Where a run finds its secrets: its environment first, then its credential store. The store is
// asked for only when the environment has no value.
struct SecretSources {
  EnvLookup env;
  std::function<SecretStore&()> store;
  // How the run prints the command that stores a secret, for the hints of a missing or spoiled one.
  CommandLinePrinter command_line;
};

// The generic lookup: environment variable, then store. With `base_url`, the item kept for that
// server is taken, else one stored without a base URL; one kept only for another server is
// refused rather than handed over.
Result<std::optional<ResolvedSecret>> lookup_secret(const SecretSources& sources, std::string_view entry,
                                                    std::string_view alias, std::string_view command,
                                                    std::string_view variable, std::string_view label,
                                                    const std::optional<std::string>& base_url = std::nullopt);
Result<ResolvedSecret> resolve_api_token(const SecretSources& sources, std::string_view alias, std::string_view command,
                                         const std::optional<std::string>& base_url = std::nullopt);
Result<std::optional<ResolvedSecret>> lookup_session_cookie(const SecretSources& sources, std::string_view alias,
                                                            std::string_view command,
                                                            const std::optional<std::string>& base_url = std::nullopt);
Result<std::optional<ResolvedSecret>> lookup_browser_id(const SecretSources& sources, std::string_view alias,
                                                        std::string_view command,
                                                        const std::optional<std::string>& base_url = std::nullopt);
// The source of a store entry kept for another base URL than the instance's: every command
// refuses to send it.
inline constexpr std::string_view kStoredForOtherUrl = "keychain_other_url";
// "env", "keychain", "missing", or kStoredForOtherUrl when the store's entry was kept for
// another base URL than `base_url`.
Result<std::string> secret_source_label(const SecretSources& sources, std::string_view entry, std::string_view alias,
                                        std::string_view command, std::string_view variable, std::string_view label,
                                        const std::optional<std::string>& base_url = std::nullopt);

// `base_url` is kept with the entry so that the secret is only ever sent back to it.
Status store_keychain_secret(SecretStore& store, std::string_view entry, std::string_view alias,
                             std::string_view label, std::string_view secret,
                             const std::optional<std::string>& base_url = std::nullopt);
// Removes what a lookup for `base_url` would take, and nothing kept for another server.
Status delete_keychain_secret(SecretStore& store, std::string_view entry, std::string_view alias,
                              std::string_view label, const std::optional<std::string>& base_url = std::nullopt);

// A token, session cookie or browser id is sent as a header value: one that holds a control
// character other than tab once trimmed is refused where it is given (a usage error naming `label`).
Status check_one_line_secret(std::string_view value, std::string_view label, std::string_view command);

// A secret given on standard input, read to its end: at a terminal without echo, once `say` has
// asked for it ("Paste the {pasted}, then press Ctrl-D."); trimmed, and refused when empty or not
// UTF-8.
Result<std::string> read_secret(Input& in, std::string_view label, std::string_view pasted,
                                const std::function<void(std::string_view)>& say);

std::string session_auth_hint(const CommandLinePrinter& line, std::string_view alias);
// The command line that stores a browser session for `alias`, its secrets as placeholders.
std::string session_add_line(const CommandLinePrinter& line, std::string_view alias);
// The way around a credential store that cannot be used (no D-Bus, no service, locked): the
// alias's environment variables.
std::string keyring_unavailable_hint(std::string_view alias);
// How to give an alias a token: "Run `wflo auth add {alias} --token <api_key>` or set {variable}."
std::string token_auth_hint(const CommandLinePrinter& line, std::string_view alias);
