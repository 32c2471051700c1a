// The browser session (cookie and browser id) that the editor's internal REST API needs, kept per
// alias in the credential store.
#include "cmd/auth_session.h"

#include "api.h"
#include "repo.h"
#include "secrets.h"
#include "secret_scan.h"
#include "unicode.h"

namespace {

constexpr std::string_view kCommand = "auth";


// Confirms that the alias resolves and returns only the repository; the callers go on with the
// alias from their arguments.
Result<RepoContext> load_checked(const CommandContext& ctx, const std::string& alias) {
  TRY(RepoContext repo, load_repo_context(ctx));
  CHECK_OK(resolve_instance_alias(repo, alias, kCommand));
  return repo;
}

// Stores the pair that internal REST calls need. The browser id is always an argument, while the
// cookie comes from `--cookie` or stdin, with `--cookie` winning when both are given. Secrets
// given as arguments are checked before the repository is loaded.
Status session_add(const AuthSessionAddArgs& args, const CommandContext& ctx) {
  // A blank secret would be stored and then read back as a missing one.
  if (args.cookie && trim_unicode_whitespace(*args.cookie).empty())
    return AppError::usage(kCommand, "The session cookie given with `--cookie` was empty.");
  if (trim_unicode_whitespace(args.browser_id).empty())
    return AppError::usage(kCommand, "The browser ID given with `--browser-id` was empty.");
  if (args.cookie) CHECK_OK(check_one_line_secret(*args.cookie, "session cookie", kCommand));
  CHECK_OK(check_one_line_secret(args.browser_id, "browser id", kCommand));
  TRY(RepoContext repo, load_checked(ctx, args.alias));
  std::string cookie;
  if (args.cookie) {
    cookie = *args.cookie;
  } else if (args.cookie_stdin) {
    // Read only after the alias has been accepted, so a mistyped alias fails without waiting for
    // input. The one-line check is repeated here because the earlier one saw only `--cookie`.
    TRY(cookie, ctx.read_stdin_secret("session cookie", "cookie"));
    CHECK_OK(check_one_line_secret(cookie, "session cookie", kCommand));
  } else {
    return AppError::usage(kCommand, "Provide a session cookie with `--cookie` or pipe it with `--cookie-stdin`.");
  }
  const std::string& base_url = repo.config.instances.at(args.alias).base_url;
  // Both secrets are bound to the instance's base URL, so they are never sent anywhere else, and
  // the pair kept for another server stays as it is.
  CHECK_OK(store_keychain_secret(ctx.credential_store(), session_cookie_entry(args.alias), args.alias, "session cookie", cookie, base_url));
  // Reached only when the cookie was stored. Success is reported after both writes, which is why
  // `session_ready` can be set to true without reading anything back.
  CHECK_OK(store_keychain_secret(ctx.credential_store(), browser_id_entry(args.alias), args.alias, "browser ID", args.browser_id, base_url));
  if (ctx.json) {
    Json data = Json::object();
    data["alias"] = args.alias;
    data["session_cookie_stored"] = true;
    data["browser_id_stored"] = true;
    data["session_ready"] = true;
    return print_json_envelope(ctx, kCommand, data);
  }
  ctx.out("Stored browser-session auth for `" + args.alias + "`.\n");
  return {};
}

// Tries the stored pair against the internal REST API by listing credentials. The client is built
// directly from the instance's config, so no API token has to be configured for this test.
Status session_test(const AuthAliasArgs& args, const CommandContext& ctx) {
  TRY(RepoContext repo, load_checked(ctx, args.alias));
  const InstanceConfig& instance = repo.config.instances.at(args.alias);
  TRY(auto cookie, lookup_session_cookie(ctx.secrets(), args.alias, kCommand, instance.base_url));
  // An empty optional means that no cookie was found; a lookup that failed has already returned
  // through TRY. The cookie is checked first, so with both secrets absent only the cookie is
  // reported.
  if (!cookie)
    return AppError::auth(kCommand, "No session cookie configured for `" + args.alias + "`.")
        .with_hint(session_auth_hint(ctx.line_printer(), args.alias));
  TRY(auto browser_id, lookup_browser_id(ctx.secrets(), args.alias, kCommand, instance.base_url));
  if (!browser_id) return session_browser_id_missing_error(ctx.line_printer(), args.alias);
  // Internal REST requests never send the API key, so a placeholder stands in for it.
  TRY(ApiClient client, ApiClient::create(kCommand, instance.base_url, instance.api_version, "wflo-session-probe"));
  // Gives the client the command line that adds a session for this alias, and has to be set before
  // the request that may need it.
  client.set_session_renewal(session_add_line(ctx.line_printer(), args.alias));
  TRY(auto credentials, client.list_rest_credentials(cookie->value, browser_id->value));
  if (ctx.json) {
    Json data = Json::object();
    data["alias"] = args.alias;
    data["base_url"] = redact_url_password(instance.base_url);
    data["session_cookie_source"] = cookie->source;
    data["browser_id_source"] = browser_id->source;
    data["reachable"] = true;
    // Counts the credentials that came back; none of their contents are printed.
    data["sample_count"] = credentials.items.size();
    return print_json_envelope(ctx, kCommand, data);
  }
  ctx.out("Alias: " + args.alias + "\nBase URL: " + redact_url_password(instance.base_url) + "\nSession cookie source: " +
               cookie->source + "\nBrowser ID source: " + browser_id->source + "\nInternal REST reachable: yes\n");
  return {};
}

// Removes both halves of the pair. The base URL goes along with each deletion, so the entries are
// matched to this repository's server just as they were when stored.
Status session_remove(const AuthAliasArgs& args, const CommandContext& ctx) {
  TRY(RepoContext repo, load_checked(ctx, args.alias));
  const std::string& base_url = repo.config.instances.at(args.alias).base_url;
  // The cookie goes first, and an error here returns before the browser id is touched. The success
  // message therefore means that both deletions returned without error.
  CHECK_OK(delete_keychain_secret(ctx.credential_store(), session_cookie_entry(args.alias), args.alias, "session cookie",
                                  base_url));
  CHECK_OK(delete_keychain_secret(ctx.credential_store(), browser_id_entry(args.alias), args.alias, "browser ID",
                                  base_url));
  if (ctx.json) {
    Json data = Json::object();
    data["alias"] = args.alias;
    data["session_cookie_removed"] = true;
    data["browser_id_removed"] = true;
    return print_json_envelope(ctx, kCommand, data);
  }
  ctx.out("Removed browser-session auth for `" + args.alias + "`.\n");
  return {};
}

}  // namespace

