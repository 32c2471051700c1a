/*
 * Runs the `runs` subcommands (ls, get, watch and stats) in process against a fake server filled
 * with executions. Their times are written relative to the captured context's fixed instant, so
 * ages, windows and durations come out exact. The server numbers executions from 1 in the order
 * they are added, and tests rely on those ids to tell rows apart. Interceptors replace single
 * replies where a test needs a state the stock server does not have, and the watch tests use the
 * sleeper to move the clock and add runs between polls.
 */
#include "cmd/runs.h"

#include <gtest/gtest.h>

#include "instant.h"
#include "support/captured_context.h"
#include "support/fixtures.h"
#include "support/repo_server.h"

namespace runs_test {

namespace {

using fixture::parse;

// RFC 3339 text `seconds_ago` before the captured context's instant.
std::string ago(double seconds_ago) {
  // Fractions of a second survive, since the value is a double until it is cast to clock ticks. A
  // negative argument gives a time after the instant, which the sliding window test uses.
  auto t = CapturedContext::default_instant() -
           std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds_ago));
  return rfc3339_text(wide_instant(t));
}

// Both times count back from the instant: started 30 s ago and running for 1.5 s means stopped
// 28.5 s ago. The default run lasts 250 ms.
Json execution(const std::string& workflow, const std::string& status, double started_ago, double ran_for = 0.25) {
  return {{"workflowId", workflow}, {"status", status}, {"mode", "webhook"}, {"startedAt", ago(started_ago)},
          {"stoppedAt", ago(started_ago - ran_for)}};
}

// Keeps the order of the items, so a comparison checks the sorting too.
std::vector<std::string> ids_of(const Json& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i["id"]);
  return out;
}

// Parses every line on its own, so an event spread over several lines would not get through.
std::vector<Json> json_lines_of(const std::string& out) {
  std::vector<Json> events;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    events.push_back(parse(out.substr(start, end - start)));
    start = end + 1;
  }
  return events;
}

