/*
 * Separates the executions of a poll that are new from those already seen, and builds the JSON
 * event that reports both.
 */
#include "runs_watch.h"

std::vector<ExecutionListRow> WatchSeenSet::take_new(const std::vector<ExecutionListRow>& rows) {
  std::vector<ExecutionListRow> fresh;
  for (const auto& row : rows)
    if (!seen_.count(row.id)) fresh.push_back(row);
  // Ids are added only after the whole poll is tested, so an id listed twice in its first poll is
  // returned twice.
  for (const auto& row : rows) seen_.insert(row.id);
  return fresh;
}

std::string watch_event_name(std::uint32_t poll, std::size_t new_count) {
  if (poll <= 1) return "snapshot";
  return new_count > 0 ? "update" : "heartbeat";
}

Json watch_event_json(std::uint32_t poll, std::uint64_t interval_seconds, const std::vector<ExecutionListRow>& rows,
                      const std::vector<ExecutionListRow>& new_rows) {
  Json out = Json::object();
  // Poll 3 with five rows and none new is a "heartbeat" with count 5 and new_count 0.
  out["event"] = watch_event_name(poll, new_rows.size());
  out["poll"] = poll;
  out["interval_seconds"] = interval_seconds;
  out["count"] = rows.size();
  out["new_count"] = new_rows.size();
  out["executions"] = execution_rows_json(rows);
  out["new_executions"] = execution_rows_json(new_rows);
  return out;
}
