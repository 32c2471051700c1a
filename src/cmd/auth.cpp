/*
 * Stores, checks, lists and removes the API token of each configured instance. run_auth dispatches
 * on the parsed command kind, and session subcommands go on to run_auth_session. Adding, testing
 * and removing first load the repository and resolve the alias, then use that instance's base URL
 * to bind or find the secret. Listing builds one row per instance with the source of each secret,
 * which is then printed as JSON or as a table. Secret values themselves are not part of any output
 * here.
 */
#include "cmd/auth.h"

#include <algorithm>
#include <vector>

#include "api.h"
#include "cmd/auth_session.h"
#include "cmd/instance.h"
#include "cmd/ls.h"
#include "repo.h"
#include "secret_scan.h"
#include "secrets.h"
#include "unicode.h"
#include "term.h"

namespace {

constexpr std::string_view kCommand = "auth";

// The repository travels with the resolved alias because callers look up the instance's config in
// it afterwards. They use this `alias`, not the one typed.
struct AliasTarget {
  RepoContext repo;
  std::string alias;
};

// Every subcommand but list needs a repository and a configured alias, in that order.
Result<AliasTarget> load_alias(const CommandContext& ctx, const std::string& alias) {
  TRY(RepoContext repo, load_repo_context(ctx));
  TRY(std::string resolved, resolve_instance_alias(repo, alias, kCommand));
  return AliasTarget{std::move(repo), std::move(resolved)};
}

// Ends add, test and remove: the envelope in JSON mode, otherwise `text` as it stands, so callers
// supply the final newline.
Status print_result(const CommandContext& ctx, const Json& data, const std::string& text) {
  if (ctx.json) return print_json_envelope(ctx, kCommand, data);
  ctx.out(text);
  return {};
}

// A token from `--token` is checked before the repository is loaded, while stdin is read only once
// the alias has resolved. With both given, `--token` wins and stdin is not read.
Status run_add(const AuthAddArgs& a, const CommandContext& ctx) {
  // A blank token would be stored and then read back as no token at all.
  if (a.token && trim_unicode_whitespace(*a.token).empty())
    return AppError::usage(kCommand, "The token given with `--token` was empty.");
  if (a.token) CHECK_OK(check_one_line_secret(*a.token, "token", kCommand));
  TRY(AliasTarget target, load_alias(ctx, a.alias));
  std::string token;
  if (a.token) {
    token = *a.token;
  } else if (a.stdin) {
    TRY(token, ctx.read_stdin_secret("token", "token"));
    CHECK_OK(check_one_line_secret(token, "token", kCommand));
  } else {
    return AppError::usage(kCommand, "Provide a token with `--token` or pipe it with `--stdin`.");
  }
  // Bound to the configured server, so the token never reaches another one.
  const std::string& base_url = target.repo.config.instances.at(target.alias).base_url;
  // The alias is passed twice, as the entry name and as the instance. Session secrets differ here:
  // their entry names are derived from the alias.
  CHECK_OK(store_keychain_secret(ctx.credential_store(), target.alias, target.alias, "token", token, base_url));
  Json data = Json::object();
  data["alias"] = target.alias;
  data["stored"] = true;
  return print_result(ctx, data, "Stored token for `" + target.alias + "`.\n");
}

// Proves that the token works by making a real request; any failure in it returns before
// `reachable` is set, so that member is only ever true.
Status run_test(const AuthAliasArgs& a, const CommandContext& ctx) {
  TRY(AliasTarget target, load_alias(ctx, a.alias));
  TRY(InstanceClient client, open_instance_client(ctx, target.repo, target.alias, kCommand));
  WorkflowListQuery one;
  // One workflow is enough to show that the API answers, so `sample_count` is a sample and not the
  // instance's total.
  one.limit = 1;
  TRY(PagedList sample, client.api.list_workflows(one));
  Json data = Json::object();
  data["alias"] = target.alias;
  // A base URL may carry a password, so only the redacted form goes into the envelope and the
  // text.
  const std::string shown_url = redact_url_password(client.base_url);
  data["base_url"] = shown_url;
  data["token_source"] = client.token_source;
  data["reachable"] = true;
  data["sample_count"] = sample.items.size();
  return print_result(ctx, data,
                      "Alias: " + target.alias + "\nBase URL: " + shown_url + "\nToken source: " +
                          client.token_source + "\nAPI reachable: yes\n");
}

Status run_list(const AuthListArgs& a, const CommandContext& ctx) {
  std::vector<AuthListRow> rows;
  // Outside a repository, or with a broken one, there is simply nothing to list.
  if (auto repo = load_repo_context(ctx); repo.ok()) {
    for (const auto& [alias, instance] : repo->config.instances) {
      // A lookup that fails outright ends the whole listing, whereas a secret that is merely
      // absent becomes the label "missing" in its row.
      TRY(AuthListRow row, build_auth_list_row(ctx.secrets(), alias, instance));
      rows.push_back(std::move(row));
    }
  }
  // Both bounds are clamped so the iterators stay inside `rows`. With 3 rows, offset 2 and limit 5
  // give first 2 and count 1; offset 9 gives first 3 and count 0, an empty page.
  std::size_t first = std::min<std::size_t>(a.offset, rows.size());
  std::size_t count = std::min<std::size_t>(a.limit, rows.size() - first);
  std::vector<AuthListRow> page(rows.begin() + static_cast<std::ptrdiff_t>(first),
                                rows.begin() + static_cast<std::ptrdiff_t>(first + count));
  if (ctx.json) {
    Json items = Json::array();
    // `fields` narrows the JSON items only; the table keeps its fixed columns.
    for (const auto& row : page) items.push_back(a.fields ? select_fields(row.serialize(), *a.fields) : row.serialize());
    Json data = Json::object();
    data["instances"] = std::move(items);
    return print_json_envelope(ctx, kCommand, data);
  }
  ctx.out(auth_list_table_text(page, ctx.out_is_terminal));
  return {};
}

Status run_remove(const AuthAliasArgs& a, const CommandContext& ctx) {
  TRY(AliasTarget target, load_alias(ctx, a.alias));
  // Only what this repository's lookup takes: a token kept for another server is another repository's.
  const std::string& base_url = target.repo.config.instances.at(target.alias).base_url;
  CHECK_OK(delete_keychain_secret(ctx.credential_store(), target.alias, target.alias, "token", base_url));
  Json data = Json::object();
  data["alias"] = target.alias;
  data["removed"] = true;
  return print_result(ctx, data, "Removed token for `" + target.alias + "`.\n");
}

}  // namespace

