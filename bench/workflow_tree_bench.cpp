// `workflow show --tree` over one workflow of 500 nodes: a trigger, a chain of If, HTTP and Set
// nodes where every If branches to a side node and every tenth node links back (cycles).
#include <benchmark/benchmark.h>

#include <string>

#include "cmd/workflow.h"
#include "json.h"
#include "support/captured_context.h"
#include "support/wflo_runner.h"

namespace {

constexpr int kNodes = 500;

// Nodes and connections refer to each other by name, so both loops below must take their names
// from here.
std::string name_of(int i) { return i == 0 ? "Trigger" : "Step " + std::to_string(i); }

Json big_workflow() {
  Json nodes = Json::array();
  Json connections = Json::object();
  for (int i = 0; i < kNodes; ++i) {
    const char* type = i == 0 ? "n8n-nodes-base.webhook"
                       : i % 3 == 0 ? "n8n-nodes-base.if"
                       : i % 3 == 1 ? "n8n-nodes-base.httpRequest"
                                    : "n8n-nodes-base.set";
    nodes.push_back({{"id", "n" + std::to_string(i)}, {"name", name_of(i)}, {"type", type}, {"typeVersion", 2},
                     {"position", {i * 220, 0}},
                     {"parameters", {{"path", "hook"}, {"url", "https://api.example.test/items"},
                                     {"assignments", {{"assignments", Json::array({Json::object()})}}}}},
                     {"credentials", {{"httpHeaderAuth", {{"id", "c1"}, {"name", "Header"}}}}}});
  }
  // The last node, 499, gets no entry in connections, so the chain ends there.
  for (int i = 0; i + 1 < kNodes; ++i) {
    Json outputs = Json::array();
    outputs.push_back(Json::array({{{"node", name_of(i + 1)}, {"type", "main"}, {"index", 0}}}));
    // Step 3 links to Step 4 on its first output and to Step 5 on its second. The trigger, index
    // 0, passes the same test and also gets two outputs. Index 498 gets one, as node 500 does not
    // exist.
    if (i % 3 == 0 && i + 2 < kNodes)  // the If's second output skips a node
      outputs.push_back(Json::array({{{"node", name_of(i + 2)}, {"type", "main"}, {"index", 0}}}));
    // Step 9 links back to Step 4. The link joins the first output beside the forward one, so the
    // number of outputs stays the same. The last such link starts at 489, because the loop ends at
    // 498.
    if (i % 10 == 9)  // a loop back
      outputs[0].push_back({{"node", name_of(i - 5)}, {"type", "main"}, {"index", 0}});
    connections[name_of(i)] = {{"main", outputs}};
  }
  return {{"id", "big"}, {"name", "Big"}, {"active", false}, {"settings", Json::object()}, {"nodes", nodes},
          {"connections", connections}};
}

// The file is written once before the loop, while each iteration runs the whole show command on
// it.
void BM_ShowTree500(benchmark::State& state) {
  TempDir dir;
  dir.write("big.workflow.json", pretty_json(big_workflow()) + "\n");
  WorkflowShowArgs args;
  args.file = dir / "big.workflow.json";
  args.tree = true;
  args.no_color = true;
  for (auto _ : state) {
    // A new context for each run keeps the captured output from growing over the iterations. Its
    // construction is part of the measured time.
    CapturedContext cap(dir.path());
    Status s = run_workflow_show(args, cap.ctx);
    if (!s.ok()) state.SkipWithError(s.error().message.c_str());
    benchmark::DoNotOptimize(cap.out);
  }
}
BENCHMARK(BM_ShowTree500)->Unit(benchmark::kMillisecond);

}  // namespace
