/*
 * Drives the `secret extract` command against a fake n8n server and a temporary repository, then
 * `credential schema` and `credential set` in the last test. An extract posts a node's inline
 * header value as a new credential, records the credential's id under `.n8n/pending`, rewrites the
 * node to name that id, and drops the record. Most tests stop that sequence at a chosen step, by a
 * kill, a failing reply or a file changed underneath, and then run the same command again. They
 * judge the outcome by the number of POSTs, the credentials the server holds, the pending records
 * left and the node in the file. The fake server and the repository live in one fixture object, so
 * state carries over between two runs on that object and not between cases.
 */
#include "cmd/secret.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>

#include "support/another_client.h"
#include "support/fixtures.h"
#include "support/repo_server.h"
#include "support/scopes.h"

namespace secret_test {

namespace fs = std::filesystem;

namespace {

using fixture::keys;
using fixture::parse;

// The value that tests follow through the program. They search output, errors and files for the
// substring `canary`, so a message that carries the value without the `Bearer ` prefix is caught
// as well.
constexpr const char* kCanary = "Bearer canary-7f3a9c";

// Holds a running fake server and a repository with one workflow, whose single node `Fetch Orders`
// has one inline Authorization header. Tests build a new one for each case because a successful
// extract changes both the file and the server.
struct Extract {
  RepoServer fx;
  // Has to stay below `fx`: members are initialised in declaration order, and this initialiser
  // reads the repository root from `fx`.
  std::string path = (fx.repo.root() / "workflows" / "w.workflow.json").string();
  Extract() {
    // The tests reach into this JSON by index, as in `nodes[0]` and `parameters[0]`, so a node or
    // header added in front would point them at the wrong element.
    fx.repo.write(path, std::string(R"({"id":"w1","name":"W","nodes":[{"name":"Fetch Orders","type":"t",)") +
                            R"("parameters":{"sendHeaders":true,"headerParameters":{"parameters":[)" +
                            R"({"name":"Authorization","value":")" + kCanary + R"("}]}}}],"connections":{}})");
  }
};

TEST(SecretExtract, CreatesTheCredentialAndRewritesTheNode) {
  Extract x;
  CapturedContext cap;
  ASSERT_TRUE(x.fx.run_in_process({"--json", "secret", "extract", x.path, "Fetch Orders"}, cap).ok()) << cap.err;
  const Json data = cap.envelope_data();
  // Vector equality depends on order and the expected list is not sorted, so this pins the order
  // of the envelope's keys as well as which keys are there.
  EXPECT_EQ(keys(data), (std::vector<std::string>{"workflow_id", "workflow_path", "node", "header", "credential",
                                                  "changed", "next_step", "kept_local_edit", "notes"}));
  EXPECT_EQ(data["kept_local_edit"], false);
  EXPECT_EQ(data["notes"], Json::array());
  EXPECT_EQ(data["credential"]["name"], "Fetch Orders Authorization");
  EXPECT_EQ(data["credential"]["type"], "httpHeaderAuth");
  const auto creds = x.fx.n8n.credentials();
  ASSERT_EQ(creds.size(), 1u);
  EXPECT_EQ(creds[0]["id"], data["credential"]["id"]);
  // The loop below overwrites `post` at every match and so ends with the last POST. The run made
  // one credential, so that is the request which carried the header value.
  FakeRequest post;
  for (const auto& q : x.fx.n8n.requests())
    if (q.method == "POST") post = q;
  // The server must receive the value in full. Both sides are parsed, so differences in whitespace
  // do not matter.
  EXPECT_EQ(parse(post.body), parse(std::string(R"({"name":"Fetch Orders Authorization","type":"httpHeaderAuth",)") +
                                    R"("data":{"name":"Authorization","value":")" + kCanary + R"("}})"));
  const Json node = x.fx.repo.read_json(x.path)["nodes"][0];
  EXPECT_EQ(node["credentials"]["httpHeaderAuth"]["id"], data["credential"]["id"]);
  // The fixture node had only this one header. With it moved into the credential none is left to
  // send inline, and the flag is expected to go off.
  EXPECT_EQ(node["parameters"]["sendHeaders"], false);
  EXPECT_EQ(cap.out.find("canary"), std::string::npos);

  // Text mode: three status lines on standard error, none under --quiet.
  Extract y;
  // A second fixture is needed because the node in `x` already refers to its credential and has no
  // inline header left to extract.
  CapturedContext text;
  ASSERT_TRUE(y.fx.run_in_process({"--output", "text", "secret", "extract", y.path, "Fetch Orders"}, text).ok());
  EXPECT_EQ(text.out, "");
  // The file is a draft (no sidecar): the workflow it belongs to does not exist yet.
  EXPECT_NE(text.err.find("Updated local file: " + y.path + "\nRun `wflo workflow create " + y.path +
                                "` to create the workflow on the remote.\n"),
            std::string::npos)
      << text.err;
  Extract z;
  CapturedContext quiet;
  ASSERT_TRUE(z.fx.run_in_process({"--output", "text", "--quiet", "secret", "extract", z.path, "Fetch Orders"}, quiet)
                  .ok());
  // Joining the two streams checks both at once: the sum is empty only if each of them is.
  EXPECT_EQ(quiet.out + quiet.err, "");
}

// Makes the POST fail in ways whose reply repeats the header value, then looks for it in the
// error's message and details. The node must also stay as it was, since there is no credential id
// to put in it.
TEST(SecretExtract, FailuresNeverCarryTheSecret) {
  struct Case {
    std::string name;
    FakeReply reply;
    std::string code, message;
  };
  // In the first case the server's text is kept but the value in it is masked, so `bad value `
  // plus the canary becomes `bad value ***`. In the second the status is 200, yet a reply with no
  // id still counts as a failure.
  const Case cases[] = {
      {"server error echoing the value",
       FakeReply::json(400, {{"message", std::string("bad value ") + kCanary}}), "api.http_400", "bad value ***"},
      {"reply without an id", FakeReply::json(200, {{"name", std::string("x ") + kCanary}}), "credential.missing_id",
       "The credential may have been created on the server: n8n did not return an id for the created credential."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Extract x;
    const std::string before = x.fx.repo.read(x.path);
    // A reply returned from the interceptor takes the place of the fake server's own handling, so
    // no credential is made here. `std::nullopt` lets the request through to the server as usual.
    x.fx.n8n.set_interceptor([&](const FakeRequest& q) -> std::optional<FakeReply> {
      if (q.method == "POST") return c.reply;
      return std::nullopt;
    });
    CapturedContext cap;
    auto status = x.fx.run_in_process({"--json", "secret", "extract", x.path, "Fetch Orders"}, cap);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, c.code);
    EXPECT_EQ(status.error().message, c.message);
    // Details are optional. When there are none, `value_or` supplies a null JSON value, which
    // serialises without the canary, so the same check covers both situations.
    EXPECT_EQ(compact_json(status.error().details.value_or(Json())).find("canary"), std::string::npos);
    // Compares the whole text, so even a rewrite that only changed the formatting would fail here.
    EXPECT_EQ(x.fx.repo.read(x.path), before);
  }
  // No such header: refused before any request.
  Extract x;
  CapturedContext cap;
  // The node does have an `Authorization` header. Asking for `authorization` is still refused,
  // which shows that the name given to `--header` is matched with its case.
  auto status = x.fx.run_in_process({"secret", "extract", x.path, "Fetch Orders", "--header", "authorization"}, cap);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "Node `Fetch Orders` has no inline `authorization` header to extract.");
  EXPECT_EQ(x.fx.n8n.request_count(), 0u);
}

// Killed once the server has made the credential, the same extract uses that credential (found by
// its name and type when its id was not yet recorded), or, once the node was rewritten, says it
// is finished; whatever else in the file changed since, while the node holds the same value.
TEST(SecretExtract, AnInterruptedExtractUsesTheCredentialAlreadyMade) {
  // The enum is unscoped so that a value converts to an integer for `std::to_string` in the trace:
  // 0 is no edit, 1 an edit elsewhere, 2 a changed header value.
  enum Between { nothing, other_edit, value_changed };
  struct Case {
    std::string point;
    bool found;              // by its name and type: its id was not recorded
    Between between = nothing;
  };
  // The points are in the order an extract reaches them. At `extract-answered` the server has
  // replied but the id is not on disk, so the re-run has to search for the credential. From
  // `extract-recorded` on the id is known and `found` is false.
  const Case cases[] = {
      {"extract-answered", true},
      {"extract-recorded", false},
      {"extract-rewritten", false},
      {"extract-recorded", false, other_edit},
      {"extract-answered", true, other_edit},
      // Another value is another credential: the one made holds the old value.
      {"extract-recorded", false, value_changed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point + ", between: " + std::to_string(c.between));
    Extract x;
    // Runs the program as a child process, because the kill would otherwise end the test runner
    // too. SIGKILL cannot be caught, so no clean-up code runs in the child and the disk stays as
    // it was at that point.
    auto killed = x.fx.repo.run({"secret", "extract", x.path, "Fetch Orders"}, {{"WFLO_TEST_CRASH_AT", c.point}});
    // Guards against a crash point that is never reached: the extract would then simply complete,
    // and the re-run below would have no interrupted work to pick up.
    ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
    ASSERT_EQ(x.fx.n8n.credentials().size(), 1u);
    const std::string first = x.fx.n8n.credentials()[0]["id"];
    // Compares two booleans. The value must still be in the file after a kill at either of the
    // first two points and must be gone after `extract-rewritten`, which proves the kill landed on
    // the intended side of the rewrite.
    EXPECT_EQ(x.fx.repo.read(x.path).find("canary") != std::string::npos, c.point != "extract-rewritten");
    if (c.between != nothing) {
      Json edited = x.fx.repo.read_json(x.path);
      if (c.between == other_edit) edited["name"] = "W, renamed after the kill";
      else edited["nodes"][0]["parameters"]["headerParameters"]["parameters"][0]["value"] = "Bearer another";
      x.fx.repo.write_json(x.path, edited);
    }

    auto again = x.fx.repo.run({"secret", "extract", x.path, "Fetch Orders", "--output", "text"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    // The POST count includes the killed run. With `value_changed` the first run posts the canary
    // and the second posts `Bearer another`, giving 2; otherwise the re-run posts nothing and the
    // count stays 1.
    const std::size_t made = c.between == value_changed ? 2 : 1;
    EXPECT_EQ(x.fx.count_requests("POST", "/credentials"), made);
    ASSERT_EQ(x.fx.n8n.credentials().size(), made);
    // The last credential is the one the node should name: the new one when a second was made, and
    // otherwise the only one, which is `first`.
    const std::string used = x.fx.n8n.credentials().back()["id"];
    EXPECT_EQ(x.fx.repo.read_json(x.path)["nodes"][0]["credentials"]["httpHeaderAuth"]["id"], used);
    EXPECT_EQ(x.fx.repo.read(x.path).find("canary"), std::string::npos);
    auto says = [&](const std::string& line) { return again.err.find(line) != std::string::npos; };
    // The expectations on `says` compare presence with a condition, so a line printed in the wrong
    // case fails just as a missing one does.
    EXPECT_EQ(says("Finished the interrupted extract of `" + first + "`."), made == 1) << again.err;
    EXPECT_EQ(says("Found credential `" + first + "`, made by the interrupted run."), c.found) << again.err;
    EXPECT_EQ(says("Created httpHeaderAuth credential"), made == 2) << again.err;
    EXPECT_FALSE(says("was interrupted before the server answered")) << again.err;
    // The one made from the old value is named before its record goes.
    EXPECT_EQ(says("Credential `" + first + "` (Fetch Orders Authorization) was made by the interrupted extract; the "
                   "node no longer references it. Run `wflo credential ls` to see it."),
              c.between == value_changed)
        << again.err;
    if (c.between == other_edit) {
      EXPECT_EQ(x.fx.repo.read_json(x.path)["name"], "W, renamed after the kill");
    }
    EXPECT_EQ(x.fx.pending_records().size(), 0u);

    // Done: a later extract of another header value makes a new credential.
    x.fx.repo.write(x.path, std::string(R"({"id":"w1","name":"W","nodes":[{"name":"Fetch Orders","type":"t",)") +
                                R"("parameters":{"sendHeaders":true,"headerParameters":{"parameters":[)" +
                                R"({"name":"Authorization","value":"Bearer other"}]}}}],"connections":{}})");
    // Node and header are unchanged, so this credential gets the same name and type as the earlier
    // one. A count of `made + 1` therefore shows that a matching name alone, with no pending
    // record, does not lead to reuse.
    x.fx.repo.run_json({"secret", "extract", x.path, "Fetch Orders"});
    EXPECT_EQ(x.fx.n8n.credentials().size(), made + 1);
  }
}

// The file named another way on the re-run (another spelling, a link, its new name) is the same
// file: the credential already made is used, and no second one holds the secret.
TEST(SecretExtract, AnInterruptedExtractIsFinishedThroughAnyNameOfTheFile) {
  enum Kind { typed, link, hard_link, renamed };
  struct Case {
    std::string text;  // the name the re-run gives, from the repository root
    Kind kind = typed;
  };
  const Case cases[] = {
      {"./workflows/w.workflow.json"},
      {"workflows/../workflows/w.workflow.json"},
      {"link.workflow.json", link},
      {"hard.workflow.json", hard_link},
      {"workflows/renamed.workflow.json", renamed},
  };
  for (const auto& c : cases) {
    // The two points cover both ways to recover: at the first the credential must be searched for,
    // at the second its id is in the record. Either way the record must first be matched to the
    // file under its other name.
    for (const std::string point : {"extract-answered", "extract-recorded"}) {
      SCOPED_TRACE(c.text + ", killed at " + point);
      Extract x;
      const fs::path root = x.fx.repo.root();
      // A relative symlink target is resolved from the directory that holds the link, here the
      // repository root, so it points at the fixture's workflow.
      if (c.kind == link) fs::create_symlink("workflows/w.workflow.json", root / c.text);
      if (c.kind == hard_link) fs::create_hard_link(x.path, root / c.text);
      auto killed = x.fx.repo.run({"secret", "extract", x.path, "Fetch Orders"}, {{"WFLO_TEST_CRASH_AT", point}});
      ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
      // Renamed only after the kill, so the interrupted run knew the file by a path that no longer
      // exists when the re-run starts.
      if (c.kind == renamed) fs::rename(x.path, root / c.text);
      auto again = x.fx.repo.run({"secret", "extract", c.text, "Fetch Orders", "--output", "text"});
      ASSERT_EQ(again.exit_code, 0) << again.err;
      EXPECT_EQ(x.fx.count_requests("POST", "/credentials"), 1u);
      ASSERT_EQ(x.fx.n8n.credentials().size(), 1u);
      const std::string id = x.fx.n8n.credentials()[0]["id"];
      EXPECT_NE(again.err.find("Finished the interrupted extract of `" + id + "`."), std::string::npos) << again.err;
      // Reads through the name given to the re-run. For a hard link the original name is not
      // looked at, so the test makes no promise that both names still share their content after
      // the rewrite.
      EXPECT_EQ(x.fx.repo.read_json(root / c.text)["nodes"][0]["credentials"]["httpHeaderAuth"]["id"], id);
      EXPECT_EQ(x.fx.pending_records().size(), 0u);
    }
  }
}

// Killed once the credential's id was recorded, the same extract asks the server whether it still
// holds that credential: one removed since sets the record aside and the extract runs as new; a
// server that cannot list credentials (older ones answer 405) leaves the recorded one in use.
TEST(SecretExtract, ARecordedCredentialIsUsedWhileTheServerListsIt) {
  struct Case {
    std::string name;
    bool removed, listing_refused, reused;
  };
  // In the last row the credential really is gone, yet it is still reused: a refused listing gives
  // no evidence of removal, and making another could duplicate the secret.
  const Case cases[] = {
      {"still listed", false, false, true},
      {"removed on the server", true, false, false},
      {"removed, on a server that cannot list", true, true, true},
  };
  for (const bool json : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (json ? ", json" : ", text"));
      Extract x;
      auto killed = x.fx.repo.run({"secret", "extract", x.path, "Fetch Orders"}, {{"WFLO_TEST_CRASH_AT", "extract-recorded"}});
      ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
      ASSERT_EQ(x.fx.n8n.credentials().size(), 1u);
      const std::string first = x.fx.n8n.credentials()[0]["id"];
      // The record's path is taken now because the re-run removes the record, and the expected
      // note quotes that path. Names starting with a dot are passed over as not being records.
      std::string record;
      for (const auto& e : std::filesystem::directory_iterator(x.fx.repo.root() / ".n8n" / "pending"))
        if (e.path().filename().string().front() != '.') record = e.path().string();
      if (c.removed) {
        ASSERT_EQ(delete_credential_on(x.fx.n8n.base_url(), x.fx.n8n.api_key(), first), 200);
      }
      // Refuses only a GET of exactly this path, so the POST that creates a credential is still
      // handled by the server.
      x.fx.n8n.set_interceptor([&](const FakeRequest& q) -> std::optional<FakeReply> {
        if (c.listing_refused && q.method == "GET" && q.path == "/api/v1/credentials")
          return FakeReply::json(405, {{"message", "GET method not allowed"}});
        return std::nullopt;
      });
      CapturedContext cap;
      auto again = x.fx.run_in_process({"--output", json ? "json" : "text", "secret", "extract", x.path, "Fetch Orders"},
                                       cap);
      ASSERT_TRUE(again.ok()) << again.error().message;
      EXPECT_EQ(x.fx.count_requests("POST", "/credentials"), c.reused ? 1u : 2u);
      const std::string used = x.fx.repo.read_json(x.path)["nodes"][0]["credentials"]["httpHeaderAuth"]["id"];
      EXPECT_EQ(used == first, c.reused);
      // Skipped when listing is refused: in that row the credential was deleted and is reused
      // regardless, so the server holds none to compare with.
      if (!c.listing_refused) {
        ASSERT_EQ(x.fx.n8n.credentials().size(), 1u);
        EXPECT_EQ(x.fx.n8n.credentials()[0]["id"], used) << "the node names a credential the server holds";
      }
      if (c.reused) cap.expect_notes(json, {"Finished the interrupted extract of `" + first + "`."});
      else cap.expect_notes(json, {"Ignored a pending record that belongs to another run: " + record + "."});
      EXPECT_EQ(x.fx.pending_records().size(), 0u);
    }
  }
}

// The credential listing is paged by offset: another client deleting a credential listed before
// the recorded one, while the extract pages through, skips it. No request reads a credential by
// id, so a second listing decides: one it holds is used, one both miss is gone.
TEST(SecretExtract, ARecordedCredentialSkippedByAMovingListingIsStillUsed) {
  const std::pair<const char*, bool> cases[] = {{"still there", true}, {"removed on the server", false}};
  for (const auto& [name, there] : cases) {
    SCOPED_TRACE(name);
    Extract x;
    for (const char* other : {"c0", "c1"})
      x.fx.n8n.add_credential({{"name", other}, {"type", "httpHeaderAuth"}, {"data", Json::object()}});
    auto killed = x.fx.repo.run({"secret", "extract", x.path, "Fetch Orders"}, {{"WFLO_TEST_CRASH_AT", "extract-recorded"}});
    ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
    // Read before `c3` and `c4` are added, while the extract's credential is still the last in the
    // list.
    const std::string made = x.fx.n8n.credentials().back()["id"];
    for (const char* other : {"c3", "c4"})
      x.fx.n8n.add_credential({{"name", other}, {"type", "httpHeaderAuth"}, {"data", Json::object()}});
    if (!there) x.fx.n8n.remove_credential(made);
    // Pages of two: [c0 c1] [made c3] [c4]; c0 deleted before the second page skips `made`.
    x.fx.n8n.set_credential_page_cap(2);
    const std::string first = x.fx.n8n.credentials()[0]["id"];
    std::atomic<bool> moved = false;
    x.fx.n8n.set_interceptor([&](const FakeRequest& q) -> std::optional<FakeReply> {
      // Only a request for a later page has a cursor. `exchange` returns the old value, so c0 is
      // deleted once, at the first such request, and the second listing sees a list that no longer
      // moves.
      if (q.method == "GET" && q.path == "/api/v1/credentials" && q.param("cursor") && !moved.exchange(true))
        x.fx.n8n.remove_credential(first);
      return std::nullopt;
    });
    auto again = x.fx.repo.run({"secret", "extract", x.path, "Fetch Orders", "--output", "text"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    // Without this the test could pass while the listing never reached a second page and nothing
    // had been skipped.
    ASSERT_TRUE(moved);
    EXPECT_EQ(x.fx.count_requests("POST", "/credentials"), there ? 1u : 2u);
    const std::string used = x.fx.repo.read_json(x.path)["nodes"][0]["credentials"]["httpHeaderAuth"]["id"];
    EXPECT_EQ(used == made, there) << again.err;
    bool held = false;
    for (const auto& c : x.fx.n8n.credentials()) held = held || c["id"] == used;
    EXPECT_TRUE(held) << "the node names a credential the server holds";
    EXPECT_EQ(x.fx.pending_records().size(), 0u);
  }
}

// A lost answer or a gateway's 5xx after the server made the credential: the record stays, the
// error says so, and the same extract finds the credential instead of making a second one that
// holds the same secret. A 4xx made nothing and leaves no record.
TEST(SecretExtract, ALostAnswerIsFoundByTheSameExtract) {
  struct Case {
    std::string name;
    FakeReply reply;
    bool made;
    std::string message = {};  // the error of a reply that made nothing
  };
  // This reply is cut off in transit, so its id must not be used. The check on the node's id
  // further down compares with the credential the server really holds.
  FakeReply cut = FakeReply::json(200, {{"id", "placeholder"}, {"name", "x"}});
  cut.cut = true;
  const Case cases[] = {
      {"a 504", FakeReply{504, "<html>Gateway Time-out</html>", "text/html"}, true},
      {"a lost answer", cut, true},
      {"a 400", FakeReply::json(400, {{"message", "req.body.type is not a known type"}}), false,
       "req.body.type is not a known type"},
      {"a 404 with an empty body", FakeReply{404, ""}, false, "n8n returned HTTP 404."},
      {"a 405", FakeReply{405, "<html>Method Not Allowed</html>", "text/html"}, false, "n8n returned HTTP 405."},
      {"a 409", FakeReply::json(409, {{"message", "already exists"}}), false, "already exists"},
      {"a 422", FakeReply::json(422, {{"message", "bad data"}}), false, "bad data"},
  };
  for (const bool json : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (json ? ", json" : ", text"));
      Extract x;
      x.fx.n8n.set_interceptor([&](const FakeRequest& q) -> std::optional<FakeReply> {
        if (q.method != "POST") return std::nullopt;
        // Returning a reply bypasses the server's own handling, so the credential is added by hand
        // here. That gives the wanted state: it exists, but the client is told nothing usable.
        if (c.made)
          x.fx.n8n.add_credential(parse(q.body));
        return c.reply;
      });
      CapturedContext cap;
      auto s = x.fx.run_in_process({"secret", "extract", x.path, "Fetch Orders"}, cap);
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().message.find("canary"), std::string::npos);
      if (c.made) {
        // `rfind` with position 0 can match only at the very start, so a result of 0 means the
        // message begins with this text.
        EXPECT_EQ(s.error().message.rfind("The credential may have been created on the server: ", 0), 0u)
            << s.error().message;
        EXPECT_EQ(s.error().hint, "Run `wflo secret extract '" + x.path +
                                      "' 'Fetch Orders'` again to finish; it will not create a second one.");
        EXPECT_EQ(x.fx.pending_records().size(), 1u);
      } else {
        EXPECT_EQ(s.error().message, c.message);
        EXPECT_EQ(x.fx.pending_records().size(), 0u);
      }
      // The interceptor would fail the second run's POST as well, and the cases that made nothing
      // need that POST to succeed.
      x.fx.n8n.set_interceptor(nullptr);
      cap.clear();
      auto again = x.fx.run_in_process({"--output", json ? "json" : "text", "secret", "extract", x.path, "Fetch Orders"},
                                       cap);
      ASSERT_TRUE(again.ok()) << again.error().message;
      EXPECT_EQ(x.fx.n8n.credentials().size(), 1u);
      // The failed POST is counted too. If it made the credential, the re-run sends none and the
      // total is 1; if it was rejected, the re-run sends its own and the total is 2.
      EXPECT_EQ(x.fx.count_requests("POST", "/credentials"), c.made ? 1u : 2u);
      const std::string id = x.fx.n8n.credentials()[0]["id"];
      EXPECT_EQ(x.fx.repo.read_json(x.path)["nodes"][0]["credentials"]["httpHeaderAuth"]["id"], id);
      // Stays empty for a rejected request: with no record left, the second run is an ordinary
      // extract and has nothing to say about an interrupted one.
      std::vector<std::string> notes;
      if (c.made)
        notes = {"Found credential `" + id + "`, made by the interrupted run.",
                 "Finished the interrupted extract of `" + id + "`."};
      cap.expect_notes(json, notes);
      EXPECT_EQ(x.fx.pending_records().size(), 0u);
    }
  }
}

