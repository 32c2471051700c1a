// The status scan over a store of 1,000 tracked workflows of realistic size.
#include <benchmark/benchmark.h>

#include "status.h"
#include "store.h"
#include "support/wflo_runner.h"

namespace {

// Everything is derived from i, so each run of the benchmark stores the same 1000 documents apart
// from the time of storing.
Json generated_workflow(int i) {
  Json wf = Json::object();
  wf["id"] = "wf" + std::to_string(i);
  wf["name"] = "Generated workflow " + std::to_string(i);
  // Even numbers are active, which splits the store into 500 active and 500 inactive workflows.
  wf["active"] = i % 2 == 0;
  wf["settings"] = {{"executionOrder", "v1"}};
  Json nodes = Json::array();
  Json connections = Json::object();
  for (int n = 0; n < 12; ++n) {
    std::string name = "Node " + std::to_string(n);
    nodes.push_back({{"id", "n" + std::to_string(n)},
                     {"name", name},
                     {"type", "n8n-nodes-base.set"},
                     {"typeVersion", 3.4},
                     {"position", {n * 220, 0}},
                     {"parameters", {{"mode", "manual"}, {"value", "={{ $json.field" + std::to_string(n) + " }}"}}}});
    // The link is written when its target is reached, from node n - 1 to node n. Node 0 has no
    // predecessor, so 12 nodes give 11 links.
    if (n > 0)
      connections["Node " + std::to_string(n - 1)] = {
          {"main", Json::array({Json::array({{{"node", name}, {"type", "main"}, {"index", 0}}})})}};
  }
  wf["nodes"] = nodes;
  wf["connections"] = connections;
  return wf;
}

void BM_StatusScan1000(benchmark::State& state) {
  TempDir dir;
  // The context is filled in by hand instead of being loaded from a repository. The instance is a
  // config entry only: no server is started here.
  RepoContext repo;
  repo.root = dir.path();
  repo.config.default_instance = "bench";
  repo.config.instances["bench"] = InstanceConfig{"http://127.0.0.1:5678", "v1", std::nullopt};
  // Storing comes before the timed loop, so only the scan is measured.
  for (int i = 0; i < 1000; ++i) {
    auto stored = store_workflow(repo, "bench", generated_workflow(i), to_instant(std::chrono::system_clock::now()));
    if (!stored.ok()) {
      state.SkipWithError(stored.error().message.c_str());
      return;
    }
  }
  for (auto _ : state) {
    auto rows = collect_local_status(repo, {});
    // The row count is checked too, since a scan that missed files would look faster than it is.
    if (!rows.ok() || rows->size() != 1000) {
      state.SkipWithError("status scan failed");
      return;
    }
    benchmark::DoNotOptimize(rows->data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_StatusScan1000)->Unit(benchmark::kMillisecond);

}  // namespace
