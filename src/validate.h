// Structural checks of one workflow file, and the finding record they share with the
// secret-literal scan.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "result.h"

enum class DiagnosticSeverity { Error = 0, Warning = 1 };

struct Diagnostic {
  std::string code;
  DiagnosticSeverity severity = DiagnosticSeverity::Error;
  std::string message;
  std::string file;                       // path text of the file the finding is about
  std::optional<std::string> path;        // JSON path rooted at "$"
  std::optional<std::string> suggestion;
};

std::string_view diagnostic_severity_text(DiagnosticSeverity severity);
// Keys code, severity, message, file, path, suggestion; absent ones left out.
Json diagnostic_to_json(const Diagnostic& diagnostic);
Json diagnostics_to_json(const std::vector<Diagnostic>& diagnostics);
std::size_t count_diagnostics(const std::vector<Diagnostic>& diagnostics, DiagnosticSeverity severity);

// Reads the file (errors scoped "validate") and returns its findings: the structural rules,
// then the sidecar checks, then the secret-literal findings.
Result<std::vector<Diagnostic>> validate_workflow_file(const std::filesystem::path& path);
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