// Always reports under the auth command, unlike require_session_auth, whose errors carry the name
// of the command that asked.
AppError session_browser_id_missing_error(const CommandLinePrinter& line, const std::string& alias) {
  return AppError::auth(kCommand, "No browser ID configured for `" + alias + "`.").with_hint(session_auth_hint(line, alias));
}

// Gives other commands the pair, or an auth error with the line that sets it up. Archive, for
// example, passes its own name, so the message reads "Session auth required for archive."
// `base_url` is handed to both lookups, so the two halves are held to the same server.
Result<SessionAuth> require_session_auth(const SecretSources& sources, const std::string& alias, std::string_view command,
                                         const std::optional<std::string>& base_url) {
  TRY(auto cookie, lookup_session_cookie(sources, alias, command, base_url));
  if (!cookie)
    return AppError::auth(command, "Session auth required for " + std::string(command) + ". Run `" +
                                       sources.command_line({"wflo", "auth", "session", "add", alias}) +
                                       "` to configure.")
        .with_hint(session_auth_hint(sources.command_line, alias));
  TRY(auto browser_id, lookup_browser_id(sources, alias, command, base_url));
  if (!browser_id)
    return AppError::auth(command, "Browser ID required for " + std::string(command) + ". Run `" +
                                       sources.command_line({"wflo", "auth", "session", "add", alias}) +
                                       "` to configure.")
        .with_hint(session_auth_hint(sources.command_line, alias));
  // Only the values are passed on. A caller that has to show where they came from, as session_test
  // does, makes the lookups itself.
  return SessionAuth{cookie->value, browser_id->value};
}

// Each kind must come with its matching alternative in `args`, since std::get throws otherwise.
// Test and remove share AuthAliasArgs, so only `kind` tells them apart.
Status run_auth_session(const AuthSessionArgs& args, const CommandContext& ctx) {
  const auto& cmd = args.command;
  switch (cmd.kind) {
    case AuthSessionCommand::Kind::Add: return session_add(std::get<AuthSessionAddArgs>(cmd.args), ctx);
    case AuthSessionCommand::Kind::Test: return session_test(std::get<AuthAliasArgs>(cmd.args), ctx);
    case AuthSessionCommand::Kind::Remove: return session_remove(std::get<AuthAliasArgs>(cmd.args), ctx);
  }
  return {};
}