TEST(RunsLs, PagingLinesAndTruncation) {
  RepoServer fx;
  std::string wf = fx.add("Hello");
  // Ids 1 to 8 go from the oldest, 600 s ago, to the newest, 593 s ago. The rows 0, 3 and 6 are
  // errors, the other five successes.
  for (int i = 0; i < 8; ++i) fx.n8n.add_execution(execution(wf, i % 3 ? "success" : "error", 600 - i));
  struct Case {
    std::vector<std::string> args;
    std::size_t shown;
    std::string err;
    bool truncated;
  };
  // An offset of 5 leaves three of the eight rows, shown as 5-8. An offset past the end is an
  // empty page and not an error. A limit that cuts the list marks it as truncated, which the
  // offset rows are not.
  const std::vector<Case> cases = {
      {{"--offset", "5", "--limit", "10"}, 3, "Showing 5-8 of 8 results. Use --offset and --limit to paginate.\n", false},
      {{"--limit", "3"}, 3, "More executions exist beyond --limit 3. Raise it to see them.\n", true},
      {{"--offset", "30"}, 0, "No executions at offset 30 (total 8).\n", false},
      {{}, 8, "", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"runs", "ls"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CapturedContext json;
    ASSERT_TRUE(fx.run_in_process(args, json).ok());
    Json data = json.envelope_data();
    EXPECT_EQ(data["items"].size(), c.shown) << c.err;
    // With a bare `--limit 3` the total is the three rows listed; with an offset or no paging
    // option it is all eight.
    EXPECT_EQ(data["total"], c.args.empty() || c.args[0] != "--limit" ? 8 : 3);
    EXPECT_EQ(data["truncated"], c.truncated) << c.err;
    // In JSON mode the paging facts are in the data, so the error stream stays empty.
    EXPECT_EQ(json.err, "");

    // Extends the same arguments after the JSON run, so both modes are tested on one query.
    args.insert(args.end(), {"--output", "text", "--quiet"});
    CapturedContext text;
    ASSERT_TRUE(fx.run_in_process(args, text).ok());
    EXPECT_EQ(text.err, c.err);  // the paging lines stay under --quiet
    EXPECT_EQ(text.out.rfind("ID         STATUS", 0), 0u);
  }
  // Newest first, with the workflow's name looked up once for all eight rows.
  fx.n8n.clear_requests();
  CapturedContext cap;
  ASSERT_TRUE(fx.run_in_process({"runs", "ls"}, cap).ok());
  Json first = cap.envelope_data()["items"][0];
  EXPECT_EQ(first["id"], "8");
  EXPECT_EQ(first["workflow_name"], "Hello");
  EXPECT_EQ(first["duration_ms"], 250);
  EXPECT_EQ(fx.count_requests("GET", "/api/v1/workflows/"), 1u);
}

TEST(RunsLs, FiltersWindowAndNotes) {
  RepoServer fx;
  std::string wf = fx.add("Hello");
  std::string quiet_wf = fx.add("Quiet");
  // Ids 1, 2 and 3 are two hours, thirty minutes and one minute old, so a window of one hour keeps
  // the last two.
  fx.n8n.add_execution(execution(wf, "success", 7200));
  fx.n8n.add_execution(execution(wf, "error", 1800));
  fx.n8n.add_execution(execution(wf, "success", 60));
  CapturedContext cap;
  cap.ctx.err_is_terminal = true;
  ASSERT_TRUE(fx.run_in_process({"runs", "ls", "--workflow", "Hello", "--last", "1h", "--output", "text"}, cap).ok());
  EXPECT_EQ(cap.err, "Workflow filter: Hello\nWindow: last 1h\n");
  // A newline before the id ties the match to the start of a table row, so a digit elsewhere in
  // the output does not count.
  EXPECT_NE(cap.out.find("\n3 "), std::string::npos) << cap.out;
  EXPECT_NE(cap.out.find("\n2 "), std::string::npos);
  EXPECT_EQ(cap.out.find("\n1 "), std::string::npos);

  // An active workflow that keeps no successful runs, with nothing listed: the note.
  Json stored = *fx.n8n.workflow(quiet_wf);
  // Changes the reply for this one workflow path and lets other requests through, including the
  // list of executions. That list is empty for this workflow, as none were added to it.
  fx.n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.method != "GET" || r.path != "/api/v1/workflows/" + quiet_wf) return std::nullopt;
    Json wf = stored;
    wf["active"] = true;
    wf["settings"]["saveDataSuccessExecution"] = "none";
    return FakeReply::json(200, wf);
  });
  const std::string note =
      "Workflow settings do not explicitly save successful production executions (`saveDataSuccessExecution = "
      "none`). Successful runs may not appear in `runs ls`.";
  CapturedContext json;
  ASSERT_TRUE(fx.run_in_process({"runs", "ls", "--workflow", quiet_wf}, json).ok());
  EXPECT_EQ(json.envelope_data()["note"], note);
  CapturedContext text;
  // The note also appears when a status filter is set, after the lines that name the filters.
  ASSERT_TRUE(fx.run_in_process({"runs", "ls", "--workflow", quiet_wf, "--status", "error", "--output", "text"}, text)
                  .ok());
  EXPECT_EQ(text.err, "Workflow filter: " + quiet_wf + "\nStatus filter: error\nNote: " + note + "\n");
  // Back to the stored workflow, without the changed `active` and setting: the list is just as
  // empty, but there is no note.
  fx.n8n.set_interceptor(nullptr);
  CapturedContext inactive;
  ASSERT_TRUE(fx.run_in_process({"runs", "ls", "--workflow", quiet_wf}, inactive).ok());
  EXPECT_FALSE(inactive.envelope_data().contains("note"));
}

