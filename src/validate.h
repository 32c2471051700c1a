// Structural checks of one workflow file.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostic.h"
#include "json.h"
#include "result.h"

// Reads the file (errors scoped "validate") and returns its findings: the structural rules,
// then the sidecar checks, then the secret-literal findings.
Result<std::vector<Diagnostic>> validate_workflow_file(const std::filesystem::path& path);
// The error of a "*.workflow.json" whose name is not valid UTF-8, in place of its findings.
Diagnostic workflow_file_name_diagnostic(const std::filesystem::path& path);
// The error of a "*.workflow.json" entry that is no regular file (a link, a folder).
Diagnostic not_regular_file_diagnostic(const std::filesystem::path& path);
// A file whose id other files track on the same instance too; `message` names them all.
Diagnostic tracked_twice_diagnostic(const std::filesystem::path& path, std::string message);
// The finding for a workflow file whose read failed with `error` (read_json_file's): it is no
// regular file (not_regular_file_diagnostic), or it cannot be read or parsed.
Diagnostic unreadable_file_diagnostic(const std::filesystem::path& path, const AppError& error);
// What a caller that has already read the sidecar knows of it: it parsed, and, when it is an
// object (not the array form), the id it records. The sidecar is then not read again.
struct KnownSidecar {
  std::optional<std::string_view> object_workflow_id;
};
// The same checks over a value already read from `path` (the sidecar is read from disk unless
// `sidecar` says what it holds).
std::vector<Diagnostic> validate_workflow_value(const Json& value, const std::filesystem::path& path,
                                                const std::optional<KnownSidecar>& sidecar = std::nullopt);
// The same without the secret-literal scan, for callers that act on errors only (the scan
// gives warnings only).
std::vector<Diagnostic> validate_workflow_structure(const Json& value, const std::filesystem::path& path,
                                                    const std::optional<KnownSidecar>& sidecar = std::nullopt);

