// The bookkeeping of `runs watch`: which executions of a poll are new to this run, and the
// event each poll reports.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "json.h"
#include "runs_rows.h"

class WatchSeenSet {
 public:
  // The rows whose id was not seen before this poll, in order; every row's id is then seen.
  // The set only grows: an execution that changes state later is not new again.
  std::vector<ExecutionListRow> take_new(const std::vector<ExecutionListRow>& rows);
  std::size_t size() const { return seen_.size(); }

 private:
  std::set<std::string> seen_;
};

// "snapshot" on the first poll, then "update" when something is new, else "heartbeat".
std::string watch_event_name(std::uint32_t poll, std::size_t new_count);

// {event, poll, interval_seconds, count, new_count, executions, new_executions}.
Json watch_event_json(std::uint32_t poll, std::uint64_t interval_seconds, const std::vector<ExecutionListRow>& rows,
                      const std::vector<ExecutionListRow>& new_rows);