// The window reaches over every year an RFC 3339 text can name, not only the 64-bit
// nanosecond span (1677 to 2262).
TEST(RunsWindow, EdgeInstantsOfCutoffAndExecutions) {
  RepoServer fx;
  std::string wf = fx.add("Hello");
  // Oldest first, so the newest has the highest id and is listed first.
  for (const char* at : {"0001-01-01T00:00:00Z", "1600-01-01T00:00:00Z", "2300-01-01T00:00:00Z",
                         "9999-12-31T23:59:59Z"})
    fx.n8n.add_execution({{"workflowId", wf}, {"startedAt", at}, {"stoppedAt", at}});
  struct Case {
    std::string since;
    std::vector<std::string> ids;
  };
  // The cutoff is inclusive: a run that started at exactly that instant is listed, and one
  // nanosecond later it is not. Offsets are applied before comparing: 01:00 at +02:00 is 23:00 UTC
  // on the day before, so run 3 stays in, while taking 01:00 as UTC would drop it.
  const Case cases[] = {
      {"0001-01-01T00:00:00Z", {"4", "3", "2", "1"}},
      {"0001-01-01T00:00:00.000000001Z", {"4", "3", "2"}},
      {"1600-01-01T00:00:00Z", {"4", "3", "2"}},
      {"1600-01-01T00:00:00.5Z", {"4", "3"}},
      {"1970-01-01T00:00:00Z", {"4", "3"}},
      {"2300-01-01T00:00:00Z", {"4", "3"}},
      {"2300-01-01T01:00:00+02:00", {"4", "3"}},
      {"2300-01-01T00:00:01Z", {"4"}},
      {"9999-12-31T23:59:59Z", {"4"}},
      {"9999-12-31T23:59:59.000000001Z", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.since);
    CapturedContext ls;
    ASSERT_TRUE(fx.run_in_process({"runs", "ls", "--since", c.since}, ls).ok());
    EXPECT_EQ(ids_of(ls.envelope_data()["items"]), c.ids);
    CapturedContext stats;
    ASSERT_TRUE(fx.run_in_process({"runs", "stats", "--since", c.since}, stats).ok());
    // `stats` must count the same runs that `ls` lists for the same cutoff.
    EXPECT_EQ(stats.envelope_data()["total"], c.ids.size());
  }
}

TEST(RunsLs, ExplainFillsFailingNode) {
  RepoServer fx;
  std::string wf = fx.add("Hello");
  Json failed = execution(wf, "error", 30);
  // Just the first run carries data about its failure. The second has none, and the third is
  // listed but its own page answers 404.
  failed["data"] = parse(R"({"resultData":{"runData":{},"lastNodeExecuted":"Set","error":{"message":"boom"}}})");
  fx.n8n.add_execution(failed);
  fx.n8n.add_execution(execution(wf, "error", 20));
  std::string gone = fx.n8n.add_execution(execution(wf, "error", 10))["id"];
  // Matches the path of the single execution, so the run still appears in the list and disappears
  // when its details are asked for.
  fx.n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.path == "/api/v1/executions/" + gone) return FakeReply::json(404, {{"message", "Not Found"}});
    return std::nullopt;
  });
  CapturedContext cap;
  ASSERT_TRUE(fx.run_in_process({"runs", "ls", "--explain"}, cap).ok());
  // Newest first: index 0 is the run that is gone, 1 the one without data, 2 the one with the
  // error.
  Json items = cap.envelope_data()["items"];
  ASSERT_EQ(items.size(), 3u);
  EXPECT_FALSE(items[0].contains("last_node"));  // deleted meanwhile
  EXPECT_FALSE(items[1].contains("error"));
  EXPECT_EQ(items[2]["last_node"], "Set");
  EXPECT_EQ(items[2]["error"], "boom");
  // One read with data for each of the three failed runs; the one that gets a 404 is counted too
  // and does not end the command.
  std::size_t with_data = 0;
  for (const auto& r : fx.n8n.requests()) with_data += r.param("includeData") == "true" ? 1 : 0;
  EXPECT_EQ(with_data, 3u);
}

