// The doctor checks: the repository's set-up, then each instance's configuration, token, way of
// executing workflows and, unless the network is left out, its API and credential inventory.
// A failing check is a finding, never an error: every check runs.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_args.h"
#include "doctor_report.h"
#include "repo.h"
#include "result.h"
#include "secrets.h"

// The secret-literal scan over the tracked workflow files (sidecars are not scanned).
struct SensitiveDataScan {
  std::size_t files = 0;
  std::size_t findings = 0;
  std::vector<std::string> examples;  // at most three, relative to the workflow folder
};
Result<SensitiveDataScan> scan_sensitive_data(const std::filesystem::path& workflow_dir);

// The six checks of scope "repo", in order.
void add_repo_checks(const RepoContext& repo, const CommandLinePrinter& line, std::vector<DoctorCheck>& checks);
// The checks of scope "instance" for one configured alias, in order.
void add_instance_checks(const SecretSources& sources, const RepoContext& repo, const std::string& alias, bool skip_network,
                         std::vector<DoctorCheck>& checks);

// Every check; the only error is an --instance alias that is not configured.
Result<DoctorReport> run_doctor_checks(const SecretSources& sources, const RepoContext& repo, const DoctorArgs& args);
