// Runs a program under /usr/bin/time -v: wall time, peak resident set size and CPU of the child.
#pragma once
#include <string>
#include <vector>

#include "process.h"
#include "support/sync_repo.h"

struct Measured {
  double seconds = 0;
  double peak_mb = 0;
  double cpu_seconds = 0;  // user + system of the child
  int exit_code = -1;
  std::string out;
};

Measured measure(ProcessSpec spec);

// wflo in text mode with --quiet, in the repository, with its tokens and nothing else.
ProcessSpec wflo_spec(const SyncRepo& repo, std::vector<std::string> args);
