/*
 * Finds, loads and writes n8n.toml, and answers questions about what it configures. Each load ends
 * in load_at, which reads and parses the file and resolves the workflow folder once. Without a
 * given root, the search climbs from the current folder and stops at the nearest n8n.toml.
 * load_repo_context and load_repo_context_from fail with a hint when there is none, while
 * find_repo_context returns an empty optional.
 */
#include "repo.h"

#include <system_error>

#include "fsutil.h"
#include "unicode.h"

namespace {

constexpr std::string_view kCommand = "config";

Result<RepoContext> load_at(const fs::path& root) {
  fs::path file = root / "n8n.toml";
  auto text = read_whole_file(file, /*utf8=*/true);
  if (!text) return AppError::config(kCommand, read_failure_message(file, text.error()));
  auto config = parse_repo_config(*text);
  if (!config) return AppError::config(kCommand, "Failed to parse n8n.toml: " + config.error());
  RepoContext repo{std::move(config).value(), root};
  // workflow_dir() joins the root and the configured folder, so both must be in place first.
  // Changing either field later leaves this stored path as it was.
  repo.resolved_workflow_dir_at_load = resolved_path(repo.workflow_dir());
  return repo;
}

// The init that makes the repository the run looked for, for the instance it was to use.
std::string init_line(const CommandLinePrinter& line, const std::optional<std::string>& alias) {
  CommandLine words{"wflo", "init", "--instance"};
  if (alias) words.word(*alias);
  else words.placeholder("<alias>");
  words.word("--url").placeholder("<base_url>");
  return line ? line(std::move(words)) : words.text();
}

}  // namespace

fs::path RepoContext::resolved_workflow_dir() const {
  return resolved_workflow_dir_at_load.empty() ? resolved_path(workflow_dir()) : resolved_workflow_dir_at_load;
}

Result<RepoContext> load_repo_context_from(const std::optional<fs::path>& repo_root, const fs::path& current_dir,
                                           const CommandLinePrinter& line, const std::optional<std::string>& alias) {
  if (repo_root) return load_at(*repo_root);
  fs::path dir = current_dir;
  // From /a/b the folders tried are /a/b, /a and /. The parent of / is / itself, and the parent of
  // a relative single name is empty, so both tests are needed to end the loop. A file that is
  // found but fails to parse ends the search with that error.
  for (;;) {
    if (path_exists(dir / "n8n.toml")) return load_at(dir);
    fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) break;
    dir = parent;
  }
  return AppError::config(kCommand, "Could not find n8n.toml in the current directory or any parent directory.")
      .with_hint("Run `" + init_line(line, alias) + "` first.");
}

Result<RepoContext> load_repo_context(const std::optional<fs::path>& repo_root, const CommandLinePrinter& line,
                                      const std::optional<std::string>& alias) {
  // Decided before the current folder is asked for, so a given root works even when the current
  // folder cannot be resolved.
  if (repo_root) return load_at(*repo_root);
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return AppError::config(kCommand, "Failed to resolve current directory: " + ec.message());
  return load_repo_context_from(std::nullopt, cwd, line, alias);
}

AppError unknown_instance_alias(std::string_view command, const std::string& alias) {
  // An instance is added by editing n8n.toml: no command adds one to an existing repository.
  return AppError::config(command, "Unknown instance alias `" + alias + "`.")
      .with_hint("Add it to n8n.toml: `" + instance_table_header(alias) +
                 "` with `base_url = \"https://n8n.example.com\"` below it.");
}

Result<std::optional<RepoContext>> find_repo_context(const std::optional<fs::path>& repo_root) {
  std::optional<fs::path> root = repo_root;
  if (!root) {
    std::error_code ec;
    fs::path dir = fs::current_path(ec);
    if (ec) return AppError::config(kCommand, "Failed to resolve current directory: " + ec.message());
    for (;;) {
      if (path_exists(dir / "n8n.toml")) {
        root = dir;
        break;
      }
      fs::path parent = dir.parent_path();
      // Having no repository is a successful, empty result here. With a given root this search is
      // skipped, and a failed load is an error.
      if (parent.empty() || parent == dir) return std::optional<RepoContext>();
      dir = parent;
    }
  }
  TRY(RepoContext repo, load_at(*root));
  return std::optional<RepoContext>(std::move(repo));
}

Result<std::string> resolve_instance_alias(const RepoContext& context, const std::optional<std::string>& requested,
                                           std::string_view command) {
  std::string alias = requested ? *requested : context.config.default_instance;
  // The default goes through the same check, so a default_instance that names no configured
  // instance fails like a mistyped alias.
  if (context.config.instances.count(alias)) return alias;
  return unknown_instance_alias(command, alias);
}

Status write_repo_config(const fs::path& root, const RepoConfig& config) {
  // Rendering comes first, so a configuration that cannot be serialized leaves the file on disk
  // untouched.
  auto text = render_repo_config(config);
  if (!text) return AppError::config("init", "Failed to serialize n8n.toml: " + text.error());
  fs::path file = root / "n8n.toml";
  if (auto written = write_text_file(file, *text); !written)
    return AppError::config("init", "Failed to write " + path_text(file) + ": " + written.error());
  return {};
}

bool gitignore_ignores_state_dir(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    // The last line may have no newline. Taking the text's end instead makes the next start size +
    // 1, which ends the loop; npos + 1 would wrap to 0 and scan forever.
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    line = trim_ascii_whitespace(line);
    if (line == "/.n8n/" || line == ".n8n/" || line == "/.n8n" || line == ".n8n") return true;
    start = nl + 1;
  }
  return false;
}
