// workflow execute in process: the service road against the fake n8n with a fixed clock and
// recorded sleeps, and the back-end road with small programs.
#include <gtest/gtest.h>

#include "execute_backend.h"
#include "support/fixtures.h"
#include "support/repo_server.h"

namespace workflow_execute_test {

namespace {

using std::chrono::milliseconds;

// Builds the reply to one execution poll. `finished` and `status` are separate arguments because
// the outcome depends on both. A discarded `status` leaves the key out of the record altogether,
// which is not the same as sending a null.
FakeReply execution_record(const std::string& id, const Json& finished, const Json& status) {
  Json record = {{"id", id}, {"finished", finished}, {"mode", "manual"}, {"workflowId", "x"}};
  if (!status.is_discarded()) record["status"] = status;
  return FakeReply::json(200, record);
}

// A fixture with the browser session of `local` in the environment.
struct SessionServer : RepoServer {
  // The session variables go into the repository's environment before the test body runs, so a
  // test that wants a missing session has to erase them afterwards.
  SessionServer() {
    for (const auto& [k, v] : n8n.wflo_env("local")) repo.env[k] = v;
  }
  // Answers the execution polls from `replies`, the last repeated. A fetch of the execution with
  // its data is answered with a 500: the command has no use for it.
  void script_polls(std::vector<FakeReply> replies) {
    // The counter sits behind a shared pointer because the interceptor outlives this call and its
    // lambda is not mutable: it can advance the pointed-to number but not a plain captured one.
    auto polls = std::make_shared<std::size_t>(0);
    n8n.set_interceptor([replies, polls](const FakeRequest& r) -> std::optional<FakeReply> {
      // With no reply given here the fake server answers by itself, so the workflow lookup and the
      // POST that starts the run still work while the polls are scripted.
      if (r.method != "GET" || r.path.find("/api/v1/executions/") == std::string::npos) return std::nullopt;
      if (r.param("includeData")) return FakeReply::json(500, {{"message", "Internal Server Error"}});
      // The index stops at the last reply while the counter goes on. With two replies, polls 1, 2,
      // 3 and 4 get replies 0, 1, 1 and 1. `replies` must hold at least one entry, as there is
      // nothing to repeat otherwise.
      return replies[std::min((*polls)++, replies.size() - 1)];
    });
  }
  // Counts the same requests that `script_polls` answers from its list: the path holds an
  // execution id after the slash and there is no `includeData` parameter. The two conditions have
  // to change together, or the expected poll counts no longer match the script.
  std::size_t polls() const {
    std::size_t n = 0;
    for (const auto& r : n8n.requests())
      n += r.path.find("/api/v1/executions/") != std::string::npos && !r.param("includeData");
    return n;
  }
  // The path is matched more loosely than in `polls`, without `/api/v1`, so a fetch with data
  // through the internal REST API would be counted too.
  std::size_t fetches_with_data() const {
    std::size_t n = 0;
    for (const auto& r : n8n.requests()) n += r.path.find("/executions/") != std::string::npos && r.param("includeData");
    return n;
  }
};

// Stands for "no status key" in `execution_record`. A null could not do this, since it would be
// written into the record as a value.
const Json kAbsent = Json(Json::value_t::discarded);

// Each case scripts the polls of one run and checks the outcome, the number of polls and the
// sleeps between them. A status of success or error ends the wait even when `finished` is false,
// while a finished execution with a status other than success is a failure. Finished with no
// status at all passes, and the text output then has no status line.
TEST(WorkflowExecutePolling, OutcomeTable) {
  struct Case {
    std::string name;
    std::vector<FakeReply> polls;
    std::vector<std::string> extra;  // options after the identifier
    std::string code;                // empty: success
    // At least 1, since the test expects `want_polls - 1` sleeps and the type is unsigned. For a
    // timeout the number follows from the half-second step: with 2 seconds there are polls at 0,
    // 0.5, 1, 1.5 and 2 seconds, so 5 polls and 4 sleeps. A timeout of 0 is raised to 1 second and
    // gives 3.
    std::size_t want_polls;
    std::string want;  // the text output, or the error message
  };
  auto running = execution_record("1", false, "running");
  const Case cases[] = {
      {"running, then success", {running, running, execution_record("1", true, "success")}, {}, "", 3,
       "Started execution 1 from `Manual Trigger`\nStatus: success\n"},
      {"a 404 counts as not done", {FakeReply::json(404, {{"message", "Not Found"}}), execution_record("1", false, "success")},
       {}, "", 2, "Started execution 1 from `Manual Trigger`\nStatus: success\n"},
      {"finished without a status", {execution_record("1", true, kAbsent)}, {}, "", 1,
       "Started execution 1 from `Manual Trigger`\n"},
      {"crashed while finished", {execution_record("1", true, "crashed")}, {}, "api.execution_failed", 1,
       "Execution 1 did not complete successfully (status `crashed`)."},
      {"error while not finished", {running, execution_record("1", false, "error")}, {}, "api.execution_failed", 2,
       "Execution 1 did not complete successfully (status `error`)."},
      {"finished with another status", {execution_record("1", true, "waiting")}, {}, "api.execution_failed", 1,
       "Execution 1 did not complete successfully (status `waiting`)."},
      {"timeout 0 waits one second", {running}, {"--timeout", "0"}, "api.execution_timeout", 3,
       "Execution 1 did not finish within 1s."},
      {"timeout 2", {execution_record("1", false, "new")}, {"--timeout", "2"}, "api.execution_timeout", 5,
       "Execution 1 did not finish within 2s."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case keeps the execution id at 1, which the expected texts have
    // written into them, and starts the poll count from zero.
    SessionServer fx;
    std::string id = fx.add("Hello");
    fx.script_polls(c.polls);
    CapturedContext cap;
    std::vector<std::string> args = {"--output", "text", "workflow", "execute", id};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Status s = fx.run_in_process(args, cap);
    EXPECT_EQ(fx.polls(), c.want_polls);
    EXPECT_EQ(fx.fetches_with_data(), 0u);
    // Every poll but the last is followed by one half-second sleep; nothing before the first.
    EXPECT_EQ(cap.sleeps, std::vector<milliseconds>(c.want_polls - 1, milliseconds(500)));
    if (c.code.empty()) {
      ASSERT_TRUE(s.ok()) << s.error().message;
      EXPECT_EQ(cap.out, c.want);
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().code, c.code);
      EXPECT_EQ(s.error().exit_code, 6);
      // The run had started: the failure says so first ("Execution 1 …" reads on as "execution 1 …").
      EXPECT_EQ(s.error().message, "Started execution `1`, but e" + c.want.substr(1));
      // A failed or timed-out run prints nothing on standard output, not even the line saying that
      // it started. That fact moves into the error message instead.
      EXPECT_EQ(cap.out, "");
      EXPECT_EQ(s.error().hint, c.code == "api.execution_failed"
                                    ? "Inspect it with `wflo runs get 1 --summary`."
                                    : "It may still be running. Check `wflo runs get 1`, or pass --no-wait.");
    }
  }
}

// Runs the same workflow three times on one server: waiting with JSON output, then with
// `--no-wait` as text and as JSON. The requests of the first run are inspected before the second,
// because the log is cleared in between.
TEST(WorkflowExecuteService, RunRequestEnvelopeAndNoWait) {
  SessionServer fx;
  std::string id = fx.add("Hello");
  {
    CapturedContext cap;
    ASSERT_TRUE(fx.run_in_process({"--json", "workflow", "execute", id}, cap).ok());
    Json data = cap.envelope_data();
    // The expected list is not alphabetical, so it holds the order of the envelope's keys as well
    // as their presence. Adding or moving a key changes the output and needs a change here.
    EXPECT_EQ(fixture::keys(data), (std::vector<std::string>{"backend", "workflow_id", "trigger_node", "execution_id",
                                                            "status", "finished"}));
    EXPECT_EQ(data["backend"], "rest-session");
    EXPECT_EQ(data["workflow_id"], id);
    EXPECT_EQ(data["trigger_node"], "Manual Trigger");
    EXPECT_EQ(data["status"], "success");
    EXPECT_EQ(data["finished"], true);
    // Status and finished come from the polls alone: no fetch of the execution's data.
    EXPECT_EQ(fx.count_requests("GET", "/executions/" + data["execution_id"].get<std::string>()), 1u);
    EXPECT_EQ(fx.fetches_with_data(), 0u);
    std::string exec_id = data["execution_id"];
    EXPECT_EQ(fx.n8n.executions().back()["id"], exec_id);
    // The first poll already finds the execution finished, and the command polls before it sleeps,
    // so a quick run costs no waiting time.
    EXPECT_TRUE(cap.sleeps.empty());
  }
  FakeRequest run;
  // Keeps the last POST in the log. The command also sends GET requests for the lookup and the
  // poll, so the run request has to be picked out by its method.
  for (const auto& r : fx.n8n.requests())
    if (r.method == "POST") run = r;
  EXPECT_EQ(run.path, "/rest/workflows/" + id + "/run");
  // The run request goes to the internal REST API and is authorised by the browser session alone:
  // cookie and browser id must both be there, and the API key used on the public API must not be
  // sent along.
  EXPECT_EQ(run.header("browser-id"), fx.n8n.browser_id());
  EXPECT_NE(run.header("Cookie").find(fx.n8n.session_cookie()), std::string::npos);
  EXPECT_TRUE(run.header("X-N8N-API-KEY").empty());
  Json body = fixture::parse(run.body);
  EXPECT_EQ(fixture::keys(body), (std::vector<std::string>{"workflowData", "triggerToStartFrom"}));
  EXPECT_EQ(body["workflowData"]["id"], id);
  // The run request carries the workflow itself, with both of its nodes, and not just its id. The
  // trigger to start from is given by name only.
  EXPECT_EQ(body["workflowData"]["nodes"].size(), 2u);
  EXPECT_EQ(compact_json(body["triggerToStartFrom"]), R"({"name":"Manual Trigger"})");

  // Without this the poll of the first run would still be in the log and the check below for no
  // requests to executions would fail.
  fx.n8n.clear_requests();
  CapturedContext text;
  // Also covers `run` as another word for `execute`, and a workflow given by its name where the
  // first run used the id.
  ASSERT_TRUE(fx.run_in_process({"--output", "text", "workflow", "run", "Hello", "--no-wait"}, text).ok());
  EXPECT_EQ(text.out, "Started execution " + fx.n8n.executions().back()["id"].get<std::string>() +
                          " from `Manual Trigger`\nNot waiting for the result (--no-wait).\n");
  EXPECT_EQ(fx.count_requests("GET", "/executions"), 0u);
  CapturedContext json;
  ASSERT_TRUE(fx.run_in_process({"--json", "workflow", "execute", id, "--no-wait"}, json).ok());
  Json data = json.envelope_data();
  // Nothing was polled, so there is no status to report. `finished` being false here means that
  // the end was not seen, not that the execution is known to be still running.
  EXPECT_TRUE(data["status"].is_null());
  EXPECT_EQ(data["finished"], false);
}

// Replaces the reply to the run request and checks how the execution id is read from it. The id
// may be under `data` or at the top, as a string or an integer, and comes out as a string: 42 and
// "42" both give "42". A fraction is refused like a missing id. `waitingForWebhook` wins over an
// id in the same reply, and a blank body with status 200 is treated like a 404.
TEST(WorkflowExecuteService, RunReplyTable) {
  struct Case {
    std::string name;
    FakeReply reply;
    std::string code;  // empty: success with execution id `want`
    std::string want;
  };
  const Case cases[] = {
      {"integer in data", FakeReply::json(200, {{"data", {{"executionId", 42}}}}), "", "42"},
      {"string at the top", FakeReply::json(200, {{"executionId", "42"}}), "", "42"},
      {"negative integer", FakeReply::json(200, {{"data", {{"executionId", -7}}}}), "", "-7"},
      {"a fraction", FakeReply::json(200, {{"executionId", 4.5}}), "api.invalid_response",
       "n8n did not return an executionId for the manual run."},
      {"absent", FakeReply::json(200, {{"data", Json::object()}}), "api.invalid_response",
       "n8n did not return an executionId for the manual run."},
      {"waiting for a webhook", FakeReply::json(200, {{"data", {{"waitingForWebhook", true}, {"executionId", "3"}}}}),
       "api.waiting_for_webhook", "n8n is waiting for a webhook call rather than running the workflow."},
      {"404", FakeReply::json(404, {{"message", "Not Found"}}), "not_found", "Workflow `ID` was not found on the instance."},
      {"blank body", FakeReply{200, ""}, "not_found", "Workflow `ID` was not found on the instance."},
      {"session refused", FakeReply::json(401, {{"status", "error"}, {"message", "Unauthorized"}}), "auth",
       "Session credentials expired or invalid. Re-run `wflo auth session add local --cookie <n8n-auth=...> --browser-id "
       "<browser-id>` to update."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionServer fx;
    std::string id = fx.add("Hello");
    FakeReply reply = c.reply;
    // Only POST requests are replaced. The lookup of the workflow is a GET and must still get its
    // real answer, or the command would stop before it sends the run request.
    fx.n8n.set_interceptor([reply](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.method == "POST") return reply;
      return std::nullopt;
    });
    CapturedContext cap;
    Status s = fx.run_in_process({"--json", "workflow", "execute", id, "--no-wait"}, cap);
    if (c.code.empty()) {
      ASSERT_TRUE(s.ok()) << s.error().message;
      EXPECT_EQ(cap.envelope_data()["execution_id"], c.want);
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().code, c.code);
      std::string want = c.want;
      // `at` is the position of the opening backtick, so the two letters after it are replaced and
      // the backticks stay. The id is only known once the fixture has added the workflow.
      if (auto at = want.find("`ID`"); at != std::string::npos) want.replace(at + 1, 2, id);
      EXPECT_EQ(s.error().message, want);
      EXPECT_EQ(cap.out, "");
    }
  }
}

// Every case must fail without starting a run, and the request count shows how far the command
// got. It is 0 where the arguments or the missing session settle the matter, and 1 where the
// workflow had to be fetched to look for its manual trigger. An empty `--input` still counts as
// input given, so it is refused just like `--stdin`.
TEST(WorkflowExecuteService, RefusalsBeforeTheRun) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // replaces the session variables
    int exit_code;
    std::string message;
    std::size_t requests;
  };
  const std::string no_session =
      "Cannot execute on `local`: no execute backend is configured, and no session auth is stored for the internal "
      "REST fallback.";
  const Case cases[] = {
      {"empty inline input", {"workflow", "execute", "WF", "--input", ""}, {}, 2,
       "Execution input is only passed to a configured external backend.", 0},
      {"stdin input", {"workflow", "execute", "WF", "--stdin"}, {}, 2,
       "Execution input is only passed to a configured external backend.", 0},
      {"no session at all", {"workflow", "execute", "WF"}, {{"WFLO_SESSION_COOKIE_LOCAL", ""}, {"WFLO_BROWSER_ID_LOCAL", ""}},
       3, no_session, 0},
      {"cookie without browser id", {"workflow", "execute", "WF"}, {{"WFLO_BROWSER_ID_LOCAL", ""}}, 3, no_session, 0},
      {"webhook workflow", {"workflow", "execute", "HOOK"}, {}, 10, "Workflow `HOOK` has no manual trigger to start from.", 1},
      {"unnamed first trigger", {"workflow", "execute", "UNNAMED"}, {}, 10,
       "Workflow `UNNAMED` has no manual trigger to start from.", 1},
      {"empty identifier", {"workflow", "execute", ""}, {}, 2, "The identifier must not be empty.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionServer fx;
    // The keys are placeholders for ids that exist only after the workflows are added. They are
    // put in place of whole arguments and, between backticks, in the expected messages.
    std::map<std::string, std::string> ids = {{"WF", fx.add("Hello")}, {"HOOK", fx.add("Hook", "hook-path")}};
    Json unnamed = FakeN8n::workflow_doc("Unnamed");
    // The first trigger loses its name and a named copy of it is added at the end. The command
    // must refuse and not go on to `Later Trigger`, so this case holds the rule that the first
    // trigger found decides.
    unnamed["nodes"][0].erase("name");
    Json later = unnamed["nodes"][0];
    later["name"] = "Later Trigger";
    unnamed["nodes"].push_back(later);
    ids["UNNAMED"] = fx.n8n.add_workflow(unnamed)["id"];
    std::vector<std::string> args = c.args;
    for (auto& a : args)
      if (ids.count(a)) a = ids[a];
    // Only the keys of `env` matter: each variable is removed from the environment, whatever value
    // the table gives it. One missing variable of the pair is enough to leave the command without
    // a session.
    for (const auto& [k, v] : c.env) fx.repo.env.erase(k);
    // The count below must cover the command alone, so the log is emptied after the workflows have
    // been set up.
    fx.n8n.clear_requests();
    CapturedContext cap;
    Status s = fx.run_in_process(args, cap);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().exit_code, c.exit_code);
    std::string want = c.message;
    for (const auto& [k, v] : ids)
      if (auto at = want.find("`" + k + "`"); at != std::string::npos) want.replace(at + 1, k.size(), v);
    EXPECT_EQ(s.error().message, want);
    EXPECT_EQ(fx.n8n.request_count(), c.requests);
    if (c.exit_code == 3) {
      EXPECT_EQ(s.error().hint,
                "Configure `[instances.local.execute]` in n8n.toml with `backend = \"command\"` and a runnable "
                "`program`, then rerun `wflo doctor`. Or run `wflo auth session add local` to execute through n8n's "
                "internal REST API, the same call the editor's Execute Workflow button makes. Use `wflo trigger "
                "<webhook-url>` for webhook-triggered workflows.");
    }
  }
}

