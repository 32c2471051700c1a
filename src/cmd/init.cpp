#include "cmd/init.h"

#include <algorithm>
#include <cstdio>

#include "api.h"
#include "fsutil.h"
#include "json.h"
#include "repo.h"
#include "secret_scan.h"
#include "secrets.h"
#include "store.h"
#include "term.h"
#include "unicode.h"
#include "shell_words.h"

namespace {

constexpr std::string_view kCommand = "init";

bool is_blank(std::string_view text) { return trim_ascii_whitespace(text).empty(); }

Result<fs::path> init_root(const CommandContext& ctx) {
  if (ctx.repo_root) return *ctx.repo_root;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return AppError::config(kCommand, "Failed to resolve current directory: " + ec.message());
  return cwd;
}

// Anything at the path counts, a dangling link included.
bool something_exists_at(const fs::path& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

std::string strip_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// A URL every later command refuses is refused here, on every road (option or answer, with a
// token to verify or none), with the error those commands give and before anything is written.
Status check_url(const std::string& url) {
  // The loader's own check first, so that init refuses with the loader's words; on the URL as
  // given, so that the message quotes what was typed (`http://`, not `http:`).
  if (auto usable = usable_as_base_url(url); !usable) return AppError::config(kCommand, usable.error());
  CHECK_OK(api_roots(kCommand, strip_trailing_slashes(url)));
  return {};
}

struct InitValues {
  std::string alias;
  std::string url;
  std::optional<std::string> token;
};

Result<InitValues> gather_values(const InitArgs& args, bool interactive, const InitConsole& io) {
  InitValues v;
  if (!interactive) return InitValues{*args.instance, *args.url, args.token};
  io.write_err("wflo Setup\n" + dim_text("──────────────", io.colour) + "\n\n");
  if (args.instance) {
    v.alias = *args.instance;
  } else {
    TRY(v.alias, prompt_required(io, "Instance alias", dim_text("e.g., prod", io.colour), std::string("default")));
  }
  if (args.url) {
    v.url = *args.url;
  } else {
    TRY(v.url, prompt_required(io, "n8n URL", dim_text("e.g., https://n8n.example.com", io.colour), std::nullopt));
    CHECK_OK(check_url(v.url));
  }
  if (args.token) {
    v.token = args.token;
  } else {
    io.write_err("  " + dim_text("Get your API key from n8n -> Settings -> API -> Create API Key", io.colour) + "\n");
    TRY(std::string key, io.ask_secret("API key"));
    CHECK_OK(check_one_line_secret(key, "token", kCommand));
    if (!is_blank(key)) v.token = std::move(key);
  }
  io.write_err("\n");
  return v;
}

// One request for at most one workflow proves the key. At a terminal a failure may be
// overridden by the person; elsewhere it is the result.
Status verify_token(const std::string& base_url, const std::string& token, const InitConsole& io) {
  const bool tty = io.stderr_is_terminal();
  if (tty) io.write_err("  Verifying credentials...");
  TRY(ApiClient api, ApiClient::create(kCommand, base_url, "v1", token));
  WorkflowListQuery one;
  one.limit = 1;
  auto probe = api.list_workflows(one);
  if (probe.ok()) {
    if (tty)
      io.write_err(" " + check_mark(io.colour) + " Connected (" + std::to_string(probe->items.size()) +
                   " workflow(s) accessible)\n");
    return {};
  }
  if (!tty) return std::move(probe).error();
  io.write_err(" " + cross_mark(io.colour) + " " + terminal_safe(probe.error().message) + "\n\n");
  TRY(std::string answer, io.ask("Save config anyway?", dim_text("[y/N]", io.colour), std::string("n")));
  std::string_view trimmed = trim_unicode_whitespace(answer);
  if (trimmed == "y" || trimmed == "Y") return {};
  return AppError::auth(kCommand, "Credential verification failed and config was not saved.");
}

// A folder that create_repo_dirs makes below the root: refused when some part of its path is
// already something other than a folder.
Status check_folder_path(const fs::path& root, const fs::path& relative, std::string_view what) {
  fs::path at = root;
  for (const auto& part : relative) {
    at /= part;
    std::error_code ec;
    auto st = fs::status(at, ec);
    if (!fs::exists(st)) return {};
    if (!fs::is_directory(st))
      return AppError::config(kCommand, "Failed to create " + std::string(what) + " " + path_text(root / relative) +
                                            ": " + std::make_error_code(std::errc::not_a_directory).message());
  }
  return {};
}

// Everything that can fail before a file is written, so that a failure stores no token:
// the TOML text, the root folder, n8n.toml as a file, the folders to create and the
// .gitignore read.
Status prepare_files(const fs::path& root, const RepoConfig& config) {
  if (auto text = render_repo_config(config); !text)
    return AppError::config(kCommand, "Failed to serialize n8n.toml: " + text.error());
  std::error_code ec;
  if (!root.empty() && !fs::is_directory(root, ec)) {
    fs::create_directories(root, ec);
    if (ec) return AppError::config(kCommand, "Failed to create repository folder " + path_text(root) + ": " + ec.message());
  }
  const fs::path config_path = root / "n8n.toml";
  if (fs::is_directory(config_path, ec))  // --force replaces a file, never a folder
    return AppError::config(kCommand, "Failed to write " + path_text(config_path) + ": " +
                                          std::make_error_code(std::errc::is_a_directory).message());
  CHECK_OK(check_folder_path(root, config.workflow_dir, "workflow directory"));
  CHECK_OK(check_folder_path(root, ".n8n/cache", "cache directory"));
  TRY(std::string ignored, read_gitignore(root));
  (void)ignored;
  return {};
}

// The instances an n8n.toml names, as "`a`, `b`"; empty when it names none or cannot be read.
std::string aliases_in(const fs::path& config_path) {
  if (!is_regular_file_following(config_path)) return "";
  auto text = read_utf8_text_file(config_path);
  if (!text) return "";
  auto config = parse_repo_config(*text);
  if (!config) return "";
  std::string out;
  for (const auto& entry : config->instances) out += (out.empty() ? "`" : ", `") + lossy_utf8(entry.first) + "`";
  return out;
}

AppError config_exists(const fs::path& config_path) {
  const std::string aliases = aliases_in(config_path);
  const std::string dropped = aliases.empty() ? "" : "its instances " + aliases + " are dropped; ";
  return AppError::config(kCommand, path_text(config_path) + " already exists.")
      .with_hint("Use `--force` to replace it (" + dropped + "the old file is kept under .n8n/backup/).");
}

// What --force replaces is copied under .n8n/backup/ first, so that instances added since the
// first init are not lost with it; what is no file (a dangling link, a FIFO) keeps nothing.
struct KeptConfig {
  fs::path backup;
  std::string aliases;
};
Result<std::optional<KeptConfig>> keep_replaced_config(const fs::path& root, Instant now) {
  const fs::path config_path = root / "n8n.toml";
  if (!is_regular_file_following(config_path)) return std::optional<KeptConfig>();
  auto bytes = read_whole_file(config_path, /*utf8=*/false);
  if (!bytes) return AppError::config(kCommand, read_failure_message(config_path, bytes.error()));
  const fs::path folder = backup_folder(root);
  std::error_code ec;
  create_private_folder(folder, ec);
  if (ec) return AppError::config(kCommand, "Failed to create backup directory " + path_text(folder) + ": " + ec.message());
  auto kept = create_numbered_text_file(backup_name(folder, "n8n.toml", now), *bytes, 0600);
  if (!kept) return AppError::config(kCommand, "Failed to keep " + path_text(config_path) + ": " + kept.error());
  return std::optional<KeptConfig>(KeptConfig{*kept, aliases_in(config_path)});
}

std::string kept_config_line(const KeptConfig& kept) {
  std::string line = "Kept the replaced n8n.toml at " + path_text(kept.backup);
  if (!kept.aliases.empty()) line += "; it held the instances " + kept.aliases;
  return line + ".\n";
}

// The next steps as the run prints command lines (a --repo-root given to init goes into each),
// their comments in one column while the lines are short.
void print_text_result(const fs::path& config_path, const CommandContext& ctx, const InitConsole& io) {
  const std::pair<std::string, std::string_view> steps[] = {
      {ctx.command_line({"wflo", "ls"}), "list workflows"},
      {ctx.command_line({"wflo", "runs", "ls"}), "show recent executions"},
      {ctx.command_line({"wflo", "completions", "zsh"}), "shell completions"},
  };
  std::string text = "\n  " + check_mark(io.colour) + " Configuration saved to " + path_text(config_path) +
                     "\n\n  Next steps:\n";
  for (const auto& [line, comment] : steps)
    text += "    " + line + std::string(std::max<std::size_t>(24, line.size() + 2) - line.size(), ' ') + "# " +
            std::string(comment) + "\n";
  io.write_err(text + "\n");
}

}  // namespace

InitConsole system_init_console(const CommandContext& ctx) {
  InitConsole io;
  io.stdin_is_terminal = [&ctx] { return ctx.input().is_terminal(); };
  io.stderr_is_terminal = [&ctx] { return ctx.err_is_terminal; };
  io.colour = ctx.out_is_terminal;
  io.ask = [&ctx](std::string_view label, std::string_view hint, const std::optional<std::string>& def) {
    return ctx.prompt(label, hint, def);
  };
  io.ask_secret = [&ctx](std::string_view label) { return ctx.prompt_secret(label); };
  io.write_err = [&ctx](std::string_view text) { ctx.err(text); };
  return io;
}

Result<std::string> prompt_required(const InitConsole& io, std::string_view label, std::string_view hint,
                                    const std::optional<std::string>& default_value) {
  for (;;) {
    TRY(std::string answer, io.ask(label, hint, default_value));
    if (!is_blank(answer)) return answer;
    io.write_err("  " + cross_mark(io.colour) + " " + std::string(label) + " is required.\n");
  }
}

Status create_repo_dirs(const fs::path& root, const RepoConfig& config) {
  std::error_code ec;
  fs::path workflows = root / config.workflow_dir;
  fs::create_directories(workflows, ec);
  if (ec) return AppError::config(kCommand, "Failed to create workflow directory " + path_text(workflows) + ": " + ec.message());
  fs::path cache = root / ".n8n/cache";
  fs::create_directories(cache, ec);
  if (ec) return AppError::config(kCommand, "Failed to create cache directory " + path_text(cache) + ": " + ec.message());
  return {};
}

Result<std::string> read_gitignore(const fs::path& root) {
  fs::path path = root / ".gitignore";
  if (!something_exists_at(path)) return std::string();
  auto text = read_whole_file(path, /*utf8=*/true);
  if (!text) return AppError::config(kCommand, read_failure_message(path, text.error()));
  return std::move(text).value();
}

Status ensure_gitignore_entry(const fs::path& root) {
  TRY(std::string text, read_gitignore(root));
  if (gitignore_ignores_state_dir(text)) return {};
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += "/.n8n/\n";
  fs::path path = root / ".gitignore";
  if (auto written = write_text_file(path, text); !written)
    return AppError::config(kCommand, "Failed to update " + path_text(path) + ": " + written.error());
  return {};
}

namespace {

// The repository whose workflow folder holds `root`: the nearest n8n.toml above it, as the loader
// finds one. Its walks leave a repository inside that folder out, so a new one there only needs
// saying; one that would be that very folder would share its files with it.
struct OuterRepository {
  fs::path root;
  bool is_its_workflow_folder = false;
};
std::optional<OuterRepository> outer_repository(const fs::path& root) {
  const fs::path resolved = resolved_path(root);
  for (fs::path dir = resolved.parent_path();; dir = dir.parent_path()) {
    if (path_exists(dir / kRepoConfigName)) {
      auto outer = load_repo_context_from(dir, dir);
      if (!outer.ok()) return std::nullopt;
      const fs::path workflows = outer->resolved_workflow_dir();
      if (workflows == resolved) return OuterRepository{dir, true};
      if (resolves_below(resolved, workflows)) return OuterRepository{dir, false};
      return std::nullopt;
    }
    if (dir == dir.parent_path()) return std::nullopt;
  }
}

std::string inside_outer_line(const fs::path& root, const OuterRepository& outer) {
  return "Note: " + path_text(root) + " lies inside the workflow folder of the repository at " +
         path_text(outer.root) + "; that repository leaves it out from now on.\n";
}

}  // namespace

Status run_init(const InitArgs& args, const CommandContext& ctx) {
  return run_init_with(args, ctx, system_init_console(ctx));
}

Status run_init_with(const InitArgs& args, const CommandContext& ctx, const InitConsole& io) {
  TRY(fs::path root, init_root(ctx));
  const fs::path config_path = root / "n8n.toml";
  if (!args.force && something_exists_at(config_path)) return config_exists(config_path);
  const std::optional<OuterRepository> outer = outer_repository(root);
  if (outer && outer->is_its_workflow_folder)
    return AppError::config(kCommand, path_text(root) + " is the workflow folder of the repository at " +
                                          path_text(outer->root) + "; a repository there would share its files.")
        .with_hint("Run init in a folder of its own, or in a folder below it.");

  const bool interactive = !(args.instance && args.url);
  if (interactive && ctx.json)
    return AppError::usage(kCommand, "`--instance` and `--url` are required in non-interactive / JSON mode.");
  if (interactive && !io.stdin_is_terminal())
    return AppError::usage(kCommand, "Run `" + ctx.command_line({"wflo", "init"}) +
                                         "` in an interactive terminal, or pass `--instance` and `--url`.");
  if (auto usable = usable_as_workflow_dir(args.workflow_dir); !usable)
    return AppError::config(kCommand, usable.error() + ".");

  // Before any question, so that a bad option is not found only after the answers.
  if (args.token) CHECK_OK(check_one_line_secret(*args.token, "token", kCommand));
  if (args.url) CHECK_OK(check_url(*args.url));
  TRY(InitValues values, gather_values(args, interactive, io));
  // The loader refuses such an alias, so no request is made for it either.
  if (auto usable = usable_as_file_name_part(values.alias); !usable)
    return AppError::config(kCommand, "Instance alias `" + lossy_utf8(values.alias) +
                                          "` cannot be used in a file name: " + usable.error() + ".");
  const std::string base_url = strip_trailing_slashes(values.url);
  if (values.token) CHECK_OK(verify_token(base_url, *values.token, io));

  RepoConfig config;
  config.schema_version = 1;
  config.default_instance = values.alias;
  config.workflow_dir = args.workflow_dir;
  config.instances.emplace(values.alias, InstanceConfig{base_url, "v1", std::nullopt});
  CHECK_OK(prepare_files(root, config));
  TRY(std::optional<KeptConfig> kept, keep_replaced_config(root, to_instant(ctx.now())));

  // The token is bound to the base URL it was verified against.
  if (values.token) {
    if (auto stored = store_keychain_secret(ctx.credential_store(), values.alias, values.alias, "token", *values.token, base_url); !stored) {
      // The answers are lost with the failure; the command that gives them again is not. Pasted,
      // it meets the n8n.toml that is still there, which only --force replaces.
      AppError error = std::move(stored).error();
      CommandLine repeat{"wflo", "init", "--instance", values.alias, "--url", redact_url_password(base_url)};
      if (args.workflow_dir != InitArgs{}.workflow_dir) repeat.option("--workflow-dir", path_text(args.workflow_dir));
      repeat.flag("--force", something_exists_at(config_path));
      std::string again = "Then run `" + ctx.command_line(std::move(repeat)) + "` to repeat these answers.";
      if (kept) again += " The n8n.toml it would have replaced is kept at " + path_text(kept->backup) + ".";
      error.hint = error.hint ? *error.hint + " " + again : again;
      return error;
    }
  }
  CHECK_OK(write_repo_config(root, config));
  CHECK_OK(create_repo_dirs(root, config));
  CHECK_OK(ensure_gitignore_entry(root));

  if (ctx.json) {
    Json data = Json::object();
    data["repo_root"] = path_text(root);
    data["config"] = path_text(config_path);
    data["workflow_dir"] = path_text(root / config.workflow_dir);
    data["token_stored"] = values.token.has_value();
    if (kept) data["config_backup"] = path_text(kept->backup);
    if (outer) data["outer_repository"] = path_text(outer->root);
    return print_json_envelope(ctx, kCommand, data);
  }
  if (kept) io.write_err(kept_config_line(*kept));
  if (outer) io.write_err(inside_outer_line(root, *outer));
  print_text_result(config_path, ctx, io);
  return {};
}