TEST(RunsCommands, BadInputSendsNothing) {
  RepoServer fx;
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  // The rows cover a zero length, an unknown unit, an unreadable timestamp, a number of days too
  // large to accept and an empty identifier. The too large number gets the message about units,
  // although `d` is one of them.
  const std::vector<Case> cases = {
      {{"runs", "ls", "--last", "0h"}, 2, "`--last` must be greater than zero."},
      {{"runs", "ls", "--last", "5y"}, 2, "`--last` must use one of these units: `s`, `m`, `h`, `d`."},
      {{"runs", "watch", "--since", "yesterday"}, 2,
       "`--since` must be an RFC3339 timestamp: input contains invalid characters"},
      {{"runs", "stats", "--last", "106751991167d"}, 2, "`--last` must use one of these units: `s`, `m`, `h`, `d`."},
      {{"runs", "get", ""}, 2, "The identifier must not be empty."},
  };
  for (const auto& c : cases) {
    // Adding the workflow may have left requests in the log, so it is emptied before the count has
    // to be zero.
    fx.n8n.clear_requests();
    CapturedContext cap;
    Status s = fx.run_in_process(c.args, cap);
    ASSERT_FALSE(s.ok()) << c.message;
    EXPECT_EQ(s.error().exit_code, c.exit_code);
    EXPECT_EQ(s.error().message, c.message);
    EXPECT_EQ(fx.n8n.request_count(), 0u) << c.message;
    EXPECT_EQ(cap.out, "");
  }
}

TEST(RunsGet, ViewsOverTheServer) {
  RepoServer fx;
  std::string wf = fx.add("Hello");
  Json e = execution(wf, "success", 30, 1.5);
  // One node ran for 4 ms and put out two items; the table row and the `output_items` checked
  // below come from these values.
  e["data"] = parse(R"({"resultData":{"runData":{"Set":[{"executionStatus":"success","executionTime":4,
                         "data":{"main":[[{"json":{"a":1}},{"json":{"a":2}}]]}}]},"lastNodeExecuted":"Set"}})");
  std::string id = fx.n8n.add_execution(e)["id"];
  // Renamed after the run was recorded: the run keeps "Hello" while the server now says "Hello
  // renamed". The name a view prints therefore tells where it got it.
  fx.remote_edit(wf, "Hello renamed");

  {  // Default view: no run data; the workflow's current name is fetched.
    CapturedContext cap;
    ASSERT_TRUE(fx.run_in_process({"runs", "get", id, "--output", "text"}, cap).ok());
    EXPECT_EQ(cap.out, "Execution: " + id + "\nStatus: success\nMode: webhook\nWorkflow: Hello renamed (" + wf +
                           ")\nStarted: " + ago(30) + "\nStopped: " + ago(28.5) + "\nDuration: 1.50s\n");
    // The default view must not ask for the run's data, which can be large.
    EXPECT_EQ(fx.count_requests("GET", "includeData"), 0u);
  }
  {  // --details keeps the name stored with the run: no workflow request.
    fx.n8n.clear_requests();
    CapturedContext cap;
    ASSERT_TRUE(fx.run_in_process({"runs", "get", id, "--details", "--output", "text"}, cap).ok());
    EXPECT_NE(cap.out.find("Workflow: Hello (" + wf + ")\n"), std::string::npos) << cap.out;
    EXPECT_NE(cap.out.find("\nSet                              success    4ms        2\n"), std::string::npos);
    EXPECT_EQ(fx.count_requests("GET", "/api/v1/workflows/"), 0u);
  }
  {
    CapturedContext cap;
    ASSERT_TRUE(fx.run_in_process({"runs", "get", id, "--node", "Set"}, cap).ok());
    Json data = cap.envelope_data();
    EXPECT_EQ(data["node"]["output_items"], 2);
    // With `--node` the reply holds that node's result and a reduced execution, without the full
    // data and the stored workflow.
    EXPECT_FALSE(data["execution"].contains("data"));
    EXPECT_FALSE(data["execution"].contains("workflowData"));
    CapturedContext text;
    ASSERT_TRUE(fx.run_in_process({"runs", "get", id, "--node", "Set", "--output", "text"}, text).ok());
    // Text mode prints the node object alone, as indented JSON and without the execution around
    // it.
    EXPECT_EQ(text.out, pretty_json(data["node"]) + "\n");
    CapturedContext raw;
    ASSERT_TRUE(fx.run_in_process({"runs", "get", id, "--raw", "--output", "text"}, raw).ok());
    // `--raw` keeps the workflow stored with the run, here still under its old name.
    EXPECT_EQ(parse(raw.out)["workflowData"]["name"], "Hello");
  }
  struct Failure {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
    std::string path;
  };
  // The identifier is escaped into a single path segment: the slash becomes %2F, and the dots of
  // `..` become %2E so they are not taken as a step up. The server then rejects both as not being
  // numbers. The last row finds the execution but not the node, and its empty `path` skips the
  // check of the request.
  const std::vector<Failure> failures = {
      {{"runs", "get", "999"}, 11, "Execution `999` was not found.", "/api/v1/executions/999"},
      {{"runs", "get", "a/b"}, 6, "request/params/id must be number", "/api/v1/executions/a%2Fb"},
      {{"runs", "get", "..", "--summary"}, 6, "request/params/id must be number", "/api/v1/executions/%2E%2E"},
      {{"runs", "get", id, "--node", "Nope"}, 11, "Node `Nope` did not run in execution `" + id + "`.", ""},
  };
  for (const auto& f : failures) {
    fx.n8n.clear_requests();
    CapturedContext cap;
    Status s = fx.run_in_process(f.args, cap);
    ASSERT_FALSE(s.ok()) << f.message;
    EXPECT_EQ(s.error().exit_code, f.exit_code);
    EXPECT_EQ(s.error().message, f.message);
    if (!f.path.empty()) {
      EXPECT_EQ(fx.n8n.last_request().path, f.path);
    }
    EXPECT_EQ(cap.out, "");
  }
}

