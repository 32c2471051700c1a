// Validate and lint a repository of 1,000 generated workflow files, as `wflo validate` and
// `wflo lint` do; the rate counter is files per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fmt.h"
#include "fsutil.h"
#include "store.h"
#include "lint.h"
#include "support/wflo_runner.h"
#include "validate.h"

namespace {

// Sets both the number of files fixture() writes and the factor in the rate counter, so the two
// agree.
constexpr int kFiles = 1000;

// A workflow of a realistic size: a trigger, a chain of HTTP, If and Set nodes, connections.
std::string workflow_text(int index) {
  std::string nodes, connections;
  const int count = 12;
  for (int i = 0; i < count; ++i) {
    const std::string name = i == 0 ? "Trigger" : "Step " + std::to_string(i);
    // By index: 0 is the webhook, 3, 6 and 9 are If nodes, 1, 4, 7 and 10 are HTTP requests, and
    // 2, 5, 8 and 11 are Set nodes.
    const char* type = i == 0 ? "n8n-nodes-base.webhook"
                       : i % 3 == 0 ? "n8n-nodes-base.if"
                       : i % 3 == 1 ? "n8n-nodes-base.httpRequest"
                                    : "n8n-nodes-base.set";
    if (!nodes.empty()) nodes += ",";
    nodes += R"({"id":"n)" + std::to_string(i) + R"(","name":")" + name + R"(","type":")" + type +
             R"(","typeVersion":2,"position":[)" + std::to_string(i * 220) + R"(,0],"parameters":{"url":"https://api.example.test/v1/items/)" +
             std::to_string(i) + R"(","options":{"timeout":10000},"conditions":{"conditions":[{"leftValue":"={{ $json.ok }}","rightValue":true}]},"headerParameters":{"parameters":[{"name":"X-Request","value":"={{ $json.id }}"}]}}})";
    // Each node links to the next one, so the last has no entry: 12 nodes give 11 connections.
    if (i + 1 < count) {
      if (!connections.empty()) connections += ",";
      const std::string next = "Step " + std::to_string(i + 1);
      connections += "\"" + name + R"(":{"main":[[{"node":")" + next + R"(","type":"main","index":0}]]})";
    }
  }
  return R"({"id":"wf)" + std::to_string(index) + R"(","name":"Workflow )" + std::to_string(index) +
         R"(","active":false,"settings":{"executionOrder":"v1"},"nodes":[)" + nodes + R"(],"connections":{)" +
         connections + "}}";
}

// Writes the repository on the first call and hands the same directory to later calls. The TempDir
// is never deleted, so the returned reference stays valid for the whole process.
const TempDir& fixture() {
  static TempDir* dir = [] {
    auto* d = new TempDir();
    for (int i = 0; i < kFiles; ++i) {
      // A workflow and its sidecar share this base, for example workflow-7--wf7, and the part
      // after the double dash equals the workflow_id in the sidecar.
      const std::string base = "workflows/workflow-" + std::to_string(i) + "--wf" + std::to_string(i);
      d->write(base + ".workflow.json", workflow_text(i));
      d->write(base + ".meta.json", R"({"instance":"local","workflow_id":"wf)" + std::to_string(i) + "\"}");
    }
    return d;
  }();
  return *dir;
}

void BM_ValidateAndLint1000Files(benchmark::State& state) {
  const auto& dir = fixture();
  std::size_t findings = 0;
  for (auto _ : state) {
    // The directory walk is inside the loop, so its cost is part of the result.
    auto targets = collect_validation_targets({}, dir / "workflows");
    if (!targets.ok()) state.SkipWithError("walk failed");
    for (const auto& file : workflow_file_targets(*targets)) {
      // Validation takes the path and lint takes a parsed document, so the file is given to both
      // calls and the second read is timed too.
      auto diagnostics = validate_workflow_file(file);
      auto document = read_json_file(file, "lint");
      if (!diagnostics.ok() || !document.ok()) state.SkipWithError("read failed");
      // The sum ties the results of both checks to a value that DoNotOptimize keeps alive after
      // the loop.
      findings += diagnostics->size() + run_lint_rules(*document, {}, std::nullopt).size();
    }
  }
  benchmark::DoNotOptimize(findings);
  // Three iterations over 2 seconds would show 1500 files per second. Without UseRealTime the
  // seconds are CPU time.
  state.counters["files_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kFiles, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ValidateAndLint1000Files)->Unit(benchmark::kMillisecond);

}  // namespace
