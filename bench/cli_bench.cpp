// Parsing typical command lines: the whole match, record conversion included.
#include <benchmark/benchmark.h>

#include "cli.h"

namespace {

void parse(benchmark::State& state, std::vector<std::string> args) {
  root_command();  // the table is built once per process; keep that out of the loop
  for (auto _ : state) {
    auto r = parse_cli(args);
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK_CAPTURE(parse, ls, std::vector<std::string>{"--json", "ls", "--limit", "5"});
BENCHMARK_CAPTURE(parse, pull_all, std::vector<std::string>{"pull", "--all", "--active", "--instance", "prod"});
BENCHMARK_CAPTURE(parse, node_set_remote,
                  std::vector<std::string>{"node", "set-remote", "1042", "Start", "parameters.limit", "5", "--number",
                                           "--dry-run", "--instance", "prod"});
BENCHMARK_CAPTURE(parse, trigger,
                  std::vector<std::string>{"trigger", "/webhook/order", "--header", "X-A:1", "--header", "X-B:2",
                                           "--query", "a=1", "--data", "{}"});
BENCHMARK_CAPTURE(parse, usage_error, std::vector<std::string>{"runs", "get", "42", "--summary", "--raw"});
BENCHMARK_CAPTURE(parse, help, std::vector<std::string>{"help", "auth", "session", "add"});

}  // namespace