TEST(RunsWatch, ReportsEachNewExecutionOncePerPoll) {
  RepoServer fx;
  std::string wf = fx.add("Hello");
  fx.n8n.add_execution(execution(wf, "running", 30));
  fx.n8n.add_execution(execution(wf, "success", 20));
  CapturedContext cap;
  int slept = 0;
  std::string made;
  // Replaces the context's sleeper, so it has to record the pause itself. Moving the clock instead
  // of waiting makes an interval pass at once, and work done here falls between two polls.
  cap.ctx.sleeper = [&](std::chrono::milliseconds d) {
    cap.sleeps.push_back(d);
    cap.instant += d;
    // A run starts between polls 1 and 2.
    if (++slept == 1) made = fx.n8n.add_execution(execution(wf, "success", 0))["id"];
  };
  ASSERT_TRUE(fx.run_in_process({"runs", "watch", "--iterations", "3", "--interval", "1"}, cap).ok());
  auto events = json_lines_of(cap.out);
  // One event per poll, even when nothing is new.
  ASSERT_EQ(events.size(), 3u) << cap.out;
  // Three polls have two pauses between them; there is none after the last.
  EXPECT_EQ(cap.sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(1), std::chrono::seconds(1)}));
  EXPECT_EQ(events[0]["data"]["event"], "snapshot");
  // Nothing has been reported before the first poll, so both existing runs count as new.
  EXPECT_EQ(events[0]["data"]["new_count"], 2);
  EXPECT_EQ(events[1]["data"]["event"], "update");
  EXPECT_EQ(ids_of(events[1]["data"]["new_executions"]), std::vector<std::string>{made});
  // `count` covers all runs in view, two old and one new, while `new_executions` holds just the
  // run added during the first pause.
  EXPECT_EQ(events[1]["data"]["count"], 3);
  // Nothing was added during the second pause, so the third poll has no new run to report.
  EXPECT_EQ(events[2]["data"]["event"], "heartbeat");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i]["data"]["poll"], i + 1);
    EXPECT_EQ(events[i]["data"]["interval_seconds"], 1);
  }
  EXPECT_EQ(cap.out.find("\n{\n"), std::string::npos);  // compact lines
}

