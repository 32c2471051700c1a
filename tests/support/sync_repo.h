// A scratch repository bound to one n8n base URL, and running wflo inside it.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "support/wflo_runner.h"

class SyncRepo {
 public:
  // n8n.toml with the instance `local` (the default) at `base_url`, plus `extra` aliases.
  SyncRepo(const std::string& base_url, const std::string& api_key,
           const std::map<std::string, std::string>& extra = {});

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path workflows() const { return dir_.path() / "workflows"; }
  const TempDir& dir() const { return dir_; }

  // Adds the instance `alias` at `base_url` to n8n.toml.
  void add_instance(const std::string& alias, const std::string& base_url) const;

  // Environment every run gets (the API token of `local`); `env` entries override.
  std::map<std::string, std::string> env;

  ProcessResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra = {},
                    const std::string& stdin_data = "") const;
  // Runs with --json and returns the envelope's `data`; fails the test on a bad envelope.
  Json run_json(const std::vector<std::string>& args, int expected_exit = 0,
                const std::map<std::string, std::string>& extra = {}) const;

  // Checks a black-box case in the repository with `env` under the case's own variables.
  void check(CliCase c) const;

  // The tracked workflow file of an id (the one the store wrote), or none.
  std::optional<std::filesystem::path> file_of(const std::string& id) const;
  // A relative path is taken below the root, never in the working folder (the source tree).
  std::string read(const std::filesystem::path& p) const;
  void write(const std::filesystem::path& p, const std::string& text) const;
  Json read_json(const std::filesystem::path& p) const;
  void write_json(const std::filesystem::path& p, const Json& value) const;
  // Every file below the root (configuration, workflows, sidecars, snapshots) by its path
  // relative to the root, with its bytes: what two runs wrote compares in one step.
  std::map<std::string, std::string> written_files() const;
  // A user's edit of a tracked file: the parameter `note` of its node "Set" becomes `value`.
  void edit_set_node(const std::filesystem::path& file, const std::string& value) const;

 private:
  TempDir dir_;
};

// The row of a batch result list (pull --all, push --all) whose `workflow_id` is `id`, or none.
const Json* result_row(const Json& results, const std::string& id);
