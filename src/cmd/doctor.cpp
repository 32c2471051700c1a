/*
 * Runs the checks against a freshly loaded repository, prints the report as a table or a JSON
 * envelope, and then turns any failed check into the command's error status.
 */
#include "cmd/doctor.h"

#include "doctor_checks.h"
#include "doctor_report.h"
#include "repo.h"

namespace {

void print_doctor_report(const CommandContext& ctx, const DoctorReport& report) {
  // Header and summary go to standard error, so redirected standard output holds the table alone.
  if (ctx.notes_enabled()) ctx.err(doctor_report_header(report));
  ctx.out(doctor_report_table(report, ctx.out_is_terminal, ctx.out_is_terminal || ctx.err_is_terminal));
  if (ctx.notes_enabled()) ctx.err(doctor_summary_line(report.summary));
}

Status print_doctor_envelope(const CommandContext& ctx, const DoctorReport& report) {
  auto data = doctor_report_json(report);
  if (!data.ok())
    return AppError::api("doctor", "output.serialize_failed", "Failed to serialize JSON output: " + data.error().message);
  return print_json_envelope(ctx, "doctor", *data);
}

}  // namespace

Status run_doctor(const DoctorArgs& args, const CommandContext& ctx) {
  TRY(RepoContext repo, load_repo_context(ctx));
  TRY(DoctorReport report, run_doctor_checks(ctx.secrets(), repo, args));
  // Held back instead of returned at once, because the failure count below takes precedence over
  // it.
  Status printed;
  if (ctx.json) printed = print_doctor_envelope(ctx, report);
  else print_doctor_report(ctx, report);
  // A failing check is the outcome even when the envelope could not be printed.
  if (report.summary.fail > 0) return doctor_outcome(report, ctx.command_line({"wflo", "doctor"}));
  return printed;
}
