// Request throughput of the client against the in-process fake n8n, and the client's own CPU
// time per request (the benchmark thread's CPU clock: the server runs on threads of its own).
#include <benchmark/benchmark.h>
#include <time.h>

#include "api.h"
#include "support/fake_n8n.h"

namespace {

// CPU time the calling thread has used so far, as fractional seconds: tv_sec 2 with tv_nsec
// 500000000 gives 2.5. One reading means little; the benchmarks subtract two of them, both taken
// on the same thread.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Both benchmarks use UseRealTime, so the kIsRate counter divides the requests by wall time. The
// CPU figure is a plain average: 0.5 s over 1000 requests gives 500 us. With no requests it is 0
// instead of a division by zero.
void report(benchmark::State& state, std::size_t requests, double cpu) {
  state.counters["requests/s"] = benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kIsRate);
  state.counters["client_cpu_us/request"] = requests ? cpu * 1e6 / static_cast<double>(requests) : 0.0;
}

void BM_ListThousandWorkflows(benchmark::State& state) {
  FakeN8n n8n;
  for (int i = 0; i < 1000; ++i) n8n.add_workflow(FakeN8n::workflow_doc("workflow " + std::to_string(i)));
  ApiClient api = std::move(ApiClient::create("bench", n8n.base_url(), "v1", n8n.api_key())).value();
  // The count restarts after the setup, so report() divides the loop's CPU time by the loop's
  // requests alone.
  n8n.clear_requests();
  double cpu = 0;
  for (auto _ : state) {
    double start = thread_cpu_seconds();
    auto list = api.list_workflows({});
    cpu += thread_cpu_seconds() - start;
    if (!list.ok() || list->items.size() != 1000) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(list);
  }
  report(state, n8n.request_count(), cpu);
  // Items are workflows, 1000 for each listing, while requests/s counts HTTP requests.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_ListThousandWorkflows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetOneWorkflow(benchmark::State& state) {
  FakeN8n n8n;
  std::string id = n8n.add_workflow(FakeN8n::workflow_doc("one"))["id"];
  ApiClient api = std::move(ApiClient::create("bench", n8n.base_url(), "v1", n8n.api_key())).value();
  n8n.clear_requests();
  double cpu = 0;
  for (auto _ : state) {
    double start = thread_cpu_seconds();
    auto wf = api.get_workflow(id);
    cpu += thread_cpu_seconds() - start;
    // Two layers: the call can succeed and still hold no workflow, as it does for a 404.
    if (!wf.ok() || !wf->has_value()) state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(wf);
  }
  report(state, n8n.request_count(), cpu);
}
BENCHMARK(BM_GetOneWorkflow)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
