/*
 * Checks the statistics over a set of executions: counts, success rate, durations, start-time
 * cadence and groups per workflow, then their JSON and text forms. The numbers come from the
 * executions alone, while the caller fills in the period, workflow and groups afterwards and
 * passes the status filter when rendering. Absent values are left out of the output instead of
 * being shown as zero, apart from a few fixed counts. Cadence compares instants but reports the
 * text each execution carried.
 */
#include <gtest/gtest.h>

#include "runs_stats.h"
#include "support/fixtures.h"

namespace runs_stats_test {

namespace {

using fixture::keys;

// Without a workflow the workflowId member is left out altogether, whereas stoppedAt is present in
// each result and null when no stop is given.
Json execution(std::optional<std::string> workflow, std::string status, std::string started,
               std::optional<std::string> stopped = std::nullopt) {
  Json e = {{"status", status}, {"startedAt", started}};
  if (workflow) e["workflowId"] = *workflow;
  e["stoppedAt"] = json_or_null(stopped);
  return e;
}

TEST(RunsStats, CountsRateAndDurations) {
  std::vector<Json> es = {
      execution("a", "success", "2024-03-01T10:00:00Z", "2024-03-01T10:00:01Z"),
      execution("a", "success", "2024-03-01T10:05:00Z", "2024-03-01T10:05:00.500Z"),
      execution("a", "error", "2024-03-01T10:10:00Z", "2024-03-01T10:10:02.001Z"),
      execution("a", "crashed", "2024-03-01T10:15:00Z"),
  };
  // The crashed run counts in the total but not as failed, so the rate is 2 of 4. Having no stop
  // time, it is also missing from the durations, whose mean is (1000 + 500 + 2001) / 3 = 1167.
  StatsReport r = compute_stats(es);
  r.period = "last 24h";
  Json j = stats_json(r);
  EXPECT_EQ(keys(j), (std::vector<std::string>{"period", "capped", "first", "last", "max_gap_ms", "max_gap_from",
                                               "max_gap_to", "total", "succeeded", "failed", "running", "waiting",
                                               "success_rate", "duration_ms"}));
  EXPECT_EQ(j["total"], 4);
  EXPECT_EQ(j["succeeded"], 2);
  EXPECT_EQ(j["failed"], 1);
  EXPECT_EQ(j["success_rate"], 50.0);
  EXPECT_EQ(compact_json(j["duration_ms"]), R"({"min":500,"max":2001,"avg":1167})");
  // Equal gaps: the earliest pair wins.
  EXPECT_EQ(j["max_gap_ms"], 300000);
  EXPECT_EQ(j["max_gap_from"], "2024-03-01T10:00:00Z");
  EXPECT_EQ(j["max_gap_to"], "2024-03-01T10:05:00Z");

  auto groups = group_executions_by_workflow(es, {{"a", "Alpha"}});
  ASSERT_EQ(groups.size(), 1u);
  // With crashed left out, the group's rate is 2 of 3, against 2 of 4 in the report over the same
  // executions.
  EXPECT_EQ(groups[0].counts.total, 3u);  // crashed counts in no group
  EXPECT_NEAR(groups[0].counts.success_rate(), 66.667, 0.001);
}

TEST(RunsStats, DurationSumsDoNotOverflow) {
  // 40,000 runs of almost 10,000 years each sum past 2^63 milliseconds; the mean stays exact.
  std::vector<Json> es;
  // The sum is about 1.26e19, while a signed 64-bit integer ends near 9.22e18.
  for (int i = 0; i < 40000; ++i)
    es.push_back(execution("a", "success", "0000-01-01T00:00:00Z", "9999-12-31T23:59:59.999Z"));
  auto d = duration_stats(es);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->min, 315569519999999);
  EXPECT_EQ(d->avg, 315569519999999);
}

TEST(RunsStats, EmptyWindow) {
  StatsReport r = compute_stats({});
  r.period = "last 1h";
  // With no executions the rate is 0.0 and not a division by zero, and the cadence and duration
  // members disappear. The text form ends after the total.
  EXPECT_EQ(compact_json(stats_json(r)),
            R"({"period":"last 1h","capped":false,"total":0,"succeeded":0,"failed":0,"running":0,"waiting":0,)"
            R"("success_rate":0.0})");
  EXPECT_EQ(stats_text(r, std::nullopt, {}), "Period: last 1h\n\nTotal:      0\n");
}

TEST(RunsStats, CadenceOrder) {
  struct Case {
    std::string label;
    std::vector<Json> es;
    std::optional<std::string> first, last;
    std::optional<std::int64_t> gap;
  };
  // Starts are ordered by instant and not by text: 12:00 at +02:00 is 10:00Z, one hour after
  // 09:00Z. Text that does not parse is skipped. A gap needs two starts, so a single one serves as
  // first and last without a gap, while two equal starts have a gap of 0.
  const std::vector<Case> cases = {
      {"same start keeps listed order",
       {execution("a", "success", "2024-03-01T10:00:00Z"), execution("b", "success", "2024-03-01T10:00:00.000Z")},
       "2024-03-01T10:00:00Z", "2024-03-01T10:00:00.000Z", 0},
      {"newest first is sorted",
       {execution("a", "success", "2024-03-01T12:00:00+02:00"), execution("a", "success", "2024-03-01T09:00:00Z"),
        execution("a", "success", "not a time")},
       "2024-03-01T09:00:00Z", "2024-03-01T12:00:00+02:00", 3600000},
      {"one start", {execution("a", "success", "2024-03-01T10:00:00Z")}, "2024-03-01T10:00:00Z",
       "2024-03-01T10:00:00Z", std::nullopt},
      {"no starts", {Json::object()}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Cadence cad = compute_cadence(c.es);
    EXPECT_EQ(cad.first, c.first) << c.label;
    EXPECT_EQ(cad.last, c.last) << c.label;
    EXPECT_EQ(cad.max_gap_ms, c.gap) << c.label;
  }
}

TEST(RunsStats, GroupsRankedByFailures) {
  std::vector<Json> es;
  auto add = [&](std::optional<std::string> wf, int failed, int ok) {
    for (int i = 0; i < failed; ++i) es.push_back(execution(wf, "error", "2024-03-01T10:00:00Z"));
    for (int i = 0; i < ok; ++i) es.push_back(execution(wf, "success", "2024-03-01T10:00:00Z"));
  };
  add("w10", 3, 7);  // 3 / 10
  add("w12", 3, 9);  // 3 / 12
  add("w5", 5, 0);   // 5 / 5
  add("wB", 1, 1);
  add(std::nullopt, 1, 1);  // no workflowId: ranks first among equals
  add("wA", 1, 1);
  auto groups = group_executions_by_workflow(es, {{"w12", "Twelve"}});
  std::vector<std::string> order;
  for (const auto& g : groups) order.push_back(g.workflow_id.value_or("<none>"));
  // More failures rank first. At 3 failures each, w12 with 12 runs comes before w10 with 10.
  // Groups equal in both go by workflow id, the one without an id leading, although wB was added
  // before wA.
  EXPECT_EQ(order, (std::vector<std::string>{"w5", "w12", "w10", "<none>", "wA", "wB"}));

  StatsReport r = compute_stats(es);
  r.period = "last 24h";
  r.workflow_id = "w12";
  r.workflow_name = "Twelve";
  r.groups = groups;
  // The report holds its own copy of the groups, so this name does not change the local list.
  r.groups->front().workflow_name = "A workflow name that is longer than thirty-four bytes";
  Json j = stats_json(r);
  EXPECT_EQ(keys(j["groups"][0]),
            (std::vector<std::string>{"workflow_id", "workflow_name", "total", "succeeded", "failed", "running",
                                      "waiting", "success_rate"}));
  // The group without a workflow id has neither an id nor a name member, though the text table
  // labels it <unknown>.
  EXPECT_EQ(keys(j["groups"][3]), (std::vector<std::string>{"total", "succeeded", "failed", "running", "waiting",
                                                            "success_rate"}));
  std::string text = stats_text(r, std::string("error"), {});
  // Failures add up to 14 of 33 runs, or 42.4%. Running and waiting are zero, so their lines are
  // dropped, and no run has a stop time, so Cadence follows without a duration block.
  EXPECT_EQ(text.substr(0, text.find("\nCadence")),
            "Workflow: Twelve (w12)\nPeriod: last 24h\nStatus filter: error\n\n"
            "Total:      33\nSucceeded:  19 (57.6%)\nFailed:     14 (42.4%)\nSuccess rate: 57.6%\n");
  auto table = text.substr(text.find("WORKFLOW"));
  // The first column is 34 bytes wide, which leaves 31 bytes of a long name before the dots. It
  // shows the name if there is one, else the id.
  EXPECT_EQ(table,
            "WORKFLOW                            TOTAL   FAILED     OK%\n"
            "A workflow name that is longer ...      5        5    0.0%\n"
            "Twelve                                 12        3   75.0%\n"
            "w10                                    10        3   70.0%\n"
            "<unknown>                               2        1   50.0%\n"
            "wA                                      2        1   50.0%\n"
            "wB                                      2        1   50.0%\n");
}

TEST(RunsStats, TextReportBlocks) {
  std::vector<Json> es = {
      execution("a", "success", "2024-03-01T10:00:00Z", "2024-03-01T10:00:00.250Z"),
      execution("a", "running", "2024-03-01T10:02:30Z"),
      execution("a", "waiting", "2024-03-01T10:03:00Z"),
  };
  StatsReport r = compute_stats(es);
  r.period = "since 2024-03-01T00:00:00+00:00";
  r.workflow_id = "a";
  // Only the first run has stopped, so it alone supplies min, max and mean. The largest gap is 150
  // s, shown as 2.50m, against 30 s between the last two starts. Failed is printed even at zero.
  EXPECT_EQ(stats_text(r, std::nullopt, {}),
            "Workflow ID: a\nPeriod: since 2024-03-01T00:00:00+00:00\n\n"
            "Total:      3\nSucceeded:  1 (33.3%)\nFailed:     0 (0.0%)\nRunning:    1 (33.3%)\nWaiting:    1 (33.3%)\n"
            "Success rate: 33.3%\n\n"
            "Duration (completed executions):\n  Min: 250ms\n  Max: 250ms\n  Avg: 250ms\n\n"
            "Cadence:\n  First: 2024-03-01T10:00:00Z\n  Last:  2024-03-01T10:03:00Z\n"
            "  Largest gap: 2.50m (2024-03-01T10:00:00Z -> 2024-03-01T10:02:30Z)\n");
}

}  // namespace

namespace {

// Only a start the usual rendering would not give back keeps its text; every text the report
// shows is the one the service sent, whatever its form.
TEST(RunsStats, CadenceShowsEachStartAsSent) {
  const std::vector<std::string> starts = {
      "2024-03-01T10:00:00.000Z",      "2024-03-01T10:00:00Z",      "2024-02-29T23:59:59.999Z",
      "1969-12-31T23:59:59.999Z",      "2024-03-01T12:00:00.5+02:00", "0000-01-01T00:00:00.000Z",
      "9999-12-31T23:59:59.999Z",      "2024-03-01 10:00:01.000Z",  "2000-01-01T00:00:00.000001Z",
  };
  struct Case {
    std::vector<std::size_t> listed;  // positions in `starts`
    std::string first, last, gap_from, gap_to;
  };
  // Positions are listed out of time order on purpose. In the last case the sorted order is 5, 7,
  // 6, and the gap from 2024 to 9999 beats the one from year 0 to 2024.
  const std::vector<Case> cases = {
      {{0, 1}, starts[0], starts[1], starts[0], starts[1]},
      {{2, 0, 4}, starts[2], starts[4], starts[2], starts[0]},
      {{3, 8, 0}, starts[3], starts[0], starts[3], starts[8]},
      {{6, 5, 7}, starts[5], starts[6], starts[7], starts[6]},
  };
  for (const auto& c : cases) {
    // Executions go in one at a time here, and the cadence is read after the last of them.
    StatsCollector collector;
    for (std::size_t i : c.listed) collector.add(execution("a", "success", starts[i]));
    Cadence cad = collector.cadence();
    EXPECT_EQ(cad.first, c.first) << c.listed[0];
    EXPECT_EQ(cad.last, c.last) << c.listed[0];
    EXPECT_EQ(cad.max_gap_from, c.gap_from) << c.listed[0];
    EXPECT_EQ(cad.max_gap_to, c.gap_to) << c.listed[0];
  }
}

}  // namespace

}  // namespace runs_stats_test
