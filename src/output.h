// The per-run command context and the success envelope of JSON mode.
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

#include "json.h"
#include "result.h"

inline constexpr std::string_view kVersion = WFLO_VERSION;
inline constexpr int kContractVersion = 1;

struct CommandContext {
  std::optional<std::filesystem::path> repo_root;  // --repo-root as written
  bool json = false;
  bool quiet = false;

  // One human status line on standard error, unless JSON mode or --quiet is on.
  void note(std::string_view line) const;
  bool notes_enabled() const { return !json && !quiet; }
};

// The envelope text: {"ok":true,"command":…,"version":…,"contract_version":1,"data":…}.
std::string json_envelope_text(std::string_view command, const Json& data, bool pretty);
// Pretty envelope and a newline on standard output.
Status print_json_envelope(std::string_view command, const Json& data);
// Compact envelope on one line (runs watch).
Status print_json_envelope_line(std::string_view command, const Json& data);

// Writes text to standard output / standard error as is.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);