TEST(RunsWatch, TextModeAndSlidingWindow) {
  RepoServer fx;
  std::string wf = fx.add("Hello");
  fx.n8n.add_execution(execution(wf, "success", 50));
  CapturedContext cap;
  int slept = 0;
  cap.ctx.sleeper = [&](std::chrono::milliseconds d) {
    cap.sleeps.push_back(d);
    cap.instant += d;
    // By the second pause the clock stands 70 s after the start. This run starts 65 s after it, so
    // the third poll sees it 5 s old, inside the window.
    if (++slept == 2) fx.n8n.add_execution(execution(wf, "error", -65));
  };
  // --last 1m slides with the clock: the run 50 s before the start falls out of poll 2 (35 s later).
  ASSERT_TRUE(fx.run_in_process({"runs", "watch", "--workflow", "Hello", "--last", "1m", "--interval", "35",
                                 "--iterations", "3", "--output", "text"},
                                cap)
                  .ok());
  // There are two headings for three polls: the second poll found nothing new and printed nothing.
  EXPECT_EQ(cap.err,
            "Watching executions on `local` every 35s. Press Ctrl-C to stop.\nWorkflow filter: Hello\n"
            "Window: last 1m\nCurrent executions:\n\nNew executions:\n");
  // Counts the table headers, one for the first listing and one for the new run.
  std::size_t headers = 0;
  for (std::size_t at = cap.out.find("ID "); at != std::string::npos; at = cap.out.find("ID ", at + 1)) ++headers;
  EXPECT_EQ(headers, 2u) << cap.out;
  EXPECT_NE(cap.out.find("\n2          error"), std::string::npos) << cap.out;

  CapturedContext empty;
  // Zero iterations end the command without output or pauses.
  ASSERT_TRUE(
      fx.run_in_process({"--quiet", "--output", "text", "runs", "watch", "--status", "waiting", "--iterations", "0"},
                        empty)
          .ok());
  EXPECT_EQ(empty.err, "");
  EXPECT_EQ(empty.out, "");
  EXPECT_TRUE(empty.sleeps.empty());
}

