/*
 * Checks how a finished doctor report is turned into JSON, a table, header and summary lines, and
 * the final error. Most tests start from sample_report, which holds one check of each status, and
 * then alter the report. The summary is computed from the list of checks in a separate step, so it
 * has to be computed again after a check is added.
 */
#include "doctor_report.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace doctor_report_test {

namespace {

// All three checks are given a suggestion, so that the tests can show which of them keep it.
DoctorReport sample_report() {
  DoctorReport report;
  report.repo_root = "/tmp/repo";
  add_doctor_check(report.checks, DoctorStatus::ok, "repo", std::nullopt, "config_file", "Config path: /tmp/repo/n8n.toml",
                   "dropped on ok");
  add_doctor_check(report.checks, DoctorStatus::fail, "instance", std::string("prod"), "token",
                   "No token configured for `prod`.", std::string("Run `wflo auth add prod --token <api_key>`."));
  add_doctor_check(report.checks, DoctorStatus::skip, "instance", std::string("prod"), "credential_inventory",
                   "Skipped.", std::string("dropped on skip"));
  report.summary = summarize_doctor_checks(report.checks);
  return report;
}

TEST(DoctorReport, SuggestionsOnlyOnFailuresAndOptionalKeysLeftOut) {
  DoctorReport report = sample_report();
  // The suggestion is dropped when the check is added, not when it is printed, so no output form
  // has to filter it.
  EXPECT_FALSE(report.checks[0].suggestion);
  EXPECT_TRUE(report.checks[1].suggestion);
  EXPECT_FALSE(report.checks[2].suggestion);
  auto json = doctor_report_json(report);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(fixture::keys(*json), (std::vector<std::string>{"repo_root", "checks", "summary"}));
  // The first check has neither a target nor a suggestion. Both keys are left out rather than
  // written as null, and the order of the rest is fixed.
  EXPECT_EQ(fixture::keys((*json)["checks"][0]), (std::vector<std::string>{"status", "scope", "name", "detail"}));
  EXPECT_EQ(fixture::keys((*json)["checks"][1]),
            (std::vector<std::string>{"status", "scope", "target", "name", "detail", "suggestion"}));
  EXPECT_EQ(compact_json((*json)["summary"]), R"({"ok":1,"fail":1,"skip":1})");

  report.selected_instance = "prod";
  EXPECT_EQ(fixture::keys(*doctor_report_json(report)),
            (std::vector<std::string>{"repo_root", "selected_instance", "checks", "summary"}));
  // A lone 0xff byte is not valid UTF-8, so the report cannot be written as JSON and the call
  // returns an error.
  report.repo_root = std::string("/tmp/\xff");
  EXPECT_FALSE(doctor_report_json(report).ok());
}

TEST(DoctorReport, TablePlainAndOnATerminal) {
  DoctorReport report = sample_report();
  // The check column is 18 wide. credential_inventory has 20 characters, so it is cut to 15 plus
  // three dots. A missing target is shown as a dash, and a suggestion gets an indented line of its
  // own.
  EXPECT_EQ(doctor_report_table(report, false, false),
            "STATUS   SCOPE      TARGET           CHECK              DETAIL\n"
            "ok       repo       -                config_file        Config path: /tmp/repo/n8n.toml\n"
            "fail     instance   prod             token              No token configured for `prod`.\n"
            "  Run `wflo auth add prod --token <api_key>`.\n"
            "skip     instance   prod             credential_inve... Skipped.\n");
  // The padding lies inside the colour codes, so the columns line up as in the plain table.
  // Turning on the replacement of control characters as well must not remove the codes the table
  // adds itself.
  EXPECT_EQ(doctor_report_table(report, true, true),
            "\x1b[1mSTATUS  \x1b[0m \x1b[1mSCOPE     \x1b[0m \x1b[1mTARGET          \x1b[0m \x1b[1mCHECK             "
            "\x1b[0m \x1b[1mDETAIL\x1b[0m\n"
            "\x1b[32mok      \x1b[39m repo       -                config_file        Config path: /tmp/repo/n8n.toml\n"
            "\x1b[31mfail    \x1b[39m instance   prod             token              No token configured for `prod`.\n"
            "  \x1b[2mRun `wflo auth add prod --token <api_key>`.\x1b[0m\n"
            "\x1b[33mskip    \x1b[39m instance   prod             credential_inve... Skipped.\n");
}

TEST(DoctorReport, ServerTextIsMadeSafeOnlyWhenAsked) {
  DoctorReport report;
  // An escape sequence that would set the title of a terminal window. The status is fail so that
  // the suggestion, which ends in an escape character too, is kept and printed.
  add_doctor_check(report.checks, DoctorStatus::fail, "instance", std::string("prod"), "api", "bad\x1b]0;x\x07",
                   std::string("hint\x1b"));
  EXPECT_NE(doctor_report_table(report, false, false).find("bad\x1b]0;x\x07"), std::string::npos);
  std::string safe = doctor_report_table(report, false, true);
  EXPECT_EQ(safe.find('\x1b'), std::string::npos);
  // The escape and the bell each become U+FFFD, whose UTF-8 bytes are EF BF BD; the printable
  // characters between them stay.
  EXPECT_NE(safe.find("bad\xEF\xBF\xBD]0;x\xEF\xBF\xBD"), std::string::npos);
}

TEST(DoctorReport, HeaderAndSummaryLines) {
  DoctorReport report = sample_report();
  EXPECT_EQ(doctor_report_header(report), "Repo root: /tmp/repo\n");
  report.selected_instance = "prod";
  EXPECT_EQ(doctor_report_header(report), "Repo root: /tmp/repo\nSelected instance: prod\n");
  EXPECT_EQ(doctor_summary_line(report.summary), "Summary: ok=1, fail=1, skip=1\n");
}

TEST(DoctorReport, OutcomeCountsFailures) {
  DoctorReport report = sample_report();
  // The command line is passed in and quoted in the hint, so the user is told to rerun with the
  // same options.
  AppError one = doctor_outcome(report, "wflo doctor --repo-root /r");
  EXPECT_EQ(one.kind, "doctor.failed");
  EXPECT_EQ(one.code, "doctor.failed");
  EXPECT_EQ(one.exit_code, 13);
  EXPECT_EQ(one.message, "Doctor found 1 failing check.");
  EXPECT_EQ(one.hint, "Fix the failing checks and rerun `wflo doctor --repo-root /r`.");
  ASSERT_TRUE(one.details);
  // The error carries the whole report, so a reader of the error alone still gets each check.
  EXPECT_EQ(compact_json(*one.details), compact_json(*doctor_report_json(report)));

  add_doctor_check(report.checks, DoctorStatus::fail, "repo", std::nullopt, "cache_dir", "x");
  // Adding a check changes only the list. The counts stay at their old values until they are
  // computed again.
  report.summary = summarize_doctor_checks(report.checks);
  EXPECT_EQ(doctor_outcome(report, "wflo doctor --repo-root /r").message, "Doctor found 2 failing checks.");

  // If the report cannot be serialized, that error replaces the one about failing checks, since
  // the details could not be attached.
  report.repo_root = std::string("/tmp/\xff");
  AppError unserialisable = doctor_outcome(report, "wflo doctor --repo-root /r");
  EXPECT_EQ(unserialisable.code, "output.serialize_failed");
  EXPECT_EQ(unserialisable.message.rfind("Failed to serialize doctor report: ", 0), 0u);
}

}  // namespace

}  // namespace doctor_report_test
