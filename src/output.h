// The success envelope of JSON mode and the process's two output streams.
#pragma once
#include <string>
#include <string_view>

#include "json.h"

inline constexpr std::string_view kVersion = WFLO_VERSION;
inline constexpr int kContractVersion = 1;

// The envelope text: {"ok":true,"command":…,"version":…,"contract_version":1,"data":…}.
std::string json_envelope_text(std::string_view command, const Json& data, bool pretty);

// Writes text to standard output / standard error as is.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);
