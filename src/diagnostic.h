// One finding about a workflow file, as the structural checks and the secret-literal scan
// report it.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"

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