// ---- back-end road ----

struct BackendServer : RepoServer {
  // An execute table for `local` running tools/<name> with `args`.
  std::string program(const std::string& name, const std::string& body, const std::string& table_extra = "") {
    // Writes the script with its interpreter line and then sets the owner's permissions, since a
    // newly written file is not executable and the back end has to run it directly.
    repo.write(repo.root() / "tools" / name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(repo.root() / "tools" / name, std::filesystem::perms::owner_all);
    // The table is appended to the existing file, and TOML does not allow the same table twice, so
    // call this once for each fixture. As the table ends the file, `table_extra` and whatever a
    // test appends later become keys of it.
    std::string toml = repo.read(repo.root() / "n8n.toml");
    repo.write(repo.root() / "n8n.toml",
               toml + "\n[instances.local.execute]\nprogram = \"./tools/" + name + "\"\n" + table_extra);
    // The configuration names the program relative to the repository, while the command reports
    // the full path. The tests compare their output with this returned path.
    return (repo.root() / "tools" / name).string();
  }
};

TEST(WorkflowExecuteBackend, TextAndJsonResults) {
  BackendServer fx;
  std::string id = fx.add("Hello");
  // The placeholder in `args` is replaced by the workflow's id, which reaches the script as `$1`
  // and comes back in `ran`. `cat` reads the request to its end first, because `stdin_json` sends
  // one on standard input.
  std::string path = fx.program("run.sh", "cat >/dev/null\necho '{\"ran\": \"'$1'\"}'\necho 'a warning' >&2\n",
                                "args = [\"{workflow_id}\"]\nstdin_json = true\n");
  {
    CapturedContext cap;
    ASSERT_TRUE(fx.run_in_process({"--output", "text", "workflow", "execute", "Hello", "--input", "{\"k\": 1}"}, cap).ok());
    EXPECT_EQ(cap.out, "Executed workflow Hello (" + id + ")\nBackend: " + path + "\n{\n  \"ran\": \"" + id + "\"\n}\n");
    // In text mode the user sees the note about the program first and then the program's own
    // standard error.
    EXPECT_EQ(cap.err, "Running " + path + "\na warning\n");
  }
  {
    CapturedContext cap;
    ASSERT_TRUE(fx.run_in_process({"--json", "workflow", "execute", id}, cap).ok());
    Json data = cap.envelope_data();
    EXPECT_EQ(fixture::keys(data),
              (std::vector<std::string>{"action", "instance", "workflow_id", "workflow_name", "active", "execution"}));
    EXPECT_EQ(data["action"], "execute");
    EXPECT_EQ(data["instance"], "local");
    EXPECT_EQ(data["workflow_name"], "Hello");
    EXPECT_EQ(data["active"], false);
    // With JSON output the program's standard error becomes a field, without its final newline,
    // and its standard output is embedded as parsed JSON and not as a string. Nothing is then left
    // for the command's own standard error.
    EXPECT_EQ(compact_json(data["execution"]), R"({"backend":"command","program":")" + path + R"(","args":[")" + id +
                                                   R"("],"output":{"ran":")" + id + R"("},"stderr":"a warning"})");
    EXPECT_EQ(cap.err, "");
  }
  {  // --quiet keeps the result lines, drops the note.
    CapturedContext cap;
    ASSERT_TRUE(fx.run_in_process({"--output", "text", "--quiet", "workflow", "execute", id}, cap).ok());
    EXPECT_EQ(cap.out.rfind("Executed workflow Hello", 0), 0u);
    EXPECT_EQ(cap.err, "a warning\n");
  }
}

