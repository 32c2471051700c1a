// The records of n8n.toml, its reader (exact types, positions in errors) and its writer.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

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

// Parses the text of n8n.toml. The error is a description that names the line, the column and
// the reason (and the key where there is one).
Result<RepoConfig, std::string> parse_repo_config(std::string_view text);

// The text of n8n.toml in the written layout. Fails on a path that is not valid Unicode.
Result<std::string, std::string> render_repo_config(const RepoConfig& config);

// The table header of an instance in n8n.toml: "[instances.cut]", the alias quoted where a bare
// key cannot hold it.
std::string instance_table_header(std::string_view alias);

// Fails, saying why, when `name` cannot be one component of a file name (empty, ".", "..", a
// separator, ':', NUL or another control character).
TextStatus usable_as_file_name_part(std::string_view name);
// Fails, saying why, when `dir` cannot be the workflow folder (absolute, empty, or climbing out
// of the root).
TextStatus usable_as_workflow_dir(const std::filesystem::path& dir);
// Fails with the whole message ("Invalid base URL `…`: the host is missing.", its password
// masked, naming what is wrong) unless `url` has the form scheme://host[:port][/path] with the
// scheme http or https, a host, and no white space around it. An http(s) URL that does not parse
// for another reason (a bad port) is left to the API client, which says why.
TextStatus usable_as_base_url(std::string_view url);
