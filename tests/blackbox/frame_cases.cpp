/*
 * Pins the exit code and exact output of bare command lines, one table row per invocation.
 */
#include <gtest/gtest.h>

#include "support/wflo_runner.h"

namespace frame_cases {

namespace {

// WFLO_VERSION must expand to a string literal, because adjacent literals are joined at compile
// time.
TEST(FrameCli, VersionHelpAndUsageErrors) {
  const CliCase cases[] = {
      {.name = "version", .args = {"--version"}, .exit_code = 0, .out_exact = "wflo " WFLO_VERSION "\n", .err_exact = ""},
      {.name = "no arguments", .args = {}, .exit_code = 2, .out_exact = "",
       .err_exact = "{\"error\":{\"kind\":\"usage\",\"message\":\"Human- and agent-friendly CLI for n8n workflows\"}}\n"},
  };
  for (const auto& c : cases) check_cli_case(c);
}

}  // namespace

}  // namespace frame_cases
