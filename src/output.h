// The success envelope of JSON mode and the process's two output streams.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "json.h"

inline constexpr std::string_view kVersion = WFLO_VERSION;
inline constexpr int kContractVersion = 1;

// The envelope text: {"ok":true,"command":…,"version":…,"contract_version":1,"data":…}.
std::string json_envelope_text(std::string_view command, const Json& data, bool pretty);

// Writes text to standard output / standard error as is. write_stdout gives 0 once the text is
// written whole, else the errno of the write that failed.
int write_stdout(std::string_view text);
void write_stderr(std::string_view text);

// The failure of a write to standard output (errno `error`), or nothing for a reader that went
// away (EPIPE), which stays quiet; config kind, as every failed console write. The end of a run
// begins it with what the server took before it.
std::optional<AppError> stdout_write_failure(int error);
