// A change the real n8n took whose answer never came back, or came as a proxy's page: through a
// forwarder on 127.0.0.1 in front of the server that tests/e2e/run.sh started (skipped without
// it). The error says what may have happened or what did, and the command it hints finishes.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "api.h"
#include "support/fake_n8n.h"
#include "support/real_peer.h"
#include "support/sync_repo.h"
#include "support/text.h"

namespace after_change_real_n8n {

namespace {

// `cut`: the status line and half the body come; `lost`: nothing does; `unreadable`: a proxy's page.
enum class PeerFault { cut, lost, unreadable };

TEST(RealN8nAfterChange, ALostOrUnreadableAnswerSaysWhatTheServerDid) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  auto made = ApiClient::create("test", p->base_url, "v1", p->api_key);
  ASSERT_TRUE(made.ok()) << made.error().message;
  const ApiClient api = std::move(made).value();
  struct Case {
    std::string name;
    std::vector<std::string> args;  // "{id}" is the workflow's id
    std::string method, last;       // the request whose answer is cut, lost or replaced
    PeerFault fault;
    std::string message;            // how the error line's message begins; empty: the command succeeds
  };
  const Case cases[] = {
      {"push, cut", {"push", "{id}"}, "PUT", "{id}", PeerFault::cut, ""},
      {"activate, cut", {"activate", "{id}"}, "POST", "activate", PeerFault::cut, ""},
      {"activate, lost", {"activate", "{id}"}, "POST", "activate", PeerFault::lost,
       "`{id}` may have been activated on the server: "},
      {"set-remote, unreadable", {"node", "set-remote", "{id}", "Set", "mode", "raw"}, "PUT", "{id}", PeerFault::unreadable,
       ""},
      {"set-remote, cut", {"node", "set-remote", "{id}", "Set", "mode", "raw"}, "PUT", "{id}", PeerFault::cut, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto created = api.create_workflow(FakeN8n::workflow_doc(unique("wflo after change"), unique("after-hook")));
    ASSERT_TRUE(created.ok()) << created.error().message;
    const std::string id = (*created)["id"];
    if (c.args[0] == "node") {
      ASSERT_TRUE(api.activate_workflow(id).ok());
    }
    FakeN8n front;
    SyncRepo repo(front.base_url(), p->api_key);
    const std::string last = c.last == "{id}" ? id : c.last;
    auto fired = std::make_shared<std::atomic<bool>>(false);
    front.set_interceptor([&, fired](const FakeRequest& r) -> std::optional<FakeReply> {
      FakeReply reply = forward_to(p->base_url, r);
      if (r.method == c.method && !r.segments.empty() && r.segments.back() == last && !fired->exchange(true)) {
        if (c.fault == PeerFault::cut) reply.cut = true;
        else if (c.fault == PeerFault::lost) reply.unanswered = true;
        else reply = FakeReply{.status = reply.status, .body = "<html>Saved.</html>", .content_type = "text/html"};
      }
      return reply;
    });
    ASSERT_EQ(repo.run({"pull", id}).exit_code, 0);
    if (c.args[0] == "push") repo.edit_set_node(*repo.file_of(id), "mine");
    std::vector<std::string> args = {"--output", "json"};
    for (const auto& a : c.args) args.push_back(a == "{id}" ? id : a);

    auto r = repo.run(args);
    ASSERT_TRUE(fired->load());
    const Json server = **api.get_workflow(id);
    if (c.message.empty()) {
      // An answer whose status line came is a change made: the command went on as after a whole one.
      EXPECT_EQ(r.exit_code, 0) << r.err;
      if (c.args[0] == "push") {
        EXPECT_TRUE(has(server.dump(), "mine"));
      } else {
        EXPECT_EQ(server["active"], true) << "active, or turned back on after the update";
      }
      if (c.args[0] == "node") {
        EXPECT_EQ(Json::parse(r.out)["data"]["reactivated"], true) << r.out;
      }
    } else {
      EXPECT_EQ(r.exit_code, 5) << r.err;
      std::string message = c.message;
      message.replace(message.find("{id}"), 4, id);
      EXPECT_TRUE(has(r.err, "\"message\":\"" + message)) << r.err;
      EXPECT_TRUE(has(r.err, "\"hint\":\"Run `wflo " + c.args[0] + " " + id + "` again")) << r.err;
      // The server took it, and the hinted command finishes without sending it twice.
      if (c.args[0] == "push") EXPECT_TRUE(has(server.dump(), "mine"));
      else EXPECT_EQ(server["active"], true);
      auto again = repo.run(args);
      EXPECT_EQ(again.exit_code, 0) << again.err;
    }
    if (c.args[0] != "node") {
      Json status = repo.run_json({"status", "--refresh"});
      ASSERT_EQ(status["workflows"].size(), 1u) << status.dump();
      EXPECT_EQ(status["workflows"][0]["sync_state"], "clean") << status.dump();
    }
    (void)api.delete_workflow(id);
  }
}

}  // namespace

}  // namespace after_change_real_n8n
