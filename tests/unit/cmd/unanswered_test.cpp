// A request that makes or runs something, taken by the server on a connection an earlier request
// of the same run used, which then closes without an answer: the request reaches the server
// once, the command says what may exist, and the same create or extract then finishes with the
// one object the server made.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/captured_context.h"
#include "support/fixtures.h"
#include "support/repo_server.h"

namespace fs = std::filesystem;

namespace {

const char* kDraft = R"({"id":"draft-1","name":"Hello hook","nodes":[
  {"id":"n1","name":"Hook","type":"n8n-nodes-base.webhook","typeVersion":2,"position":[0,0],
   "parameters":{"path":"hello","httpMethod":"POST"}},
  {"id":"n2","name":"Reply","type":"n8n-nodes-base.set","typeVersion":3.4,"position":[220,0],"parameters":{}}],
  "connections":{"Hook":{"main":[[{"node":"Reply","type":"main","index":0}]]}},"settings":{}})";

const char* kHeaderNode = R"({"id":"w1","name":"W","nodes":[{"name":"Fetch Orders","type":"t",
  "parameters":{"sendHeaders":true,"headerParameters":{"parameters":[
    {"name":"Authorization","value":"Bearer unanswered-secret"}]}}}],"connections":{}})";

std::size_t pending_records(const RepoServer& fx) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(fx.repo.root() / ".n8n" / "pending", ec), end; !ec && it != end; it.increment(ec))
    n += it->path().filename().string().front() != '.';
  return n;
}

TEST(UnansweredRequest, ReachesTheServerOnceAndTheSameCommandFinishes) {
  struct Case {
    std::string name;
    std::vector<std::string> args;  // "ID" stands for the seeded workflow's id; files are below the root
    std::string method, path;       // the request left unanswered; "ID" as above
    std::string message;            // how the error begins
    std::function<std::size_t(const RepoServer&)> made;  // what the server holds of it
    bool finishes;                  // the same command run again finishes with that one
  };
  const auto workflows_named = [](const RepoServer& fx) {
    std::size_t n = 0;
    for (const auto& wf : fx.n8n.workflows()) n += wf["name"] == "Hello hook";
    return n;
  };
  const Case cases[] = {
      {"create", {"workflow", "create", "workflows/d.workflow.json"}, "POST", "/api/v1/workflows",
       "The workflow may have been created on the server: Request to n8n failed: ", workflows_named, true},
      {"create --activate", {"workflow", "create", "workflows/d.workflow.json", "--activate"}, "POST",
       "/api/v1/workflows", "The workflow may have been created on the server: Request to n8n failed: ",
       workflows_named, true},
      {"extract", {"secret", "extract", "workflows/w.workflow.json", "Fetch Orders"}, "POST", "/api/v1/credentials",
       "The credential may have been created on the server: Request to n8n failed: ",
       [](const RepoServer& fx) { return fx.n8n.credentials().size(); }, true},
      {"execute on the session road", {"workflow", "execute", "ID", "--no-wait"}, "POST", "/rest/workflows/ID/run",
       "`ID` may have been started on the server: Request to n8n internal REST API failed: ",
       [](const RepoServer& fx) { return fx.n8n.executions().size(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepoServer fx;
    for (const auto& [k, v] : fx.n8n.wflo_env("local")) fx.repo.env[k] = v;
    const std::string id = fx.add("Seeded");
    fx.repo.write(fx.repo.workflows() / "d.workflow.json", kDraft);
    fx.repo.write(fx.repo.workflows() / "w.workflow.json", kHeaderNode);
    auto with_id = [&](std::string text) {
      if (auto at = text.find("ID"); at != std::string::npos) text.replace(at, 2, id);
      return text;
    };
    std::vector<std::string> args;
    for (const auto& a : c.args)
      args.push_back(a.starts_with("workflows/") ? (fx.repo.root() / a).string() : with_id(a));
    const std::string path = with_id(c.path);
    auto is_it = [&](const FakeRequest& r) { return r.method == c.method && r.path == path; };
    auto arrivals = [&] {
      std::size_t n = 0;
      for (const auto& r : fx.n8n.requests()) n += is_it(r);
      return n;
    };
    fx.n8n.leave_unanswered(is_it);

    CapturedContext cap;
    auto s = fx.run_in_process(args, cap);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind, "network");
    EXPECT_EQ(s.error().message.rfind(with_id(c.message), 0), 0u) << s.error().message;
    // Something went out before it on the connection it would have shared.
    EXPECT_GT(fx.n8n.request_count(), arrivals());
    EXPECT_EQ(arrivals(), 1u);
    EXPECT_EQ(c.made(fx), 1u);
    if (!c.finishes) continue;
    EXPECT_EQ(pending_records(fx), 1u);

    cap.clear();
    auto again = fx.run_in_process(args, cap);
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(arrivals(), 1u) << "the re-run found what the first one made";
    EXPECT_EQ(c.made(fx), 1u);
    EXPECT_EQ(pending_records(fx), 0u);
    if (args.back() == "--activate") {
      for (const auto& wf : fx.n8n.workflows())
        if (wf["name"] == "Hello hook") EXPECT_EQ(wf["active"], true);
    }
  }
}

}  // namespace
