// The records of n8n.toml, its reader (exact types, positions in errors) and its writer.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class ExecuteBackend { command };

struct ExecuteConfig {
  ExecuteBackend backend = ExecuteBackend::command;
  std::string program;
  std::vector<std::string> args;
  bool stdin_json = false;
  std::optional<std::filesystem::path> cwd;
  bool operator==(const ExecuteConfig&) const = default;
};

struct InstanceConfig {
  std::string base_url;
  std::string api_version = "v1";
  std::optional<ExecuteConfig> execute;
  bool operator==(const InstanceConfig&) const = default;
};

struct RepoConfig {
  std::uint32_t schema_version = 1;
  std::string default_instance;
  std::filesystem::path workflow_dir = "workflows";
  std::map<std::string, InstanceConfig> instances;  // bytewise alias order
  std::optional<std::map<std::string, std::string>> lint;
  bool operator==(const RepoConfig&) const = default;
};

// Parses the text of n8n.toml. On failure returns nullopt with a description that names the
// line, the column and the reason (and the key where there is one).
std::optional<RepoConfig> parse_repo_config(std::string_view text, std::string& error);

// The text of n8n.toml in the written layout. Fails (nullopt, reason in `error`) on a path
// that is not valid Unicode.
std::optional<std::string> render_repo_config(const RepoConfig& config, std::string& error);

// Why `name` cannot be one component of a file name (empty, ".", "..", a separator, ':', NUL
// or another control character), or nullopt when it can.
std::optional<std::string> file_name_part_problem(std::string_view name);
// Why `dir` cannot be the workflow folder (absolute, empty, or climbing out of the root), or
// nullopt when it can.
std::optional<std::string> workflow_dir_problem(const std::filesystem::path& dir);