Json AuthListRow::serialize() const {
  Json out = Json::object();
  out["alias"] = alias;
  out["base_url"] = base_url;
  out["token_source"] = token_source;
  out["session_cookie_source"] = session_cookie_source;
  out["browser_id_source"] = browser_id_source;
  out["session_ready"] = session_ready;
  return out;
}

// Collects source labels, not the secrets. Each lookup gets the instance's base URL, which is how
// a secret kept for another server gets its own label instead of counting as present.
Result<AuthListRow> build_auth_list_row(const SecretSources& sources, const std::string& alias, const InstanceConfig& instance) {
  AuthListRow row;
  const std::optional<std::string> url = instance.base_url;
  TRY(row.token_source, secret_source_label(sources, alias, alias, kCommand, token_env_var(alias), "token", url));
  TRY(row.session_cookie_source, secret_source_label(sources, session_cookie_entry(alias), alias, kCommand,
                                                     session_cookie_env_var(alias), "session cookie", url));
  TRY(row.browser_id_source, secret_source_label(sources, browser_id_entry(alias), alias, kCommand,
                                                 browser_id_env_var(alias), "browser ID", url));
  row.alias = alias;
  row.base_url = redact_url_password(instance.base_url);
  // A secret kept for another URL is refused like a missing one.
  auto usable = [](const std::string& source) { return source != "missing" && source != kStoredForOtherUrl; };
  // The API token plays no part here: an instance can be session-ready while its token is missing.
  row.session_ready = usable(row.session_cookie_source) && usable(row.browser_id_source);
  return row;
}

// "env" with "missing" gives "partial(env+missing)". A cookie kept for another URL beside a
// missing browser id is also partial, since plain "missing" needs both to be absent.
std::string session_source_label(const AuthListRow& row) {
  std::string pair = row.session_cookie_source + "+" + row.browser_id_source;
  if (row.session_ready) return pair;
  if (row.session_cookie_source == "missing" && row.browser_id_source == "missing") return "missing";
  return "partial(" + pair + ")";
}

std::string auth_list_table_text(const std::vector<AuthListRow>& rows, bool terminal) {
  std::string out = BoldText("ALIAS", 16).str(terminal) + " " + BoldText("TOKEN", 10).str(terminal) + " " +
                    BoldText("SESSION", 22).str(terminal) + " " + BoldText("BASE URL", 0).str(terminal) + "\n";
  for (const auto& row : rows) {
    // Padded before it is coloured, so the colour codes don't count towards the 16 columns and the
    // next column stays aligned.
    std::string alias = pad_text(row.alias, 16);
    if (terminal) alias = ColourText(Colour::Cyan, alias).str();
    out += alias + " " + pad_text(row.token_source, 10) + " " + pad_text(session_source_label(row), 22) + " " +
           row.base_url + "\n";
  }
  return out;
}

// `kind` must agree with the alternative held in `args`, because std::get throws on a mismatch. A
// new kind needs its own case, or it would fall through to the session call below.
Status run_auth(const AuthArgs& args, const CommandContext& ctx) {
  const auto& c = args.command;
  switch (c.kind) {
    case AuthCommand::Kind::Add: return run_add(std::get<AuthAddArgs>(c.args), ctx);
    case AuthCommand::Kind::Test: return run_test(std::get<AuthAliasArgs>(c.args), ctx);
    case AuthCommand::Kind::List: return run_list(std::get<AuthListArgs>(c.args), ctx);
    case AuthCommand::Kind::Remove: return run_remove(std::get<AuthAliasArgs>(c.args), ctx);
    case AuthCommand::Kind::Session: break;
  }
  return run_auth_session(std::get<AuthSessionArgs>(c.args), ctx);
}