// Above the limit the input can travel on standard input only. With `stdin_json` the run goes
// ahead and says so in a note; without it there is no way left to pass the input, and the command
// refuses before it starts the program.
TEST(WorkflowExecuteBackend, InputLargerThan128KiB) {
  const std::string note = "The execute input is larger than 128 KiB: it is passed on standard input only.\n";
  for (bool stdin_json : {true, false}) {
    SCOPED_TRACE(stdin_json ? "stdin_json" : "no stdin_json");
    BackendServer fx;
    std::string id = fx.add("Hello");
    // Prints how many bytes came on standard input and whether the variable is set.
    std::string path = fx.program("big.sh", "printf '{\"stdin\": %s, \"var\": \"%s\"}' \"$(wc -c)\" "
                                            "\"${WFLO_EXECUTE_INPUT_JSON+set}\"\n",
                                  stdin_json ? "stdin_json = true\n" : "");
    // The wrapping adds 11 bytes to the 131072 of the blob, so the input is 131083 bytes long and
    // just over the limit.
    const std::string input = R"({"blob":")" + std::string(128 * 1024, 'x') + R"("})";
    fx.repo.write(fx.repo.root() / "input.json", input);
    const std::string file = (fx.repo.root() / "input.json").string();
    CapturedContext text;
    Status s = fx.run_in_process({"--output", "text", "workflow", "execute", id, "--input-file", file}, text);
    if (!stdin_json) {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().exit_code, 3);
      EXPECT_EQ(s.error().message, "The execute input is larger than 128 KiB; set `stdin_json = true` in "
                                   "`[instances.local.execute]` to pass it on standard input.");
      EXPECT_EQ(text.out, "");
      EXPECT_EQ(text.err, "") << "a run that never starts is not announced";
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.error().message;
    EXPECT_EQ(text.err, "Running " + path + "\n" + note);
    // The program gets the whole request, not the bare input, so the expected byte count is taken
    // from the same serialisation with the same values. The empty `var` shows that the environment
    // variable was not set at all: `${NAME+set}` would print `set` even for an empty one.
    ExecuteInvocation sent{"local", fx.n8n.base_url(), id, "Hello", false, fixture::parse(input)};
    EXPECT_EQ(text.out, "Executed workflow Hello (" + id + ")\nBackend: " + path + "\n{\n  \"stdin\": " +
                            std::to_string(execute_request_json(sent).size()) + ",\n  \"var\": \"\"\n}\n");
    CapturedContext json;
    ASSERT_TRUE(fx.run_in_process({"--json", "workflow", "execute", id, "--input-file", file}, json).ok());
    // The note about the large input belongs to text mode, so JSON output leaves standard error
    // empty.
    EXPECT_EQ(json.err, "");
  }
}

