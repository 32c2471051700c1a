// Every command that changes the server, failing after it sent its change: an answer whose body
// no JSON reader takes, an answer lost on its way back, and standard output that cannot be
// written. The failure begins with what the server did or may have done, and its hint says what
// finishes the run; where the change was made and the command can go on, it goes on.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/captured_context.h"
#include "support/repo_server.h"

namespace fs = std::filesystem;

namespace {

const char* kDraft = R"({"id":"draft-1","name":"Drafted","nodes":[
  {"id":"n1","name":"Hook","type":"n8n-nodes-base.webhook","typeVersion":2,"position":[0,0],
   "parameters":{"path":"drafted","httpMethod":"POST"}},
  {"id":"n2","name":"Reply","type":"n8n-nodes-base.set","typeVersion":3.4,"position":[220,0],"parameters":{}}],
  "connections":{"Hook":{"main":[[{"node":"Reply","type":"main","index":0}]]}},"settings":{}})";

const char* kHeaderNode = R"({"id":"w1","name":"W","nodes":[{"name":"Fetch Orders","type":"t",
  "parameters":{"sendHeaders":true,"headerParameters":{"parameters":[
    {"name":"Authorization","value":"Bearer after-change-secret"}]}}}],"connections":{}})";

// `lost`: the answer is cut off after its head (a connection that closes once the server acted);
// `unanswered`: nothing comes back at all; `gateway`: a 504 comes in the server's place.
enum class Fault { unreadable, lost, unanswered, gateway, full_stdout };

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST(FailureAfterChange, BeginsWithWhatTheServerDidAndItsHintFinishes) {
  struct Case {
    std::string name;
    Fault fault;
    std::vector<std::string> args;  // "ID": the webhook workflow (active first when `active`), "MAN": a manual one
    std::string method, path;       // the change request the fault hits ("ID", "MAN" as above)
    std::string message;            // how the error begins; empty: the command goes on and succeeds
    std::string hint;               // how its hint begins; empty: not checked
    bool active = false;
  };
  const std::string lost = "Failed to read n8n response: ";
  const std::string lost_rest = "Failed to read n8n internal REST response: ";
  const std::string full = "failed to write standard output: No space left on device";
  const std::vector<std::string> push = {"push", "FILE"}, push_all = {"push", "--all"};
  const std::vector<std::string> set_remote = {"node", "set-remote", "ID", "Set", "mode", "raw"};
  const std::vector<std::string> rm = {"workflow", "rm", "ID", "--yes"};
  const std::vector<std::string> create = {"workflow", "create", "workflows/d.workflow.json"};
  const std::vector<std::string> extract = {"secret", "extract", "workflows/w.workflow.json", "Fetch Orders"};
  const std::vector<std::string> execute = {"workflow", "execute", "MAN", "--no-wait"};
  const Case cases[] = {
      {"push, unreadable", Fault::unreadable, push, "PUT", "/api/v1/workflows/ID", ""},
      {"push, lost", Fault::lost, push, "PUT", "/api/v1/workflows/ID", "`ID` may have been updated on the server: " + lost,
       "Run `wflo push ID` again: it sends the change if it did not land"},
      {"push, gateway", Fault::gateway, push, "PUT", "/api/v1/workflows/ID",
       "`ID` may have been updated on the server: n8n returned HTTP 504.", "Run `wflo push ID` again: it sends"},
      {"push, full", Fault::full_stdout, push, "", "", "Pushed `ID`, but " + full,
       "Run `wflo push ID` again to finish"},
      {"push --all, unreadable", Fault::unreadable, push_all, "PUT", "/api/v1/workflows/ID", ""},
      {"push --all, full", Fault::full_stdout, push_all, "", "", "Pushed `ID`, but " + full},
      {"activate, unreadable", Fault::unreadable, {"activate", "ID"}, "POST", "/api/v1/workflows/ID/activate", ""},
      {"activate, lost", Fault::lost, {"activate", "ID"}, "POST", "/api/v1/workflows/ID/activate",
       "`ID` may have been activated on the server: " + lost, "Run `wflo activate ID` again to finish: it activates"},
      {"activate, full", Fault::full_stdout, {"activate", "ID"}, "", "", "Activated `ID`, but " + full,
       "Run `wflo activate ID` again to finish."},
      {"deactivate, unreadable", Fault::unreadable, {"deactivate", "ID"}, "POST", "/api/v1/workflows/ID/deactivate",
       "", "", true},
      {"deactivate, lost", Fault::lost, {"deactivate", "ID"}, "POST", "/api/v1/workflows/ID/deactivate",
       "`ID` may have been deactivated on the server: " + lost, "Run `wflo deactivate ID` again to finish: it deactivates",
       true},
      {"deactivate, full", Fault::full_stdout, {"deactivate", "ID"}, "", "", "Deactivated `ID`, but " + full,
       "Run `wflo deactivate ID` again to finish.", true},
      {"archive, unreadable", Fault::unreadable, {"archive", "ID"}, "POST", "/rest/workflows/ID/archive", ""},
      {"archive, lost", Fault::lost, {"archive", "ID"}, "POST", "/rest/workflows/ID/archive",
       "`ID` may have been archived on the server: " + lost_rest, "Run `wflo archive ID` again: it archives"},
      {"archive, full", Fault::full_stdout, {"archive", "ID"}, "", "", "Archived `ID`, but " + full,
       "Run `wflo pull ID` to take the server's copy"},
      {"workflow rm, unreadable", Fault::unreadable, rm, "DELETE", "/api/v1/workflows/ID", ""},
      {"workflow rm, lost", Fault::lost, rm, "DELETE", "/api/v1/workflows/ID",
       "`ID` may have been deleted on the server: " + lost,
       "Run `wflo workflow rm ID --yes --instance local` again: it deletes"},
      {"workflow rm, full", Fault::full_stdout, rm, "", "", "Deleted remote workflow `ID`, but " + full,
       "Nothing is left to do: the server no longer has the workflow."},
      {"set-remote, unreadable", Fault::unreadable, set_remote, "PUT", "/api/v1/workflows/ID", "", "", true},
      {"set-remote, lost", Fault::lost, set_remote, "PUT", "/api/v1/workflows/ID",
       "`ID` may have been updated on the server: " + lost, "Running the same command again makes the update", true},
      {"set-remote, full", Fault::full_stdout, set_remote, "", "", "Updated `ID` on the server, but " + full,
       "Nothing is left to do"},
      {"create, unreadable", Fault::unreadable, create, "POST", "/api/v1/workflows",
       "The workflow may have been created on the server: ", "Run `wflo workflow create"},
      {"create, full", Fault::full_stdout, create, "", "", "Created workflow `"},
      {"extract, unreadable", Fault::unreadable, extract, "POST", "/api/v1/credentials",
       "The credential may have been created on the server: ", "Run `wflo secret extract"},
      {"extract, full", Fault::full_stdout, extract, "", "", "Created credential `",
       "Run `wflo push "},
      {"trigger, full", Fault::full_stdout, {"trigger", "/webhook/hooked"}, "", "",
       "Called `http://127.0.0.1:PORT/webhook/hooked` (HTTP 200), but " + full, "The webhook ran", true},
      {"execute, unreadable", Fault::unreadable, execute, "POST", "/rest/workflows/MAN/run",
       "Started `MAN` on the server, but its answer could not be read: ", "Check `wflo runs ls --workflow MAN`"},
      {"execute, unanswered", Fault::unanswered, execute, "POST", "/rest/workflows/MAN/run",
       "`MAN` may have been started on the server: Request to n8n internal REST API failed: ",
       "Check `wflo runs ls --workflow MAN`"},
      {"execute, full", Fault::full_stdout, execute, "", "", "Started execution `", "Inspect it with `wflo runs get "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepoServer fx;
    fx.repo.env["WFLO_SESSION_COOKIE_LOCAL"] = fx.n8n.session_cookie();
    fx.repo.env["WFLO_BROWSER_ID_LOCAL"] = fx.n8n.browser_id();
    const std::string id = fx.add("Hooked", "hooked");
    const std::string manual = fx.add("Manual");
    CapturedContext setup;
    ASSERT_TRUE(fx.run_in_process({"--output", "json", "pull", id}, setup).ok()) << setup.err;
    if (c.active) ASSERT_TRUE(fx.run_in_process({"--output", "json", "activate", id}, setup).ok()) << setup.err;
    const fs::path file = *fx.repo.file_of(id);
    if (c.args.front() == "push") fx.repo.edit_set_node(file, "mine");
    fx.repo.write(fx.repo.workflows() / "d.workflow.json", kDraft);
    fx.repo.write(fx.repo.workflows() / "w.workflow.json", kHeaderNode);
    const auto filled = [&](std::string text) {
      text = replaced(std::move(text), "MAN", manual);
      text = replaced(std::move(text), "PORT", std::to_string(fx.n8n.port()));
      return replaced(std::move(text), "ID", id);
    };
    std::vector<std::string> args = {"--output", "json"};
    for (const auto& a : c.args)
      args.push_back(a == "FILE" ? file.string() : a.starts_with("workflows/") ? (fx.repo.root() / a).string() : filled(a));
    const std::string path = filled(c.path);
    auto is_it = [&](const FakeRequest& r) { return r.method == c.method && r.path == path; };
    CapturedContext cap;
    if (c.fault == Fault::unreadable) fx.n8n.answer_unreadable(is_it);
    if (c.fault == Fault::lost) fx.n8n.alter_served(is_it, [](FakeReply& r) { r.cut = true; });
    if (c.fault == Fault::unanswered) fx.n8n.leave_unanswered(is_it);
    if (c.fault == Fault::gateway)
      fx.n8n.alter_served(is_it, [](FakeReply& r) { r = {.status = 504, .body = "<html>Gateway Time-out</html>", .content_type = "text/html"}; });
    if (c.fault == Fault::full_stdout) cap.out_write_error = ENOSPC;

    Status s = fx.run_in_process(args, cap);
    if (!c.method.empty()) {
      std::size_t arrivals = 0;
      for (const auto& r : fx.n8n.requests()) arrivals += is_it(r);
      EXPECT_EQ(arrivals, 1u) << "the change request went out once";
    }
    if (c.message.empty()) {
      ASSERT_TRUE(s.ok()) << s.error().message;
      continue;
    }
    ASSERT_FALSE(s.ok());
    const AppError& e = s.error();
    EXPECT_EQ(e.message.rfind(filled(c.message), 0), 0u) << e.message;
    if (c.fault == Fault::full_stdout) {
      EXPECT_EQ(e.exit_code, 3);
      EXPECT_TRUE(e.message.ends_with(full)) << e.message;
    }
    if (!c.hint.empty()) EXPECT_EQ(e.hint.value_or("").rfind(filled(c.hint), 0), 0u) << e.hint.value_or("(no hint)");
  }
}

// Where the command goes on after an unreadable answer, it does what the answer would have led
// to: set-remote turns the workflow it found active back on, and push stores the server's copy.
TEST(FailureAfterChange, AnUnreadableAnswerIsAChangeMade) {
  {
    RepoServer fx;
    const std::string id = fx.add("Hooked", "hooked");
    CapturedContext setup;
    ASSERT_TRUE(fx.run_in_process({"--output", "json", "activate", id}, setup).ok()) << setup.err;
    // The update turns the workflow off, and its answer is a proxy's page.
    fx.n8n.set_interceptor([&](const FakeRequest& q) -> std::optional<FakeReply> {
      if (q.method != "PUT") return std::nullopt;
      Json wf = *fx.n8n.workflow(id);
      wf["active"] = false;
      fx.n8n.remove_workflow(id);
      fx.n8n.add_workflow(wf);
      return FakeReply{.status = 200, .body = "<html>Saved.</html>", .content_type = "text/html"};
    });
    CapturedContext cap;
    Status s = fx.run_in_process({"--output", "json", "node", "set-remote", id, "Set", "mode", "raw"}, cap);
    ASSERT_TRUE(s.ok()) << s.error().message;
    EXPECT_EQ(fx.n8n.workflow(id)->at("active"), true);
    EXPECT_EQ(cap.envelope_data()["changed"], true);
    EXPECT_EQ(cap.envelope_data()["active"], true);
  }
  {
    RepoServer fx;
    const std::string id = fx.add("Hooked", "hooked");
    CapturedContext cap;
    ASSERT_TRUE(fx.run_in_process({"--output", "json", "pull", id}, cap).ok()) << cap.err;
    fx.repo.edit_set_node(*fx.repo.file_of(id), "mine");
    fx.n8n.answer_unreadable([](const FakeRequest& r) { return r.method == "PUT"; });
    cap.clear();
    ASSERT_TRUE(fx.run_in_process({"--output", "json", "push", id}, cap).ok());
    cap.clear();
    ASSERT_TRUE(fx.run_in_process({"--output", "json", "status", "--refresh"}, cap).ok());
    EXPECT_EQ(cap.envelope_data()["workflows"][0]["state"], "clean") << cap.out;
  }
}

}  // namespace
