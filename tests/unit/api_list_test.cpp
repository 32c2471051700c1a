/*
 * Checks how the client reads lists of workflows, executions and credentials page by page: which
 * requests it sends, when it stops, what it keeps and how it reports that more remains. Tests
 * script pages with push_reply or an interceptor, or fill the fake's store and let it page by
 * itself. Two tests run a listing twice, once asking for pages ahead and once with
 * WFLO_TEST_ONE_BY_ONE set, and compare the runs. The guards against repeated and endless cursors
 * are tested with servers that would otherwise keep the client busy.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "api.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/scopes.h"

namespace api_list_test {

namespace {

using fixture::client_for;

std::vector<std::string> names_of(const std::vector<Json>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i["name"]);
  return out;
}

// The id equals the name, so a list of names can be compared with a list of ids, as the tests of
// tracked ids do.
Json named(const std::string& name) { return {{"id", name}, {"name", name}}; }
// Without a cursor the reply carries a null `nextCursor`, which marks the last page.
FakeReply page(const std::vector<Json>& items, std::optional<std::string> cursor) {
  Json data = Json::array();
  for (const auto& i : items) data.push_back(i);
  return FakeReply::json(200, {{"data", data}, {"nextCursor", json_or_null(cursor)}});
}

// A thousand items at 250 a page make exactly four requests: the fourth page carries no cursor, so
// no fifth, empty page is fetched.
TEST(WorkflowList, ThousandWorkflowsPageThrough) {
  FakeN8n n8n;
  for (int i = 0; i < 1000; ++i) n8n.add_workflow(FakeN8n::workflow_doc("wf " + std::to_string(i)));
  ApiClient api = client_for(n8n);
  auto all = api.list_workflows({});
  ASSERT_TRUE(all.ok()) << all.error().message;
  ASSERT_EQ(all->items.size(), 1000u);
  EXPECT_FALSE(all->more);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(all->items[i]["name"], "wf " + std::to_string(i));
  auto requests = n8n.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].query, "limit=250");
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].query.substr(0, 17), "limit=250&cursor=") << requests[i].query;
    // The fake's cursor encodes limit and offset; request 1 resumes at offset 250, request 2 at
    // 500 and request 3 at 750.
    EXPECT_EQ(requests[i].param("cursor"), fake_base64_encode("{\"limit\":250,\"offset\":" + std::to_string(250 * i) + "}"));
  }

  n8n.clear_requests();
  // 300 items need two pages, which hold 500 between them, so the rest of the second page already
  // makes `more` true.
  auto limited = api.list_workflows({.limit = 300});
  ASSERT_TRUE(limited.ok());
  EXPECT_EQ(limited->items.size(), 300u);
  EXPECT_TRUE(limited->more);
  EXPECT_EQ(n8n.request_count(), 2u);
}

// Each row gives a query, the scripted pages, and the names, `more` flag and exact query strings
// expected. Comparing the whole list of queries catches an additional request as well as a wrong
// one.
TEST(WorkflowList, LimitsFiltersAndMoreFlag) {
  struct Case {
    std::string label;
    WorkflowListQuery query;
    std::vector<FakeReply> replies;
    std::vector<std::string> names;
    bool more;
    std::vector<std::string> queries;
  };
  // Eight matches against a limit of 5 leave three over on the same page, so `more` is true
  // although that page has no cursor.
  std::vector<Json> five, eight_matching;
  for (int i = 0; i < 5; ++i) five.push_back(named("w" + std::to_string(i)));
  for (int i = 0; i < 8; ++i) eight_matching.push_back(named("Report " + std::to_string(i)));
  std::vector<Json> mixed = {named("report a"), named("other"), named("REPORT b"), named("x"), named("my Report c")};
  // Without a filter the limit goes to the server, capped at 250, so 600 asks for 250. A name
  // filter is applied by the client after the page arrives, so it asks for full pages whatever the
  // limit. In the mixed row the third match is the last item and there is no cursor, so `more`
  // stays false; a bare array or a cursor that is not a string also ends the paging.
  const std::vector<Case> cases = {
      {"limit 0 sends nothing", {.limit = 0}, {}, {}, false, {}},
      {"limit 5 with a cursor", {.limit = 5}, {page(five, "next")}, {"w0", "w1", "w2", "w3", "w4"}, true, {"limit=5"}},
      {"limit 5 without a cursor", {.limit = 5}, {page(five, std::nullopt)}, {"w0", "w1", "w2", "w3", "w4"}, false,
       {"limit=5"}},
      {"filter asks for full pages", {.limit = 5, .name_filter = "report"}, {page(eight_matching, std::nullopt)},
       {"Report 0", "Report 1", "Report 2", "Report 3", "Report 4"}, true, {"limit=250"}},
      {"filter, limit reached on the last item", {.limit = 3, .name_filter = "RePoRt"}, {page(mixed, std::nullopt)},
       {"report a", "REPORT b", "my Report c"}, false, {"limit=250"}},
      {"filter across pages", {.name_filter = "report"}, {page({named("report 1"), named("no")}, "c1"),
                                                         page({named("x"), named("Report 2")}, std::nullopt)},
       {"report 1", "Report 2"}, false, {"limit=250", "limit=250&cursor=c1"}},
      {"active filter is sent", {.limit = 1, .active = true}, {page({named("on")}, std::nullopt)}, {"on"}, false,
       {"limit=1&active=true"}},
      {"bare array is one page", {}, {FakeReply::json(200, Json::array({named("a"), named("b")}))}, {"a", "b"}, false,
       {"limit=250"}},
      {"non-string cursor ends paging", {}, {FakeReply::json(200, {{"data", {named("a")}}, {"nextCursor", 7}})}, {"a"},
       false, {"limit=250"}},
      {"limit above the page cap", {.limit = 600}, {page({named("a")}, std::nullopt)}, {"a"}, false, {"limit=250"}},
  };
  for (const auto& c : cases) {
    FakeN8n n8n;
    for (const auto& r : c.replies) n8n.push_reply(r);
    auto got = client_for(n8n).list_workflows(c.query);
    ASSERT_TRUE(got.ok()) << c.label << ": " << got.error().message;
    EXPECT_EQ(names_of(got->items), c.names) << c.label;
    EXPECT_EQ(got->more, c.more) << c.label;
    std::vector<std::string> queries;
    for (const auto& r : n8n.requests()) queries.push_back(r.query);
    EXPECT_EQ(queries, c.queries) << c.label;
  }
}

TEST(WorkflowList, NameTest) {
  struct Case { Json item; std::optional<std::string> filter; bool match; };
  // No filter and an empty filter both accept an item even if its name is not a string. Any other
  // filter needs a string name, so `5` does not match the number 5.
  const Case cases[] = {
      {{{"name", "Daily Report"}}, std::nullopt, true},
      {{{"name", "Daily Report"}}, "REPORT", true},
      {{{"name", "Daily Report"}}, "", true},
      {{{"name", "Daily Report"}}, "weekly", false},
      {{{"name", 5}}, "", true},
      {{{"name", 5}}, "5", false},
      {Json::object(), "x", false},
      {{{"name", "\xC3\x89t\xC3\xA9"}}, "\xC3\xA9t\xC3\xA9", false},  // only ASCII folds
  };
  for (const auto& c : cases) EXPECT_EQ(workflow_name_matches(c.item, c.filter), c.match) << compact_json(c.item);
}

// Runs the same kinds of bad reply through the four listings. For a 404, workflows and executions
// give the general api.empty_response, while both credential listings say that their endpoint is
// not available.
TEST(PagedLists, ShapeAndMissingEndpointErrors) {
  struct Case {
    std::string label;
    std::function<AppError(const ApiClient&, const FakeN8n&)> call;
    FakeReply reply;
    std::string code, message;
  };
  // The four lambdas share one signature so that the table can mix them; only the internal
  // credential list uses the fake, for its cookie and browser id. They read error() unchecked, so
  // each reply has to make its call fail.
  auto wf = [](const ApiClient& a, const FakeN8n&) { return a.list_workflows({}).error(); };
  auto ex = [](const ApiClient& a, const FakeN8n&) { return a.list_executions({}).error(); };
  auto cred = [](const ApiClient& a, const FakeN8n&) { return a.list_credentials().error(); };
  auto rest = [](const ApiClient& a, const FakeN8n& n) {
    return a.list_rest_credentials(n.session_cookie(), n.browser_id()).error();
  };
  const FakeReply not_array = FakeReply::json(200, {{"data", {{"a", 1}}}});
  const FakeReply missing = FakeReply::json(404, {{"message", "not found"}});
  FakeReply blank;
  // For public credentials a blank body is reported the same way as a 404.
  blank.body = " ";
  const std::vector<Case> cases = {
      {"workflows: data not an array", wf, not_array, "api.invalid_response", "Expected a paginated workflow list response."},
      {"executions: scalar reply", ex, FakeReply::json(200, 5), "api.invalid_response",
       "Expected a paginated execution list response."},
      {"credentials: object without data", cred, FakeReply::json(200, Json::object()), "api.invalid_response",
       "Expected a paginated credential list response."},
      {"rest credentials: data not an array", rest, not_array, "api.invalid_response",
       "Expected an internal REST credential list response."},
      {"workflows: 404", wf, missing, "api.empty_response", "The API returned an empty response body."},
      {"executions: 404", ex, missing, "api.empty_response", "The API returned an empty response body."},
      {"credentials: 404", cred, missing, "api.http_404", "The public credential inventory endpoint is not available."},
      {"credentials: blank", cred, blank, "api.http_404", "The public credential inventory endpoint is not available."},
      {"rest credentials: 404", rest, missing, "api.http_404",
       "The internal REST credential inventory endpoint is not available."},
      {"workflows: server error passes through", wf, FakeReply::json(400, {{"message", "An invalid cursor was provided"}}),
       "api.http_400", "An invalid cursor was provided"},
  };
  for (const auto& c : cases) {
    FakeN8n n8n;
    n8n.push_reply(c.reply);
    ApiClient api = client_for(n8n);
    AppError e = c.call(api, n8n);
    // Kind and exit code are the same for every row; the code and the message tell the failures
    // apart.
    EXPECT_EQ(e.kind, "api") << c.label;
    EXPECT_EQ(e.exit_code, 6) << c.label;
    EXPECT_EQ(e.code, c.code) << c.label;
    EXPECT_EQ(e.message, c.message) << c.label;
  }
}

// The cursors run c1, c2, c1. The repeat is not next to its first use, so comparing with just the
// previous cursor would miss it; the client has to remember the ones it has followed.
TEST(PagedLists, RepeatedCursorEndsPaging) {
  auto check = [](const std::string& label, auto call) {
    FakeN8n n8n;
    n8n.push_reply(page({named("a")}, "c1"));
    n8n.push_reply(page({named("b")}, "c2"));
    n8n.push_reply(page({named("c")}, "c1"));
    // This page is queued but must not be reached: the third reply repeats c1, and the count of
    // three shows that the client stopped there.
    n8n.push_reply(page({named("d")}, std::nullopt));
    AppError e = call(client_for(n8n));
    EXPECT_EQ(e.code, "api.invalid_response") << label;
    EXPECT_EQ(e.message, "The server repeated a page cursor.") << label;
    EXPECT_EQ(n8n.request_count(), 3u) << label;
  };
  check("workflows", [](const ApiClient& a) { return a.list_workflows({}).error(); });
  check("executions", [](const ApiClient& a) { return a.list_executions({}).error(); });
  check("credentials", [](const ApiClient& a) { return a.list_credentials().error(); });
}

// A server that hands out a new cursor on every page stops the paging at 10,000 pages. This one
// ends by itself a little later, so a client without the bound lists everything instead.
TEST(PagedLists, NewCursorsForeverStopAtTenThousandPages) {
  FakeN8n n8n;
  // Atomic because the interceptor counts while the fake serves requests and the test reads the
  // total from its own thread.
  std::atomic<int> served{0};
  n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
    int n = ++served;
    std::string id = "w" + std::to_string(n);
    std::optional<std::string> next;
    // Replies 1 to 10049 carry a new cursor and reply 10050 does not, so a client without the
    // bound would finish with a normal result and fail the assertion below instead of hanging.
    if (n < 10050) next = "c" + std::to_string(n);
    (void)r;
    return page({named(id)}, next);
  });
  auto listed = client_for(n8n).list_workflows({.keep_members = {"id"}});
  ASSERT_FALSE(listed.ok()) << "listed " << listed->items.size() << " items";
  EXPECT_EQ(listed.error().code, "api.invalid_response");
  EXPECT_EQ(listed.error().message, "The server offered more than 10,000 pages.");
  // The bound is exact for the requests too: page 10,001 is not asked for, not even ahead of time.
  EXPECT_EQ(served.load(), 10000);
}

TEST(PagedLists, RealServerLimitZeroCursorWouldLoop) {
  // The server answers limit=0 with a cursor back to the same page; the client never sends it.
  FakeN8n n8n;
  for (int i = 0; i < 3; ++i) n8n.add_workflow(FakeN8n::workflow_doc("w" + std::to_string(i)));
  ApiClient api = client_for(n8n);
  // Covers no limit, zero, and two limits below the three stored workflows. A request without the
  // parameter passes the check below as well.
  for (std::optional<std::size_t> limit : {std::optional<std::size_t>(), std::optional<std::size_t>(0),
                                           std::optional<std::size_t>(1), std::optional<std::size_t>(2)}) {
    n8n.clear_requests();
    ASSERT_TRUE(api.list_workflows({.limit = limit}).ok());
    for (const auto& r : n8n.requests()) EXPECT_NE(r.param("limit"), "0");
  }
  // Had it been sent, the guard stops the loop.
  n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
    // A request with a cursor gets a page pointing back to that same cursor; one without a cursor
    // falls through to the fake's ordinary answer.
    if (r.param("cursor")) return page({named("again")}, r.param("cursor"));
    return std::nullopt;
  });
  // send_public bypasses the list logic, which is how limit=0 can reach the server at all.
  auto looping = api.send_public("GET", "workflows", {{"limit", "0"}});
  ASSERT_TRUE(looping.ok());
  EXPECT_TRUE((**looping)["nextCursor"].is_string());
  // The looping reply becomes the first page of an ordinary listing. The client follows its
  // cursor, the interceptor returns the same one, and the listing fails.
  n8n.push_reply(FakeReply::json(200, **looping));
  auto e = api.list_workflows({});
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message, "The server repeated a page cursor.");
}

// The page after this one is asked for while this page's items still go through the shape,
// and the pages and requests are the plain loop's.
TEST(WorkflowList, TheNextPageIsAskedForWhileThisOneIsShaped) {
  FakeN8n n8n;
  for (int i = 0; i < 7; ++i) n8n.add_workflow(FakeN8n::workflow_doc("wf " + std::to_string(i)));
  // Seven workflows at three a page give pages of 3, 3 and 1.
  n8n.set_workflow_page_cap(3);
  ApiClient api = client_for(n8n);
  struct Run {
    std::vector<std::string> names;
    std::vector<bool> asked_meanwhile;  // per page but the last: was its successor asked for
    std::vector<std::string> queries;
  };
  // Lists everything once. The shape callback holds up the last item of a full page until the next
  // request has arrived or the patience runs out, which tells whether that request overlapped with
  // the shaping.
  auto run = [&](std::chrono::milliseconds patience) {
    Run out;
    n8n.clear_requests();
    WorkflowListQuery query;
    query.shape = [&](Json& item) {
      out.names.push_back(item["name"]);
      if (out.names.size() % 3 != 0) return;  // the last item of pages 1 and 2
      // After the third name page is 1, and a request count above 1 means that page 2 has been
      // asked for while page 1 is still being shaped.
      const std::size_t page = out.names.size() / 3;
      auto until = std::chrono::steady_clock::now() + patience;
      while (n8n.request_count() <= page && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      out.asked_meanwhile.push_back(n8n.request_count() > page);
    };
    EXPECT_TRUE(api.list_workflows(query).ok());
    for (const auto& r : n8n.requests()) out.queries.push_back(r.query);
    return out;
  };
  // Five seconds is an upper bound for a slow machine; the wait ends as soon as the request shows
  // up. The plain run has to sit out its patience on both pages, hence the much shorter 50 ms.
  Run quick = run(std::chrono::seconds(5));
  Run plain;
  {
    // The variable is set for this block only, so that just the second run fetches one page after
    // another.
    EnvScope one_by_one("WFLO_TEST_ONE_BY_ONE", "1");
    plain = run(std::chrono::milliseconds(50));
  }
  // There are two entries, not three: the last page holds one item, and seven names are no
  // multiple of three.
  EXPECT_EQ(quick.asked_meanwhile, std::vector<bool>({true, true}));
  EXPECT_EQ(plain.asked_meanwhile, std::vector<bool>({false, false}));
  EXPECT_EQ(quick.names.size(), 7u);
  EXPECT_EQ(quick.names, plain.names);
  EXPECT_EQ(quick.queries, plain.queries);
  EXPECT_EQ(quick.queries.size(), 3u);
}

// Pages that fail or lie give what the plain loop gives: the same items through the shape (and
// dropped), the same outcome, and the same requests; only a page found broken once it is read
// (it does not parse, or holds no list) may have had its successor asked for.
TEST(WorkflowList, PagesAskedForAheadChangeNoOutcome) {
  auto listed = [](std::vector<std::string> names, std::optional<std::string> cursor) {
    std::vector<Json> items;
    for (const auto& n : names) items.push_back(named(n));
    return page(items, cursor);
  };
  // Takes the body as raw text, for replies the JSON builder cannot produce: broken syntax, a
  // member given twice, an escaped cursor.
  auto text = [](std::string body) {
    FakeReply r;
    r.body = std::move(body);
    return r;
  };
  struct Case {
    std::string label;
    std::map<std::string, FakeReply> pages;  // by the cursor asked with ("" for the first)
    // How many more requests the run that asks ahead may send than the plain one. It is 1 where a
    // page shows a cursor but then turns out to be unusable, since its successor may already have
    // been requested.
    std::size_t extra_requests = 0;
    WorkflowListQuery query = {};
  };
  const FakeReply boom = FakeReply::json(500, {{"message", "boom"}});
  const std::vector<Case> cases = {
      {"three pages", {{"", listed({"a", "b"}, "c1")}, {"c1", listed({"c", "d"}, "c2")}, {"c2", listed({"e"}, {})}}},
      {"the second page fails", {{"", listed({"a", "b"}, "c1")}, {"c1", boom}}},
      {"the third page fails", {{"", listed({"a"}, "c1")}, {"c1", listed({"b"}, "c2")}, {"c2", boom}}},
      {"the second page is missing", {{"", listed({"a"}, "c1")}, {"c1", FakeReply::json(404, {{"message", "no"}})}}},
      {"the second page is no list", {{"", listed({"a"}, "c1")}, {"c1", FakeReply::json(200, {{"data", 1}, {"nextCursor", "c2"}})}, {"c2", boom}},
       1},
      {"a page repeats a cursor",
       {{"", listed({"a"}, "c1")}, {"c1", listed({"b"}, "c2")}, {"c2", listed({"c"}, "c1")}}},
      {"a page that does not parse, then one that fails",
       {{"", listed({"a"}, "c1")}, {"c1", text(R"({"data":[{"id":"b","name":"b"},"nextCursor":"c2"})")}, {"c2", boom}},
       1},
      {"a page that starts its list over",
       {{"", text(R"({"data":[{"id":"x","name":"x"}],"data":[{"id":"a","name":"a"}],"nextCursor":"c1"})")},
        {"c1", listed({"b"}, {})}}},
      {"a cursor given twice",
       {{"", text(R"({"data":[{"id":"a","name":"a"}],"nextCursor":"c1","nextCursor":"c9"})")},
        {"c1", listed({"b"}, {})}, {"c9", listed({"z"}, {})}}},
      {"an item's own cursor member",
       {{"", text(R"({"nextCursor":"c1","data":[{"id":"a","name":"a","nextCursor":"zz"}]})")},
        {"c1", listed({"b"}, {})}, {"zz", boom}}},
      {"an escaped cursor", {{"", text(R"({"data":[{"id":"a","name":"a"}],"nextCursor":"c\u0031"})")}, {"c1", listed({"b"}, {})}}},
      {"the limit reached on a page with a cursor", {{"", listed({"a", "b"}, "c1")}, {"c1", boom}}, 0, {.limit = 2}},
  };
  struct Outcome {
    std::vector<std::string> shaped;  // names, and "drop N"
    std::string result;
    std::vector<std::string> queries;
  };
  // Replays one row and records the calls to shape and drop_shaped, the result as text and the
  // queries sent, so that two runs can be compared field by field.
  auto run = [](const Case& c) {
    FakeN8n n8n;
    n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
      auto it = c.pages.find(r.param("cursor").value_or(""));
      // A cursor the row does not list gets a 400, so following a made-up or misread one changes
      // the outcome.
      if (it == c.pages.end()) return FakeReply::json(400, {{"message", "An invalid cursor was provided"}});
      // The short delay on later pages and the one per shaped item let fetching and shaping
      // overlap, so that ordering mistakes have a chance to show.
      std::this_thread::sleep_for(std::chrono::milliseconds(r.param("cursor") ? 5 : 0));
      return it->second;
    });
    Outcome out;
    WorkflowListQuery query = c.query;
    query.shape = [&](Json& item) {
      out.shaped.push_back(json_string_field(item, "name").value_or(compact_json(item)));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    // Drops go into the same list as the names, so the comparison also covers when they happen
    // between the shaped items.
    query.drop_shaped = [&](std::size_t n) { out.shaped.push_back("drop " + std::to_string(n)); };
    auto got = client_for(n8n).list_workflows(query);
    if (got.ok()) out.result = "ok, " + std::to_string(got->items.size()) + (got->more ? " and more" : "");
    else out.result = got.error().code + ": " + got.error().message;
    for (const auto& r : n8n.requests()) out.queries.push_back(r.query);
    return out;
  };
  for (const auto& c : cases) {
    Outcome quick = run(c);
    Outcome plain;
    {
      EnvScope one_by_one("WFLO_TEST_ONE_BY_ONE", "1");
      plain = run(c);
    }
    EXPECT_EQ(quick.result, plain.result) << c.label;
    EXPECT_EQ(quick.shaped, plain.shaped) << c.label;
    // The size has to match first, since the resize below cuts off the permitted request at the
    // end. What remains must equal the plain run's queries in the same order, so an additional
    // request can only be the last one.
    ASSERT_EQ(quick.queries.size(), plain.queries.size() + c.extra_requests) << c.label;
    quick.queries.resize(plain.queries.size());
    EXPECT_EQ(quick.queries, plain.queries) << c.label;
  }
}

// An item's time comes from the first of its time fields that can be read; a field that is no
// string or does not parse is passed over.
TEST(ExecutionList, TimestampsOfItems) {
  struct Case { Json item; std::optional<std::string> expect; };
  // Offsets are converted: 12:00 at +02:00 is 10:00Z, and 09:59:59.5 at -00:30 is 10:29:59.5Z. A
  // space in place of the T is accepted, while February 30 and a time without an offset are not.
  const Case cases[] = {
      {{{"startedAt", "2024-05-01T10:00:00.000Z"}}, "2024-05-01T10:00:00Z"},
      {{{"startedAt", "bogus"}, {"waitTill", "2024-05-01T12:00:00+02:00"}}, "2024-05-01T10:00:00Z"},
      {{{"startedAt", 5}, {"waitTill", nullptr}, {"stoppedAt", "2024-05-01T09:59:59.5-00:30"}}, "2024-05-01T10:29:59.5Z"},
      {{{"stoppedAt", "2024-05-01 10:00:00Z"}}, "2024-05-01T10:00:00Z"},
      {{{"startedAt", "2024-02-30T10:00:00Z"}}, std::nullopt},
      {{{"startedAt", "2024-05-01T10:00:00"}}, std::nullopt},
      {Json::object(), std::nullopt},
      {Json::array(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto t = execution_timestamp(c.item);
    if (!c.expect) {
      EXPECT_FALSE(t) << compact_json(c.item);
    } else {
      ASSERT_TRUE(t) << compact_json(c.item);
      // Compares instants and not text, so the fraction `.000` makes no difference.
      EXPECT_EQ(*t, *parse_rfc3339_instant(*c.expect).instant) << compact_json(c.item);
    }
  }
  // Two times one nanosecond apart stay distinct, so parsing does not round to a coarser unit.
  EXPECT_LT(*parse_rfc3339("2024-05-01T10:00:00.000000001Z"), *parse_rfc3339("2024-05-01T10:00:00.000000002Z"));
}

Json exec(const std::string& id, std::optional<std::string> started) {
  // Without a time the member is left out altogether, which gives an item that a cutoff cannot
  // place.
  Json e = {{"id", id}};
  if (started) e["startedAt"] = *started;
  return e;
}

// Shows how the cutoff, the limit and `more` interact. The server lists newest first, so an item
// older than the cutoff ends the paging even if a cursor follows. An item without a time is
// dropped under a cutoff but does not end the paging.
TEST(ExecutionList, CutoffLimitAndMore) {
  const std::string since = "2024-05-01T10:00:00Z";
  struct Case {
    std::string label;
    ExecutionListQuery query;
    std::vector<FakeReply> replies;
    std::vector<std::string> ids;
    bool more;
    std::size_t requests;
  };
  // Minutes past 10:00 on the day of the cutoff, padded to two digits: t(3) is
  // 2024-05-01T10:03:00Z. t(0) is the cutoff itself.
  auto t = [](int minute) { return "2024-05-01T10:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + ":00Z"; };
  const auto cutoff = parse_rfc3339_instant(since).instant;
  // The cutoff is inclusive: the item at t(0) is kept. With a limit of 1, `more` asks whether
  // another item that passes may follow: yes if one stands later on the page, even behind an older
  // one, or if nothing older was seen and there is a cursor; no if only older items remain. In the
  // last row 11:30 at +01:00 is 10:30Z and passes, while 10:30 at +01:00 is 09:30Z and does not.
  const std::vector<Case> cases = {
      {"limit 0", {.limit = 0}, {}, {}, false, 0},
      {"limit 2 of 3, no cutoff", {.limit = 2}, {page({exec("3", t(3)), exec("2", t(2)), exec("1", t(1))}, std::nullopt)},
       {"3", "2"}, true, 1},
      {"limit on the last item and a cursor", {.limit = 2}, {page({exec("3", t(3)), exec("2", t(2))}, "c")}, {"3", "2"},
       true, 1},
      {"limit on the last item, no cursor", {.limit = 2}, {page({exec("3", t(3)), exec("2", t(2))}, std::nullopt)},
       {"3", "2"}, false, 1},
      {"cutoff stops paging despite a cursor", {.since = cutoff},
       {page({exec("3", t(3)), exec("2", "2024-05-01T09:59:00Z"), exec("1", std::nullopt)}, "c"),
        page({exec("0", t(0))}, std::nullopt)},
       {"3"}, false, 1},
      {"items without time are dropped under a cutoff", {.since = cutoff},
       {page({exec("5", std::nullopt), exec("4", t(4))}, "c"), page({exec("3", t(0))}, std::nullopt)}, {"4", "3"}, false,
       2},
      {"cutoff with limit: later passing item means more", {.limit = 1, .since = cutoff},
       {page({exec("3", t(3)), exec("2", "2024-05-01T09:00:00Z"), exec("1", t(1))}, std::nullopt)}, {"3"}, true, 1},
      {"cutoff with limit: only older items remain", {.limit = 1, .since = cutoff},
       {page({exec("3", t(3)), exec("2", "2024-05-01T09:00:00Z")}, "c")}, {"3"}, false, 1},
      {"cutoff with limit: page not older, cursor means more", {.limit = 1, .since = cutoff},
       {page({exec("3", t(3)), exec("2", std::nullopt)}, "c")}, {"3"}, true, 1},
      {"offsets compare as instants", {.since = cutoff},
       {page({exec("2", "2024-05-01T11:30:00+01:00"), exec("1", "2024-05-01T10:30:00+01:00")}, "c")}, {"2"}, false, 1},
  };
  for (const auto& c : cases) {
    FakeN8n n8n;
    for (const auto& r : c.replies) n8n.push_reply(r);
    auto got = client_for(n8n).list_executions(c.query);
    ASSERT_TRUE(got.ok()) << c.label << ": " << got.error().message;
    std::vector<std::string> ids;
    for (const auto& i : got->items) ids.push_back(i["id"]);
    EXPECT_EQ(ids, c.ids) << c.label;
    EXPECT_EQ(got->more, c.more) << c.label;
    EXPECT_EQ(n8n.request_count(), c.requests) << c.label;
  }
}

TEST(ExecutionList, KeysetPagesOfTheFake) {
  FakeN8n n8n;
  Json wf = n8n.add_workflow(FakeN8n::workflow_doc("runs"));
  Json other = n8n.add_workflow(FakeN8n::workflow_doc("other"));
  // Every third execution belongs to `other`, and odd numbers are errors. That leaves 200 of the
  // 600 as errors of `runs`, far more than the limit of 7 used below.
  for (int i = 0; i < 600; ++i)
    n8n.add_execution({{"workflowId", i % 3 == 0 ? other["id"] : wf["id"]}, {"status", i % 2 ? "error" : "success"}});
  ApiClient api = client_for(n8n);
  auto all = api.list_executions({});
  ASSERT_TRUE(all.ok()) << all.error().message;
  ASSERT_EQ(all->items.size(), 600u);
  EXPECT_EQ(all->items.front()["id"], "600");  // newest first
  EXPECT_EQ(all->items.back()["id"], "1");
  // 600 executions at 250 a page take three requests.
  EXPECT_EQ(n8n.request_count(), 3u);

  n8n.clear_requests();
  auto filtered = api.list_executions({.limit = 7, .workflow_id = wf["id"].get<std::string>(), .status = "error"});
  ASSERT_TRUE(filtered.ok());
  EXPECT_EQ(filtered->items.size(), 7u);
  EXPECT_TRUE(filtered->more);
  for (const auto& e : filtered->items) {
    EXPECT_EQ(e["workflowId"], wf["id"]);
    EXPECT_EQ(e["status"], "error");
  }
  // Workflow and status are filtered by the server, so the limit can go out as it is, unlike the
  // name filter of the workflow list, which needs full pages.
  EXPECT_EQ(n8n.last_request().query, "limit=7&workflowId=" + wf["id"].get<std::string>() + "&status=error");
}

// A listing read while another client adds or deletes items can hold an id twice and miss
// another. Every workflow and credential listing holds each id once (the first time it came,
// whatever a caller's shape took from a page read again from its start) and says which of the
// ids the caller tracks it did not hold.
TEST(PagedLists, EachIdOnceAndTheTrackedOnesMissed) {
  // Has no id, so there is nothing to recognize a repeat by; both copies in the last row are kept.
  const Json nameless = {{"name", "nameless"}};
  struct Case {
    std::string name;
    std::vector<FakeReply> replies;
    std::vector<std::string> tracked;
    std::vector<std::string> names, missed;
  };
  // In the first row `b` ends page one and starts page two, as after an insertion between the
  // requests, and is listed once; of the tracked d, x and a only `x` is missed. Where `data` comes
  // twice, the second list replaces the first. An id held by the replaced list alone counts as
  // missed, but one that returns on a later page, like `z` in the third row, is listed then.
  const Case cases[] = {
      {"a page moved by one",
       {page({named("a"), named("b")}, "c1"), page({named("b"), named("c")}, "c2"), page({named("d")}, std::nullopt)},
       {"d", "x", "a"},
       {"a", "b", "c", "d"},
       {"x"}},
      {"twice on one page", {page({named("a"), named("a"), named("b")}, std::nullopt)}, {}, {"a", "b"}, {}},
      {"a page read again from its start",
       {FakeReply{200, R"({"data":[{"id":"z","name":"z"},{"id":"a","name":"a"}],"data":[{"id":"a","name":"a"}],)"
                       R"("nextCursor":"c1"})"},
        page({named("z")}, std::nullopt)},
       {"z"},
       {"a", "z"},
       {}},
      {"the void page held the only copy",
       {FakeReply{200, R"({"data":[{"id":"z","name":"z"}],"data":[{"id":"a","name":"a"}],"nextCursor":null})"}},
       {"z", "a"},
       {"a"},
       {"z"}},
      {"items without an id are kept", {page({nameless, named("a"), nameless}, std::nullopt)}, {},
       {"nameless", "a", "nameless"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeN8n n8n;
    ApiClient api = client_for(n8n);
    // `shaped` is null for listings that run without a shape callback; the others must end with
    // the same names there as in the result.
    auto check = [&](const char* how, const Result<PagedList>& listed, const std::vector<std::string>* shaped) {
      SCOPED_TRACE(how);
      ASSERT_TRUE(listed.ok()) << listed.error().message;
      EXPECT_EQ(names_of(listed->items), c.names);
      EXPECT_EQ(listed->missed, c.missed);
      if (shaped) {
        EXPECT_EQ(*shaped, c.names);
      }
    };
    // A listing uses up the queued replies, so they are queued again before each one.
    auto script = [&] {
      for (const auto& r : c.replies) n8n.push_reply(r);
    };
    script();
    check("workflows", api.list_workflows({.tracked = c.tracked}), nullptr);
    std::vector<std::string> shaped;
    WorkflowListQuery query;
    query.tracked = c.tracked;
    query.shape = [&](Json& item) { shaped.push_back(item["name"]); };
    // Takes the last n names back, as a caller that keeps its own output has to do when a page
    // starts over; min keeps the size from wrapping below zero.
    query.drop_shaped = [&](std::size_t n) { shaped.resize(shaped.size() - std::min(n, shaped.size())); };
    script();
    check("workflows, shaped", api.list_workflows(query), &shaped);
    script();
    check("public credentials", api.list_credentials(c.tracked), nullptr);
    // The internal credential list comes in a single response, so only rows with one reply can be
    // put to it.
    if (c.replies.size() == 1) {
      script();
      check("rest credentials", api.list_rest_credentials(n8n.session_cookie(), n8n.browser_id(), c.tracked), nullptr);
    }
  }
}

TEST(CredentialLists, PublicPagesAndInternalList) {
  FakeN8n n8n;
  // 260 is just above one page of 250, so the public list needs a second request.
  for (int i = 0; i < 260; ++i) n8n.add_credential({{"name", "c" + std::to_string(i)}, {"type", "httpHeaderAuth"}});
  ApiClient api = client_for(n8n);
  auto pub = api.list_credentials();
  ASSERT_TRUE(pub.ok()) << pub.error().message;
  EXPECT_EQ(pub->items.size(), 260u);
  EXPECT_EQ(n8n.request_count(), 2u);
  EXPECT_EQ(n8n.requests()[0].query, "limit=250");

  auto rest = api.list_rest_credentials(n8n.session_cookie(), n8n.browser_id());
  ASSERT_TRUE(rest.ok()) << rest.error().message;
  EXPECT_EQ(rest->items.size(), 260u);
  // The internal list returns all 260 at once and asks for no credential data.
  EXPECT_EQ(n8n.last_request().target, "/rest/credentials?includeData=false");

  // The cookie is valid but bound to another browser id, which is an authentication error with
  // exit code 4 and not an API error.
  auto wrong = api.list_rest_credentials(n8n.session_cookie(), "another-browser");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind, "auth");
  EXPECT_EQ(wrong.error().exit_code, 4);
}

}  // namespace

}  // namespace api_list_test