// An extract cut off before its answer, run again at once: the server may still be making the
// first credential, so the re-run lists again every half second until it shows or the request's
// time-out has passed since it was sent (the context's clock: recorded, not slept).
TEST(SecretExtract, ARerunAtOnceWaitsForTheInterruptedRequest) {
  using std::chrono::milliseconds;
  struct Case {
    std::string name;
    milliseconds between;                 // the clock moves this much between the two runs
    std::optional<std::size_t> shows_at;  // the listing of the re-run at which it is made
    std::optional<std::string> waiting;
    milliseconds waited;
    bool found;
  };
  const std::string thirty = "Waiting up to 30 s for the interrupted extract's request to settle…";
  // The first row lists at 0, 500, 1000 and 1500 ms, so a credential that appears at the fourth
  // listing costs three sleeps, 1500 ms in all. In the last row the clock has already moved the
  // full 30 s, so there is neither a wait nor a notice.
  const Case cases[] = {
      {"made while it waits", milliseconds(0), 4, thirty, milliseconds(1500), true},
      {"never made", milliseconds(0), std::nullopt, thirty, milliseconds(30000), false},
      {"sent longer ago than the time-out", milliseconds(30000), std::nullopt, std::nullopt, milliseconds(0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Extract x;
    std::optional<Json> posted;
    // Keeps the body but makes no credential, so the client gets a 504 that leaves the outcome
    // open. The body is used later to make the credential appear late.
    x.fx.n8n.set_interceptor([&](const FakeRequest& q) -> std::optional<FakeReply> {
      if (q.method != "POST") return std::nullopt;
      posted = parse(q.body);
      return FakeReply{504, "<html>Gateway Time-out</html>", "text/html"};
    });
    // Both runs share this context because it carries the clock: the age of the interrupted
    // request is measured from the first run's time.
    CapturedContext cap;
    ASSERT_FALSE(x.fx.run_in_process({"secret", "extract", x.path, "Fetch Orders"}, cap).ok());
    ASSERT_TRUE(posted);
    std::size_t listings = 0;
    x.fx.n8n.set_interceptor([&](const FakeRequest& q) -> std::optional<FakeReply> {
      // The counter goes up only for credential listings, since `&&` stops earlier for other
      // requests. Comparing with an empty optional is false, so `std::nullopt` means it never
      // appears. It is added before the server handles the request, so that same listing already
      // shows it.
      if (q.method == "GET" && q.path.starts_with("/api/v1/credentials") && ++listings == c.shows_at)
        x.fx.n8n.add_credential(*posted);
      return std::nullopt;
    });
    cap.clear();
    // Moves the context's clock by hand, which makes the first request look 30 s old in the last
    // case without any real waiting.
    cap.instant += c.between;
    auto again = x.fx.run_in_process({"--output", "text", "secret", "extract", x.path, "Fetch Orders"}, cap);
    ASSERT_TRUE(again.ok()) << again.error().message;
    milliseconds slept{0};
    for (const auto& ms : cap.sleeps) slept += ms;
    EXPECT_EQ(slept, c.waited);
    EXPECT_EQ(cap.err.find(thirty) != std::string::npos, c.waiting.has_value()) << cap.err;
    EXPECT_EQ(x.fx.count_requests("POST", "/credentials"), c.found ? 1u : 2u);
    // One in every case: when the first POST made nothing, the re-run's own POST makes the only
    // credential.
    EXPECT_EQ(x.fx.n8n.credentials().size(), 1u);
    EXPECT_EQ(cap.err.find("made by the interrupted run.") != std::string::npos, c.found) << cap.err;
    EXPECT_EQ(x.fx.pending_records().size(), 0u);
  }
}

// Once the credential exists, a failed rewrite of the node says so and the same extract finishes
// it with that credential; a record left for a header that is gone goes with the next run.
TEST(SecretExtract, AFailureAfterTheCredentialExistsSaysSo) {
  Extract x;
  {
    bool made = false;
    // The `write-temp` point can also be passed by writes before the id is recorded, so `made`
    // holds the hook back until `extract-recorded`. After that it deletes the temporary file in
    // the workflows directory, and the rename that should finish the rewrite has no source.
    CrashPointHookScope hook([&](std::string_view point) {
      if (point == "extract-recorded") made = true;
      if (point != "write-temp" || !made) return;
      // The node's rewrite cannot be renamed into place.
      for (const auto& entry : std::filesystem::directory_iterator(x.fx.repo.workflows()))
        if (entry.path().filename().string().find(".tmp-") != std::string::npos) std::filesystem::remove(entry.path());
    });
    CapturedContext cap;
    auto s = x.fx.run_in_process({"secret", "extract", x.path, "Fetch Orders"}, cap);
    ASSERT_FALSE(s.ok());
    ASSERT_EQ(x.fx.n8n.credentials().size(), 1u);
    const std::string id = x.fx.n8n.credentials()[0]["id"];
    EXPECT_EQ(s.error().message.rfind("Created credential `" + id + "` on the server, but updating " + x.path +
                                          " failed: Failed to write " + x.path,
                                      0),
              0u)
        << s.error().message;
    EXPECT_EQ(s.error().hint,
              "Run `wflo secret extract '" + x.path + "' 'Fetch Orders'` again to finish; it will not create a second one.");
  }
  CapturedContext cap;
  ASSERT_TRUE(x.fx.run_in_process({"--output", "text", "secret", "extract", x.path, "Fetch Orders"}, cap).ok());
  const std::string id = x.fx.n8n.credentials()[0]["id"];
  EXPECT_EQ(x.fx.n8n.credentials().size(), 1u);
  // The two lines are searched for as one string, so the notice about the interrupted run must
  // come directly before the line on the updated file.
  EXPECT_NE(cap.err.find("Finished the interrupted extract of `" + id + "`.\nUpdated local file: " + x.path), std::string::npos)
      << cap.err;
  EXPECT_EQ(cap.err.find("Created httpHeaderAuth"), std::string::npos) << cap.err;
  EXPECT_EQ(x.fx.pending_records().size(), 0u);

  // Killed before its id was recorded; the header is then taken out by hand: the record goes once
  // the credential its request made is named.
  Extract y;
  auto killed = y.fx.repo.run({"secret", "extract", y.path, "Fetch Orders"}, {{"WFLO_TEST_CRASH_AT", "extract-answered"}});
  ASSERT_EQ(killed.signal, SIGKILL);
  Json by_hand = y.fx.repo.read_json(y.path);
  by_hand["nodes"][0]["parameters"]["headerParameters"]["parameters"] = Json::array();
  y.fx.repo.write_json(y.path, by_hand);
  CapturedContext refused;
  auto gone = y.fx.run_in_process({"secret", "extract", y.path, "Fetch Orders"}, refused);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message, "Node `Fetch Orders` has no inline `Authorization` header to extract.");
  ASSERT_EQ(y.fx.n8n.credentials().size(), 1u);
  // The record has no id at this point, so the id in the hint can only come from finding the
  // credential on the server. The hint matters because the record, the last local trace of that
  // credential, is dropped.
  EXPECT_EQ(gone.error().hint, "Credential `" + y.fx.n8n.credentials()[0]["id"].get<std::string>() +
                                   "` (Fetch Orders Authorization) was made by the interrupted extract; the node no "
                                   "longer references it. Run `wflo credential ls` to see it.");
  EXPECT_EQ(y.fx.pending_records().size(), 0u);
}

// An edit saved while the credential was made stays as it is; the same extract then uses the
// credential on it.
TEST(SecretExtract, AnEditSavedDuringTheRequestIsKept) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text, quiet");
    Extract x;
    // Prepared before the run, so the edit still has the inline header. That is what lets the
    // second extract work on the edited file.
    Json edited = x.fx.repo.read_json(x.path);
    edited["nodes"][0]["notes"] = "saved during the request";
    std::string edited_text;
    // The POST comes after the command has read the file and before it rewrites the node, so
    // saving here puts the edit exactly between the two. The request then goes on to the server
    // and succeeds.
    x.fx.n8n.set_interceptor([&](const FakeRequest& q) -> std::optional<FakeReply> {
      if (q.method == "POST") {
        x.fx.repo.write_json(x.path, edited);
        edited_text = x.fx.repo.read(x.path);
      }
      return std::nullopt;
    });
    CapturedContext cap;
    auto s = x.fx.run_in_process({"--output", json ? "json" : "text", "--quiet", "secret", "extract", x.path,
                                  "Fetch Orders"},
                                 cap);
    ASSERT_TRUE(s.ok()) << s.error().message;
    x.fx.n8n.set_interceptor(nullptr);
    ASSERT_EQ(x.fx.n8n.credentials().size(), 1u);
    const std::string id = x.fx.n8n.credentials()[0]["id"];
    // `edited_text` is the file as it was read back right after the save, so this demands that the
    // extract wrote nothing to it afterwards.
    EXPECT_EQ(x.fx.repo.read(x.path), edited_text);
    if (json) {
      const Json data = cap.envelope_data();
      EXPECT_EQ(data["kept_local_edit"], true);
      EXPECT_EQ(data["changed"], false);
      EXPECT_EQ(data["credential"]["id"], id);
    } else {
      // Compared as a whole although `--quiet` is given: this notice is printed even then, and
      // nothing else may accompany it.
      EXPECT_EQ(cap.err, "Created httpHeaderAuth credential `Fetch Orders Authorization` (" + id + "), but " + x.path +
                             " changed while it was created: your newer edit is kept and node `Fetch Orders` was not "
                             "rewritten.\n");
    }

    CapturedContext again;
    ASSERT_TRUE(x.fx.run_in_process({"--json", "secret", "extract", x.path, "Fetch Orders"}, again).ok());
    // Still one credential: the second run applies the existing one to the edited node and posts
    // nothing.
    EXPECT_EQ(x.fx.n8n.credentials().size(), 1u);
    const Json node = x.fx.repo.read_json(x.path)["nodes"][0];
    EXPECT_EQ(node["credentials"]["httpHeaderAuth"]["id"], id);
    EXPECT_EQ(node["notes"], "saved during the request");
  }
}

