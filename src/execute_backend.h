// The execute back end: a local program configured in n8n.toml that runs a workflow in place
// of the n8n service. This file finds the program and checks the set-up; it never starts it.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "result.h"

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

// The suggestion shown when an instance's execute table is not usable.
std::string execute_config_hint(std::string_view alias);
