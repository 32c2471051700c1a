// The record of a doctor run and everything that turns it into output: the findings, their
// JSON form, the text table and the error that ends a run with failing checks.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "result.h"

enum class DoctorStatus { ok, fail, skip };
std::string_view doctor_status_text(DoctorStatus status);

struct DoctorCheck {
  DoctorStatus status = DoctorStatus::ok;
  std::string scope;                  // "repo" or "instance"
  std::optional<std::string> target;  // the alias of an instance check
  std::string name;
  std::string detail;
  std::optional<std::string> suggestion;  // only on a failing check
};

struct DoctorSummary {
  std::size_t ok = 0;
  std::size_t fail = 0;
  std::size_t skip = 0;
};

struct DoctorReport {
  std::filesystem::path repo_root;
  std::optional<std::string> selected_instance;
  std::vector<DoctorCheck> checks;
  DoctorSummary summary;
};

// Appends one finding; a suggestion is kept only when the check failed.
void add_doctor_check(std::vector<DoctorCheck>& checks, DoctorStatus status, std::string_view scope,
                      const std::optional<std::string>& target, std::string_view name, std::string detail,
                      std::optional<std::string> suggestion = std::nullopt);
DoctorSummary summarize_doctor_checks(const std::vector<DoctorCheck>& checks);

Json doctor_check_json(const DoctorCheck& check);
// Fails only for a root path that is not valid Unicode; the text is the reason.
Result<Json> doctor_report_json(const DoctorReport& report);

// The lines of standard error before and after the table.
std::string doctor_report_header(const DoctorReport& report);
std::string doctor_summary_line(const DoctorSummary& summary);
// The table on standard output: styled when `terminal`; with `safe_text`, control characters in
// details and suggestions (which quote the server) are replaced.
std::string doctor_report_table(const DoctorReport& report, bool terminal, bool safe_text);

// The error of a run with at least one failing check: "doctor.failed" with the report as details;
// `doctor` is the doctor command line as the run prints it.
AppError doctor_outcome(const DoctorReport& report, std::string_view doctor);
