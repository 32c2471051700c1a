/*
 * Tests reading a workflow back after a change, and the wait until it shows the wanted active
 * state. ScriptedServer stands in for both the network and the clock: its `fetch` plays scripted
 * replies and its `sleeper` records the pauses without waiting. The tests can therefore count
 * reads and pauses exactly.
 */
#include "cmd/refetch.h"

#include <gtest/gtest.h>

#include <vector>
#include "support/fixtures.h"

namespace refetch_test {

namespace {

using fixture::parse;

// A server that answers each read with the next scripted reply ("404" for none, "ERR" for a
// request failure) and counts the reads.
struct ScriptedServer {
  std::vector<std::string> replies;
  int reads = 0;
  std::vector<std::chrono::milliseconds> sleeps;
  // The returned function keeps a pointer to this object, so the server must outlive it.
  WorkflowFetch fetch() {
    return [this](std::string_view id) -> Result<std::optional<Json>> {
      EXPECT_EQ(id, "W1");
      // Once the script runs out, its last reply repeats: with one reply, the eighth read gets the
      // same as the first. The list must not be empty.
      const std::string& r = replies[std::min<std::size_t>(reads, replies.size() - 1)];
      ++reads;
      if (r == "404") return std::optional<Json>();
      if (r == "ERR") return AppError::network("activate", "Request to n8n failed: refused");
      return std::optional<Json>(parse(r));
    };
  }
  Sleeper sleeper() {
    return [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
  }
};

TEST(Refetch, RepliesAndMissingWorkflows) {
  struct Case {
    const char* reply;
    const char* value;    // expected result, compact
    const char* message;  // expected error message
  };
  // A `data` member of an object is unwrapped whatever it holds, even text or null. An array is
  // passed on as it is, although its element has such a member.
  const Case cases[] = {
      {R"({"id":"W1","active":true})", R"({"id":"W1","active":true})", nullptr},
      {R"({"data":{"id":"W1"}})", R"({"id":"W1"})", nullptr},
      {R"({"data":"text"})", R"("text")", nullptr},
      {R"({"data":null})", "null", nullptr},
      {R"([{"data":1}])", R"([{"data":1}])", nullptr},
      {"404", nullptr, "Workflow `W1` could not be re-fetched after push."},
      {"ERR", nullptr, "Request to n8n failed: refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    ScriptedServer server{{c.reply}};
    auto r = refetch_workflow_with(server.fetch(), "W1", "push", "could not be re-fetched after push");
    // One read in every row: neither a missing workflow nor a failed request is tried again here.
    EXPECT_EQ(server.reads, 1);
    if (c.value) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(compact_json(*r), c.value);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, c.message);
      if (std::string_view(c.reply) == "404") {
        EXPECT_EQ(r.error().exit_code, 11);
      }
    }
  }
}

TEST(ActiveStateWait, ConvergesOrGivesUp) {
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    bool want;
    int reads;
    int sleeps;
    const char* code;  // nullptr: success
    const char* observed;
  };
  // Pauses fall between reads, so giving up after 8 reads means 7 pauses of 250 ms, 1.75 s in all.
  // An `active` that is absent or not a boolean, such as "yes", counts as not there yet and is
  // reported as null. A 404 or a request error ends the wait immediately.
  const Case cases[] = {
      {"first read shows it", {R"({"active":true})"}, true, 1, 0, nullptr, nullptr},
      {"data envelope", {R"({"data":{"active":false}})"}, false, 1, 0, nullptr, nullptr},
      {"third read shows it", {R"({"active":false})", R"({"x":1})", R"({"active":true})"}, true, 3, 2, nullptr,
       nullptr},
      {"never converges", {R"({"active":false})"}, true, 8, 7, "workflow.state_not_converged", "false"},
      {"active missing at the end", {R"({"active":false})", R"({"active":"yes"})"}, true, 8, 7,
       "workflow.state_not_converged", "null"},
      {"string data never has active", {R"({"data":"s"})"}, true, 8, 7, "workflow.state_not_converged", "null"},
      {"gone on the third read", {R"({"active":false})", R"({"active":false})", "404"}, true, 3, 2, "not_found",
       nullptr},
      {"request error ends at once", {"ERR"}, true, 1, 0, "network", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server per row starts the script and both counters from zero.
    ScriptedServer server{c.replies};
    // The hint's line is printed by the run: here with an instance in force.
    const auto line = [](CommandLine l) { return l.option("--instance", std::string("be")).text(); };
    auto r = wait_for_active_state_with(server.fetch(), "W1", "activate", c.want, line, server.sleeper());
    EXPECT_EQ(server.reads, c.reads);
    ASSERT_EQ(static_cast<int>(server.sleeps.size()), c.sleeps);
    for (auto d : server.sleeps) EXPECT_EQ(d.count(), 250);
    if (!c.code) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, c.code);
    if (std::string_view(c.code) == "not_found") {
      EXPECT_EQ(r.error().message, "Workflow `W1` could not be re-fetched after the state change.");
    }
    if (c.observed) {
      EXPECT_EQ(r.error().message, "Workflow `W1` did not report `active` after `activate`.");
      EXPECT_EQ(r.error().exit_code, 6);
      EXPECT_EQ(*r.error().hint, "Re-run the command or inspect the workflow with `wflo get W1 --instance be`.");
      const Json& d = *r.error().details;
      // Compared as compact JSON, so the expected text "null" means a JSON null and "false" a
      // boolean.
      EXPECT_EQ(compact_json(d["observed_active"]), c.observed);
      EXPECT_EQ(d["workflow_id"], "W1");
      EXPECT_EQ(d["expected_active"], true);
      // Fetching once more replays the last reply, so this expects `last_workflow` to hold that
      // reply already unwrapped: for {"data":"s"} just "s".
      EXPECT_EQ(compact_json(d["last_workflow"]),
                compact_json(refetch_workflow_with(server.fetch(), "W1", "x", "y").value()));
    }
  }
}

TEST(ActiveStateWait, InactiveWording) {
  ScriptedServer server{{R"({"active":true})"}};
  // Waiting for the opposite state must change the word in the message from `active` to
  // `inactive`.
  auto r = wait_for_active_state_with(server.fetch(), "W1", "deactivate", false,
                                      [](CommandLine l) { return l.text(); }, server.sleeper());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Workflow `W1` did not report `inactive` after `deactivate`.");
}

}  // namespace

}  // namespace refetch_test