TEST(RunsStats, WindowFileAndGroups) {
  RepoServer fx;
  std::string a = fx.add("Alpha");
  std::string b = fx.add("Beta");
  // 90000 s is 25 hours, one hour too old for the default window.
  fx.n8n.add_execution(execution(a, "success", 90000));  // outside the default day
  fx.n8n.add_execution(execution(a, "success", 3000, 1));
  fx.n8n.add_execution(execution(a, "error", 2000, 3));
  fx.n8n.add_execution(execution(b, "crashed", 1000, 2));
  fx.n8n.add_execution(execution(b, "success", 10, 0.5));

  CapturedContext day;
  ASSERT_TRUE(fx.run_in_process({"runs", "stats"}, day).ok());
  Json data = day.envelope_data();
  EXPECT_EQ(data["period"], "last 24h");
  EXPECT_EQ(data["total"], 4);
  // The crashed run is part of the total but is neither a success nor a failure, so 2 and 1 do not
  // add up to 4. The rate is 2 of 4, or 50.0.
  EXPECT_EQ(data["succeeded"], 2);
  EXPECT_EQ(data["failed"], 1);
  EXPECT_EQ(data["success_rate"], 50.0);
  // The starts lie 3000, 2000, 1000 and 10 s back, which gives gaps of 1000, 1000 and 990 s.
  EXPECT_EQ(data["max_gap_ms"], 1000000);  // equal gaps: the earliest pair
  EXPECT_EQ(data["max_gap_from"], ago(3000));
  EXPECT_EQ(data["max_gap_to"], ago(2000));
  // The durations are 1000, 3000, 2000 and 500 ms: 6500 divided by 4 is 1625.
  EXPECT_EQ(compact_json(data["duration_ms"]), R"({"min":500,"max":3000,"avg":1625})");

  CapturedContext by;
  ASSERT_TRUE(fx.run_in_process({"runs", "stats", "--last", "1h", "--by", "workflow", "--output", "text"}, by).ok());
  EXPECT_NE(by.out.find("Period: last 1h\n\nTotal:      4\n"), std::string::npos) << by.out;
  // Beta's row shows one run at 100.0%, because its crashed run is left out of the group while
  // still counting in the overall total of 4.
  EXPECT_NE(by.out.find("WORKFLOW                            TOTAL   FAILED     OK%\n"
                        "Alpha                                   2        1   50.0%\n"
                        "Beta                                    1        0  100.0%\n"),
            std::string::npos)
      << by.out;

  CapturedContext since;
  // Of Alpha's runs, the one from 3000 s ago lies before the cutoff and the one from 2000 s ago
  // after it, so one is left.
  ASSERT_TRUE(fx.run_in_process({"runs", "stats", a, "--since", ago(2500)}, since).ok());
  Json one = since.envelope_data();
  EXPECT_EQ(one["workflow_id"], a);
  EXPECT_EQ(one["workflow_name"], "Alpha");
  EXPECT_EQ(one["period"], "since " + ago(2500));
  EXPECT_EQ(one["total"], 1);

  auto in_repo = [&](const std::string& p) { return (fx.repo.root() / p).string(); };
  // This file has Beta's id, so naming it must give Beta's figures: the crashed run and the
  // successful one, 2 in all.
  fx.repo.write(in_repo("flows/a.json"), R"({"id":")" + b + R"(","name":"Beta"})");
  fx.repo.write(in_repo("workflows/no-id.workflow.json"), R"({"name":"Draft"})");
  fx.repo.write(in_repo("workflows/broken.workflow.json"), "{");
  fx.repo.write(in_repo("drafts/elsewhere.workflow.json"), R"({"id":"x1","name":"Elsewhere"})");
  CapturedContext file;
  ASSERT_TRUE(fx.run_in_process({"runs", "stats", in_repo("flows/a.json")}, file).ok());
  EXPECT_EQ(file.envelope_data()["workflow_name"], "Beta");
  EXPECT_EQ(file.envelope_data()["total"], 2);

  struct Failure {
    std::string arg;
    int exit_code;
    std::string message_start;
  };
  // The exit code separates the kinds of failure: 10 for a file that cannot be tied to a workflow
  // here, 2 for broken JSON, 11 for a file or name that is not found.
  const std::vector<Failure> failures = {
      {in_repo("workflows/no-id.workflow.json"), 10,
       "`" + in_repo("workflows/no-id.workflow.json") + "` has no workflow `id`; pull it first"},
      {in_repo("workflows/broken.workflow.json"), 2, "Invalid workflow JSON: "},
      // Outside the workflow folder a file has no sidecar or server of this repository.
      {in_repo("drafts/elsewhere.workflow.json"), 10,
       "`" + in_repo("drafts/elsewhere.workflow.json") + "` is outside the workflow folder "},
      {in_repo("missing/x.json"), 11, "Workflow file not found: "},
      {"Nobody", 11, "No workflow matched `Nobody`."},
  };
  for (const auto& f : failures) {
    CapturedContext cap;
    Status s = fx.run_in_process({"runs", "stats", f.arg}, cap);
    ASSERT_FALSE(s.ok()) << f.arg;
    EXPECT_EQ(s.error().exit_code, f.exit_code) << f.arg;
    // Compares just the start of the message; the rest may vary with the parser or the path.
    EXPECT_EQ(s.error().message.rfind(f.message_start, 0), 0u) << s.error().message;
  }
}

}  // namespace

}  // namespace runs_test
