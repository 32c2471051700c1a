/*
 * Checks how one stored execution becomes node rows, a single node's output, the JSON of each view
 * and the default text report. The tests parse the same sample text again for each use, so an
 * edited copy cannot disturb another check. Node rows describe a node's last run, while node
 * output walks through its runs, so the two give different counts for the same node. The text
 * report takes a trimmed execution, a workflow name and the rows as separate arguments.
 */
#include <gtest/gtest.h>

#include "runs_get.h"
#include "support/fixtures.h"

namespace runs_get_test {

namespace {

using fixture::keys;
using fixture::parse;

// A webhook run: Webhook once, Set twice (2 + 3 items on the second run), a node that never ran.
const char* kExecution = R"({
  "id": "42", "status": "error", "mode": "webhook", "workflowId": "w1",
  "startedAt": "2024-03-01T10:00:00.000Z", "stoppedAt": "2024-03-01T10:00:01.500Z", "waitTill": null,
  "data": {"resultData": {
    "runData": {
      "Webhook": [{"executionStatus": "success", "executionTime": 3, "data": {"main": [[{"json": {"a": 1}}]]}}],
      "Set": [
        {"executionStatus": null, "status": "running", "executionTime": 12.5, "data": {"main": [[{"json": {"n": 1}}]]}},
        {"executionStatus": "error", "executionTime": 7, "data": {"main": [[{"json": {"n": 2}}, {"json": {"n": 3}}],
                                                                          [{"json": {"n": 4}}, {"json": {"n": 5}}, {"json": {"n": 6}}], "x"]}}
      ],
      "Idle": [],
      "Odd": {"not": "a list"}
    },
    "lastNodeExecuted": "Set",
    "error": {"message": "Set failed", "stack": "..."}
  }},
  "workflowData": {"id": "w1", "name": "Stored name"}
})";

// Set has two runs and its row describes the second: outputs of 2 and 3 items give 5, and the
// third output, the string "x", adds nothing. Idle has an empty run list and Odd is not a list, so
// neither gets a row.
TEST(RunsGet, NodeRowsTakeTheLastRun) {
  auto rows = build_node_rows(parse(kExecution));
  EXPECT_EQ(compact_json(node_rows_json(rows)),
            R"([{"name":"Webhook","status":"success","execution_time_ms":3,"output_items":1},)"
            R"({"name":"Set","status":"error","execution_time_ms":7,"output_items":5}])");
  // Dropping the second run makes the first one the last, which exposes the fallbacks that the
  // error run hides.
  Json first_run_only = parse(kExecution);
  first_run_only["data"]["resultData"]["runData"]["Set"].erase(1);
  auto first = build_node_rows(first_run_only);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].status, "running");  // executionStatus null: the run's status
  EXPECT_FALSE(first[1].execution_time_ms);  // 12.5 is no integer
  EXPECT_TRUE(build_node_rows(parse(R"({"data":{"resultData":{"runData":{}}}})")).empty());
  EXPECT_TRUE(build_node_rows(parse(R"({"id":"1"})")).empty());
}

// Items are gathered across the runs in order: 1 from the first and 5 from the second make 6,
// where the row for the same node says 5.
TEST(RunsGet, NodeOutputWalksEveryRun) {
  Json e = parse(kExecution);
  auto set = node_output(e, "Set");
  ASSERT_TRUE(set);
  // The first run's executionStatus is present but null: no status from that run.
  EXPECT_EQ(compact_json(*set),
            R"({"name":"Set","status":"error","execution_time_ms":7,"output_items":6,"items":[{"json":{"n":1}},)"
            R"({"json":{"n":2}},{"json":{"n":3}},{"json":{"n":4}},{"json":{"n":5}},{"json":{"n":6}}]})");
  // An empty run list still counts as found here, with null status and time, although the node
  // gets no row in the table. A value that is not a list is treated like an absent name.
  EXPECT_EQ(compact_json(*node_output(e, "Idle")),
            R"({"name":"Idle","status":null,"execution_time_ms":null,"output_items":0,"items":[]})");
  EXPECT_FALSE(node_output(e, "Odd"));
  EXPECT_FALSE(node_output(e, "Nowhere"));
  auto missing = runs_get_node_output("runs", "42", e, "Nowhere");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "Node `Nowhere` did not run in execution `42`.");
  EXPECT_EQ(missing.error().exit_code, 11);
}

