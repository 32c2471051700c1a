// workflow create of one small draft on the fake n8n, in a repository of 30 and of 3,000 tracked
// workflows: a create lists the workflow folder once and reads no file of the others, so the
// larger repository should cost it little more than the listing. Wall time per run; CPU and
// peak RSS of the child from /usr/bin/time.
//
//   cmake -S . -B build-bench -DWFLO_BENCH=ON -DCMAKE_BUILD_TYPE=Release && cmake --build build-bench
//   build-bench/wflo_bench --benchmark_filter=Create
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "bench_measure.h"
#include "instant.h"
#include "repo.h"
#include "store.h"
#include "support/fake_n8n.h"
#include "support/sync_repo.h"

namespace {

Json tracked_workflow(int i) {
  const std::string n = std::to_string(i);
  return {{"id", "tracked" + n},
          {"name", "Tracked workflow " + n},
          {"active", false},
          {"settings", {{"executionOrder", "v1"}}},
          {"nodes", Json::array({{{"id", "n" + n},
                                  {"name", "Hook"},
                                  {"type", "n8n-nodes-base.webhook"},
                                  {"typeVersion", 2},
                                  {"position", {0, 0}},
                                  {"parameters", {{"path", "tracked-" + n}, {"httpMethod", "POST"}}}}})},
          {"connections", Json::object()}};
}

Json draft(int round) {
  Json doc = tracked_workflow(round);
  doc["id"] = "draft-" + std::to_string(round);
  doc["name"] = "Draft " + std::to_string(round);
  // A webhook path of its own: a tracked workflow's path would make the draft invalid.
  doc["nodes"][0]["parameters"]["path"] = "draft-" + std::to_string(round);
  return doc;
}

void BM_CreateAmongTracked(benchmark::State& state) {
  const int tracked = static_cast<int>(state.range(0));
  FakeN8n n8n;
  SyncRepo repo(n8n.base_url(), n8n.api_key());
  auto context = load_repo_context(repo.root());
  if (!context.ok()) return state.SkipWithError(context.error().message.c_str());
  for (int i = 0; i < tracked; ++i)
    if (auto stored = store_workflow(*context, "local", tracked_workflow(i), Instant{}); !stored.ok())
      return state.SkipWithError(stored.error().message.c_str());
  double peak = 0, cpu = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string file = "workflows/draft-" + std::to_string(++round) + ".workflow.json";
    repo.write_json(repo.root() / file, draft(round));
    ProcessSpec spec = wflo_spec(repo, {"workflow", "create", file});
    state.ResumeTiming();
    auto m = measure(spec);
    if (m.exit_code != 0) return state.SkipWithError("workflow create failed");
    state.SetIterationTime(m.seconds);
    peak = std::max(peak, m.peak_mb);
    cpu += m.cpu_seconds;
  }
  state.counters["peak_MB"] = peak;
  state.counters["child_cpu_s"] = cpu / static_cast<double>(state.iterations());
  state.counters["tracked"] = tracked;
}

BENCHMARK(BM_CreateAmongTracked)->Arg(30)->Arg(3000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
