// The execute back end: a local program configured in n8n.toml that runs a workflow in place
// of the n8n service. Finding the program and checking the set-up (execute_backend.cpp) never
// starts it; running it is execute_run.cpp.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "json.h"
#include "result.h"

// What one run hands to the program.
struct ExecuteInvocation {
  std::string instance_alias;
  std::string base_url;  // as written in n8n.toml
  std::string workflow_id;
  std::string workflow_name;
  std::optional<bool> workflow_active;
  std::optional<Json> input;
  std::string doctor;  // the doctor command line as the run prints it, for a failed run's hint
};

// The outcome of a run that ended with status 0.
struct WorkflowExecuteOutput {
  std::string backend = "command";
  std::filesystem::path program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  std::optional<Json> output;         // standard output, as JSON when it parses, else as a string
  std::optional<std::string> stderr_text;  // trimmed; absent when empty
};
Json execute_output_json(const WorkflowExecuteOutput& output);

// The program to start. A bare name (not absolute, no '/', not beginning with '.') is looked
// up in the absolute entries of `path_value` (the value of PATH; nullopt when it is unset):
// empty and relative entries are skipped, so nothing is found relative to the current
// directory. Any other text is a path, a relative one joined to the repository root. The
// result is an existing regular file (links followed); execute permission is not checked.
Result<std::filesystem::path> resolve_backend_program(const std::filesystem::path& repo_root,
                                                      std::string_view program,
                                                      std::string_view command,
                                                      std::optional<std::string_view> path_value);
// The same with the PATH of this process.
Result<std::filesystem::path> resolve_backend_program(const std::filesystem::path& repo_root,
                                                      std::string_view program,
                                                      std::string_view command);

// The child's working directory: nullopt when none is configured, else the configured path
// (a relative one joined to the repository root), which must be an existing directory.
Result<std::optional<std::filesystem::path>> resolve_backend_cwd(const std::filesystem::path& repo_root,
                                                                 const ExecuteConfig& config,
                                                                 std::string_view command);

// Resolves the program and the working directory without starting anything, and returns the
// detail text "Workflow execute backend available via `{path}` ({stdin_json|no_stdin})."
Result<std::string> check_execute_backend(const std::filesystem::path& repo_root,
                                          const ExecuteConfig& config, std::string_view command);

// The suggestion shown when an instance's execute table is not usable; `doctor` is the doctor
// command line as the run prints it.
std::string execute_config_hint(std::string_view alias, std::string_view doctor);

// Replaces {instance_alias}, {base_url}, {workflow_id} and {workflow_name} in one left-to-right
// pass: text that a value brings in is never expanded again.
std::string substitute_execute_placeholders(std::string_view argument, const ExecuteInvocation& invocation);

// The longest compact input text that goes into WFLO_EXECUTE_INPUT_JSON: the system refuses to
// start a program with an environment entry (name, "=", value and its NUL) over 128 KiB, so a
// larger input travels on standard input only.
inline constexpr std::size_t kMaxEnvironmentEntryBytes = 128 * 1024;
inline constexpr std::size_t kMaxInputVariableBytes =
    kMaxEnvironmentEntryBytes - sizeof("WFLO_EXECUTE_INPUT_JSON=");
bool execute_input_exceeds_variable(const ExecuteInvocation& invocation);

// The compact request written to the program's standard input when stdin_json is true.
std::string execute_request_json(const ExecuteInvocation& invocation);

// The child's environment ("NAME=value" entries): `parent` without the instance secrets
// (WFLO_TOKEN_*, WFLO_SESSION_COOKIE_*, WFLO_BROWSER_ID_*), with the WFLO_EXECUTE_* variables
// set over any inherited value.
std::vector<std::string> execute_child_environment(const char* const* parent, const ExecuteInvocation& invocation);

// Standard output read as the program's result: lossy UTF-8, trimmed; empty is none, JSON is
// parsed, other text is a JSON string.
std::optional<Json> read_backend_output(std::string_view bytes);
// Standard error: lossy UTF-8, trimmed; empty is none.
std::optional<std::string> read_backend_stderr(std::string_view bytes);
// The last lines of a back end's standard error for an error message: at most 20 lines and
// 2,000 bytes, controls other than tab and line feed replaced.
std::string backend_stderr_tail(std::string_view stderr_text);

// Starts the program (directly, no shell), feeds it the request when configured, waits for it
// without a time-out and reads its output. `starting` is told the program's path once
// everything is checked and the child is about to start.
Result<WorkflowExecuteOutput> run_execute_backend(
    const std::filesystem::path& repo_root, const ExecuteConfig& config, const ExecuteInvocation& invocation,
    std::string_view command, const std::function<void(const std::filesystem::path&)>& starting = {});