// A file removed while the credential was made stays removed, and is said so; the write that
// records the credential's id fails: the message says it exists and how to use it.
TEST(SecretExtract, ARemovedFileAndAFailedIdRecord) {
  {
    Extract x;
    // Deletes the workflow while the credential is being made. The run still succeeds, and the
    // record goes as well, since no node is left to finish.
    x.fx.n8n.set_interceptor([&](const FakeRequest& q) -> std::optional<FakeReply> {
      if (q.method == "POST") std::filesystem::remove(x.path);
      return std::nullopt;
    });
    CapturedContext cap;
    ASSERT_TRUE(x.fx.run_in_process({"--output", "text", "secret", "extract", x.path, "Fetch Orders"}, cap).ok());
    const std::string id = x.fx.n8n.credentials()[0]["id"];
    EXPECT_FALSE(std::filesystem::exists(x.path));
    EXPECT_NE(cap.err.find("Created httpHeaderAuth credential `Fetch Orders Authorization` (" + id + "), but " +
                           x.path + " was removed while it ran: it stays removed.\n"),
              std::string::npos)
        << cap.err;
    EXPECT_EQ(x.fx.pending_records().size(), 0u);
  }
  // The second half needs its own fixture, since the workflow of the first one has been deleted.
  Extract x;
  x.fx.n8n.set_interceptor([&](const FakeRequest& q) -> std::optional<FakeReply> {
    if (q.method != "POST") return std::nullopt;
    std::error_code ec;
    // Replaces the pending record with a directory of the same name that is not empty, so a file
    // cannot be renamed over it and saving the id fails. The `error_code` forms keep a missing
    // directory from throwing inside the interceptor.
    for (std::filesystem::directory_iterator it(x.fx.repo.root() / ".n8n" / "pending", ec), end; !ec && it != end;
         it.increment(ec)) {
      std::filesystem::remove(it->path());
      std::filesystem::create_directories(it->path() / "in-the-way");
    }
    return std::nullopt;
  });
  const std::string before = x.fx.repo.read(x.path);
  CapturedContext cap;
  auto s = x.fx.run_in_process({"secret", "extract", x.path, "Fetch Orders"}, cap);
  ASSERT_FALSE(s.ok());
  const std::string id = x.fx.n8n.credentials()[0]["id"];
  EXPECT_EQ(s.error().message.rfind("Created credential `" + id + "` on the server, but recording it failed: ", 0), 0u)
      << s.error().message;
  EXPECT_EQ(s.error().hint,
            "Run `wflo secret extract '" + x.path + "' 'Fetch Orders'` again to finish; it will not create a second one.");
  EXPECT_EQ(s.error().message.find("canary"), std::string::npos);
  // When the id cannot be recorded the extract stops before the rewrite, so the node keeps its
  // inline header and the command can be run again.
  EXPECT_EQ(x.fx.repo.read(x.path), before);
}

