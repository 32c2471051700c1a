/*
 * Turns the configured program and working directory into checked paths, and builds the texts that
 * tell the user what to correct. The checks only look at the file system, and no state is kept
 * between calls. check_execute_backend chains the two resolvers and stops at the first failure,
 * program before directory. Relative paths from the configuration go through one helper, so both
 * are anchored to the same repository root.
 */
#include "execute_backend.h"

#include <cstdlib>
#include <system_error>

#include "fsutil.h"

namespace {

// Empty text counts as bare so that it reaches the not-found error instead of being joined to the
// root, which would name the root folder. `run.sh` is bare; `./run`, `.run` and `tools/run` are
// paths.
bool is_bare_name(std::string_view program) {
  return program.empty() || (program.front() != '/' && program.front() != '.' &&
                             program.find('/') == std::string_view::npos);
}

AppError program_not_found(std::string_view program, std::string_view command) {
  return AppError::config(command, "Workflow execute backend program `" + std::string(program) +
                                       "` could not be found.")
      .with_hint("Install the configured backend command or update `[instances.<alias>.execute]` in `n8n.toml`.");
}

// A relative repository root would make the path depend on the child's working directory.
fs::path anchored(const fs::path& repo_root, const fs::path& relative) {
  fs::path joined = repo_root / relative;
  std::error_code ec;
  fs::path absolute = fs::absolute(joined, ec);
  // If the absolute form cannot be worked out, the joined path is returned as it is and the
  // caller's existence check decides.
  return ec ? joined : absolute;
}

bool is_directory_following(const fs::path& path) {
  // The error_code overload turns a failed lookup into false instead of an exception.
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

Result<fs::path> resolve_backend_program(const fs::path& repo_root, std::string_view program,
                                         std::string_view command,
                                         std::optional<std::string_view> path_value) {
  if (!is_bare_name(program)) {
    fs::path candidate(program);
    if (candidate.is_relative()) candidate = anchored(repo_root, candidate);
    // A path that fails here is not looked up in PATH afterwards.
    if (is_regular_file_following(candidate)) return candidate;
    return program_not_found(program, command);
  }
  if (program.empty() || !path_value) return program_not_found(program, command);
  std::string_view rest = *path_value;
  while (true) {
    std::size_t colon = rest.find(':');
    // On the last entry colon is npos and substr takes all that is left. `/usr/bin::bin:/opt/b`
    // splits into four entries, of which only `/usr/bin` and `/opt/b` are searched; the first
    // match wins.
    std::string_view entry = rest.substr(0, colon);
    // Empty and relative entries would search the current directory: never.
    if (!entry.empty() && entry.front() == '/') {
      fs::path candidate = fs::path(entry) / fs::path(program);
      if (is_regular_file_following(candidate)) return candidate;
    }
    // This must come before remove_prefix: npos + 1 wraps to 0, so the last entry would be read
    // again forever.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return program_not_found(program, command);
}

Result<fs::path> resolve_backend_program(const fs::path& repo_root, std::string_view program,
                                         std::string_view command) {
  const char* path = std::getenv("PATH");
  // A string_view must not be built from a null pointer, so an unset PATH becomes nullopt.
  return resolve_backend_program(repo_root, program, command,
                                 path ? std::optional<std::string_view>(path) : std::nullopt);
}

Result<std::optional<fs::path>> resolve_backend_cwd(const fs::path& repo_root,
                                                    const ExecuteConfig& config,
                                                    std::string_view command) {
  if (!config.cwd) return std::optional<fs::path>();
  fs::path dir = config.cwd->is_absolute() ? *config.cwd : anchored(repo_root, *config.cwd);
  if (!is_directory_following(dir))
    return AppError::config(command, "Workflow execute backend working directory does not exist: " +
                                         path_text(dir));
  return std::optional<fs::path>(dir);
}

Result<std::string> check_execute_backend(const fs::path& repo_root, const ExecuteConfig& config,
                                          std::string_view command) {
  TRY(fs::path program, resolve_backend_program(repo_root, config.program, command));
  CHECK_OK(resolve_backend_cwd(repo_root, config, command));
  return "Workflow execute backend available via `" + path_text(program) + "` (" +
         (config.stdin_json ? "stdin_json" : "no_stdin") + ").";
}

std::string execute_config_hint(std::string_view alias, std::string_view doctor) {
  return "Configure `[instances." + std::string(alias) +
         ".execute]` in n8n.toml with `backend = \"command\"` and a runnable `program`, then rerun `" +
         std::string(doctor) + "`.";
}
