// Runs the built wflo binary as a user would, and a table of black-box cases over it.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "process.h"

struct WfloRun {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string stdin_data;
  std::optional<std::filesystem::path> cwd;
  // Started through this command first, which then runs wflo (`/usr/bin/env --ignore-signal=CHLD`).
  std::vector<std::string> launcher;
};

// Starts wflo with a clean, predictable environment (no tokens, no proxies, no D-Bus, HOME in
// a scratch folder) plus `run.env`. Every envelope it prints and its error line are held against
// `wflo schema` (support/schema_check.h): a member printed but not described fails the test.
ProcessResult run_wflo(const WfloRun& run);

// One black-box case: the command line and what it must print and return. Unset expectations
// are not checked; `*_exact` compares the whole stream, `*_has` requires each piece in it,
// `*_prefix` requires the stream to start with the text.
struct CliCase {
  std::string name;
  std::vector<std::string> args;
  int exit_code = 0;
  std::optional<std::string> out_exact;
  std::optional<std::string> err_exact;
  std::vector<std::string> out_has;
  std::vector<std::string> err_has;
  std::map<std::string, std::string> env;
  std::string stdin_data;
  std::optional<std::string> out_prefix;
  std::optional<std::string> err_prefix;
};

// The one line wflo writes on standard error for an error: {"error":{"kind":…,"message":…[,"hint":…]}}.
std::string error_line(const std::string& kind, const std::string& message, const std::string& hint = "");

// Checks one case with GoogleTest assertions; `cwd` is where wflo runs.
void check_cli_case(const CliCase& c, const std::optional<std::filesystem::path>& cwd = std::nullopt);

// A fresh temporary folder, removed when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }
  // Writes a file below the folder, creating parents.
  void write(const std::string& rel, const std::string& content) const;
  std::string read(const std::string& rel) const;

 private:
  std::filesystem::path path_;
};
