// A request that makes, runs or changes something, served by the server and then left without an
// answer (the connection closes): it reaches the server once, whatever command sent it, and the
// same create or extract then finishes with the one object the server made.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/captured_context.h"
#include "support/fixtures.h"
#include "support/repo_server.h"

namespace unanswered_test {

namespace fs = std::filesystem;

namespace {

const char* kUnansweredDraft = R"({"id":"draft-1","name":"Hello hook","nodes":[
  {"id":"n1","name":"Hook","type":"n8n-nodes-base.webhook","typeVersion":2,"position":[0,0],
   "parameters":{"path":"hello","httpMethod":"POST"}},
  {"id":"n2","name":"Reply","type":"n8n-nodes-base.set","typeVersion":3.4,"position":[220,0],"parameters":{}}],
  "connections":{"Hook":{"main":[[{"node":"Reply","type":"main","index":0}]]}},"settings":{}})";

const char* kHeaderNode = R"({"id":"w1","name":"W","nodes":[{"name":"Fetch Orders","type":"t",
  "parameters":{"sendHeaders":true,"headerParameters":{"parameters":[
    {"name":"Authorization","value":"Bearer unanswered-secret"}]}}}],"connections":{}})";

// Every command that sends a POST, a PUT or a DELETE. The request that changes something goes out after
// others of the same run (but where it is the run's first), whose kept-alive connection it could
// have taken: libcurl sends a request of a reused connection again when that closes unanswered.
TEST(UnansweredRequest, ReachesTheServerOnceAndTheSameCommandFinishes) {
  struct Case {
    std::string name;
    std::vector<std::string> before;  // a run that prepares the server or the repository
    // "{id}": the seeded workflow, "{hooked}": the one with a webhook, "{file}": the seeded one's file
    std::vector<std::string> args;
    std::string method, path;         // the request left unanswered; "*" stands for one segment
    std::string message;              // how the error begins, where it is this command's own
    std::function<bool(const RepoServer&, const std::string& id, const std::string& hooked)> made;  // it was made
    bool finishes = false;            // the same command run again finishes with the one made
    bool first = false;               // the first request of its run: there is no connection to share
    bool edit = false;                // the seeded workflow's file is edited after `before`
  };
  const auto workflows_named = [](const RepoServer& fx, const std::string&, const std::string&) {
    std::size_t n = 0;
    for (const auto& wf : fx.n8n.workflows()) n += wf["name"] == "Hello hook";
    return n == 1;
  };
  // A member of the seeded workflow, or with `of_hooked` of the one with a webhook.
  const auto flag = [](const char* member, bool value, bool of_hooked = false) {
    return [=](const RepoServer& fx, const std::string& id, const std::string& hooked) {
      auto wf = fx.n8n.workflow(of_hooked ? hooked : id);
      return wf && (*wf)[member] == value;
    };
  };
  const auto gone = [](const RepoServer& fx, const std::string& id, const std::string&) { return !fx.n8n.workflow(id); };
  const auto runs = [](const RepoServer& fx, const std::string&, const std::string&) {
    return fx.n8n.executions().size() == 1;
  };
  // A parameter of the node "Set" of the seeded workflow, or with `of_hooked` of the other.
  const auto set_parameter = [](const char* key, const char* value, bool of_hooked = false) {
    return [=](const RepoServer& fx, const std::string& id, const std::string& hooked) {
      auto wf = fx.n8n.workflow(of_hooked ? hooked : id);
      if (!wf) return false;
      for (const auto& node : (*wf)["nodes"])
        if (node["name"] == "Set") return node["parameters"].value(key, "") == value;
      return false;
    };
  };
  const std::string updated = "`{id}` may have been updated on the server: Request to n8n failed: ";
  const std::string created = "The workflow may have been created on the server: Request to n8n failed: ";
  const Case cases[] = {
      {"create", {}, {"workflow", "create", "workflows/d.workflow.json"}, "POST", "/api/v1/workflows", created,
       workflows_named, true},
      {"create --activate", {}, {"workflow", "create", "workflows/d.workflow.json", "--activate"}, "POST",
       "/api/v1/workflows", created, workflows_named, true},
      {"create --activate, its activation", {}, {"workflow", "create", "workflows/d.workflow.json", "--activate"},
       "POST", "/api/v1/workflows/*/activate", "",
       [](const RepoServer& fx, const std::string&, const std::string&) {
         std::size_t n = 0;
         for (const auto& wf : fx.n8n.workflows()) n += wf["name"] == "Hello hook" && wf["active"] == true;
         return n == 1;
       }},
      {"extract", {}, {"secret", "extract", "workflows/w.workflow.json", "Fetch Orders"}, "POST", "/api/v1/credentials",
       "The credential may have been created on the server: Request to n8n failed: ",
       [](const RepoServer& fx, const std::string&, const std::string&) { return fx.n8n.credentials().size() == 1; },
       true},
      {"execute on the session road", {}, {"workflow", "execute", "{id}", "--no-wait"}, "POST",
       "/rest/workflows/{id}/run", "`{id}` may have been started on the server: Request to n8n internal REST API failed: ",
       runs},
      {"trigger", {"activate", "{hooked}"}, {"trigger", "/webhook/seeded-hook"}, "POST", "/webhook/seeded-hook", "",
       runs, false, true},
      {"activate", {}, {"activate", "{hooked}"}, "POST", "/api/v1/workflows/{hooked}/activate", "",
       flag("active", true, true)},
      {"deactivate", {"activate", "{hooked}"}, {"deactivate", "{hooked}"}, "POST",
       "/api/v1/workflows/{hooked}/deactivate", "", flag("active", false, true)},
      {"archive", {}, {"archive", "{id}"}, "POST", "/rest/workflows/{id}/archive", "", flag("isArchived", true)},
      {"unarchive", {"archive", "{id}"}, {"unarchive", "{id}"}, "POST", "/rest/workflows/{id}/unarchive", "",
       flag("isArchived", false)},
      {"rm by file", {"pull", "{id}"}, {"workflow", "rm", "{file}", "--yes"}, "DELETE",
       "/api/v1/workflows/{id}", "", gone, false, true},
      {"rm by name", {}, {"workflow", "rm", "Seeded", "--yes"}, "DELETE", "/api/v1/workflows/{id}", "", gone},
      // n8n's PUT takes no precondition: sent again, it would revert what another client saved.
      {"push", {"pull", "{id}"}, {"push", "{file}"}, "PUT", "/api/v1/workflows/{id}", updated,
       set_parameter("note", "mine"), true, false, true},
      {"push --all", {"pull", "{id}"}, {"push", "--all"}, "PUT", "/api/v1/workflows/{id}", "",
       set_parameter("note", "mine"), true, false, true},
      {"set-remote", {}, {"node", "set-remote", "{hooked}", "Set", "mode", "raw"}, "PUT",
       "/api/v1/workflows/{hooked}", "`{hooked}` may have been updated on the server: Request to n8n failed: ",
       set_parameter("mode", "raw", true), true},
      // The update of an active workflow answered inactive: the reactivation after the PUT.
      {"set-remote's reactivation", {"activate", "{hooked}"},
       {"node", "set-remote", "{hooked}", "Set", "mode", "raw"}, "POST", "/api/v1/workflows/{hooked}/activate", "",
       flag("active", true, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepoServer fx;
    for (const auto& [k, v] : fx.n8n.wflo_env("local")) fx.repo.env[k] = v;
    const std::string id = fx.add("Seeded");
    const std::string hooked = fx.add("Hooked", "seeded-hook");
    fx.repo.write(fx.repo.workflows() / "d.workflow.json", kUnansweredDraft);
    fx.repo.write(fx.repo.workflows() / "w.workflow.json", kHeaderNode);
    auto with_ids = [&](std::string text) {
      for (auto [key, value] : {std::pair<std::string, std::string>{"{id}", id}, {"{hooked}", hooked}})
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) text.replace(at, key.size(), value);
      return text;
    };
    auto words = [&](const std::vector<std::string>& list) {
      std::vector<std::string> out;
      for (const auto& a : list)
        if (a == "{file}") out.push_back(fx.repo.file_of(id).value_or("").string());
        else out.push_back(a.starts_with("workflows/") ? (fx.repo.root() / with_ids(a)).string() : with_ids(a));
      return out;
    };
    if (!c.before.empty()) {
      CapturedContext prep;
      auto ready = fx.run_in_process(words(c.before), prep);
      ASSERT_TRUE(ready.ok()) << ready.error().message;
    }
    if (c.edit) fx.repo.edit_set_node(*fx.repo.file_of(id), "mine");
    if (c.args[1] == "set-remote" && c.method == "POST")
      fx.n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
        if (r.method != "PUT") return std::nullopt;
        Json wf = *fx.n8n.workflow(hooked);
        wf["active"] = false;
        return FakeReply::json(200, wf);
      });
    const auto args = words(c.args);
    const std::string pattern = with_ids(c.path);
    auto is_it = [&](const FakeRequest& r) {
      if (r.method != c.method) return false;
      auto star = pattern.find('*');
      if (star == std::string::npos) return r.path == pattern;
      const std::string head = pattern.substr(0, star), tail = pattern.substr(star + 1);
      if (!r.path.starts_with(head) || !r.path.ends_with(tail) || r.path.size() <= head.size() + tail.size())
        return false;
      return r.path.substr(head.size(), r.path.size() - head.size() - tail.size()).find('/') == std::string::npos;
    };
    auto arrivals = [&] {
      std::size_t n = 0;
      for (const auto& r : fx.n8n.requests()) n += is_it(r);
      return n;
    };
    fx.n8n.clear_requests();
    fx.n8n.leave_unanswered(is_it);

    CapturedContext cap;
    auto s = fx.run_in_process(args, cap);
    EXPECT_EQ(arrivals(), 1u);
    if (s.ok()) {
      ADD_FAILURE() << "a lost answer cannot be a success: " << cap.out;
      continue;
    }
    if (!c.message.empty()) {
      EXPECT_EQ(s.error().kind, "network");
      EXPECT_EQ(s.error().message.rfind(with_ids(c.message), 0), 0u) << s.error().message;
    }
    // It came on a connection of its own, past the ones the run had opened before it.
    const auto seen = fx.n8n.requests();
    std::size_t at = 0;
    while (at < seen.size() && !is_it(seen[at])) ++at;
    ASSERT_LT(at, seen.size());
    EXPECT_EQ(at == 0, c.first) << "a request before it left a connection to share";
    for (std::size_t i = 0; i < at; ++i)
      EXPECT_NE(seen[i].client_port, seen[at].client_port) << seen[i].method << " " << seen[i].path;
    EXPECT_TRUE(c.made(fx, id, hooked)) << "the server holds the change";
    if (!c.finishes) continue;
    const bool records = c.args[0] == "workflow" || c.args[0] == "secret";
    if (records) {
      EXPECT_EQ(fx.pending_records().size(), 1u);
    }

    cap.clear();
    auto again = fx.run_in_process(args, cap);
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(arrivals(), 1u) << "the re-run found what the first one made";
    EXPECT_TRUE(c.made(fx, id, hooked));
    if (records) {
      EXPECT_EQ(fx.pending_records().size(), 0u);
    }
    if (args.back() == "--activate") {
      for (const auto& wf : fx.n8n.workflows())
        if (wf["name"] == "Hello hook") {
          EXPECT_EQ(wf["active"], true);
        }
    }
  }
}

}  // namespace

}  // namespace unanswered_test