// The back end is checked first. The token is missing and the input file does not exist either, so
// an error about the working directory shows that neither was looked at yet.
TEST(WorkflowExecuteBackend, NotRunnableBeforeAnyTokenOrRequest) {
  BackendServer fx;
  std::string id = fx.add("Hello");
  fx.program("run.sh", "exit 0\n");
  // This line falls inside the execute table because `program` left that table at the end of the
  // file. The script itself could run; the missing directory is the only thing wrong with the back
  // end.
  fx.repo.write(fx.repo.root() / "n8n.toml",
                fx.repo.read(fx.repo.root() / "n8n.toml") + "cwd = \"missing-dir\"\n");
  fx.repo.env.clear();  // no token either
  CapturedContext cap;
  Status s = fx.run_in_process({"workflow", "execute", id, "--input-file", "/nonexistent"}, cap);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().exit_code, 3);
  // The relative `cwd` is resolved against the repository root, and the reason found by the check
  // is put after the name of the instance.
  EXPECT_EQ(s.error().message, "Workflow execute backend for `local` is not runnable: Workflow execute backend working "
                               "directory does not exist: " + (fx.repo.root() / "missing-dir").string());
  EXPECT_EQ(s.error().hint, "Configure `[instances.local.execute]` in n8n.toml with `backend = \"command\"` and a "
                            "runnable `program`, then rerun `wflo doctor`. Use `wflo doctor` to verify the local "
                            "backend wiring.");
  EXPECT_EQ(fx.n8n.request_count(), 0u);
}

