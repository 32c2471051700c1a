/*
 * Wraps a command in /usr/bin/time, runs it to its end and gathers wall time, peak memory and CPU
 * time. The wall time is taken here around the process, while the other two are parsed from the
 * report that time writes into a scratch directory.
 */
#include "bench_measure.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/wflo_runner.h"

Measured measure(ProcessSpec spec) {
  TempDir scratch;
  std::filesystem::path report = scratch.path() / "time.txt";
  // The report goes to a file, so it does not mix with the program's stderr. The measured program
  // sits at index 3, which the failure message below relies on.
  std::vector<std::string> args = {"-v", "-o", report.string(), spec.program};
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  spec.args = args;
  spec.program = "/usr/bin/time";
  auto start = std::chrono::steady_clock::now();
  auto r = run_process(spec);
  Measured m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.exit_code = r.exit_code;
  m.out = r.out;
  std::ifstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    auto pos = line.find("Maximum resident set size (kbytes): ");
    // 36 is the length of the label, so the number starts there; 51200 kbytes becomes 50 MB.
    if (pos != std::string::npos) m.peak_mb = std::stod(line.substr(pos + 36)) / 1024.0;
    // User and system time stand on separate lines and are added up.
    for (const char* label : {"User time (seconds): ", "System time (seconds): "}) {
      auto at = line.find(label);
      if (at != std::string::npos) m.cpu_seconds += std::stod(line.substr(at + std::strlen(label)));
    }
  }
  if (r.exit_code != 0) std::fprintf(stderr, "%s failed (%d): %s\n", args[3].c_str(), r.exit_code, r.err.c_str());
  return m;
}

ProcessSpec wflo_spec(const SyncRepo& repo, std::vector<std::string> args) {
  ProcessSpec spec;
  spec.program = WFLO_BINARY;
  spec.args = {"--output", "text", "--quiet"};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.clear_env = true;
  spec.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", repo.root().string()}, {"LANG", "C.UTF-8"}};
  // Applied last, so the repository's own variables replace the defaults above.
  for (const auto& [k, v] : repo.env) spec.env[k] = v;
  spec.cwd = repo.root();
  return spec;
}
