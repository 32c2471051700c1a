/*
 * Runs `credential ls` in process against a fake n8n server and checks the table, the JSON data,
 * the fallback between sources and the errors. Each run starts from a fixture with two credentials
 * and one workflow that uses the first. The later tests add more entries, cap the page size and
 * install an interceptor that changes the listing between two pages, then check that rows and uses
 * are still counted once. That setup has to be complete before the command runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <utility>
#include <vector>

#include "schema.h"
#include "support/fixtures.h"
#include "support/repo_server.h"

namespace credential_ls_test {

namespace {

// Two credentials on the server, one of them used by the workflow "Sync".
struct CredentialRepo : RepoServer {
  // The credential is added first because the workflow's node has to refer to it by the id the
  // server gave it.
  CredentialRepo() {
    header = n8n.add_credential({{"name", "Header"}, {"type", "httpHeaderAuth"}, {"data", Json::object()}});
    n8n.add_credential({{"name", "Unused"}, {"type", "slackApi"}, {"data", Json::object()}});
    Json wf = FakeN8n::workflow_doc("Sync");
    wf["nodes"][1]["credentials"] = {{"httpHeaderAuth", {{"id", header["id"]}, {"name", "Header"}}}};
    n8n.add_workflow(wf);
  }
  // The credential as the server returned it, id included; the tests take the expected id from
  // here.
  Json header;
};

TEST(CredentialLsCommand, TextTableFromThePublicList) {
  CredentialRepo fx;
  CapturedContext cap;
  Status s = fx.run_in_process({"credential", "ls", "--output", "text"}, cap);
  ASSERT_TRUE(s.ok()) << s.error().message;
  // The ID column and its gap take 19 characters, so a 16-character id gets three spaces. The
  // padding is an unsigned subtraction: an id longer than 19 would wrap to a huge count.
  const std::string id = fx.header["id"];
  const std::string node = FakeN8n::workflow_doc("Sync")["nodes"][1]["name"];
  EXPECT_EQ(cap.out,
            "Credentials (local):\n  requested source: auto\n  resolved source: public_api\n  coverage: full_instance\n"
            "TYPE                     ID                 NAME                         USES     WORKFLOWS\n"
            "httpHeaderAuth           " + id + std::string(19 - id.size(), ' ') +
                "Header                       1        Sync [" + node + "]\n"
                "slackApi                 cred000000000002   Unused                       0        \n"
                "Results include the full credential inventory from the public API. Workflow usage is derived from "
                "current workflow references; unused credentials show zero uses.\n");
  EXPECT_EQ(cap.err, "");
}

TEST(CredentialLsCommand, JsonRowsAndFallbackReason) {
  CredentialRepo fx;
  // Only the public credential list answers 404; `nullopt` leaves every other request to the fake
  // server. With no session configured either, the automatic source falls through to the workflow
  // references.
  fx.n8n.set_interceptor([](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.path == "/api/v1/credentials") return FakeReply::json(404, Json::object());
    return std::nullopt;
  });
  CapturedContext cap;
  ASSERT_TRUE(fx.run_in_process({"cred", "ls", "--type", "httpHeaderAuth"}, cap).ok());
  Json data = cap.envelope_data();
  EXPECT_EQ(data["instance"], "local");
  EXPECT_EQ(data["credential_type_filter"], "httpHeaderAuth");
  EXPECT_EQ(data["resolved_source"], "workflow_references");
  EXPECT_EQ(data["coverage"], "workflow_references_only");
  EXPECT_EQ(data["count"], 1);
  // `rfind` with position 0 can match only at the start, so this checks a prefix and leaves the
  // rest of the reason free. The prefix names both sources that were passed over, in the order
  // tried.
  EXPECT_EQ(data["fallback_reason"].get<std::string>().rfind(
                "Public credential inventory was unavailable: The public credential inventory endpoint is not "
                "available.. No internal REST session auth is configured. Run `wflo auth session add local",
                0),
            0u);
  EXPECT_EQ(fixture::keys(data["credentials"][0]),
            (std::vector<std::string>{"credential_type", "credential_id", "credential_name", "usage_count",
                                      "workflow_count", "workflows"}));
  // The catalogue names the members of the data, and of each row under `credentials`.
  for (const auto& field : command_output_fields("credential ls")) {
    // Checked one way only: a member the catalogue names must be in the data, while a member of
    // the data missing from the catalogue goes unnoticed here.
    EXPECT_TRUE(data.contains(field["name"])) << field;
    if (field["name"] != "credentials") continue;
    for (const auto& member : field["items"]["output_fields"])
      EXPECT_TRUE(data["credentials"][0].contains(member["name"])) << member;
  }
  EXPECT_EQ(cap.err, "");
}

TEST(CredentialLsCommand, FailuresPrintNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // False removes the token variable from the run's environment.
    bool token;
    int exit_code;
    std::string message;
  };
  // The exit codes tell the causes apart: 2 for arguments that cannot be used, 3 for an unknown
  // alias, 4 for a missing token or cookie. The first case has two faults at once, and the token's
  // is the one reported.
  const Case cases[] = {
      {"token before the filter check", {"credential", "ls", "--workflow", "Sync", "--source", "public"}, false, 4,
       "No token configured for `local`."},
      {"filter with a remote-only source", {"credential", "ls", "--workflow", "Sync", "--source", "rest-session"},
       true, 2, "The `--workflow` filter only works with `--source workflow-refs` or `--source auto`."},
      {"no session", {"credential", "ls", "--source", "rest-session"}, true, 4,
       "No session cookie is configured for `local`."},
      {"empty workflow", {"credential", "ls", "--workflow", ""}, true, 2, "The identifier must not be empty."},
      {"unknown alias", {"credential", "ls", "--instance", "nope"}, true, 3, "Unknown instance alias `nope`."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, so a token removed for one is present again for the next.
    CredentialRepo fx;
    if (!c.token) fx.repo.env.erase("WFLO_TOKEN_LOCAL");
    CapturedContext cap;
    Status s = fx.run_in_process(c.args, cap);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().exit_code, c.exit_code);
    EXPECT_EQ(s.error().message, c.message);
    EXPECT_EQ(cap.out, "");
  }
}

// The listing pages by offset: a workflow another client deletes or adds while it is read moves
// the later pages, so a workflow is skipped or listed twice. A tracked workflow the listing
// skipped still counts; a tracked one that answers 404 does not, and fails nothing.
TEST(CredentialLsCommand, UsesCountEachWorkflowOnceWhenThePagesMove) {
  enum class Move { delete_listed, add_first };
  const std::pair<const char*, Move> cases[] = {{"a listed workflow deleted", Move::delete_listed},
                                                {"a workflow added in front", Move::add_first}};
  for (const auto& [name, move] : cases) {
    SCOPED_TRACE(name);
    CredentialRepo fx;  // "Sync" uses Header
    // `ids` follows the order of creation: "Sync" is first and "Gone" last, which the removals
    // below rely on.
    std::vector<std::string> ids = {fx.n8n.workflows()[0]["id"].get<std::string>()};
    for (const char* more : {"Sync 1", "Sync 2", "Sync 3", "Gone"}) {
      Json wf = FakeN8n::workflow_doc(more);
      wf["nodes"][1]["credentials"] = {{"httpHeaderAuth", {{"id", fx.header["id"]}, {"name", "Header"}}}};
      ids.push_back(fx.n8n.add_workflow(wf)["id"].get<std::string>());
    }
    CapturedContext pulled;
    // The pull makes all five workflows tracked. It has to come before "Gone" is removed, so that
    // a tracked file is left whose workflow answers 404, and before the interceptor is set, which
    // would otherwise spend its one change on the pull.
    ASSERT_TRUE(fx.run_in_process({"pull", "--all"}, pulled).ok()) << pulled.err;
    fx.n8n.remove_workflow(ids.back());
    fx.n8n.set_workflow_page_cap(2);
    // Pages of two: deleting the first workflow before the second page skips "Sync 2"; one added
    // in front lists "Sync 1" twice.
    std::atomic<bool> moved = false;
    // A cursor is sent only from the second page on, so the first page has already been read when
    // the list changes. `exchange` comes last in the condition, so other requests leave the flag
    // alone and the change happens once. The server then answers from the changed list.
    fx.n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.method == "GET" && r.segments.back() == "workflows" && r.param("cursor") && !moved.exchange(true)) {
        if (move == Move::delete_listed) fx.n8n.remove_workflow(ids[0]);
        else fx.n8n.add_workflow_listed_first(FakeN8n::workflow_doc("Newcomer"));
      }
      return std::nullopt;
    });
    CapturedContext cap;
    Status s = fx.run_in_process({"credential", "ls", "--source", "workflow-refs"}, cap);
    ASSERT_TRUE(s.ok()) << s.error().message;
    // Without this the test could pass on a listing that never moved, for example if everything
    // came in one page.
    ASSERT_TRUE(moved);
    Json row = cap.envelope_data()["credentials"][0];
    // After the deletion, offset 2 of "Sync 1", "Sync 2", "Sync 3" gives just "Sync 3"; with
    // "Sync" and "Sync 1" from the first page that is three, and the tracked "Sync 2" makes four.
    // After the addition "Sync 1" comes twice but counts once.
    EXPECT_EQ(row["workflow_count"], 4) << row;
    EXPECT_EQ(row["usage_count"], 4) << row;
    std::vector<std::string> names;
    for (const auto& w : row["workflows"]) names.push_back(w["workflow_name"].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"Sync", "Sync 1", "Sync 2", "Sync 3"}));
  }
}

// The credential listing moves as the workflow listing does, while another client adds or deletes
// a credential: one can come twice, or not at all. Each listed credential is one row, whatever
// the source; the rest-session list (one page) holds each id once too.
TEST(CredentialLsCommand, EachCredentialIsOneRowWhenTheListingMoves) {
  enum class Move { delete_listed, add_first, listed_twice };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Move move;
    std::size_t count;
  };
  const Case cases[] = {
      // Pages of two over Header, Unused, c3, c4, c5: deleting Unused before the second page
      // skips c3; one added in front lists Unused twice.
      {"public, a listed credential deleted", {"credential", "ls", "--source", "public"}, Move::delete_listed, 4},
      {"public, a credential added in front", {"credential", "ls", "--source", "public"}, Move::add_first, 5},
      {"auto, a credential added in front", {"credential", "ls"}, Move::add_first, 5},
      {"rest session, a credential listed twice", {"credential", "ls", "--source", "rest-session"},
       Move::listed_twice, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CredentialRepo fx;
    // The session is configured in all cases, though only the rest-session source is made to
    // depend on it by name.
    fx.repo.env["WFLO_SESSION_COOKIE_LOCAL"] = fx.n8n.session_cookie();
    fx.repo.env["WFLO_BROWSER_ID_LOCAL"] = fx.n8n.browser_id();
    for (const char* more : {"c3", "c4", "c5"})
      fx.n8n.add_credential({{"name", more}, {"type", "httpHeaderAuth"}, {"data", Json::object()}});
    // Taken before anything moves, in listing order: `all[0]` is Header and `all[1]` is Unused,
    // the one deleted later.
    const std::vector<Json> all = fx.n8n.credentials();
    fx.n8n.set_credential_page_cap(2);
    std::atomic<bool> moved = false;
    fx.n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
      // The last path segment is the same for the public and the rest endpoint, so the first
      // segment tells them apart below.
      if (r.method != "GET" || r.segments.back() != "credentials") return std::nullopt;
      // This list has no second page to wait for, so the whole reply is made here, with its first
      // credential repeated at the end.
      if (c.move == Move::listed_twice && r.segments[0] == "rest") {
        moved = true;
        Json data = Json::array();
        for (const auto& cred : all) data.push_back({{"id", cred["id"]}, {"name", cred["name"]}, {"type", cred["type"]}});
        data.push_back(data[0]);
        return FakeReply::json(200, {{"data", data}});
      }
      if (r.param("cursor") && !moved.exchange(true)) {
        if (c.move == Move::delete_listed) fx.n8n.remove_credential(all[1]["id"]);
        if (c.move == Move::add_first)
          fx.n8n.add_credential_listed_first({{"name", "Newcomer"}, {"type", "slackApi"}, {"data", Json::object()}});
      }
      return std::nullopt;
    });
    CapturedContext cap;
    Status s = fx.run_in_process(c.args, cap);
    ASSERT_TRUE(s.ok()) << s.error().message;
    ASSERT_TRUE(moved);
    Json data = cap.envelope_data();
    std::set<std::string> ids;
    for (const auto& row : data["credentials"])
      EXPECT_TRUE(ids.insert(row["credential_id"].get<std::string>()).second) << "listed twice: " << row;
    // The set holds each id once, so a `count` that included repeated entries would differ from
    // its size.
    EXPECT_EQ(data["count"], ids.size());
    // Deleting Unused gives Header, Unused, then c4 and c5, hence 4: Unused was read before it
    // went, and c3 is not recovered. With one added in front, Unused repeats and the newcomer is
    // never seen, hence 5.
    EXPECT_EQ(data["count"], c.count);
    // Only Header is used by a workflow, and by one node, so a use counted for each time it was
    // listed would show as 2.
    for (const auto& row : data["credentials"])
      EXPECT_EQ(row["usage_count"], row["credential_id"] == fx.header["id"] ? 1 : 0) << row;
  }
}

}  // namespace

}  // namespace credential_ls_test
