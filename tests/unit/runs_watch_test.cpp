/*
 * Checks how repeated polls of the execution list are turned into watch events. Each poll's rows
 * go through the seen set, which returns those with unknown ids and remembers them. The event is
 * then built from the poll number, the rows and the new rows, so the set must be asked first.
 */
#include <gtest/gtest.h>

#include "runs_watch.h"

namespace runs_watch_test {

namespace {

std::vector<ExecutionListRow> rows_of(std::vector<std::pair<std::string, std::string>> id_status) {
  std::vector<ExecutionListRow> rows;
  for (auto& [id, status] : id_status) {
    ExecutionListRow r;
    r.id = id;
    r.status = status;
    rows.push_back(r);
  }
  return rows;
}

std::vector<std::string> ids(const std::vector<ExecutionListRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

TEST(RunsWatch, SeenSetReportsEachExecutionOnce) {
  struct Poll {
    std::vector<std::pair<std::string, std::string>> fetched;
    std::vector<std::string> fresh;
    std::string event;
  };
  // The first poll is a snapshot; later ones are an update if anything is new, else a heartbeat.
  // Only ids are compared, so 4 going from running to success is not new.
  const std::vector<Poll> polls = {
      {{{"4", "running"}, {"3", "success"}, {"2", "error"}, {"1", "success"}}, {"4", "3", "2", "1"}, "snapshot"},
      {{{"4", "success"}, {"3", "success"}, {"2", "error"}, {"1", "success"}}, {}, "heartbeat"},  // state change only
      {{{"6", "success"}, {"5", "error"}, {"4", "success"}, {"3", "success"}}, {"6", "5"}, "update"},
      {{{"6", "success"}, {"5", "error"}, {"4", "success"}, {"3", "success"}}, {}, "heartbeat"},
      {{{"7", "success"}, {"7", "success"}}, {"7", "7"}, "update"},  // new as against the set before the poll
  };
  WatchSeenSet seen;
  std::uint32_t poll = 0;
  for (const auto& p : polls) {
    ++poll;
    auto rows = rows_of(p.fetched);
    auto fresh = seen.take_new(rows);
    EXPECT_EQ(ids(fresh), p.fresh) << poll;
    Json event = watch_event_json(poll, 1, rows, fresh);
    EXPECT_EQ(event["event"], p.event) << poll;
    EXPECT_EQ(event["poll"], poll);
    EXPECT_EQ(event["count"], rows.size());
    EXPECT_EQ(event["new_count"], fresh.size());
  }
  // Ids 1 and 2 left the list after the second poll but are still remembered, and the doubled 7 is
  // stored once.
  EXPECT_EQ(seen.size(), 7u);
}

TEST(RunsWatch, EventKeysInOrder) {
  auto rows = rows_of({{"1", "success"}});
  EXPECT_EQ(compact_json(watch_event_json(1, 5, rows, rows)),
            R"({"event":"snapshot","poll":1,"interval_seconds":5,"count":1,"new_count":1,)"
            R"("executions":[{"id":"1","status":"success"}],"new_executions":[{"id":"1","status":"success"}]})");
  // Poll 1 is a snapshot even when it finds nothing.
  EXPECT_EQ(watch_event_name(1, 0), "snapshot");
}

}  // namespace

}  // namespace runs_watch_test
