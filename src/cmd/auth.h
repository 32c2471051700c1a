// wflo auth add|test|list|remove: an instance's API token in the credential store.
#pragma once
#include <string>
#include <string_view>

#include "cli_args.h"
#include "config.h"
#include "json.h"
#include "cmd/context.h"
#include "result.h"

// Where each secret of one configured instance would come from.
struct AuthListRow {
  std::string alias;
  std::string base_url;
  std::string token_source;           // "env", "keychain", "keychain_other_url" or "missing"
  std::string session_cookie_source;
  std::string browser_id_source;
  bool session_ready = false;         // both session sources usable: none missing or kept for another URL

  Json serialize() const;
};

Result<AuthListRow> build_auth_list_row(const SecretSources& sources, const std::string& alias, const InstanceConfig& instance);
// The SESSION cell: "keychain+env", "missing" or "partial(keychain+missing)".
std::string session_source_label(const AuthListRow& row);
// Header and rows; bold header and cyan aliases when `terminal`.
std::string auth_list_table_text(const std::vector<AuthListRow>& rows, bool terminal);

// add, test, list and remove; `auth session` is handed to run_auth_session.
Status run_auth(const AuthArgs& args, const CommandContext& ctx);
