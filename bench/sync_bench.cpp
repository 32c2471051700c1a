// pull --all (into an empty repository and into one in sync), status and push --all over 1,000
// workflows of about 30 nodes on the fake n8n, where the client's own cost shows, side by side
// with what the same work costs without wflo: one curl process making the same requests over one
// connection and writing the bodies as files, and sha256sum reading and hashing the tracked
// files. Wall time per run; CPU and peak RSS of the child from /usr/bin/time. The same rows
// against a real n8n: bench/real_n8n_bench.py.
//
//   cmake -S . -B build-bench -DWFLO_BENCH=ON -DCMAKE_BUILD_TYPE=Release && cmake --build build-bench
//   build-bench/wflo_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_measure.h"
#include "process.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/sync_repo.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWorkflows = 1000;
constexpr int kNodes = 30;
constexpr int kModified = 20;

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
      Json page = fixture::parse(r.out);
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

// Each iteration runs the process `prepare` gives (prepared outside the timing) and adds it up.
void time_runs(benchmark::State& state, const std::function<ProcessSpec()>& prepare) {
  double peak = 0, cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ProcessSpec spec = prepare();
    state.ResumeTiming();
    auto m = measure(spec);
    state.SetIterationTime(m.seconds);
    peak = std::max(peak, m.peak_mb);
    cpu += m.cpu_seconds;
  }
  report(state, peak, cpu);
}

void BM_PullAll(benchmark::State& state) {
  World& w = world();
  std::optional<SyncRepo> repo;  // a new empty one each run, kept until the next
  time_runs(state, [&] {
    repo.emplace(w.n8n.base_url(), w.n8n.api_key());
    return wflo_spec(*repo, {"pull", "--all"});
  });
}

// The same requests in one curl process, bodies written as files.
void BM_PullAllBaselineCurl(benchmark::State& state) {
  World& w = world();
  std::optional<TempDir> out;
  time_runs(state, [&] {
    out.emplace();
    ProcessSpec spec;
    spec.program = "curl";
    spec.args = {"-s", "-f", "-H", "X-N8N-API-KEY: " + w.n8n.api_key(), "-H", "Accept: application/json"};
    int n = 0;
    for (const auto& url : w.list_urls) {
      spec.args.push_back("-o");
      spec.args.push_back((out->path() / ("page-" + std::to_string(n++) + ".json")).string());
      spec.args.push_back(url);
    }
    for (const auto& id : w.ids) {
      spec.args.push_back("-o");
      spec.args.push_back((out->path() / (id + ".workflow.json")).string());
      spec.args.push_back(w.n8n.base_url() + "/api/v1/workflows/" + id);
    }
    return spec;
  });
}

void BM_PullAllInSync(benchmark::State& state) {
  World& w = world();
  SyncRepo repo(w.n8n.base_url(), w.n8n.api_key());
  measure(wflo_spec(repo, {"pull", "--all"}));
  time_runs(state, [&] {
    return wflo_spec(repo, {"pull", "--all"});
  });
}

std::vector<std::string> tracked_files_and_sidecars(const SyncRepo& repo) {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(repo.workflows())) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// What status cannot do with less: read every workflow file and sidecar and hash it.
void BM_StatusBaselineHash(benchmark::State& state) {
  World& w = world();
  SyncRepo repo(w.n8n.base_url(), w.n8n.api_key());
  measure(wflo_spec(repo, {"pull", "--all"}));
  ProcessSpec spec{"sha256sum", tracked_files_and_sidecars(repo)};
  time_runs(state, [&] {
    return spec;
  });
}

void BM_Status(benchmark::State& state) {
  World& w = world();
  SyncRepo repo(w.n8n.base_url(), w.n8n.api_key());
  measure(wflo_spec(repo, {"pull", "--all"}));
  time_runs(state, [&] {
    return wflo_spec(repo, {"status"});
  });
}

// Changes one node parameter in each of the chosen workflows' files.
std::vector<fs::path> modify_some(const World& w, const SyncRepo& repo, const std::string& stamp) {
  std::vector<fs::path> files;
  for (int i = 0; i < kModified; ++i) {
    auto file = repo.file_of(w.ids[i * (kWorkflows / kModified)]);
    Json doc = repo.read_json(*file);
    doc["nodes"][1]["parameters"]["options"]["note"] = stamp;
    repo.write_json(*file, doc);
    files.push_back(*file);
  }
  return files;
}

void BM_PushAll20Modified(benchmark::State& state) {
  World& w = world();
  SyncRepo repo(w.n8n.base_url(), w.n8n.api_key());
  measure(wflo_spec(repo, {"pull", "--all"}));
  int round = 0;
  time_runs(state, [&] {
    modify_some(w, repo, "round " + std::to_string(++round));
    return wflo_spec(repo, {"push", "--all"});
  });
}

// The requests push --all makes for the modified files (GET, PUT, GET each), in one curl.
void BM_PushAllBaselineCurl(benchmark::State& state) {
  World& w = world();
  SyncRepo repo(w.n8n.base_url(), w.n8n.api_key());
  measure(wflo_spec(repo, {"pull", "--all"}));
  int round = 0;
  std::optional<TempDir> bodies;
  time_runs(state, [&] {
    bodies.emplace();
    ProcessSpec spec{"curl", {}};
    int n = 0;
    for (const auto& file : modify_some(w, repo, "curl " + std::to_string(++round))) {
      Json doc = repo.read_json(file);
      Json payload = {{"name", doc["name"]}, {"settings", doc["settings"]}, {"nodes", doc["nodes"]},
                      {"connections", doc["connections"]}};
      fs::path body = bodies->path() / ("put-" + std::to_string(n++) + ".json");
      std::ofstream(body) << payload.dump();
      std::string url = w.n8n.base_url() + "/api/v1/workflows/" + doc["id"].get<std::string>();
      for (int step = 0; step < 3; ++step) {
        if (!spec.args.empty()) spec.args.push_back("--next");
        spec.args.insert(spec.args.end(), {"-s", "-f", "-o", "/dev/null", "-H", "X-N8N-API-KEY: " + w.n8n.api_key(),
                                           "-H", "Accept: application/json"});
        if (step == 1)
          spec.args.insert(spec.args.end(), {"-X", "PUT", "-H", "Content-Type: application/json", "--data-binary",
                                             "@" + body.string()});
        spec.args.push_back(url);
      }
    }
    return spec;
  });
}

BENCHMARK(BM_PullAll)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PullAllInSync)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PullAllBaselineCurl)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Status)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusBaselineHash)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushAll20Modified)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushAllBaselineCurl)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
