// auth session add/test/remove, and the session pair that internal-REST commands need.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "cli_args.h"
#include "cmd/context.h"
#include "result.h"

struct SessionAuth {
  std::string cookie;
  std::string browser_id;
};

Status run_auth_session(const AuthSessionArgs& args, const CommandContext& ctx);
// The session cookie and browser id of an alias; errors name the calling command. With the
// instance's base URL, secrets stored for another server are refused.
Result<SessionAuth> require_session_auth(const SecretSources& sources, const std::string& alias, std::string_view command,
                                         const std::optional<std::string>& base_url = std::nullopt);
// The auth error of `auth session test` for an alias without a browser id.
AppError session_browser_id_missing_error(const CommandLinePrinter& line, const std::string& alias);
