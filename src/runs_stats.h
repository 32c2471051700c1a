// The figures of `runs stats` over the executions of one window: counts by status, success
// rate, the spread of durations, the cadence of starts and the per-workflow ranking.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "instant.h"
#include "runs_rows.h"
#include "runs_table.h"

struct StartedAt {
  WideInstant instant;
  std::string text;  // as the service sent it
};
// `startedAt` when it is a string that reads as RFC 3339.
std::optional<StartedAt> parse_started_at(const Json& execution);

struct Cadence {
  std::optional<std::string> first, last;
  std::optional<std::int64_t> max_gap_ms;
  std::optional<std::string> max_gap_from, max_gap_to;
};
// Over the starts in time order (equal starts keep their listed order); on equal gaps the
// earliest pair wins.
Cadence compute_cadence(const std::vector<Json>& executions);

struct StatusCounts {
  std::uint64_t total = 0;
  std::uint64_t succeeded = 0, failed = 0, running = 0, waiting = 0;
  // Counts one execution: "success", "error", "running", "waiting"; other statuses only in total.
  void add(const Json& execution);
  double success_rate() const;  // succeeded / total * 100, 0 for none
};

struct StatsGroup {
  std::optional<std::string> workflow_id;
  std::optional<std::string> workflow_name;
  StatusCounts counts;  // total is the sum of the four named statuses
};
// One group per `workflowId` (none for executions without one), ranked by failures, then by
// total, then by id with the absent id first.
std::vector<StatsGroup> group_executions_by_workflow(const std::vector<Json>& executions, const WorkflowNames& names);

struct DurationStats {
  std::int64_t min = 0, max = 0, avg = 0;
};
// Over the executions with a duration; none when no execution has one. The sum is 128 bits wide.
std::optional<DurationStats> duration_stats(const std::vector<Json>& executions);

struct StatsReport {
  std::optional<std::string> workflow_id;
  std::optional<std::string> workflow_name;
  std::string period;
  Cadence cadence;
  std::optional<std::vector<StatsGroup>> groups;  // --by workflow
  StatusCounts counts;
  std::optional<DurationStats> durations;
};
// The figures taken one execution at a time, so a long window is never held whole: per execution
// only its start stays (for the cadence), mostly without its text, which is kept only when the
// usual rendering of the instant would not give it back.
class StatsCollector {
 public:
  void add(const Json& execution);
  // Counts, durations and cadence; the caller fills the workflow, period and groups.
  StatsReport report() const;
  Cadence cadence() const;
  // The workflow ids in the order they first appeared.
  const std::vector<std::string>& workflow_ids() const { return workflow_order_; }
  std::vector<StatsGroup> groups(const WorkflowNames& names) const;

 private:
  struct Start {
    std::int64_t seconds;
    std::int32_t nanos;
    std::uint32_t seq;  // listed order, for equal starts
  };
  StatusCounts counts_;
  __int128 duration_sum_ = 0;
  std::int64_t duration_count_ = 0;
  DurationStats durations_;
  mutable std::vector<Start> starts_;  // put in time order by cadence()
  std::map<std::uint32_t, std::string> start_texts_;  // by seq, the texts the rendering misses
  std::map<std::string, StatusCounts> by_workflow_;  // "" for executions without a workflow id
  std::vector<std::string> workflow_order_;
  bool named_empty_ = false;
  std::uint32_t seen_ = 0;
};

// Counts, durations and cadence; the caller fills the workflow, period and groups.
StatsReport compute_stats(const std::vector<Json>& executions);

Json stats_json(const StatsReport& report);
std::string stats_text(const StatsReport& report, const std::optional<std::string>& status_filter,
                       const TableStyle& style);
