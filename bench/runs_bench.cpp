// runs stats over 10,000 executions of one window, and runs ls of 250 rows whose names come
// from 50 workflows, on the fake n8n. Wall time per run; peak RSS and CPU of the child from
// /usr/bin/time.
//
//   build-bench/wflo_bench --benchmark_filter='BM_Runs'
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_measure.h"
#include "instant.h"
#include "support/fake_n8n.h"
#include "support/sync_repo.h"

namespace {

// The two stats benchmarks look for this number in the text "Total:      10000", so a change here
// must be made there as well.
constexpr int kExecutions = 10000;
constexpr int kWorkflows = 50;

// Time text for an offset in milliseconds from a fixed second. at(7100) is 7 whole seconds and 100
// ms later, the rest being passed on as 100000000 nanoseconds.
std::string at(long long ms) {
  return rfc3339_text(WideInstant{1767225600 + ms / 1000, static_cast<std::int32_t>(ms % 1000 * 1000000)});
}

struct World {
  FakeN8n n8n;
};

// Built on first use and shared by the benchmarks here, so the 10,000 executions are added once,
// outside the measured child processes.
World& world() {
  static World* w = [] {
    auto* made = new World();
    std::vector<std::string> ids;
    for (int i = 0; i < kWorkflows; ++i)
      ids.push_back(made->n8n.add_workflow(FakeN8n::workflow_doc("Runs bench " + std::to_string(i)))["id"]);
    // Three of five are successes, so 6000 succeed, 2000 fail and 2000 wait. As 5 divides 50, a
    // given workflow has the same status in all its 200 executions.
    const char* statuses[] = {"success", "success", "success", "error", "waiting"};
    for (int i = 0; i < kExecutions; ++i) {
      // Starts are 7 s apart plus at most 1.2 s, so they rise with i. For i = 1 the start is 7100
      // ms and the stop is 7171 ms.
      long long start = i * 7000LL + (i % 13) * 100;
      made->n8n.add_execution({{"workflowId", ids[i % kWorkflows]},
                               {"status", statuses[i % 5]},
                               {"mode", i % 2 ? "webhook" : "manual"},
                               {"startedAt", at(start)},
                               {"stoppedAt", at(start + 40 + (i % 97) * 31)}});
    }
    return made;
  }();
  return *w;
}

void run_measured(benchmark::State& state, const std::vector<std::string>& args, const std::string& expect) {
  World& w = world();
  SyncRepo repo(w.n8n.base_url(), w.n8n.api_key());
  double peak = 0, cpu = 0;
  for (auto _ : state) {
    Measured m = measure(wflo_spec(repo, args));
    // A zero exit code is not enough: the expected text shows that the command saw the whole data
    // set.
    if (m.exit_code != 0 || m.out.find(expect) == std::string::npos) {
      state.SkipWithError("unexpected output");
      break;
    }
    state.SetIterationTime(m.seconds);
    peak = std::max(peak, m.peak_mb);
    cpu += m.cpu_seconds;
  }
  state.counters["peak_MB"] = peak;
  // A failure in the first run can leave no finished iteration; the max keeps the divisor at 1 or
  // more.
  state.counters["child_cpu_s"] = cpu / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void BM_RunsStats10k(benchmark::State& state) {
  run_measured(state, {"runs", "stats", "--since", "2026-01-01T00:00:00Z"}, "Total:      10000\n");
}

void BM_RunsStats10kByWorkflow(benchmark::State& state) {
  run_measured(state, {"runs", "stats", "--since", "2026-01-01T00:00:00Z", "--by", "workflow"},
               "Total:      10000\n");
}

void BM_RunsLs250From50Workflows(benchmark::State& state) {
  // Any 250 consecutive executions hold each of the 50 workflows five times, so the last
  // workflow's name must show up once names are looked up.
  run_measured(state, {"runs", "ls", "--limit", "250"}, "Runs bench 49 (");
}

// Manual time takes the seconds from SetIterationTime, which leaves out the work around the child
// process.
BENCHMARK(BM_RunsStats10k)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunsStats10kByWorkflow)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunsLs250From50Workflows)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
