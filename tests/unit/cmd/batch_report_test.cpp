/*
 * Feeds rows to a `BatchReport` over a captured context and compares the standard error, the
 * standard output and the returned status with fixed text. Small builders make the rows, and one
 * of two `BatchKind` constants decides which statuses are counted and where a failed JSON run
 * leaves its data. The calls follow one order: steps, added or skipped rows and counts first, then
 * `end_rows`, then `finish`, which yields the status.
 */
#include "cmd/batch_report.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output.h"
#include "support/captured_context.h"

namespace batch_report_test {

namespace {

// The order in `counted` is the order of the summary line and of the count keys in the JSON data.
// `on_failure` keeps its default here, and the failed JSON pull below still prints its envelope
// and has no error details.
const BatchKind kPulls{.command = "pull", .progress_verb = "Pulling", .counted = {"pulled", "unchanged", "failed", "pruned"}};
// With `details_only`, a failed JSON push prints nothing on standard output: the same data travels
// in the error's details instead.
const BatchKind kPushes{.command = "push",
                        .progress_verb = "Pushing",
                        .counted = {"pushed", "unchanged", "skipped", "failed"},
                        .on_failure = BatchKind::OnFailure::details_only};

// `id` is copied, not moved, because the name is built from it on the next line. An empty path
// leaves `workflow_path` unset, and the JSON row then has no such key.
BatchRow row(std::string id, std::string status, std::string path = "") {
  BatchRow r;
  r.workflow_id = id;
  r.name = "n-" + id;
  r.status = std::move(status);
  if (!path.empty()) r.workflow_path = path;
  return r;
}

// The row has no path, so its note names only the id and the error; a hint follows on an indented
// line of its own.
BatchRow failed(std::string id, std::string error, std::optional<std::string> hint = std::nullopt) {
  BatchRow r = row(std::move(id), "failed");
  r.error = std::move(error);
  r.hint = std::move(hint);
  return r;
}

// Works on its own copy of the row. The data's `warning_count` is the sum over the rows, and a row
// with no findings has no such key.
BatchRow with_findings(BatchRow r, std::size_t n) {
  r.warning_count = n;
  return r;
}

TEST(BatchReportOut, RowsGiveTheNotesSummaryEnvelopeAndFailure) {
  struct Case {
    const char* name;
    const BatchKind& kind;
    std::vector<BatchRow> rows;
    bool json;
    std::string err, out;
    std::string failure;  // empty: the run succeeds
    bool envelope_in_details = false;
  };
  // Built outside the table because `row` has no parameter for the settings left out.
  BatchRow stripped = row("p", "pushed", "p.json");
  stripped.stripped_settings = {"binaryMode"};
  const Case cases[] = {
      {"pull in text", kPulls, {row("a", "pulled", "a.json"), row("b", "unchanged", "b.json")}, false,
       "Pulled a -> a.json\nUnchanged b (b.json)\n---\nPulled: 1, Unchanged: 1, Failed: 0, Pruned: 0\n", "", ""},
      {"a failure and its hint", kPulls, {failed("x", "Gone.", "Pull it again.")}, false,
       "Failed x: Gone.\n  Pull it again.\n---\nPulled: 0, Unchanged: 0, Failed: 1, Pruned: 0\n", "",
       "1 of 1 workflow(s) failed to pull."},
      {"findings warn on standard output", kPulls, {with_findings(row("a", "pulled", "a.json"), 2)}, false,
       "Pulled a -> a.json\n---\nPulled: 1, Unchanged: 0, Failed: 0, Pruned: 0\n",
       "Warning: found 2 potential sensitive-data warning(s) in a.json.\nRun `wflo validate a.json` to inspect the "
       "findings.\n",
       ""},
      {"push with settings left out", kPushes, {stripped, row("c", "unchanged", "c.json")}, false,
       "Pushed p -> p.json\nNote: omitted API-incompatible setting(s): binaryMode (the server keeps its stored "
       "values).\nUnchanged c (c.json)\n---\nPushed: 1, Unchanged: 1, Skipped: 0, Failed: 0\n",
       "", ""},
      // JSON mode: `out` is the compact data, printed in the envelope or carried in the error.
      {"json pull failure prints the envelope first", kPulls,
       {with_findings(row("a", "pulled", "a.json"), 1), failed("x", "Gone.")}, true, "",
       R"({"total":2,"pulled":1,"unchanged":0,"failed":1,"pruned":0,"warning_count":1,"results":[)"
       R"({"workflow_id":"a","name":"n-a","status":"pulled","workflow_path":"a.json","warning_count":1},)"
       R"({"workflow_id":"x","name":"n-x","status":"failed","error":"Gone."}]})",
       "1 of 2 workflow(s) failed to pull."},
      {"json push failure keeps the envelope in the error", kPushes,
       {failed("x", "Conflict."), row("y", "pushed", "y.json")}, true, "",
       R"({"total":2,"pushed":1,"unchanged":0,"skipped":0,"failed":1,"warning_count":0,"results":[)"
       R"({"workflow_id":"x","name":"n-x","status":"failed","error":"Conflict."},)"
       R"({"workflow_id":"y","name":"n-y","status":"pushed","workflow_path":"y.json"}]})",
       "1 of 2 workflow(s) failed to push.", true},
      {"json success", kPushes, {row("y", "unchanged", "y.json")}, true, "",
       R"({"total":1,"pushed":0,"unchanged":1,"skipped":0,"failed":0,"warning_count":0,"results":[)"
       R"({"workflow_id":"y","name":"n-y","status":"unchanged","workflow_path":"y.json"}]})",
       ""},
  };
  for (const auto& c : cases) {
    CapturedContext cap(std::nullopt, c.json);
    BatchReport report(cap.ctx, c.kind, c.rows.size());
    for (const auto& r : c.rows) report.add(r);
    report.end_rows();
    Status status = report.finish();
    EXPECT_EQ(cap.err, c.err) << c.name;
    std::string out = c.out;
    // `c.out` holds the bare data, so it is wrapped in the envelope here. It must be valid JSON,
    // since the parse result is dereferenced unchecked.
    if (c.json && !c.envelope_in_details) out = json_envelope_text(c.kind.command, *parse_json(c.out), true);
    EXPECT_EQ(cap.out, c.json && c.envelope_in_details ? "" : out) << c.name;
    if (c.failure.empty()) {
      EXPECT_TRUE(status.ok()) << c.name;
      continue;
    }
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error().message, c.failure) << c.name;
    EXPECT_EQ(status.error().code, std::string(c.kind.command) + ".partial_failure") << c.name;
    EXPECT_EQ(status.error().exit_code, 6) << c.name;
    // An assertion, not an expectation: the loop below dereferences the details, so a mismatch has
    // to stop the test first.
    ASSERT_EQ(status.error().details.has_value(), c.envelope_in_details) << c.name;
    if (c.envelope_in_details) {
      EXPECT_EQ(compact_json(*status.error().details), c.out) << c.name;
    }
  }
}

// `skip` sets the status itself, so the row is passed with an empty one, and its reason ends up
// both in the note and in the row's `error`.
TEST(BatchReportOut, SkippedRowsAndSetCountsShowInTheSummaryAndData) {
  CapturedContext cap;
  BatchReport report(cap.ctx, kPushes, 2);
  report.skip(row("u1", "", "loose.json"), "untracked");
  report.add(with_findings(row("p", "pushed", "p.json"), 3));
  report.set_count("pruned", 4);  // not a push count: ignored
  report.end_rows();
  ASSERT_TRUE(report.finish().ok());
  EXPECT_EQ(cap.err,
            "Skipped u1 (loose.json) \u2014 untracked\nPushed p -> p.json\n---\n"
            "Pushed: 1, Unchanged: 0, Skipped: 1, Failed: 0\n");

  // Members of `head` come before the totals and those of `tail` after `results`. No `pruned` key
  // appears between them, though its count was set above.
  Json head = Json::object();
  head["instance"] = "local";
  Json tail = Json::object();
  tail["pruned_results"] = Json::array();
  Json data = report.data(head, tail);
  std::vector<std::string> keys;
  for (const auto& [key, value] : data.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"instance", "total", "pushed", "unchanged", "skipped", "failed",
                                            "warning_count", "results", "pruned_results"}));
  EXPECT_EQ(data["warning_count"], 3);
  EXPECT_EQ(data["results"][0]["status"], "skipped");
  EXPECT_EQ(data["results"][0]["error"], "Workflow is untracked");
}

// Each write starts by clearing the line, so a note replaces the progress text, and `end_rows`
// clears what step 2 left. No summary is expected because `finish` is not called.
TEST(BatchReportOut, ProgressLineMakesWayForEachNote) {
  CapturedContext cap;
  cap.ctx.err_is_terminal = true;
  BatchReport report(cap.ctx, kPulls, 2);
  report.step(1, "n-a");
  report.add(row("a", "pulled", "a.json"));
  report.step(2, "n-b");
  report.end_rows();
  EXPECT_EQ(cap.err, "\r\x1b[2KPulling 1/2: n-a\r\x1b[2KPulled a -> a.json\n\r\x1b[2KPulling 2/2: n-b\r\x1b[2K");
}

}  // namespace

}  // namespace batch_report_test
