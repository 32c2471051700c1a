/*
 * Renders diagnostics as JSON and counts them by severity. The list form calls the single form for
 * each entry in order, and an empty list gives an empty array.
 */
#include "diagnostic.h"

// A value other than Error reads as "warning".
std::string_view diagnostic_severity_text(DiagnosticSeverity severity) {
  return severity == DiagnosticSeverity::Error ? "error" : "warning";
}

Json diagnostic_to_json(const Diagnostic& d) {
  Json out = Json::object();
  out["code"] = d.code;
  out["severity"] = std::string(diagnostic_severity_text(d.severity));
  out["message"] = d.message;
  out["file"] = d.file;
  if (d.path) out["path"] = *d.path;
  if (d.suggestion) out["suggestion"] = *d.suggestion;
  return out;
}

Json diagnostics_to_json(const std::vector<Diagnostic>& diagnostics) {
  Json out = Json::array();
  for (const auto& d : diagnostics) out.push_back(diagnostic_to_json(d));
  return out;
}

std::size_t count_diagnostics(const std::vector<Diagnostic>& diagnostics, DiagnosticSeverity severity) {
  std::size_t n = 0;
  // The comparison is a bool, so it adds 1 or 0.
  for (const auto& d : diagnostics) n += d.severity == severity;
  return n;
}
