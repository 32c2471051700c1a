/*
 * Checks how listed executions become rows with durations and workflow names, first with plain
 * JSON and then through a client talking to a fake server. Fetching reads the list, looks up each
 * distinct workflow once, and joins the names to the rows by id. A missing name only leaves a gap
 * in the row, whereas a server error during the lookup fails the whole fetch.
 */
#include <gtest/gtest.h>

#include "runs_rows.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"

namespace runs_rows_test {

namespace {

using fixture::parse;

ApiClient runs_client(const FakeN8n& n8n) { return fixture::client_for(n8n, "", "runs"); }

TEST(RunsRows, DurationsAndTheirText) {
  struct Case {
    std::string item;
    std::optional<std::int64_t> ms;
    std::string text;
  };
  // A duration needs two strings that parse as full timestamps; null, a number or a bare date
  // gives none, shown as a dash. Offsets are applied first, so 12:00:01.500+02:00 is 1.5 s after
  // 10:00:00Z. A stop before the start stays negative.
  const std::vector<Case> cases = {
      {R"({"startedAt":"2024-03-01T10:00:00.000Z","stoppedAt":"2024-03-01T12:00:01.500+02:00"})", 1500, "1.50s"},
      {R"({"startedAt":"2024-03-01T10:00:00.040Z","stoppedAt":"2024-03-01T10:00:00Z"})", -40, "-40ms"},
      {R"({"startedAt":"2024-03-01T10:00:00Z","stoppedAt":null})", std::nullopt, "-"},
      {R"({"startedAt":"2024-03-01","stoppedAt":"2024-03-01T10:00:00Z"})", std::nullopt, "-"},
      {R"({"startedAt":5,"stoppedAt":"2024-03-01T10:00:00Z"})", std::nullopt, "-"},
      {R"({"startedAt":"2024-03-01T10:00:00Z","stoppedAt":"2024-03-01T10:00:00.0009Z"})", 0, "0ms"},
      // Far apart instants are still exact: no 64-bit nanosecond overflow.
      {R"({"startedAt":"1000-01-01T00:00:00Z","stoppedAt":"1000-01-01T00:01:00Z"})", 60000, "1.00m"},
  };
  for (const auto& c : cases) {
    Json item = parse(c.item);
    EXPECT_EQ(execution_duration_ms(item), c.ms) << c.item;
    EXPECT_EQ(format_duration_ms(execution_duration_ms(item)), c.text) << c.item;
  }
  // The unit is picked from the milliseconds before rounding, so 59999 prints as 60.00s and not as
  // 1.00m. Minutes are the largest unit here, even for 90 of them. 1005 gives 1.00s because 1.005
  // as a double lies just below the halfway point.
  const std::vector<std::pair<std::int64_t, std::string>> texts = {
      {0, "0ms"},      {250, "250ms"},   {999, "999ms"},    {1000, "1.00s"},   {1005, "1.00s"},
      {1500, "1.50s"}, {59999, "60.00s"}, {60000, "1.00m"}, {150000, "2.50m"}, {3600000, "60.00m"},
      {5400000, "90.00m"}};
  for (const auto& [ms, text] : texts) EXPECT_EQ(format_duration_ms(ms), text) << ms;
}

TEST(RunsRows, RowsTakeStringMembersOnly) {
  std::vector<Json> items = {
      parse(R"({"id":"7","workflowId":"w1","status":"success","mode":"webhook","startedAt":"2024-03-01T10:00:00.000Z",
                "stoppedAt":"2024-03-01T10:00:00.250Z","waitTill":null,"finished":true})"),
      parse(R"({"id":8,"workflowId":12,"status":null})"),
      parse(R"({"id":"9","workflowId":"w2"})"),
  };
  // Members of another type count as absent. The numeric id 8 turns into an empty string, since id
  // is written regardless, while the other absent fields are left out of the JSON. Workflow w2 is
  // not in the map, so its row has an id but no name.
  auto rows = build_execution_rows(items, {{"w1", "Hello"}});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(compact_json(execution_row_json(rows[0])),
            R"({"id":"7","workflow_id":"w1","workflow_name":"Hello","status":"success","mode":"webhook",)"
            R"("started_at":"2024-03-01T10:00:00.000Z","stopped_at":"2024-03-01T10:00:00.250Z","duration_ms":250})");
  EXPECT_EQ(compact_json(execution_row_json(rows[1])), R"({"id":""})");
  EXPECT_EQ(compact_json(execution_row_json(rows[2])), R"({"id":"9","workflow_id":"w2"})");
}

TEST(RunsRows, NamesAreLookedUpOncePerDistinctWorkflow) {
  struct Case {
    std::string label;
    std::vector<std::string> workflow_ids;  // "" for an item without workflowId
    std::map<std::string, std::optional<std::string>> replies;  // id -> reply text, none = 404
    std::vector<std::string> asked;
    WorkflowNames names;
  };
  // Repeats of an id cost one request, even when the reply is 404 or carries no usable name; such
  // ids are simply left out of the result. The name may sit at the top level or inside a data
  // object.
  const std::vector<Case> cases = {
      {"ten of one workflow", std::vector<std::string>(10, "a"), {{"a", R"({"name":"A"})"}}, {"a"}, {{"a", "A"}}},
      {"data envelope and bare reply", {"a", "b", "a"},
       {{"a", R"({"data":{"name":"A"}})"}, {"b", R"({"name":"B"})"}}, {"a", "b"}, {{"a", "A"}, {"b", "B"}}},
      {"deleted workflow asked once", {"gone", "gone", "gone"}, {{"gone", std::nullopt}}, {"gone"}, {}},
      {"name of another type", {"n", "n"}, {{"n", R"({"name":5})"}}, {"n"}, {}},
      {"no workflowId, no request", {"", ""}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<Json> items;
    for (const auto& id : c.workflow_ids) items.push_back(id.empty() ? Json::object() : Json{{"workflowId", id}});
    std::vector<std::string> asked;
    auto names = lookup_workflow_names(
        [&](std::string_view id) -> Result<std::optional<Json>> {
          asked.emplace_back(id);
          // An id with no entry in the case makes at() throw, so an unexpected request fails the
          // test.
          const auto& reply = c.replies.at(std::string(id));
          if (!reply) return std::optional<Json>();
          return std::optional<Json>(parse(*reply));
        },
        items);
    ASSERT_TRUE(names.ok()) << c.label;
    EXPECT_EQ(asked, c.asked) << c.label;
    EXPECT_EQ(*names, c.names) << c.label;
  }
}

TEST(RunsRows, FetchPagesFiltersAndNamesOnTheServer) {
  FakeN8n n8n;
  Json a = n8n.add_workflow(FakeN8n::workflow_doc("Alpha"));
  Json b = n8n.add_workflow(FakeN8n::workflow_doc("Beta"));
  // Odd steps belong to Alpha and even ones to Beta, so the newest execution, from step 5, is
  // Alpha's and the one before it is Beta's.
  for (int i = 0; i < 6; ++i) n8n.add_execution({{"workflowId", i % 2 ? a["id"] : b["id"]}, {"status", "success"}});
  ApiClient api = runs_client(n8n);
  n8n.clear_requests();
  auto fetched = fetch_execution_rows(api, std::nullopt, std::nullopt, 4, std::nullopt);
  ASSERT_TRUE(fetched.ok()) << fetched.error().message;
  ASSERT_EQ(fetched->rows.size(), 4u);
  // Six executions exist and four were asked for, so more must be reported.
  EXPECT_TRUE(fetched->more);
  EXPECT_EQ(fetched->rows[0].id, "6");  // newest first
  EXPECT_EQ(fetched->rows[0].workflow_name, "Alpha");
  EXPECT_EQ(fetched->rows[1].workflow_name, "Beta");
  EXPECT_EQ(n8n.request_count(), 3u);  // one page, two names

  // A server error on the second name fails the whole fetch.
  n8n.clear_requests();
  // Only Beta's lookup is replaced; returning no reply leaves other requests to the fake server.
  n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.path == "/api/v1/workflows/" + b["id"].get<std::string>()) return FakeReply::json(500, {{"message", "boom"}});
    return std::nullopt;
  });
  auto failed = fetch_execution_rows(api, std::nullopt, std::nullopt, 4, std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, "api.http_500");
  EXPECT_EQ(failed.error().message, "boom");
  // The interceptor has to go before the filter checks, which need Beta to be readable again.
  n8n.set_interceptor(nullptr);

  // No --workflow: no request; a name resolves to its id.
  n8n.clear_requests();
  auto none = resolve_workflow_filter(api, std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  EXPECT_EQ(n8n.request_count(), 0u);
  auto by_name = resolve_workflow_filter(api, std::string("Beta"));
  ASSERT_TRUE(by_name.ok()) << by_name.error().message;
  EXPECT_EQ(*by_name, b["id"].get<std::string>());

  // A second workflow with the same name makes the name useless as a filter, and the result is an
  // error instead of a pick.
  n8n.add_workflow(FakeN8n::workflow_doc("Beta"));
  auto ambiguous = resolve_workflow_filter(api, std::string("Beta"));
  ASSERT_FALSE(ambiguous.ok());
  EXPECT_EQ(ambiguous.error().code, "workflow.ambiguous");
}

TEST(RunsRows, EmptyListAsksForNoNames) {
  FakeN8n n8n;
  ApiClient api = runs_client(n8n);
  auto fetched = fetch_execution_rows(api, std::nullopt, std::string("error"), 20, std::nullopt);
  ASSERT_TRUE(fetched.ok());
  EXPECT_TRUE(fetched->rows.empty());
  EXPECT_FALSE(fetched->more);
  ASSERT_EQ(n8n.request_count(), 1u);
  // Arguments without a value add nothing to the query, and with no rows the list request is the
  // only one sent.
  EXPECT_EQ(n8n.last_request().query, "limit=20&status=error");
}

}  // namespace

}  // namespace runs_rows_test
