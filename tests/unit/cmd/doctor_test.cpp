#include "cmd/doctor.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "schema.h"
#include "support/fixtures.h"
#include "support/repo_server.h"

namespace doctor_test {

namespace {

struct DoctorRepo : RepoServer {
  DoctorRepo() : RepoServer(std::map<std::string, std::string>{{"spare", "http://127.0.0.1:9"}}) {
    repo.env["WFLO_SESSION_COOKIE_LOCAL"] = n8n.session_cookie();
    repo.env["WFLO_BROWSER_ID_LOCAL"] = n8n.browser_id();
  }
};

TEST(DoctorCommand, TextReportOnOutHeaderAndSummaryOnErr) {
  DoctorRepo fx;
  CapturedContext cap;
  Status s = fx.run_in_process({"doctor", "--output", "text", "--instance", "local"}, cap);
  ASSERT_TRUE(s.ok()) << s.error().message;
  const std::string root = fx.repo.root().string();
  EXPECT_EQ(cap.err, "Repo root: " + root + "\nSelected instance: local\nSummary: ok=11, fail=0, skip=0\n");
  EXPECT_EQ(cap.out.rfind("STATUS   SCOPE      TARGET           CHECK              DETAIL\n"
                          "ok       repo       -                config_file        Config path: " + root + "/n8n.toml\n",
                          0),
            0u)
      << cap.out;
  EXPECT_NE(cap.out.find("ok       instance   local            credential_inve... Full credential inventory is "
                         "available via the public API.\n"),
            std::string::npos)
      << cap.out;

  cap.clear();
  ASSERT_TRUE(fx.run_in_process({"doctor", "--output", "text", "--quiet", "--instance", "local"}, cap).ok());
  EXPECT_EQ(cap.err, "");
  EXPECT_EQ(cap.out.rfind("STATUS", 0), 0u);
}

TEST(DoctorCommand, FailingChecksPrintTheWholeReportThenFail) {
  DoctorRepo fx;
  fx.repo.env.erase("WFLO_TOKEN_LOCAL");
  {  // JSON: a complete envelope, then doctor.failed with the report as details.
    CapturedContext cap;
    Status s = fx.run_in_process({"doctor", "--skip-network"}, cap);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind, "doctor.failed");
    EXPECT_EQ(s.error().exit_code, 13);
    EXPECT_EQ(s.error().message, "Doctor found 2 failing checks.");
    Json data = cap.envelope_data();
    EXPECT_EQ(fixture::keys(data), (std::vector<std::string>{"repo_root", "checks", "summary"}));
    EXPECT_EQ(compact_json(data["summary"]), R"({"ok":9,"fail":2,"skip":3})");
    ASSERT_TRUE(s.error().details);
    EXPECT_EQ(compact_json(*s.error().details), compact_json(data));
    for (const auto& field : command_output_fields("doctor"))
      if (field["name"] != "selected_instance") {  // printed with --instance only
        EXPECT_TRUE(data.contains(field["name"])) << field;
      }
    EXPECT_EQ(cap.err, "");
    EXPECT_EQ(fx.n8n.request_count(), 0u) << "--skip-network sends nothing";
  }
  {  // Text: the suggestion under the failing row, never under a skip.
    CapturedContext cap;
    Status s = fx.run_in_process({"doctor", "--output", "text", "--skip-network", "--instance", "local"}, cap);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "Doctor found 1 failing check.");
    EXPECT_NE(cap.out.find("fail     instance   local            token              No token configured for `local`.\n"
                           "  Run `wflo auth add local --token <api_key>` or set WFLO_TOKEN_LOCAL.\n"
                           "ok       instance   local            workflow_execute"),
              std::string::npos)
        << cap.out;
    EXPECT_NE(cap.out.find("skip     instance   local            api                Skipped live API check because "
                           "`--skip-network` was requested.\n"),
              std::string::npos);
    EXPECT_EQ(cap.out.find("credential_inve"), std::string::npos);
    EXPECT_NE(cap.err.find("Summary: ok=8, fail=1, skip=1\n"), std::string::npos);
  }
}

TEST(DoctorCommand, OnATerminalStatusesAreColoured) {
  DoctorRepo fx;
  CapturedContext cap;
  cap.ctx.out_is_terminal = true;
  ASSERT_FALSE(fx.run_in_process({"doctor", "--instance", "spare"}, cap).ok());
  EXPECT_EQ(cap.out.rfind("\x1b[1mSTATUS  \x1b[0m", 0), 0u) << cap.out;
  EXPECT_NE(cap.out.find("\x1b[32mok      \x1b[39m repo"), std::string::npos);
  EXPECT_NE(cap.out.find("\x1b[31mfail    \x1b[39m instance   spare"), std::string::npos);
  EXPECT_NE(cap.out.find("\x1b[33mskip    \x1b[39m instance   spare"), std::string::npos);
  EXPECT_NE(cap.out.find("  \x1b[2mRun `wflo auth add spare"), std::string::npos);
}

TEST(DoctorCommand, EndsWithoutAReport) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool remove_config;
    std::string message;
  };
  const Case cases[] = {
      {"unknown alias", {"doctor", "--instance", "nope"}, false, "Unknown instance alias `nope`."},
      {"no n8n.toml", {"doctor"}, true, "Failed to read "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoctorRepo fx;
    if (c.remove_config) std::filesystem::remove(fx.repo.root() / "n8n.toml");
    CapturedContext cap;
    Status s = fx.run_in_process(c.args, cap);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().exit_code, 3);
    EXPECT_EQ(s.error().message.rfind(c.message, 0), 0u) << s.error().message;
    EXPECT_EQ(cap.out, "");
    EXPECT_EQ(cap.err, "");
  }
}

}  // namespace

}  // namespace doctor_test