TEST(RunsGet, DataOfEachView) {
  struct Case {
    std::string label;
    RunsGetArgs args;
    std::vector<std::string> data_keys;
    std::vector<std::string> execution_keys;
  };
  const std::vector<std::string> all = {"id", "status", "mode", "workflowId", "startedAt", "stoppedAt", "waitTill",
                                        "data", "workflowData"};
  // Removing a key moves the last member into its place.
  const std::vector<std::string> no_data = {"id", "status", "mode", "workflowId", "startedAt", "stoppedAt",
                                            "waitTill", "workflowData"};
  const std::vector<std::string> no_payload = {"id", "status", "mode", "workflowId", "startedAt", "stoppedAt",
                                               "waitTill"};
  // The cases fix which flag wins and what the execution keeps: raw returns it whole even with
  // summary and node set, details drops only data, and node or summary drops workflowData as well.
  const std::vector<Case> cases = {
      {"raw wins", {.summary = true, .node = "Set", .raw = true}, {"execution"}, all},
      {"plain", {}, {"execution"}, all},
      {"node", {.node = "Set"}, {"execution", "node"}, no_payload},
      {"summary", {.summary = true}, {"execution", "node_executions"}, no_payload},
      {"details", {.details = true}, {"execution", "run_data", "node_executions", "last_node_executed", "error"},
       no_data},
  };
  for (const auto& c : cases) {
    auto data = runs_get_data("runs", "42", parse(kExecution), c.args);
    ASSERT_TRUE(data.ok()) << c.label;
    EXPECT_EQ(keys(*data), c.data_keys) << c.label;
    EXPECT_EQ(keys((*data)["execution"]), c.execution_keys) << c.label;
  }
  auto details = runs_get_data("runs", "42", parse(kExecution), {.details = true});
  EXPECT_EQ((*details)["last_node_executed"], "Set");
  // Only the message of the error object is passed on; its stack is left out.
  EXPECT_EQ((*details)["error"], "Set failed");
  EXPECT_EQ((*details)["run_data"], parse(kExecution)["data"]["resultData"]["runData"]);
  // Without run data, details still writes run_data as null and node_executions as an empty list,
  // but omits last_node_executed and error.
  auto bare = runs_get_data("runs", "42", parse(R"({"id":"42"})"), {.details = true});
  EXPECT_EQ(compact_json(*bare), R"({"execution":{"id":"42"},"run_data":null,"node_executions":[]})");
  EXPECT_EQ(runs_get_wants_run_data({}), false);
  EXPECT_EQ(runs_get_wants_run_data({.node = "X"}), true);
}

TEST(RunsGet, DefaultViewText) {
  Json e = runs_get_text_execution(parse(kExecution), {.summary = true});
  EXPECT_FALSE(stored_workflow_name(e));  // --summary drops workflowData: the name is fetched
  EXPECT_EQ(stored_workflow_name(runs_get_text_execution(parse(kExecution), {.details = true})), "Stored name");
  auto rows = build_node_rows(parse(kExecution));
  EXPECT_EQ(execution_text(e, "42", std::string("Hello"), &rows, {}),
            "Execution: 42\n"
            "Status: error\n"
            "Mode: webhook\n"
            "Workflow: Hello (w1)\n"
            "Started: 2024-03-01T10:00:00.000Z\n"
            "Stopped: 2024-03-01T10:00:01.500Z\n"
            "Duration: 1.50s\n"
            "\n"
            "NODE                             STATUS     TIME       OUTPUTS\n"
            "Webhook                          success    3ms        1\n"
            "Set                              error      7ms        5\n");
  Json waiting = parse(R"({"status":"waiting","waitTill":"2024-03-02T00:00:00Z","workflowId":"w9"})");
  // A null row pointer leaves out the whole node table. The id comes from the argument as the
  // document has none, and without a name the line becomes Workflow ID.
  EXPECT_EQ(execution_text(waiting, "7", std::nullopt, nullptr, {.colour = true}),
            "Execution: 7\nStatus: \x1b[33mwaiting\x1b[39m\nWorkflow ID: w9\nWait Till: 2024-03-02T00:00:00Z\n");
  EXPECT_EQ(execution_text(parse("{}"), "7", std::string("Only"), nullptr, {}), "Execution: 7\nWorkflow: Only\n");

  std::vector<ExecutionNodeRow> styled = {{"A very long node name that does not fit", "waiting", std::nullopt, 0},
                                          {"B", "success", 1200, 2}};
  // Name cells are 32 bytes wide, so a longer name keeps 29 and gets three dots. The status is
  // padded to 10 inside its colour codes, which keeps the invisible bytes from shifting the
  // columns.
  std::string text = execution_text(parse(R"({"id":"1"})"), "1", std::nullopt, &styled, {.colour = true});
  EXPECT_NE(text.find("A very long node name that do... waiting    -          0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("B                                \x1b[32msuccess   \x1b[39m 1.20s      2\n"),
            std::string::npos);
  EXPECT_EQ(colour_status("crashed"), "\x1b[31mcrashed\x1b[39m");
  EXPECT_EQ(colour_status("new"), "\x1b[36mnew\x1b[39m");
  // Matching is case-sensitive, so this spelling comes back without colour codes.
  EXPECT_EQ(colour_status("Success"), "Success");
}

}  // namespace

}  // namespace runs_get_test