// Runs the same failing program twice, with and without a token. A configured back end does not
// make the token unnecessary, since the workflow is still looked up on the server before the
// program starts.
TEST(WorkflowExecuteBackend, TokenStillNeededAndFailuresReachTheUser) {
  BackendServer fx;
  std::string id = fx.add("Hello");
  fx.program("fail.sh", "echo 'bad thing' >&2\nexit 3\n");
  {
    CapturedContext cap;
    Status s = fx.run_in_process({"workflow", "execute", id}, cap);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().code, "workflow.execute_failed");
    // The program's exit status and the end of its standard error are both carried in the error
    // message, so the user can see why it failed. Only this part is compared, as other text comes
    // before it.
    EXPECT_NE(s.error().message.find("exited with status 3. Last lines of its standard error:\nbad thing"),
              std::string::npos);
    EXPECT_EQ(cap.out, "");
  }
  // Clearing the environment after the first run leaves the back end as it was, so the different
  // error of the second run comes from the missing token alone.
  fx.repo.env.clear();
  CapturedContext cap;
  Status s = fx.run_in_process({"workflow", "execute", id}, cap);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind, "auth");
  EXPECT_EQ(fx.count_requests("GET", "/workflows"), 1u);  // only the first run looked it up
}

}  // namespace

}  // namespace workflow_execute_test