// Checks the schema output in both modes, a type name that needs escaping, and setting a
// credential on a node twice.
TEST(CredentialCommand, SchemaAndSet) {
  Extract x;
  CapturedContext schema;
  ASSERT_TRUE(x.fx.run_in_process({"--json", "credential", "schema", "httpHeaderAuth"}, schema).ok()) << schema.err;
  EXPECT_EQ(keys(schema.envelope_data()), (std::vector<std::string>{"instance", "credential_type", "schema"}));
  EXPECT_EQ(schema.envelope_data()["instance"], "local");
  CapturedContext text;
  ASSERT_TRUE(x.fx.run_in_process({"--output", "text", "credential", "schema", "httpHeaderAuth"}, text).ok());
  EXPECT_EQ(text.out.rfind("Credential schema: httpHeaderAuth\n{\n", 0), 0u) << text.out;
  // The output closes the JSON object and then adds an empty line, hence two newlines after the
  // brace.
  EXPECT_EQ(text.out.substr(text.out.size() - 3), "}\n\n");
  CapturedContext odd;
  // The slash must be sent as `%2F`. Left as it is, it would split the type name into two path
  // segments and ask for a different resource.
  auto missing = x.fx.run_in_process({"credential", "schema", "a/b"}, odd);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "api.empty_response");
  EXPECT_EQ(x.fx.count_requests("GET", "/credentials/schema/a%2Fb"), 1u) << "one path segment";

  CapturedContext set;
  // No credential `c1` was added to the fake server, so success here shows that `set` does not
  // refuse an id the server does not hold.
  ASSERT_TRUE(x.fx.run_in_process({"--json", "credential", "set", x.path, "Fetch Orders", "--type", "httpHeaderAuth",
                                   "--id", "c1", "--name", "Key"},
                                  set)
                  .ok());
  const Json data = set.envelope_data();
  EXPECT_EQ(keys(data), (std::vector<std::string>{"workflow_path", "changed", "warning_count", "workflow_id", "node",
                                                  "credential_type", "credential_discovery", "diagnostics"}))
      << "the inline Bearer header is still there to warn about";
  EXPECT_EQ(x.fx.repo.read_json(x.path)["nodes"][0]["credentials"]["httpHeaderAuth"], parse(R"({"id":"c1","name":"Key"})"));
  // Leaves out `--name` this time. The id and type match what the node already has, so this counts
  // as no change and the stored name does not trigger a rewrite.
  CapturedContext again;
  ASSERT_TRUE(x.fx.run_in_process({"--output", "text", "credential", "set", x.path, "Fetch Orders", "--type",
                                   "httpHeaderAuth", "--id", "c1"},
                                  again)
                  .ok());
  EXPECT_EQ(again.out.rfind("No credential changes for " + x.path + ".\n", 0), 0u) << again.out;
}

}  // namespace

}  // namespace secret_test
