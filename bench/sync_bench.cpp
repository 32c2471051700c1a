// pull --all, status and push --all over 1,000 workflows of about 30 nodes on the fake n8n, side
// by side with a baseline that makes the same requests with one curl process (connection reused)
// and writes the bodies as files. Wall time per run; peak RSS of the child from /usr/bin/time.
//
//   cmake -S . -B build-bench -DWFLO_BENCH=ON -DCMAKE_BUILD_TYPE=Release && cmake --build build-bench
//   build-bench/wflo_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_measure.h"
#include "process.h"
#include "support/fake_n8n.h"
#include "support/sync_repo.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWorkflows = 1000;
constexpr int kNodes = 30;
constexpr int kModified = 50;

Json big_workflow(int n) {
  Json nodes = Json::array();
  Json connections = Json::object();
  nodes.push_back({{"parameters", {{"httpMethod", "POST"}, {"path", "bench-" + std::to_string(n)}}},
                   {"name", "Webhook"},
                   {"type", "n8n-nodes-base.webhook"},
                   {"typeVersion", 2},
                   {"position", {0, 0}},
                   {"webhookId", "bench-" + std::to_string(n)}});
  std::string prev = "Webhook";
  for (int i = 1; i < kNodes; ++i) {
    std::string name = "Step " + std::to_string(i);
    Json assignments = Json::array();
    for (int k = 0; k < 3; ++k)
      assignments.push_back({{"id", "a" + std::to_string(i) + "-" + std::to_string(k)},
                             {"name", "field_" + std::to_string(k)},
                             {"value", "={{ $json.value_" + std::to_string(k) + " }} of workflow " + std::to_string(n)},
                             {"type", "string"}});
    nodes.push_back({{"parameters", {{"assignments", {{"assignments", assignments}}}, {"options", Json::object()}}},
                     {"name", name},
                     {"type", "n8n-nodes-base.set"},
                     {"typeVersion", 3.4},
                     {"position", {220 * i, 40 * (i % 5)}},
                     {"id", "node-" + std::to_string(n) + "-" + std::to_string(i)}});
    connections[prev] = {{"main", Json::array({Json::array({{{"node", name}, {"type", "main"}, {"index", 0}}})})}};
    prev = name;
  }
  return {{"name", "Bench workflow " + std::to_string(n)},
          {"nodes", nodes},
          {"connections", connections},
          {"settings", {{"executionOrder", "v1"}}}};
}

struct World {
  FakeN8n n8n;
  std::vector<std::string> ids;
  std::vector<std::string> list_urls;  // the pages, in order, with their cursors
};

World& world() {
  static World* w = [] {
    auto* made = new World();
    for (int i = 0; i < kWorkflows; ++i) made->ids.push_back(made->n8n.add_workflow(big_workflow(i))["id"]);
    // Learn the page URLs (cursors) the client will ask for, so the baseline asks for the same.
    std::string url = made->n8n.base_url() + "/api/v1/workflows?limit=250";
    for (;;) {
      made->list_urls.push_back(url);
      ProcessSpec spec{"curl", {"-s", "-H", "X-N8N-API-KEY: " + made->n8n.api_key(), url}};
      auto r = run_process(spec);
      Json page = parse_json_or_fail(r.out);
      if (!page.is_object() || !page["nextCursor"].is_string()) break;
      url = made->n8n.base_url() + "/api/v1/workflows?limit=250&cursor=" + page["nextCursor"].get<std::string>();
    }
    return made;
  }();
  return *w;
}

void report(benchmark::State& state, double peak_mb, double cpu_seconds) {
  state.counters["peak_MB"] = peak_mb;
  state.counters["child_cpu_s"] = cpu_seconds / static_cast<double>(state.iterations());
  state.counters["workflows"] = kWorkflows;
}

void BM_PullAll(benchmark::State& state) {
  World& w = world();
  double peak = 0, cpu = 0;
  for (auto _ : state) {
    SyncRepo repo(w.n8n.base_url(), w.n8n.api_key());
    auto m = measure(wflo_spec(repo, {"pull", "--all"}));
    state.SetIterationTime(m.seconds);
    peak = std::max(peak, m.peak_mb);
    cpu += m.cpu_seconds;
  }
  report(state, peak, cpu);
}

// The same requests in one curl process, bodies written as files.
void BM_PullAllBaselineCurl(benchmark::State& state) {
  World& w = world();
  double peak = 0, cpu = 0;
  for (auto _ : state) {
    TempDir out;
    ProcessSpec spec;
    spec.program = "curl";
    spec.args = {"-s", "-f", "-H", "X-N8N-API-KEY: " + w.n8n.api_key(), "-H", "Accept: application/json"};
    int n = 0;
    for (const auto& url : w.list_urls) {
      spec.args.push_back("-o");
      spec.args.push_back((out.path() / ("page-" + std::to_string(n++) + ".json")).string());
      spec.args.push_back(url);
    }
    for (const auto& id : w.ids) {
      spec.args.push_back("-o");
      spec.args.push_back((out.path() / (id + ".workflow.json")).string());
      spec.args.push_back(w.n8n.base_url() + "/api/v1/workflows/" + id);
    }
    auto m = measure(spec);
    state.SetIterationTime(m.seconds);
    peak = std::max(peak, m.peak_mb);
    cpu += m.cpu_seconds;
  }
  report(state, peak, cpu);
}

void BM_Status(benchmark::State& state) {
  World& w = world();
  SyncRepo repo(w.n8n.base_url(), w.n8n.api_key());
  measure(wflo_spec(repo, {"pull", "--all"}));
  double peak = 0, cpu = 0;
  for (auto _ : state) {
    auto m = measure(wflo_spec(repo, {"status"}));
    state.SetIterationTime(m.seconds);
    peak = std::max(peak, m.peak_mb);
    cpu += m.cpu_seconds;
  }
  report(state, peak, cpu);
}

void BM_PushAll50Modified(benchmark::State& state) {
  World& w = world();
  SyncRepo repo(w.n8n.base_url(), w.n8n.api_key());
  measure(wflo_spec(repo, {"pull", "--all"}));
  double peak = 0, cpu = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (int i = 0; i < kModified; ++i) {
      auto file = repo.file_of(w.ids[i * (kWorkflows / kModified)]);
      Json doc = repo.read_json(*file);
      doc["nodes"][1]["parameters"]["options"]["note"] = "round " + std::to_string(round);
      repo.write_json(*file, doc);
    }
    state.ResumeTiming();
    auto m = measure(wflo_spec(repo, {"push", "--all"}));
    state.SetIterationTime(m.seconds);
    peak = std::max(peak, m.peak_mb);
    cpu += m.cpu_seconds;
  }
  report(state, peak, cpu);
}

BENCHMARK(BM_PullAll)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PullAllBaselineCurl)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Status)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushAll50Modified)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
