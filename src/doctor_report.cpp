#include "doctor_report.h"

#include "fsutil.h"
#include "term.h"
#include "unicode.h"

namespace {

constexpr std::size_t kStatusWidth = 8;
constexpr std::size_t kScopeWidth = 10;
constexpr std::size_t kTargetWidth = 16;
constexpr std::size_t kCheckWidth = 18;

Colour status_colour(DoctorStatus status) {
  switch (status) {
    case DoctorStatus::ok: return Colour::Green;
    case DoctorStatus::fail: return Colour::Red;
    case DoctorStatus::skip: break;
  }
  return Colour::Yellow;
}

}  // namespace

std::string_view doctor_status_text(DoctorStatus status) {
  switch (status) {
    case DoctorStatus::ok: return "ok";
    case DoctorStatus::fail: return "fail";
    case DoctorStatus::skip: return "skip";
  }
  return "";
}

void add_doctor_check(std::vector<DoctorCheck>& checks, DoctorStatus status, std::string_view scope,
                      const std::optional<std::string>& target, std::string_view name, std::string detail,
                      std::optional<std::string> suggestion) {
  DoctorCheck check;
  check.status = status;
  check.scope = std::string(scope);
  check.target = target;
  check.name = std::string(name);
  check.detail = std::move(detail);
  if (status == DoctorStatus::fail) check.suggestion = std::move(suggestion);
  checks.push_back(std::move(check));
}

DoctorSummary summarize_doctor_checks(const std::vector<DoctorCheck>& checks) {
  DoctorSummary summary;
  for (const auto& check : checks) {
    switch (check.status) {
      case DoctorStatus::ok: ++summary.ok; break;
      case DoctorStatus::fail: ++summary.fail; break;
      case DoctorStatus::skip: ++summary.skip; break;
    }
  }
  return summary;
}

Json doctor_check_json(const DoctorCheck& check) {
  Json out = Json::object();
  out["status"] = std::string(doctor_status_text(check.status));
  out["scope"] = check.scope;
  if (check.target) out["target"] = *check.target;
  out["name"] = check.name;
  out["detail"] = check.detail;
  if (check.suggestion) out["suggestion"] = *check.suggestion;
  return out;
}

Result<Json> doctor_report_json(const DoctorReport& report) {
  const std::string root = report.repo_root.lexically_normal().native();
  if (!is_valid_utf8(root))
    return AppError::api("doctor", "output.serialize_failed", "path contains invalid UTF-8 characters");
  Json out = Json::object();
  out["repo_root"] = root;
  if (report.selected_instance) out["selected_instance"] = *report.selected_instance;
  Json checks = Json::array();
  for (const auto& check : report.checks) checks.push_back(doctor_check_json(check));
  out["checks"] = std::move(checks);
  out["summary"] = {{"ok", report.summary.ok}, {"fail", report.summary.fail}, {"skip", report.summary.skip}};
  return out;
}

std::string doctor_report_header(const DoctorReport& report) {
  std::string out = "Repo root: " + path_text(report.repo_root) + "\n";
  if (report.selected_instance) out += "Selected instance: " + *report.selected_instance + "\n";
  return out;
}

std::string doctor_summary_line(const DoctorSummary& summary) {
  return "Summary: ok=" + std::to_string(summary.ok) + ", fail=" + std::to_string(summary.fail) +
         ", skip=" + std::to_string(summary.skip) + "\n";
}

std::string doctor_report_table(const DoctorReport& report, bool terminal, bool safe_text) {
  auto shown = [&](const std::string& text) { return safe_text ? terminal_safe(text) : text; };
  std::string out = BoldText("STATUS", kStatusWidth).str(terminal) + " " + BoldText("SCOPE", kScopeWidth).str(terminal) +
                    " " + BoldText("TARGET", kTargetWidth).str(terminal) + " " +
                    BoldText("CHECK", kCheckWidth).str(terminal) + " " + BoldText("DETAIL", 0).str(terminal) + "\n";
  for (const auto& check : report.checks) {
    std::string status = ColourText(status_colour(check.status), doctor_status_text(check.status), kStatusWidth).str(terminal);
    out += status + " " + pad_text(check.scope, kScopeWidth) + " " +
           pad_text(check.target ? shown(*check.target) : std::string("-"), kTargetWidth) + " " +
           pad_text(truncate_cell(check.name, kCheckWidth), kCheckWidth) + " " + shown(check.detail) + "\n";
    if (check.suggestion) out += "  " + (terminal ? DimText(shown(*check.suggestion)).str() : shown(*check.suggestion)) + "\n";
  }
  return out;
}

AppError doctor_outcome(const DoctorReport& report, std::string_view doctor) {
  auto details = doctor_report_json(report);
  if (!details.ok())
    return AppError::api("doctor", "output.serialize_failed",
                         "Failed to serialize doctor report: " + details.error().message);
  const std::size_t failed = report.summary.fail;
  return AppError::doctor_failed("doctor", "Doctor found " + std::to_string(failed) + " failing check" +
                                               (failed == 1 ? "" : "s") + ".")
      .with_hint("Fix the failing checks and rerun `" + std::string(doctor) + "`.")
      .with_details(std::move(*details));
}
