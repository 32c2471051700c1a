/*
 * Runs `workflow new`, `create`, `show` and `rm` against a fake n8n server and a temporary
 * repository, then checks exit codes, messages, JSON output, files on disk and requests sent. A
 * run goes either in process, where the error object, clock and terminal can be inspected or set,
 * or as a child process, which can be killed at a named point or raced against another run. The
 * recovery tests share one shape: a first run is cut off or fails, something may change in
 * between, and the same command runs again. The number of create requests, the workflows left on
 * the server and the pending records then show whether the second run finished the first one's
 * work or began anew. An interceptor on the fake server supplies faults: a returned reply replaces
 * the server's own, and an empty result lets the server answer as usual.
 */
#include "cmd/workflow.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <atomic>
#include <chrono>
#include <thread>

#include "support/captured_context.h"
#include "support/fixtures.h"
#include "support/repo_server.h"
#include "support/scopes.h"
#include "support/sync_repo.h"

namespace workflow_test {

namespace fs = std::filesystem;

namespace {

using fixture::keys;
using fixture::parse;

// The draft most create and show tests start from. Its name `Hello hook` gives the file stem
// `hello-hook`, its own id `draft-1` gives way to the server's id on create, and `binaryMode` is a
// setting the create strips and reports. The webhook node has no `webhookId`, so a created
// workflow shows the one the server gave. Tests edit the second node by index, as `nodes[1]`, so
// the order of the nodes matters.
const char* kHookDraft = R"({"id":"draft-1","name":"Hello hook","nodes":[
  {"id":"n1","name":"Hook","type":"n8n-nodes-base.webhook","typeVersion":2,"position":[0,0],
   "parameters":{"path":"hello","httpMethod":"POST"}},
  {"id":"n2","name":"Reply","type":"n8n-nodes-base.set","typeVersion":3.4,"position":[220,0],
   "parameters":{"assignments":{"assignments":[{"name":"a","value":"b"}]}},
   "credentials":{"httpHeaderAuth":{"id":"c1","name":"Header"}}}],
  "connections":{"Hook":{"main":[[{"node":"Reply","type":"main","index":0}]]}},
  "settings":{"binaryMode":"separate"}})";

// A tracked workflow: pulled from the fake server into the repository.
std::string pulled(RepoServer& fx, const std::string& name) {
  std::string id = fx.add(name);
  auto r = fx.repo.run({"pull", id});
  // A fatal ASSERT_ needs a function that returns void, so a failed pull is only recorded here and
  // the caller still goes on with the id.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return id;
}

// The creates the server was sent (not the activations under the same path).
std::size_t creates(const RepoServer& fx) {
  std::size_t n = 0;
  // The comparison adds 0 or 1. A create that an interceptor answered counts as well: one POST met
  // with a 504, followed by a run that posts anew, gives 2, although the server may hold a single
  // workflow. Compare this with the number of workflows held to tell what was sent from what was
  // made.
  for (const auto& r : fx.n8n.requests()) n += r.method == "POST" && r.path == "/api/v1/workflows";
  return n;
}

// Two creates at once: the second (of `second`) starts while the first (of `first`) waits for the
// server's answer, after `meanwhile`. What each ended with, and what the second sent.
struct TwoRuns {
  // The order of the members is part of their use: callers unpack the struct as `[first, second,
  // sent]`, so swapping the two results would compile and silently check the wrong run.
  ProcessResult first, second;
  std::size_t sent_by_second = 0;
};
// Starts the first create on a thread, waits until its POST has reached the server, then runs
// `meanwhile` and the second create on the calling thread. The first draft has to get as far as
// its POST: the wait loop ends on nothing else, so a draft refused before any request would hang
// the test.
TwoRuns second_run_while_posting(RepoServer& fx, const std::string& first, const std::string& second,
                                 const std::function<void()>& meanwhile = [] {}) {
  // Set by the interceptor while this thread polls it, so it has to be atomic.
  std::atomic<bool> posting{false};
  fx.n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.method != "POST" || r.path != "/api/v1/workflows") return std::nullopt;
    // The flag goes up before the sleep, which gives the second run about 1.5 seconds in which the
    // first is surely still waiting. The empty result afterwards lets the server make the workflow
    // as usual, so the first run can succeed.
    posting = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return std::nullopt;
  });
  TwoRuns out;
  std::thread slow([&] { out.first = fx.repo.run({"workflow", "create", first}); });
  while (!posting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  meanwhile();
  // Taken after `meanwhile` and just before the second run. The first run is held in its POST
  // during that time and sends nothing more, so the difference belongs to the second run as long
  // as it ends within the sleep.
  const std::size_t before = fx.n8n.request_count();
  out.second = fx.repo.run({"workflow", "create", second});
  out.sent_by_second = fx.n8n.request_count() - before;
  // The thread writes `out.first`, so it has to be joined before `out` is returned; destroying a
  // thread that is still joinable would also end the whole test program.
  slow.join();
  // The interceptor refers to the local `posting`, which is gone after the return, so it must not
  // stay installed for later requests.
  fx.n8n.set_interceptor(nullptr);
  return out;
}

// --- new ---

TEST(WorkflowNew, OneIdNamesTheFileAndTheDocument) {
  RepoServer fx;
  CapturedContext cap;
  ASSERT_TRUE(fx.run_in_process({"workflow", "new", "Hello hook", "--json"}, cap).ok()) << cap.err;
  Json data = cap.envelope_data();
  // The expected names are not in alphabetical order, so this pins the order of the members as
  // well as their presence. Inserting a member in the middle of the output breaks it.
  EXPECT_EQ(keys(data), (std::vector<std::string>{"workflow_path", "changed", "warning_count", "workflow_id"}));
  const std::string id = data["workflow_id"];
  // `rfind(prefix, 0)` can match at position 0 only, so a result of 0 means "starts with". The
  // same idiom checks message prefixes throughout these tests, where the tail is a system error
  // text or other detail that is not compared.
  EXPECT_EQ(id.rfind("draft-", 0), 0u);
  // The file name is the name turned into a stem, two hyphens and the id: `Hello hook` with
  // `draft-1a` would give `hello-hook--draft-1a.workflow.json`. The id is read from the output
  // because it is generated on each run, and the next lines check that the path, the document and
  // the output agree on it.
  const fs::path path = fx.repo.workflows() / ("hello-hook--" + id + ".workflow.json");
  EXPECT_EQ(data["workflow_path"], path.string());
  EXPECT_EQ(fx.repo.read_json(path)["id"], id);
  EXPECT_EQ(fx.n8n.request_count(), 0u);
}

// An id given with `--id` is used as it stands, without the `draft-` prefix, and the `Created`
// line still reaches standard output under `--quiet`. The two refusals then run in the same
// repository: a path that is taken, whose content has to survive, and an id that is a path of its
// own and would lead the file out of its folder.
TEST(WorkflowNew, TextLineExplicitIdAndRefusals) {
  RepoServer fx;
  CapturedContext cap;
  cap.ctx.quiet = true;
  ASSERT_TRUE(fx.run_in_process({"workflow", "new", "X", "--id", "abc", "--active", "--quiet", "--output", "text"}, cap).ok());
  const fs::path path = fx.repo.workflows() / "x--abc.workflow.json";
  EXPECT_EQ(cap.out, "Created " + path.string() + ".\n");
  EXPECT_EQ(fx.repo.read_json(path)["active"], true);

  cap.clear();
  fx.repo.write(fx.repo.root() / "taken.json", "keep");
  // The relative `--path` is resolved against the repository root, as the full path in the
  // expected message shows.
  auto refused = fx.run_in_process({"workflow", "new", "Y", "--path", "taken.json"}, cap);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, (fx.repo.root() / "taken.json").string() + " already exists.");
  EXPECT_EQ(fx.repo.read(fx.repo.root() / "taken.json"), "keep");

  auto bad_id = fx.run_in_process({"workflow", "new", "Y", "--id", "../up"}, cap);
  ASSERT_FALSE(bad_id.ok());
  EXPECT_EQ(bad_id.error().kind, "validation");
}

TEST(WorkflowNew, OutsideARepositoryIntoTheRepoRootFolder) {
  TempDir dir;
  CapturedContext cap(dir.path());
  // Called directly rather than through the command line, since there is no repository here. The
  // id `p1` shows up in the file name, and the file lands straight in the context's folder, with
  // no `workflows` folder in between.
  WorkflowNewArgs args{"Plain", std::nullopt, std::string("p1"), false};
  ASSERT_TRUE(run_workflow_new(args, cap.ctx).ok()) << cap.err;
  EXPECT_TRUE(fs::exists(dir / "plain--p1.workflow.json"));
}

// --- create ---

TEST(WorkflowCreate, DraftInTheWorkflowFolderBecomesTheTrackedFile) {
  RepoServer fx;
  fx.repo.write(fx.repo.workflows() / "draft.workflow.json", kHookDraft);
  CapturedContext cap;
  // The draft lies inside the workflow folder, so a successful create consumes it: the tracked
  // file, named after the server's id, takes its place, and `source_removed` reports this. The
  // next test has the same draft outside the folder, where it stays.
  ASSERT_TRUE(fx.run_in_process({"workflow", "create", "workflows/draft.workflow.json", "--json"}, cap).ok()) << cap.err;
  Json data = cap.envelope_data();
  EXPECT_EQ(keys(data), (std::vector<std::string>{"instance", "source_path", "source_removed", "workflow_path",
                                                  "meta_path", "workflow_id", "active", "webhooks", "warning_count",
                                                  "stripped_settings", "kept_local_edit", "notes"}));
  EXPECT_EQ(data["kept_local_edit"], false);
  EXPECT_EQ(data["notes"], Json::array());
  const std::string id = data["workflow_id"];
  EXPECT_EQ(data["source_removed"], true);
  EXPECT_EQ(data["active"], false);
  // The draft's only setting is one the API does not take. The create drops it and goes on, and
  // this list is where a JSON caller learns of it; text output has a note instead.
  EXPECT_EQ(data["stripped_settings"], parse(R"(["binaryMode"])"));
  EXPECT_EQ(data["webhooks"][0]["production_url"], fx.n8n.base_url() + "/webhook/hello");
  EXPECT_FALSE(fs::exists(fx.repo.workflows() / "draft.workflow.json"));
  EXPECT_EQ(data["workflow_path"], (fx.repo.workflows() / ("hello-hook--" + id + ".workflow.json")).string());
  EXPECT_TRUE(fs::exists(data["meta_path"].get<std::string>()));
  // Besides the file and its sidecar, a snapshot is stored under the instance alias and the id.
  // Later tests block, remove or look for this exact path, so its naming has to stay in step with
  // `files_of` further down.
  EXPECT_TRUE(fs::exists(fx.repo.root() / (".n8n/cache/local--" + id + ".workflow.json")));
  EXPECT_TRUE(fx.n8n.workflow(id).has_value());
}

TEST(WorkflowCreate, TextLinesAndAKeptSource) {
  RepoServer fx;
  fx.repo.write(fx.repo.root() / "outside.workflow.json", kHookDraft);
  CapturedContext cap;
  // The output is split in two: what happened to the workflow and its files goes to standard
  // error, while the webhook block goes to standard output, where it can be piped. Both streams
  // are compared whole, so an extra line in either of them fails the test.
  ASSERT_TRUE(fx.run_in_process({"workflow", "create", "outside.workflow.json", "--output", "text"}, cap).ok()) << cap.err;
  const std::string id = fx.n8n.workflows().back()["id"];
  const fs::path tracked = fx.repo.workflows() / ("hello-hook--" + id + ".workflow.json");
  const fs::path source = fx.repo.root() / "outside.workflow.json";
  EXPECT_EQ(cap.err, "Created remote workflow " + id + " -> " + tracked.string() + "\n" +
                         "Metadata: " + (fx.repo.workflows() / ("hello-hook--" + id + ".meta.json")).string() + "\n" +
                         "Original local file kept at " + source.string() + "\n" +
                         "Note: omitted API-incompatible setting(s): binaryMode (the created workflow will not have "
                         "them).\n");
  // The draft has no `webhookId`; the expected one is read from the server's copy, so the printed
  // block must come from what the server made and not from the local draft.
  EXPECT_EQ(cap.out, "Webhooks:\n  Hook [POST] path=hello webhook_id=" +
                         fx.n8n.workflow(id)->at("nodes")[0]["webhookId"].get<std::string>() + "\n  production: " +
                         fx.n8n.base_url() + "/webhook/hello\n  test: " + fx.n8n.base_url() + "/webhook-test/hello\n");
  EXPECT_TRUE(fs::exists(source));
}

TEST(WorkflowCreate, ActivateWaitsForTheServer) {
  RepoServer fx;
  fx.repo.write(fx.repo.workflows() / "draft.workflow.json", kHookDraft);
  CapturedContext cap;
  ASSERT_TRUE(fx.run_in_process({"workflow", "create", "workflows/draft.workflow.json", "--activate", "--json"}, cap).ok())
      << cap.err;
  Json data = cap.envelope_data();
  EXPECT_EQ(data["active"], true);
  // One activation request, sent apart from the create. The next line reads `active` from the
  // stored file: the draft does not set it, so the file must have been stored from the server's
  // state after the activation.
  EXPECT_EQ(fx.count_requests("POST", "/activate"), 1u);
  EXPECT_EQ(fx.repo.read_json(data["workflow_path"].get<std::string>())["active"], true);
}

TEST(WorkflowCreate, RefusalsBeforeAnyRequest) {
  // `args` holds only what follows the common `workflow create <path>`. `{path}` in a message
  // stands for the draft's path, which is not known until the loop has made its temporary
  // repository.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string file_text;
    bool with_sidecar;
    int exit_code;
    std::string message;
  };
  // The last case also pins the order of the checks: its file is not JSON at all, yet the error is
  // about the alias, so the instance is resolved before the file is parsed. In the second case
  // `nodes` is an object where a list belongs, which counts as one validation error.
  const Case cases[] = {
      {"a tracked file", {}, kHookDraft, true, 10,
       "{path} already has a metadata sidecar. Use `wflo push {path}` for tracked workflows."},
      {"a file with validation errors", {}, R"({"id":"d","name":"X","nodes":{},"connections":{}})", false, 10,
       "Local workflow file has 1 validation error(s) and cannot be created remotely."},
      {"an unknown instance", {"--instance", "nope"}, "not even json", false, 3, "Unknown instance alias `nope`."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepoServer fx;
    const fs::path path = fx.repo.workflows() / "d.workflow.json";
    fx.repo.write(path, c.file_text);
    // A sidecar is recognised by its name alone: `d.meta.json` beside `d.workflow.json` marks the
    // draft as tracked, even though its content is an empty object.
    if (c.with_sidecar) fx.repo.write(fx.repo.workflows() / "d.meta.json", "{}");
    std::vector<std::string> args = {"workflow", "create", path.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CapturedContext cap;
    auto s = fx.run_in_process(args, cap);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().exit_code, c.exit_code);
    std::string message = c.message;
    // The tracked-file message holds the placeholder twice, hence a loop. It ends because the path
    // put in does not contain `{path}` itself; 6 is the length of the placeholder.
    for (auto at = message.find("{path}"); at != std::string::npos; at = message.find("{path}"))
      message.replace(at, 6, path.string());
    EXPECT_EQ(s.error().message, message);
    // A refusal must come before the network is used and must leave the source in place, so that
    // the user can correct the cause and repeat the command.
    EXPECT_EQ(fx.n8n.request_count(), 0u);
    EXPECT_TRUE(fs::exists(path));
  }
}

// A reply without an id may come from a server that made the workflow: the record stays and the
// same command finishes; a workflow gone before the re-fetch is said as such.
TEST(WorkflowCreate, AReplyWithoutIdAndAWorkflowGoneBeforeTheRefetch) {
  RepoServer fx;
  const fs::path draft = fx.repo.workflows() / "d.workflow.json";
  fx.repo.write(draft, kHookDraft);
  fx.n8n.set_interceptor([](const FakeRequest& r) -> std::optional<FakeReply> {
    // The interceptor answers in the server's place, so the fake server makes nothing. That is
    // what lets the second half of the test find no workflow to take up and create one.
    if (r.method == "POST" && r.path == "/api/v1/workflows") return FakeReply{200, R"({"name":"no id"})"};
    return std::nullopt;
  });
  CapturedContext cap;
  auto s = fx.run_in_process({"workflow", "create", "workflows/d.workflow.json"}, cap);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().code, "api.invalid_response");
  EXPECT_EQ(s.error().message,
            "The workflow may have been created on the server: Created workflow response was missing `id`.");
  EXPECT_EQ(s.error().hint, "Run `wflo workflow create " + draft.string() +
                                "` again to finish; it will not create a second one.");
  EXPECT_EQ(fx.pending_records().size(), 1u);

  // Nothing was made after all: the re-run says so and creates; the workflow is then gone
  // before its re-fetch.
  fx.n8n.set_interceptor([](const FakeRequest& r) -> std::optional<FakeReply> {
    // A path splits into segments, so `/api/v1/workflows/<id>` has four and the listing
    // `/api/v1/workflows` has three. Only the fetch of a single workflow gets the 404; the listing
    // the re-run needs to look for an earlier workflow still works.
    if (r.method == "GET" && r.segments.size() == 4) return FakeReply{404, R"({"message":"Not Found"})"};
    return std::nullopt;
  });
  cap.clear();
  s = fx.run_in_process({"workflow", "create", "workflows/d.workflow.json", "--output", "text"}, cap);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(cap.err.find("An earlier create of " + draft.string() + " was interrupted before the server answered"),
            std::string::npos)
      << cap.err;
  EXPECT_EQ(s.error().exit_code, 11);
  // One workflow after two POSTs: the first was answered by the interceptor and made nothing, the
  // second reached the server. The file exists at the end because it is stored from the create's
  // reply before the re-fetch is tried.
  ASSERT_EQ(fx.n8n.workflows().size(), 1u);
  const std::string id = fx.n8n.workflows().back()["id"];
  const fs::path stored = fx.repo.workflows() / ("hello-hook--" + id + ".workflow.json");
  EXPECT_EQ(s.error().message, "Created workflow `" + id + "` and stored it at " + stored.string() +
                                   ", but the re-fetch failed: Workflow `" + id +
                                   "` was created but could not be re-fetched.");
  EXPECT_TRUE(fs::exists(stored));
}

// Once the server has made the workflow, it is in the repository: a step that fails after the
// create says what exists, and its hint finishes it without a second one: the same create while
// the re-fetch is owed, `activate` once only the refused activation is left (the record is gone,
// so a create run again cannot repeat the refusal).
TEST(WorkflowCreate, AFailedStepAfterTheCreateKeepsTheCreatedWorkflow) {
  struct Case {
    std::string name;
    bool activate;
    std::function<std::optional<FakeReply>(const FakeRequest&)> fault;
    std::string kind, code, step_and_cause;
    std::optional<std::string> hint;  // "{id}" stands for the new id
  };
  // Declared before the table because the second fault keeps a reference to it. It makes that
  // fault start only after the POST, so fetches of a single workflow before the create would still
  // be answered normally.
  bool posted = false;
  const Case cases[] = {
      {"the activation is refused", true,
       [](const FakeRequest& r) -> std::optional<FakeReply> {
         // The activation path ends in `activate` while the create's ends in `workflows`, so the
         // last segment is enough to refuse one and let the other through.
         if (r.method == "POST" && r.segments.back() == "activate")
           return FakeReply::json(400, parse(R"({"message":"There is a conflict with one of the webhooks."})"));
         return std::nullopt;
       },
       "api", "api.http_400", "activation failed: There is a conflict with one of the webhooks.",
       "Run `wflo activate {id}` once the cause is fixed."},
      {"the re-fetch fails", false,
       [&posted](const FakeRequest& r) -> std::optional<FakeReply> {
         if (r.method == "POST") posted = true;
         if (r.method == "GET" && posted && r.segments.size() == 4)
           return FakeReply::json(500, parse(R"({"message":"database is busy"})"));
         return std::nullopt;
       },
       "api", "api.http_500", "the re-fetch failed: database is busy",
       "Run `wflo pull {id}` to take the server's copy (a local edit is backed up first)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag outlives a case, since the table is built once. Without the reset a value left over
    // from an earlier case would switch the fault on before this case's own POST.
    posted = false;
    RepoServer fx;
    const fs::path draft = fx.repo.workflows() / "d.workflow.json";
    fx.repo.write(draft, kHookDraft);
    fx.n8n.set_interceptor(c.fault);
    std::vector<std::string> args = {"workflow", "create", draft.string()};
    if (c.activate) args.push_back("--activate");
    CapturedContext cap;
    auto s = fx.run_in_process(args, cap);
    ASSERT_FALSE(s.ok());
    // Although the command failed, the workflow is on the server. From here on the test treats it
    // as made: its id names the stored file, and the sidecar has to carry the same id.
    ASSERT_EQ(fx.n8n.workflows().size(), 1u);
    const std::string id = fx.n8n.workflows().back()["id"];
    const fs::path stored = fx.repo.workflows() / ("hello-hook--" + id + ".workflow.json");
    EXPECT_EQ(s.error().kind, c.kind);
    EXPECT_EQ(s.error().code, c.code);
    EXPECT_EQ(s.error().exit_code, 6);
    EXPECT_EQ(s.error().message,
              "Created workflow `" + id + "` and stored it at " + stored.string() + ", but " + c.step_and_cause);
    std::optional<std::string> hint = c.hint;
    if (hint && hint->find("{draft}") != std::string::npos) hint->replace(hint->find("{draft}"), 7, draft.string());
    if (hint && hint->find("{id}") != std::string::npos) hint->replace(hint->find("{id}"), 4, id);
    EXPECT_EQ(s.error().hint, hint);
    EXPECT_EQ(fx.repo.read_json(stored)["id"], id);
    EXPECT_EQ(fx.repo.read_json(fx.repo.workflows() / ("hello-hook--" + id + ".meta.json"))["workflow_id"], id);
    EXPECT_FALSE(fs::exists(draft));
    EXPECT_EQ(fx.pending_records().empty(), c.activate) << "the record ends with the store, not before";

    // The hint's command creates nothing: it finishes what the first began.
    fx.n8n.set_interceptor(nullptr);
    cap.clear();
    // With the record gone, a repeated create would have nothing to resume from, so the activation
    // case changes to the `activate` command. The other case keeps its first arguments, because
    // its record is still there to finish from.
    if (c.activate) args = {"activate", id};
    args.insert(args.end(), {"--output", "text"});
    auto again = fx.run_in_process(args, cap);
    ASSERT_TRUE(again.ok()) << again.error().message;
    if (!c.activate) {
      EXPECT_NE(cap.err.find("Finished the interrupted create of `" + id + "`."), std::string::npos) << cap.err;
      EXPECT_NE(cap.err.find("Stored remote workflow " + id + " -> " + stored.string() + "\n"), std::string::npos)
          << cap.err;
    }
    EXPECT_EQ(cap.err.find("Created remote workflow"), std::string::npos) << "nothing was posted: " << cap.err;
    EXPECT_EQ(fx.n8n.workflows().size(), 1u);
    // Counted over both runs, since the server's request log has not been cleared. One create in
    // total means the second run worked from what was already there.
    EXPECT_EQ(creates(fx), 1u);
    if (c.activate) {
      EXPECT_EQ(fx.n8n.workflow(id)->at("active"), true);
      EXPECT_EQ(fx.repo.read_json(stored)["active"], true);
    }
    EXPECT_TRUE(fx.pending_records().empty());
  }
}

// A server that answers a create with a workflow the repository already has must not get that
// file (and its unpushed edit) overwritten.
TEST(WorkflowCreate, AReplyNamingATrackedWorkflowIsRefused) {
  RepoServer fx;
  const std::string tracked_id = pulled(fx, "Tracked");
  const fs::path tracked = *fx.repo.file_of(tracked_id);
  // Built from the workflow's name, `Tracked`, in the same stem and id form as the file. The local
  // edit that follows makes an overwrite visible: without it the file could be replaced by the
  // server's copy and still read the same.
  const fs::path sidecar = fs::path(tracked).replace_filename("tracked--" + tracked_id + ".meta.json");
  fx.repo.edit_set_node(tracked, "unpushed edit");
  const std::string tracked_text = fx.repo.read(tracked), sidecar_text = fx.repo.read(sidecar);
  const fs::path draft = fx.repo.workflows() / "d.workflow.json";
  fx.repo.write(draft, kHookDraft);
  fx.n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
    // A well-formed 200 that names an existing workflow, so the reply itself gives no reason for
    // an error. What has to stop the create is the check of the returned id against the files
    // already tracked, made before anything is stored.
    if (r.method == "POST" && r.segments.back() == "workflows") return FakeReply::json(200, *fx.n8n.workflow(tracked_id));
    return std::nullopt;
  });
  fx.n8n.clear_requests();
  CapturedContext cap;
  auto s = fx.run_in_process({"workflow", "create", draft.string(), "--activate"}, cap);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind, "api");
  EXPECT_EQ(s.error().code, "api.invalid_response");
  EXPECT_EQ(s.error().message, "The server answered a create with workflow `" + tracked_id + "`, which " +
                                   tracked.string() + " already tracks.");
  EXPECT_EQ(fx.repo.read(tracked), tracked_text);
  EXPECT_EQ(fx.repo.read(sidecar), sidecar_text);
  EXPECT_TRUE(fs::exists(draft));
  // The command asked for `--activate`, but the id in the reply belongs to someone else's file, so
  // switching that workflow on would be as wrong as overwriting it.
  EXPECT_EQ(fx.count_requests("POST", "/activate"), 0u);
}

// Killed at any moment once the server made the workflow, the same command finishes the create
// and never makes a second one: a workflow whose id was not yet recorded is found by its name and
// content. Whatever became of the draft or the tracked file since, the edit is kept, and it pushes.
TEST(WorkflowCreate, AnInterruptedCreateIsFinishedWithoutASecondOne) {
  // What happens between the kill and the second run. The enum is unscoped so that the table reads
  // as plain words and the value converts to a number for the trace line below.
  enum Between { nothing, server_lost_it, draft_edited, draft_renamed, tracked_edited };
  struct Case {
    std::string point;
    std::size_t posts;  // creates the two runs sent
    bool found;         // the second run found the workflow by its name, its id not recorded
    Between between = nothing;
    bool activate = false;
  };
  // The points follow the order in which a create does its work: answered, id recorded, snapshot,
  // file, file and sidecar in place, draft removed. Only `create-answered` has `found` set,
  // because from `create-recorded` on the record holds the id and no search by name and content is
  // needed.
  const Case cases[] = {
      {"create-answered", 1, true},  // answered, its id not yet recorded
      {"create-answered", 1, true, nothing, true},
      {"create-recorded", 1, false},
      {"store-snapshot", 1, false},
      {"store-file", 1, false},
      {"store-file", 1, false, tracked_edited},  // its sidecar not yet written
      {"create-stored", 1, false},               // file and sidecar in place, the draft still there
      {"create-draft-removed", 1, false},        // the draft gone, the record not yet
      {"create-draft-removed", 1, false, nothing, true},  // the activation not yet sent
      {"create-stored", 1, false, tracked_edited},
      {"create-draft-removed", 1, false, tracked_edited, true},
      {"create-recorded", 1, false, draft_edited},
      {"create-recorded", 1, false, draft_edited, true},
      {"create-stored", 1, false, draft_edited},
      {"create-recorded", 1, false, draft_renamed},
      // A record whose workflow is gone leads to a new create.
      {"store-file", 2, false, server_lost_it},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point + (c.activate ? " --activate" : "") + ", between: " + std::to_string(c.between));
    RepoServer fx;
    const fs::path draft = fx.repo.workflows() / "d.workflow.json";
    fx.repo.write(draft, kHookDraft);
    std::vector<std::string> args = {"workflow", "create", draft.string()};
    if (c.activate) args.push_back("--activate");
    // The variable makes the child end itself with SIGKILL at the named point, so no destructor or
    // handler tidies up behind it. This needs a real process: in process the signal would take the
    // test program with it.
    auto killed = fx.repo.run(args, {{"WFLO_TEST_CRASH_AT", c.point}});
    ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
    const std::string first = fx.n8n.workflows().back()["id"];
    const fs::path first_file = fx.repo.workflows() / ("hello-hook--" + first + ".workflow.json");
    if (c.between == server_lost_it) fx.n8n.remove_workflow(first);
    if (c.between == draft_edited || c.between == draft_renamed) {
      Json edited = parse(kHookDraft);
      if (c.between == draft_edited) edited["nodes"][1]["parameters"]["note"] = "edited after the kill";
      else edited["name"] = "Renamed after the kill";
      fx.repo.write_json(draft, edited);
    }
    // The tracked file has to exist to be edited, so the table pairs this only with points from
    // `store-file` on. Reading it back first keeps the server's id and members, as an edit in an
    // editor would.
    if (c.between == tracked_edited) {
      Json edited = fx.repo.read_json(first_file);
      edited["nodes"][1]["parameters"]["note"] = "edited after the kill";
      fx.repo.write_json(first_file, edited);
    }

    args.insert(args.end(), {"--output", "text"});
    auto again = fx.repo.run(args);
    EXPECT_EQ(creates(fx), c.posts);
    // Where the workflow was removed on the server, two creates leave 2 - 1 = 1 workflow. In the
    // other rows one create leaves one. The id is then read again, since in the removed case it is
    // no longer the id of the first run.
    ASSERT_EQ(fx.n8n.workflows().size(), c.posts - (c.between == server_lost_it ? 1 : 0));
    const std::string id = fx.n8n.workflows().back()["id"];
    ASSERT_EQ(again.exit_code, 0) << again.err;
    const bool finished = c.between != server_lost_it;
    auto says = [&](const std::string& line) { return again.err.find(line) != std::string::npos; };
    // The two lines are expected independently: "Finished" whenever the earlier workflow is taken
    // up, "Found" only if it had to be searched for. For `create-recorded` that means the first
    // line without the second.
    EXPECT_EQ(says("Finished the interrupted create of `" + id + "`."), finished) << again.err;
    EXPECT_EQ(says("Found workflow `" + id + "`, made by the interrupted run."), c.found) << again.err;
    EXPECT_FALSE(says("was interrupted before the server answered")) << again.err;
    // The run that removes the draft is the one that says so. At `create-draft-removed` the killed
    // run had already done it, so the second has nothing to report; at the other points the
    // removal is left to the second run.
    EXPECT_EQ(says("Removed original draft"), c.point != "create-draft-removed") << again.err;
    EXPECT_FALSE(fs::exists(draft));
    EXPECT_TRUE(fx.pending_records().empty());
    const fs::path stored = fx.repo.workflows() / ("hello-hook--" + id + ".workflow.json");
    EXPECT_EQ(fx.repo.read_json(stored)["id"], id);
    if (c.activate) {
      EXPECT_EQ(fx.n8n.workflow(id)->at("active"), true);
    }
    const bool kept = c.between == tracked_edited || c.between == draft_edited || c.between == draft_renamed;
    if (kept) {
      EXPECT_NE(fx.repo.read(stored).find(c.between == draft_renamed ? "Renamed after the kill" : "edited after the kill"),
                std::string::npos);
      EXPECT_TRUE(says("your newer edit is kept as a local change in " + stored.string())) << again.err;
    }
    // The file an abandoned record's store left stays, untracked.
    Json status = fx.repo.run_json({"status", "--refresh"});
    ASSERT_EQ(status["workflows"].size(), c.between == server_lost_it ? 2u : 1u) << status.dump();
    // `sync_state` is compared where a row has it, with `state` as the fallback. The fallback is
    // an ordinary argument and is read in either case, so a row needs `state` even when it has
    // `sync_state`. The row of the current id is `modified` if an edit was kept and `clean`
    // otherwise; a row with another id is the leftover file.
    for (const auto& row : status["workflows"])
      EXPECT_EQ(row.value("sync_state", row["state"].get<std::string>()),
                row["workflow_id"] == id ? (kept ? "modified" : "clean") : "untracked")
          << status.dump();
    // A kept edit is a change push takes as it is.
    if (kept) {
      // The push runs with no further options, so it succeeds only if the snapshot stored by the
      // second run matches the server's copy. A wrong base would show as a conflict even though
      // the file itself looks right.
      auto pushed = fx.repo.run({"push", stored.string()});
      EXPECT_EQ(pushed.exit_code, 0) << pushed.err;
      EXPECT_NE(fx.n8n.workflow(id)->dump().find(c.between == draft_renamed ? "Renamed after" : "edited after the kill"),
                std::string::npos);
    }
  }
}

// The answer of the create is lost, or a gateway stands in for it: the record stays, the error
// says the workflow may exist, and the same command finds it instead of making a second one. A
// reply that made nothing drops the record; a workflow of that name that is not this draft's is
// never taken for it.
TEST(WorkflowCreate, ALostAnswerIsFoundByTheSameCommand) {
  struct Case {
    std::string name;
    std::function<FakeReply(const Json& made)> reply;  // what the client gets once the server made it
    // If set, the interceptor adds the workflow to the server before it gives the client the
    // broken reply; if not, the reply callback gets an empty document. The flag also picks the
    // expectations for the first run: a kept record with a hint, or the plain cause and no record.
    bool made = true;                                   // the server made the workflow
    std::string kind, cause;                            // the first run's error
    bool draft_changed = false;  // edited between the runs, so the workflow made is not this draft's
  };
  const Case cases[] = {
      {"a 504 from a gateway", [](const Json&) { return FakeReply{504, "<html>Gateway Time-out</html>", "text/html"}; },
       true, "api", "n8n returned HTTP 504."},
      {"an answer lost on its way",
       [](const Json& made) {
         // A complete and valid answer that is then cut short. The expected kind is `network` and
         // not `api` here, because the failure lies in reading the body and not in what the server
         // said.
         FakeReply r = FakeReply::json(200, made);
         r.cut = true;
         return r;
       },
       true, "network", "Failed to read n8n response: "},
      {"a 2xx that cannot be read", [](const Json&) { return FakeReply{200, R"({"id":)"}; }, true, "api",
       "n8n returned invalid JSON"},
      {"a 2xx without an id", [](const Json&) { return FakeReply{200, R"({"ok":true})"}; }, true, "api",
       "Created workflow response was missing `id`."},
      {"a 504, then the draft edited",
       [](const Json&) { return FakeReply{504, "<html>Gateway Time-out</html>", "text/html"}; }, true, "api",
       "n8n returned HTTP 504.", true},
      {"a 400: nothing made", [](const Json&) { return FakeReply{400, R"({"message":"request/body/x is read-only"})"}; },
       false, "api", "request/body/x is read-only"},
      {"a 404 with an empty body: nothing made", [](const Json&) { return FakeReply{404, ""}; }, false, "api",
       "n8n returned HTTP 404."},
      {"a 405: nothing made", [](const Json&) { return FakeReply{405, "<html>Method Not Allowed</html>", "text/html"}; },
       false, "api", "n8n returned HTTP 405."},
      {"a 409: nothing made", [](const Json&) { return FakeReply{409, R"({"message":"already exists"})"}; }, false,
       "api", "already exists"},
      {"a 422: nothing made", [](const Json&) { return FakeReply{422, R"({"message":"bad nodes"})"}; }, false, "api",
       "bad nodes"},
  };
  // Both formats go through the whole table, since the notes of the second run take a different
  // way out in each: text lines in one, a member of the JSON output in the other.
  for (const bool json : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (json ? ", json" : ", text"));
      RepoServer fx;
      const fs::path draft = fx.repo.workflows() / "d.workflow.json";
      fx.repo.write(draft, kHookDraft);
      // A workflow of the same name that was there before: never the one to find.
      fx.add("Hello hook");
      // The bystander was added first, so it is workflow 0 on the server, and whatever the
      // interrupted create makes is workflow 1. The expectations below rely on those positions
      // when they read `workflows()[1]`.
      fx.n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
        if (r.method != "POST" || r.path != "/api/v1/workflows") return std::nullopt;
        if (!c.made) return c.reply(Json());
        return c.reply(fx.n8n.add_workflow(parse(r.body)));
      });
      CapturedContext cap;
      auto s = fx.run_in_process({"workflow", "create", draft.string()}, cap);
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().kind, c.kind);
      const std::string again_hint =
          "Run `wflo workflow create " + draft.string() + "` again to finish; it will not create a second one.";
      if (c.made) {
        // Compared as a prefix because some causes, such as a failed read, go on with details that
        // depend on the system. A reply that made nothing is compared whole further down, and must
        // lack this opening sentence.
        EXPECT_EQ(s.error().message.rfind("The workflow may have been created on the server: " + c.cause, 0), 0u)
            << s.error().message;
        EXPECT_EQ(s.error().hint, again_hint);
        EXPECT_EQ(fx.pending_records().size(), 1u);
      } else {
        EXPECT_EQ(s.error().message, c.cause);
        EXPECT_TRUE(fx.pending_records().empty());
      }
      EXPECT_TRUE(fs::exists(draft));

      fx.n8n.set_interceptor(nullptr);
      if (c.draft_changed) {
        Json edited = parse(kHookDraft);
        // A node's type is part of what identifies the workflow made. A changed parameter would
        // not do here: the comparison overlooks parameters, so the re-run would still take the
        // workflow as this draft's.
        edited["nodes"][1]["type"] = "n8n-nodes-base.noOp";
        fx.repo.write_json(draft, edited);
      }
      cap.clear();
      std::vector<std::string> args = {"workflow", "create", draft.string(), "--output", json ? "json" : "text"};
      auto again = fx.run_in_process(args, cap);
      ASSERT_TRUE(again.ok()) << again.error().message;
      // An earlier workflow is taken up only if the server made one and the draft still matches
      // it. The counts that follow come from this: a found workflow keeps the creates at 1,
      // anything else brings them to 2.
      const bool found = c.made && !c.draft_changed;
      EXPECT_EQ(creates(fx), found ? 1u : 2u);
      // The bystander, the workflow of the first run if it made one, and a new one if nothing was
      // found. A 504 gives 1 + 1 + 0 = 2, a 504 with the draft edited 1 + 1 + 1 = 3, and a 400
      // gives 1 + 0 + 1 = 2.
      EXPECT_EQ(fx.n8n.workflows().size(), 1u + (c.made ? 1u : 0u) + (found ? 0u : 1u));
      const std::string id = fx.n8n.workflows().back()["id"];
      std::vector<std::string> notes;
      if (found) {
        // Both notes are expected, in this order: the record had no id, so the workflow is first
        // found on the server and then finished. For a reply that made nothing the list stays
        // empty, since its record was dropped and the second run is an ordinary create.
        notes = {"Found workflow `" + fx.n8n.workflows()[1]["id"].get<std::string>() + "`, made by the interrupted run.",
                 "Finished the interrupted create of `" + fx.n8n.workflows()[1]["id"].get<std::string>() + "`."};
      } else if (c.made) {
        // The workflow the interrupted run made is named, with the lines that show and remove it.
        const std::string made = fx.n8n.workflows()[1]["id"];
        notes = {"Workflow `" + made + "` (Hello hook) was made by the interrupted create; the draft no longer "
                 "matches it. Run `wflo ls --name 'Hello hook'` to see it, or `wflo workflow rm " + made +
                 "` to remove it."};
      }
      cap.expect_notes(json, notes);
      if (json) {
        // The string is wrapped in a `Json` because both branches of the conditional need one
        // type. When found, the id has to be that of workflow 1, not of the bystander with the
        // same name.
        EXPECT_EQ(cap.envelope_data()["workflow_id"], found ? fx.n8n.workflows()[1]["id"] : Json(id));
      }
      EXPECT_FALSE(fs::exists(draft));
      EXPECT_TRUE(fx.pending_records().empty());
    }
  }
}

// A create cut off before its answer, run again at once: the server may still be committing the
// first request, so the re-run lists the name every half second until that workflow shows or
// the request's time-out has passed since it was sent. The clock is the context's: the waits are
// recorded, not slept.
TEST(WorkflowCreate, ARerunAtOnceWaitsForTheInterruptedRequest) {
  using std::chrono::milliseconds;
  // `shows_at` counts listings from 1 within the second run, and `waited` is the sum of the sleeps
  // that run asks for. Both depend on the half-second rhythm and on the request time-out of 30
  // seconds.
  struct Case {
    std::string name;
    milliseconds between;                // the clock moves this much between the two runs
    std::optional<std::size_t> shows_at;  // the listing of the re-run at which it is made; none: never
    std::optional<std::string> waiting;  // the line it says first
    milliseconds waited;                 // what it slept in all
    bool found;
  };
  // Made at the third listing means two waits of 500 ms came before it, 1000 ms in all; at the
  // first listing there is no wait and no message. If it is never made, the wait is what remains
  // of 30 s: after 12.5 s that is 17.5 s, which the message rounds up to 18. After 31 s nothing
  // remains, so the run creates at once.
  const Case cases[] = {
      {"made while it waits", milliseconds(0), 3,
       "Waiting up to 30 s for the interrupted create's request to settle…", milliseconds(1000), true},
      {"made before the re-run", milliseconds(0), 1, std::nullopt, milliseconds(0), true},
      {"never made", milliseconds(0), std::nullopt,
       "Waiting up to 30 s for the interrupted create's request to settle…", milliseconds(30000), false},
      {"sent 12.5 s before", milliseconds(12500), std::nullopt,
       "Waiting up to 18 s for the interrupted create's request to settle…", milliseconds(17500), false},
      {"sent longer ago than the time-out", milliseconds(31000), std::nullopt, std::nullopt, milliseconds(0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepoServer fx;
    const fs::path draft = fx.repo.workflows() / "d.workflow.json";
    fx.repo.write(draft, kHookDraft);
    // The gateway gives up while the server has not yet made it.
    std::optional<Json> posted;
    fx.n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.method != "POST" || r.path != "/api/v1/workflows") return std::nullopt;
      // The body is kept so that the interceptor of the second run can make exactly what was
      // posted, at a later moment. Answering with the 504 here keeps the server from making it
      // now, which the check for an empty server below confirms.
      posted = parse(r.body);
      return FakeReply{504, "<html>Gateway Time-out</html>", "text/html"};
    });
    CapturedContext cap;
    auto cut = fx.run_in_process({"workflow", "create", draft.string()}, cap);
    ASSERT_FALSE(cut.ok());
    ASSERT_TRUE(posted);
    ASSERT_TRUE(fx.n8n.workflows().empty());

    // Counts the listings of the re-run alone, because the first run is over and its interceptor
    // is about to be replaced.
    std::size_t listings = 0;
    fx.n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
      // The workflow is added before the listing is answered, so that same listing already shows
      // it. Comparing with an empty `shows_at` is false for any count, which is how the "never"
      // cases work.
      if (r.method == "GET" && r.path == "/api/v1/workflows" && ++listings == c.shows_at) fx.n8n.add_workflow(*posted);
      return std::nullopt;
    });
    cap.clear();
    // Moves the context's clock on, as if the user had waited this long before repeating the
    // command. The time the request was sent comes from the pending record, so the remaining wait
    // shrinks by this amount.
    cap.instant += c.between;
    auto again = fx.run_in_process({"workflow", "create", draft.string(), "--output", "text"}, cap);
    ASSERT_TRUE(again.ok()) << again.error().message;
    milliseconds slept{0};
    // Two things are checked: no single wait is longer than half a second, so a workflow that
    // appears is noticed soon, and the total is exact, so the last wait does not run past the
    // time-out.
    for (const auto& ms : cap.sleeps) {
      EXPECT_LE(ms, milliseconds(500));
      slept += ms;
    }
    EXPECT_EQ(slept, c.waited);
    if (c.waiting) {
      EXPECT_EQ(cap.err.rfind(*c.waiting + "\n", 0), 0u) << "said first: " << cap.err;
    } else {
      EXPECT_EQ(cap.err.find("Waiting up to"), std::string::npos) << cap.err;
    }
    EXPECT_EQ(creates(fx), c.found ? 1u : 2u);
    // One workflow either way: found, it is the one from the first request; not found, that
    // request made nothing and the second create made the only one.
    EXPECT_EQ(fx.n8n.workflows().size(), 1u);
    EXPECT_EQ(cap.err.find("made by the interrupted run.") != std::string::npos, c.found) << cap.err;
    EXPECT_EQ(cap.err.find("was interrupted before the server answered") != std::string::npos, !c.found) << cap.err;
    // Nothing new under the name: the note points at the listing, and its removal line names
    // the id it needs.
    if (!c.found) {
      EXPECT_NE(cap.err.find("if `wflo ls --name 'Hello hook'` then shows two, remove one with `wflo workflow rm <id>`."),
                std::string::npos)
          << cap.err;
    }
    EXPECT_TRUE(fx.pending_records().empty());
  }
}

// A create through a link, killed once the draft and the link are gone: the same command, the
// link spelled any way, finishes from the record, as the draft's own path does.
TEST(WorkflowCreate, ACreateThroughAGoneLinkIsFinishedThroughAnySpellingOfIt) {
  // The `@/` form stands for an absolute path, because the root is a temporary folder known only
  // inside the loop. The last entry is the draft's own path, which must reach the same record as
  // the link that was used for the first run.
  for (const std::string spelled : {"link08.workflow.json", "./link08.workflow.json", "@/link08.workflow.json",
                                    "workflows/../link08.workflow.json", "workflows/d.workflow.json"}) {
    for (const bool activate : {false, true}) {
      SCOPED_TRACE(spelled + (activate ? " --activate" : ""));
      RepoServer fx;
      const fs::path draft = fx.repo.workflows() / "d.workflow.json";
      fx.repo.write(draft, kHookDraft);
      const fs::path link = fx.repo.root() / "link08.workflow.json";
      // A relative link target is resolved from the folder that holds the link, which is the
      // repository root here, so the text is not an absolute path to the draft.
      fs::create_symlink("workflows/d.workflow.json", link);
      std::vector<std::string> args = {"workflow", "create", "link08.workflow.json"};
      if (activate) args.push_back("--activate");
      auto killed = fx.repo.run(args, {{"WFLO_TEST_CRASH_AT", "create-draft-removed"}});
      ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
      // `fs::exists(link)` alone would follow the link and report a dangling one as missing.
      // `symlink_status` looks at the link itself, so this proves that the link was removed and
      // not merely its target.
      ASSERT_FALSE(fs::exists(fs::symlink_status(link)));
      ASSERT_FALSE(fs::exists(draft));
      ASSERT_EQ(fx.pending_records().size(), 1u);

      // Index 2 is the path in `workflow create <path>`. For an absolute spelling `@/` is cut off
      // and the rest joined to the root; the relative spellings are passed on unchanged and
      // resolved from where the run starts.
      args[2] = spelled.starts_with("@/") ? (fx.repo.root() / spelled.substr(2)).string() : spelled;
      args.insert(args.end(), {"--output", "text"});
      auto again = fx.repo.run(args);
      ASSERT_EQ(again.exit_code, 0) << again.err;
      ASSERT_EQ(fx.n8n.workflows().size(), 1u);
      const std::string id = fx.n8n.workflows()[0]["id"];
      EXPECT_NE(again.err.find("Finished the interrupted create of `" + id + "`."), std::string::npos) << again.err;
      EXPECT_EQ(creates(fx), 1u);
      EXPECT_TRUE(fx.pending_records().empty());
      EXPECT_TRUE(fs::exists(fx.repo.workflows() / ("hello-hook--" + id + ".workflow.json")));
      if (activate) {
        EXPECT_EQ(fx.n8n.workflow(id)->at("active"), true);
      }
    }
  }
}

// The server stores some of a draft in its own form: of two nodes that name one legacy credential
// (a bare name), the second comes back as {id: null, name}; parameters gain defaults. After a
// lost answer the re-run still takes what it made for this draft's, by its nodes' names and types
// and its connections; a draft that differs in those since is not what was posted.
TEST(WorkflowCreate, AWorkflowTheServerStoredInItsOwnFormIsFound) {
  // Used instead of the usual draft because its nodes name a credential by a bare string. The
  // cases rely on its shape: at least three nodes, the third with a `cortexApi` credential, and a
  // connection that starts at `Cortex`.
  const char* legacy = fixture::kLegacyCredentialDraft;
  struct Case {
    std::string name;
    std::function<void(Json&)> edit;  // the draft between the two runs
    bool found;
  };
  // The first three rows change nothing or only what the server itself may rewrite, so the
  // workflow must be found. The last three change a node's type, a node's name and a connection,
  // which are what the comparison goes by, and each must lead to a second workflow.
  const Case cases[] = {
      {"as posted", [](Json&) {}, true},
      {"a parameter edited", [](Json& d) { d["nodes"][1]["parameters"]["operation"] = "get"; }, true},
      {"a credential named otherwise", [](Json& d) { d["nodes"][2]["credentials"]["cortexApi"] = "other"; }, true},
      {"a node of another type", [](Json& d) { d["nodes"][2]["type"] = "n8n-nodes-base.noOp"; }, false},
      {"a node renamed", [](Json& d) { d["nodes"][0]["name"] = "Begin"; }, false},
      {"a connection dropped", [](Json& d) { d["connections"].erase("Cortex"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepoServer fx;
    const fs::path draft = fx.repo.workflows() / "legacy.workflow.json";
    fx.repo.write(draft, legacy);
    // The server carries out the create but the client gets no answer, so the run ends with exit
    // code 5 while one workflow exists. Only the POST on the create path is affected, so the
    // listing and the fetch of the re-run are answered.
    fx.n8n.leave_unanswered([](const FakeRequest& r) { return r.method == "POST" && r.path == "/api/v1/workflows"; });
    auto lost = fx.repo.run({"workflow", "create", draft.string()});
    ASSERT_EQ(lost.exit_code, 5) << lost.err;
    ASSERT_EQ(fx.n8n.workflows().size(), 1u);
    const Json made = fx.n8n.workflows()[0];
    // Checks the premise of the test: the draft names this credential as a bare string, and the
    // server's copy has an object with a null id. Were the fake server to echo the draft
    // unchanged, the cases below would pass without proving anything.
    ASSERT_EQ(made["nodes"][2]["credentials"]["cortexApi"], parse(R"({"id":null,"name":"cortex"})"));
    Json edited = parse(legacy);
    c.edit(edited);
    fx.repo.write_json(draft, edited);

    auto again = fx.repo.run({"workflow", "create", draft.string(), "--output", "text"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(creates(fx), c.found ? 1u : 2u);
    EXPECT_EQ(fx.n8n.workflows().size(), c.found ? 1u : 2u);
    EXPECT_EQ(again.err.find("Found workflow `" + made["id"].get<std::string>() + "`, made by the interrupted run.") !=
                  std::string::npos,
              c.found)
        << again.err;
    EXPECT_TRUE(fx.pending_records().empty());
  }
}

// A moved repository still finishes its interrupted create: the record names the draft by its
// place in the repository.
TEST(WorkflowCreate, AMovedRepositoryStillFinishes) {
  RepoServer fx;
  const fs::path draft = fx.repo.workflows() / "d.workflow.json";
  fx.repo.write(draft, kHookDraft);
  auto killed = fx.repo.run({"workflow", "create", draft.string()}, {{"WFLO_TEST_CRASH_AT", "create-recorded"}});
  ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
  // A second repository that talks to the same server with the same key, so the workflow made by
  // the killed run is reachable from it. Its root differs from the first, which is what turns the
  // copy below into a move.
  SyncRepo moved(fx.n8n.base_url(), fx.n8n.api_key());
  fs::copy(fx.repo.root(), moved.root(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // The old repository loses its state folder, so the new one has to finish from the record that
  // was copied along. The draft is then named by its absolute path under the new root, a path the
  // killed run has never seen.
  fs::remove_all(fx.repo.root() / ".n8n");
  auto again = moved.run({"workflow", "create", (moved.workflows() / "d.workflow.json").string(), "--output", "text"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  const std::string id = fx.n8n.workflows().back()["id"];
  EXPECT_NE(again.err.find("Finished the interrupted create of `" + id + "`."), std::string::npos) << again.err;
  EXPECT_EQ(creates(fx), 1u);
  EXPECT_TRUE(fs::exists(moved.workflows() / ("hello-hook--" + id + ".workflow.json")));
}

// A re-run that took up an edited draft and then failed to store leaves a record newer than the
// stored files: the next run still finishes it, with no second workflow.
TEST(WorkflowCreate, AFailedStoreAfterAKeptEditIsFinishedToo) {
  RepoServer fx;
  const fs::path draft = fx.repo.workflows() / "d.workflow.json";
  fx.repo.write(draft, kHookDraft);
  auto killed = fx.repo.run({"workflow", "create", draft.string()}, {{"WFLO_TEST_CRASH_AT", "create-stored"}});
  ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
  const std::string id = fx.n8n.workflows().back()["id"];
  Json edited = parse(kHookDraft);
  edited["nodes"][1]["parameters"]["note"] = "edited after the kill";
  fx.repo.write_json(draft, edited);
  // The killed run got as far as storing the snapshot, so the file has to be removed before a
  // folder can take its place.
  const fs::path snapshot = fx.repo.root() / (".n8n/cache/local--" + id + ".workflow.json");
  fs::remove(snapshot);
  // A folder with something in it stands where the snapshot should go, so a file can be neither
  // opened for writing there nor renamed over it. This makes the store fail while the record has
  // already taken in the edited draft.
  fs::create_directories(snapshot / "in-the-way");
  CapturedContext cap;
  auto failed = fx.run_in_process({"workflow", "create", draft.string()}, cap);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message.rfind("Created workflow `" + id + "` on the server, but storing it failed: ", 0), 0u)
      << failed.error().message;
  fs::remove_all(snapshot);
  cap.clear();
  auto again = fx.run_in_process({"workflow", "create", draft.string(), "--output", "text"}, cap);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_NE(cap.err.find("Finished the interrupted create of `" + id + "`."), std::string::npos) << cap.err;
  EXPECT_EQ(creates(fx), 1u);
  EXPECT_NE(fx.repo.read(fx.repo.workflows() / ("hello-hook--" + id + ".workflow.json")).find("edited after the kill"),
            std::string::npos);
  EXPECT_TRUE(fx.pending_records().empty());
}

// Two runs of one draft at once: the second fails at once and sends nothing.
TEST(WorkflowCreate, OneRunOfADraftAtATime) {
  RepoServer fx;
  const fs::path draft = fx.repo.workflows() / "d.workflow.json";
  fx.repo.write(draft, kHookDraft);
  // The same path twice, the simplest form of two names for one draft; the test that follows
  // covers the other forms. Exit code 10 and a count of 0 show that the second run was turned away
  // before it sent anything, listings included.
  auto [first, second, sent] = second_run_while_posting(fx, draft.string(), draft.string());
  EXPECT_EQ(second.exit_code, 10);
  EXPECT_NE(second.err.find("Another `wflo workflow create` of " + draft.string() + " is running."), std::string::npos)
      << second.err;
  EXPECT_EQ(sent, 0u) << "the second run sent nothing";
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(fx.n8n.workflows().size(), 1u);
  EXPECT_EQ(creates(fx), 1u);
}

// However the draft is named on the second run, it is the same draft: a run cut off anywhere is
// finished through any other spelling of its path, a link to it or its new name, and a run
// while another holds it is refused. One workflow every time.
TEST(WorkflowCreate, EverySpellingOfADraftIsOneDraft) {
  // How the second name relates to the draft, which decides what has to be set up: nothing for a
  // typed path, a link made before the first run, or a rename done only after that run has begun.
  enum Kind { typed, link, hard_link, renamed };
  struct Spelling {
    std::string name;
    Kind kind;
    std::string text;  // relative to the repository root, where the runs start
  };
  // An empty text means the absolute path, which is filled in later because the root is a
  // temporary folder. With six kill points this gives 8 × 6 = 48 runs, less the one where a
  // removed draft cannot be renamed, and one contested run for each spelling on top.
  const Spelling spellings[] = {
      {"as typed", typed, "workflows/d.workflow.json"},
      {"./", typed, "./workflows/d.workflow.json"},
      {"a/../", typed, "workflows/../workflows/d.workflow.json"},
      {"absolute", typed, ""},
      {"a symbolic link", link, "link.workflow.json"},
      {"a link to the folder", link, "folder-link/d.workflow.json"},
      {"a hard link", hard_link, "hard.workflow.json"},
      {"renamed", renamed, "workflows/renamed.workflow.json"},
  };
  // Writes the draft and puts the link in place, then returns the draft's own path. The rename is
  // left out on purpose, since it has to happen between the two runs and the callers do it
  // themselves.
  auto prepare = [](RepoServer& fx, const Spelling& s) {
    const fs::path draft = fx.repo.workflows() / "d.workflow.json";
    fx.repo.write(draft, kHookDraft);
    if (s.kind == link && s.text.starts_with("folder-link"))
      fs::create_directory_symlink("workflows", fx.repo.root() / "folder-link");
    else if (s.kind == link)
      fs::create_symlink("workflows/d.workflow.json", fx.repo.root() / s.text);
    if (s.kind == hard_link) fs::create_hard_link(draft, fx.repo.root() / s.text);
    return draft;
  };
  auto spelled = [](const RepoServer& fx, const Spelling& s) {
    return s.text.empty() ? (fx.repo.workflows() / "d.workflow.json").string() : s.text;
  };
  // Every point here lies after the server has made the workflow, so the second run has something
  // to finish at each of them, and one create in total is the right count for all.
  const std::string points[] = {"create-answered", "store-snapshot", "store-file", "create-recorded",
                                "create-stored", "create-draft-removed"};
  for (const auto& s : spellings) {
    for (const auto& point : points) {
      // Once the draft is removed there is nothing left to rename.
      if (s.kind == renamed && point == "create-draft-removed") continue;
      SCOPED_TRACE(s.name + ", killed at " + point);
      RepoServer fx;
      const fs::path draft = prepare(fx, s);
      // The first run gets the absolute path in all cases, and only the second uses the spelling
      // under test. What is checked is thus that two different names lead to one record, and not
      // that one name leads to itself.
      auto killed = fx.repo.run({"workflow", "create", draft.string()}, {{"WFLO_TEST_CRASH_AT", point}});
      ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
      if (s.kind == renamed) fs::rename(draft, fx.repo.root() / s.text);
      // JSON output moves the notes from standard error to standard output, so the "Finished" line
      // is looked for in `again.out` below.
      auto again = fx.repo.run({"workflow", "create", spelled(fx, s), "--output", "json"});
      ASSERT_EQ(again.exit_code, 0) << again.err;
      EXPECT_EQ(creates(fx), 1u);
      ASSERT_EQ(fx.n8n.workflows().size(), 1u);
      const std::string id = fx.n8n.workflows()[0]["id"];
      EXPECT_NE(again.out.find("Finished the interrupted create of `" + id + "`."), std::string::npos) << again.out;
      EXPECT_TRUE(fx.pending_records().empty());
      EXPECT_TRUE(fs::exists(fx.repo.workflows() / ("hello-hook--" + id + ".workflow.json")));
    }

    SCOPED_TRACE(s.name + ", while another run holds it");
    RepoServer fx;
    const fs::path draft = prepare(fx, s);
    // The rename happens while the first run waits for its answer, after it has read the draft.
    // The second run then comes with a name the first has never seen and must still meet its hold
    // on the draft.
    auto [first, second, sent] = second_run_while_posting(fx, draft.string(), spelled(fx, s), [&] {
      if (s.kind == renamed) fs::rename(draft, fx.repo.root() / s.text);
    });
    EXPECT_EQ(second.exit_code, 10) << second.err;
    // Checked in two pieces because the name between them depends on how the draft was spelled,
    // and this test leaves open which spelling the message shows.
    EXPECT_NE(second.err.find("Another `wflo workflow create` of "), std::string::npos) << second.err;
    EXPECT_NE(second.err.find(" is running."), std::string::npos) << second.err;
    EXPECT_EQ(sent, 0u) << "the second run sent nothing";
    // The first run must complete even in the renamed case, where the draft it was started with no
    // longer has its old name by the time the answer comes.
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(creates(fx), 1u);
  }
}

// However the draft is named, and however n8n.toml spells the workflow folder, a draft inside
// the folder goes once its workflow is made, with a link it was named through, so a second
// create of it has nothing to post; a draft outside the folder stays, and its other name inside
// the folder (a hard link) goes all the same.
TEST(WorkflowCreate, ADraftInsideTheFolderGoesHoweverItIsNamed) {
  // A link to the folder is a kind of its own here, unlike in the test above, because it must
  // outlive the create, whereas a link to the draft itself goes with the draft.
  enum Kind { typed, link, folder_link, hard_link };
  struct Spelling {
    std::string name;
    Kind kind;
    std::string text;  // relative to the repository root, where the runs start; "@/" is the root
    bool inside;
  };
  const Spelling spellings[] = {
      {"as typed", typed, "workflows/d.workflow.json", true},
      {"./", typed, "./workflows/d.workflow.json", true},
      {"a/../", typed, "workflows/../workflows/d.workflow.json", true},
      {"absolute", typed, "@/workflows/d.workflow.json", true},
      {"absolute with /./", typed, "@/./workflows/d.workflow.json", true},
      {"a link beside the folder", link, "link.workflow.json", true},
      {"a link in the folder", link, "workflows/link.workflow.json", true},
      {"a link to the folder", folder_link, "folder-link/d.workflow.json", true},
      {"a hard link beside the folder", hard_link, "hard.workflow.json", false},
  };
  // Three spellings of one folder in the configuration. The draft is written through
  // `fx.repo.workflows()` in each case, so a comparison of paths as plain text would wrongly take
  // it to lie outside the folder for some of them.
  for (const std::string dir : {"workflows", "./workflows", "workflows/"}) {
    for (const auto& s : spellings) {
      SCOPED_TRACE(s.name + ", workflow_dir = " + dir);
      RepoServer fx;
      const fs::path toml = fx.repo.root() / "n8n.toml";
      std::string config = fx.repo.read(toml);
      // 26 is the length of `workflow_dir = "workflows"`, quotes included. If the configuration
      // stops containing that exact text, `find` returns `npos` and `replace` throws, so the test
      // cannot go on with a setting that was never changed.
      config.replace(config.find("workflow_dir = \"workflows\""), 26, "workflow_dir = \"" + dir + "\"");
      fx.repo.write(toml, config);
      const fs::path draft = fx.repo.workflows() / "d.workflow.json";
      fx.repo.write(draft, kHookDraft);
      const fs::path named = fx.repo.root() / s.text;
      // The target is worked out from the link's own folder: `workflows/d.workflow.json` for a
      // link beside the workflow folder and plain `d.workflow.json` for one inside it.
      if (s.kind == link) fs::create_symlink(fs::relative(draft, named.parent_path()), named);
      if (s.kind == folder_link) fs::create_directory_symlink("workflows", fx.repo.root() / "folder-link");
      if (s.kind == hard_link) fs::create_hard_link(draft, named);
      // Only the `@` is cut off and the rest is appended as text, so
      // `@/./workflows/d.workflow.json` keeps its `/./` and the command really receives the odd
      // spelling.
      const std::string spelled =
          s.text.starts_with("@/") ? fx.repo.root().string() + s.text.substr(1) : s.text;

      auto made = fx.repo.run({"workflow", "create", spelled, "--output", "json"});
      ASSERT_EQ(made.exit_code, 0) << made.err;
      ASSERT_EQ(creates(fx), 1u);
      const Json data = parse(made.out)["data"];
      EXPECT_EQ(data["source_removed"], s.inside) << made.out;
      // However the command or the configuration spelled them, the reported paths must come out in
      // a plain form, so that a caller can compare them as text. `key` in the message tells which
      // of the three went wrong.
      for (const char* key : {"source_path", "workflow_path", "meta_path"}) {
        const std::string path = data[key];
        EXPECT_EQ(path.find("/./"), std::string::npos) << key << ": " << path;
        EXPECT_EQ(path.find("/../"), std::string::npos) << key << ": " << path;
      }
      EXPECT_FALSE(fs::exists(draft));
      // `symlink_status` looks at the name itself, so a link left behind with its target gone
      // still counts as present. For the hard link the expectation turns round: that name lies
      // outside the folder and must still be there.
      EXPECT_EQ(fs::exists(fs::symlink_status(named)), !s.inside);
      if (s.kind == folder_link) {
        EXPECT_TRUE(fs::is_symlink(fx.repo.root() / "folder-link")) << "only a file's link goes";
      }
      // The draft's own path is tried in every case, the spelling only where it was inside. A hard
      // link outside the folder is still a complete draft, so a second create through it would
      // have something to post and does not belong in this list.
      std::vector<std::string> agains = {"workflows/d.workflow.json"};
      if (s.inside) agains.push_back(spelled);
      for (const std::string& again : agains) {
        auto second = fx.repo.run({"workflow", "create", again});
        EXPECT_NE(second.exit_code, 0) << again;
        EXPECT_EQ(creates(fx), 1u) << "a second create of " << again << " posted";
      }
    }
  }
}

// Two drafts of one name: the second, created and tracked while the first's create was cut off
// before its answer, is not what the first one made; the first draft's re-run finds its own.
TEST(WorkflowCreate, ATrackedWorkflowOfTheSameNameIsNotTheOneMade) {
  RepoServer fx;
  const fs::path first = fx.repo.workflows() / "d.workflow.json";
  const fs::path second = fx.repo.workflows() / "e.workflow.json";
  fx.repo.write(first, kHookDraft);
  Json other = parse(kHookDraft);
  // Only a parameter differs, and the comparison with the server's workflows overlooks parameters.
  // Both workflows therefore match the first draft by name, nodes and connections, and it takes
  // the tracked file of the second to rule that one out.
  other["nodes"][1]["parameters"]["note"] = "the other draft";
  fx.repo.write_json(second, other);
  auto killed = fx.repo.run({"workflow", "create", first.string()}, {{"WFLO_TEST_CRASH_AT", "create-answered"}});
  ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
  // Read before the second create, while the workflow of the killed run is still the last one on
  // the server.
  const std::string made = fx.n8n.workflows().back()["id"];
  auto created = fx.repo.run({"workflow", "create", second.string()});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  ASSERT_EQ(creates(fx), 2u);

  auto again = fx.repo.run({"workflow", "create", first.string(), "--output", "text"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(creates(fx), 2u) << "no third workflow";
  EXPECT_NE(again.err.find("Found workflow `" + made + "`, made by the interrupted run."), std::string::npos)
      << again.err;
  EXPECT_TRUE(fx.pending_records().empty());
}

// A save to the draft after the create took it, before its removal: the draft stays and says so.
TEST(WorkflowCreate, ADraftSavedBeforeItsRemovalIsKept) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    RepoServer fx;
    const fs::path draft = fx.repo.workflows() / "d.workflow.json";
    fx.repo.write(draft, kHookDraft);
    // The hook runs inside the command at each named point, in the place where a child process
    // would be killed. At `create-stored` the tracked file and sidecar are written and the draft
    // is about to be removed, so this is the last moment at which a save can still be lost.
    CrashPointHookScope hook([&](std::string_view point) {
      if (point != "create-stored") return;
      Json edited = parse(kHookDraft);
      edited["nodes"][1]["parameters"]["note"] = "saved before the removal";
      fx.repo.write_json(draft, edited);
    });
    CapturedContext cap;
    auto s = fx.run_in_process({"workflow", "create", draft.string(), "--output", json ? "json" : "text"}, cap);
    ASSERT_TRUE(s.ok()) << s.error().message;
    const std::string line = draft.string() + " changed while it was created: it is kept.";
    if (json) {
      // The whole list is compared, so the notice about the kept draft must be the only note. The
      // tracked file is complete at this point, so the command still succeeds and the record is
      // cleared although the draft stays.
      EXPECT_EQ(cap.envelope_data()["notes"], Json::array({line}));
      EXPECT_EQ(cap.envelope_data()["source_removed"], false);
    } else {
      EXPECT_NE(cap.err.find(line + "\n"), std::string::npos) << cap.err;
      EXPECT_EQ(cap.err.find("Removed original draft"), std::string::npos) << cap.err;
    }
    EXPECT_NE(fx.repo.read(draft).find("saved before the removal"), std::string::npos);
    EXPECT_TRUE(fx.pending_records().empty());
  }
}

// A write that fails after the server made the workflow says that it exists and how to finish.
TEST(WorkflowCreate, AFailedStoreSaysTheWorkflowExists) {
  struct Case {
    std::string name;
    // A function and not a path, because the file names contain the id, which exists only once the
    // server has made the workflow.
    std::function<fs::path(const RepoServer&, const std::string& id)> obstacle;
  };
  const Case cases[] = {
      {"the snapshot",
       [](const RepoServer& fx, const std::string& id) { return fx.repo.root() / (".n8n/cache/local--" + id + ".workflow.json"); }},
      {"the workflow file",
       [](const RepoServer& fx, const std::string& id) { return fx.repo.workflows() / ("hello-hook--" + id + ".workflow.json"); }},
      {"the sidecar",
       [](const RepoServer& fx, const std::string& id) { return fx.repo.workflows() / ("hello-hook--" + id + ".meta.json"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepoServer fx;
    const fs::path draft = fx.repo.workflows() / "d.workflow.json";
    fx.repo.write(draft, kHookDraft);
    fs::path blocked;
    // The server makes the workflow; a folder then stands where its file goes.
    fx.n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.method != "POST" || r.segments.back() != "workflows") return std::nullopt;
      // The interceptor makes the workflow itself because it needs the id at once: the obstacle
      // has to stand before the client receives the reply and begins to store. Letting the server
      // answer as usual would offer no such moment.
      Json made = fx.n8n.add_workflow(parse(r.body));
      blocked = c.obstacle(fx, made["id"]);
      // The inner folder keeps the obstacle from being empty, so it cannot be swept aside as an
      // empty folder would be. Parent folders that do not exist yet are made along with it.
      fs::create_directories(blocked / "in-the-way");
      return FakeReply::json(200, made);
    });
    CapturedContext cap;
    auto s = fx.run_in_process({"workflow", "create", draft.string()}, cap);
    ASSERT_FALSE(s.ok());
    const std::string id = fx.n8n.workflows().back()["id"];
    // A folder where the workflow file goes is never replaced; the others fail their write.
    const std::string head = "Created workflow `" + id + "` on the server, but storing it failed: " +
                             (c.name == "the workflow file" ? "`" + blocked.string() + "` is not a regular file; "
                                                            : "Failed to write " + blocked.string() + ": ");
    // Compared as a prefix: after the path comes the system's reason or further advice. The path
    // inside it shows which of the three writes failed.
    EXPECT_EQ(s.error().message.rfind(head, 0), 0u) << s.error().message;
    EXPECT_EQ(s.error().hint, "Run `wflo workflow create " + draft.string() +
                                  "` again to finish; it will not create a second one.");
    EXPECT_TRUE(fs::exists(draft));
    // The record that lets the re-run finish, readable by its owner only.
    const auto records = fx.pending_records();
    ASSERT_EQ(records.size(), 1u);
    // Masking with `perms::all` leaves out the special mode bits, so the comparison is about read,
    // write and execute for owner, group and others. Read and write for the owner alone is what is
    // expected.
    EXPECT_EQ(fs::status(records[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    fs::remove_all(blocked);
    fx.n8n.set_interceptor(nullptr);
    cap.clear();
    auto again = fx.run_in_process({"workflow", "create", draft.string(), "--output", "text"}, cap);
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_NE(cap.err.find("Finished the interrupted create of `" + id + "`."), std::string::npos) << cap.err;
    // Taken over both runs. The obstacle and the interceptor are gone, yet the second run sends no
    // create: the id was recorded before the store began, so it fetches and stores what is there.
    EXPECT_EQ(fx.count_requests("POST", "/api/v1/workflows"), 1u);
    EXPECT_EQ(fx.n8n.workflows().size(), 1u);
    EXPECT_FALSE(fs::exists(draft));
    EXPECT_TRUE(fx.pending_records().empty());
  }
}

// n8n's create reply lacks members its GET has (tags): after a failed activation the base is
// still the server's own copy, so the untouched file reads clean and pushes without a conflict.
TEST(WorkflowCreate, AFailedActivationStillStoresTheServersCopy) {
  RepoServer fx;
  const fs::path draft = fx.repo.workflows() / "d.workflow.json";
  fx.repo.write(draft, kHookDraft);
  fx.n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.method == "POST" && r.segments.back() == "workflows") {
      Json made = fx.n8n.add_workflow(parse(r.body));
      // Only the reply loses these members; the workflow held by the server keeps them. A snapshot
      // taken from the reply would therefore differ from the next fetch, and an untouched file
      // would look as if the remote had changed.
      made.erase("tags");
      made.erase("shared");
      return FakeReply::json(200, made);
    }
    if (r.method == "POST" && r.segments.back() == "activate")
      return FakeReply::json(400, parse(R"({"message":"There is a conflict with one of the webhooks."})"));
    return std::nullopt;
  });
  CapturedContext cap;
  auto s = fx.run_in_process({"workflow", "create", draft.string(), "--activate"}, cap);
  ASSERT_FALSE(s.ok());
  const std::string id = fx.n8n.workflows().back()["id"];
  const fs::path stored = fx.repo.workflows() / ("hello-hook--" + id + ".workflow.json");
  EXPECT_EQ(s.error().message, "Created workflow `" + id + "` and stored it at " + stored.string() +
                                   ", but activation failed: There is a conflict with one of the webhooks.");
  // `tags` was taken out of the create's reply and the draft has none, so finding it in the file
  // proves that the re-fetch took place even though the activation had failed before it.
  EXPECT_EQ(fx.repo.read_json(stored)["tags"], Json::array());

  fx.n8n.set_interceptor(nullptr);
  Json status = fx.repo.run_json({"status", "--refresh"});
  ASSERT_EQ(status["workflows"].size(), 1u);
  EXPECT_EQ(status["workflows"][0]["sync_state"], "clean") << status.dump();
  fx.repo.edit_set_node(stored, "after the create");
  auto pushed = fx.repo.run({"push", stored.string()});
  EXPECT_EQ(pushed.exit_code, 0) << pushed.err;

  // When the re-fetch fails too, the message names both.
  RepoServer second;
  const fs::path draft2 = second.repo.workflows() / "d.workflow.json";
  second.repo.write(draft2, kHookDraft);
  // A second repository and server, so the workflow counts and requests of the first half do not
  // mix in. The create itself is answered normally this time; the activation and the fetch of a
  // single workflow both fail.
  second.n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.method == "POST" && r.segments.back() == "activate")
      return FakeReply::json(400, parse(R"({"message":"There is a conflict with one of the webhooks."})"));
    if (r.method == "GET" && r.segments.size() == 4)
      return FakeReply::json(500, parse(R"({"message":"database is busy"})"));
    return std::nullopt;
  });
  cap.clear();
  s = second.run_in_process({"workflow", "create", draft2.string(), "--activate"}, cap);
  ASSERT_FALSE(s.ok());
  const std::string id2 = second.n8n.workflows().back()["id"];
  EXPECT_EQ(s.error().message, "Created workflow `" + id2 + "` and stored it at " +
                                   (second.repo.workflows() / ("hello-hook--" + id2 + ".workflow.json")).string() +
                                   ", but activation failed: There is a conflict with one of the webhooks, and the "
                                   "re-fetch failed: database is busy");
  // With two failures the message tells both, but the hint gives one command, and it is the one
  // for the activation.
  EXPECT_EQ(s.error().hint, "Run `wflo activate " + id2 + "` once the cause is fixed.");
}

// An edit saved into the draft while the server made the workflow is not lost: the tracked file
// takes it as a local change against the server's copy, and the draft is gone, so running the
// create again makes nothing.
TEST(WorkflowCreate, AnEditSavedDuringTheCreateIsKeptAsALocalChange) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text, quiet");
    RepoServer fx;
    const fs::path draft = fx.repo.workflows() / "d.workflow.json";
    fx.repo.write(draft, kHookDraft);
    Json edited = parse(kHookDraft);
    edited["nodes"][1]["parameters"]["note"] = "saved during the create";
    fx.n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
      // The edit is written while the POST is being answered, so the request already carries the
      // old text. That gives two versions at once: the one the server made, and the newer one on
      // disk that must not be dropped with the draft.
      if (r.method == "POST" && r.segments.back() == "workflows") fx.repo.write_json(draft, edited);
      return std::nullopt;
    });
    CapturedContext cap;
    std::vector<std::string> args = {"workflow", "create", draft.string(), "--output", json ? "json" : "text"};
    // `--quiet` silences the usual progress lines, which leaves the notice about the kept edit as
    // the whole of standard error. It has to get through, because the draft the user was editing
    // is gone from its place.
    if (!json) args.push_back("--quiet");
    auto s = fx.run_in_process(args, cap);
    ASSERT_TRUE(s.ok()) << s.error().message;
    fx.n8n.set_interceptor(nullptr);
    const std::string id = fx.n8n.workflows().back()["id"];
    const fs::path stored = fx.repo.workflows() / ("hello-hook--" + id + ".workflow.json");
    if (json) {
      EXPECT_EQ(cap.envelope_data()["kept_local_edit"], true);
    } else {
      EXPECT_EQ(cap.err, "Created workflow `" + id + "`, but " + draft.string() +
                             " changed while it was created: your newer edit is kept as a local change in " +
                             stored.string() + ".\n");
    }
    Json file = fx.repo.read_json(stored);
    EXPECT_EQ(file["id"], id);
    EXPECT_EQ(file["nodes"][1]["parameters"]["note"], "saved during the create");
    EXPECT_FALSE(fx.n8n.workflow(id)->dump().find("saved during") != std::string::npos);
    EXPECT_FALSE(fs::exists(draft));
    EXPECT_TRUE(fx.pending_records().empty());
    // Without `--refresh` the comparison uses `state`. It can read `modified` only if the snapshot
    // holds the server's version while the tracked file holds the edit; storing the edit in both
    // would read as clean and hide the change.
    Json status = fx.repo.run_json({"status"});
    ASSERT_EQ(status["workflows"].size(), 1u);
    EXPECT_EQ(status["workflows"][0]["state"], "modified") << status.dump();

    // The draft is gone and so is the record, so there is neither a file to post nor a create to
    // finish. The request count on the next line but one shows that the failed command sent no
    // second create.
    auto again = fx.run_in_process({"workflow", "create", draft.string()}, cap);
    EXPECT_FALSE(again.ok());
    EXPECT_EQ(fx.count_requests("POST", "/api/v1/workflows"), 1u);

    // The members the draft lacks (the server's `tags`) come from the server's copy, so the
    // edit pushes.
    EXPECT_EQ(file["tags"], Json::array());
    auto pushed = fx.repo.run({"push", stored.string()});
    EXPECT_EQ(pushed.exit_code, 0) << pushed.err;
    EXPECT_NE(fx.n8n.workflow(id)->dump().find("saved during"), std::string::npos);
  }
}

// The write that records the new id fails: the message says the workflow exists, and the same
// command, run once the cause is gone, finds it by the record the request began with.
TEST(WorkflowCreate, AFailedIdRecordIsFinishedByTheSameCommand) {
  RepoServer fx;
  const fs::path draft = fx.repo.workflows() / "d.workflow.json";
  fx.repo.write(draft, kHookDraft);
  const fs::path saved = fx.repo.root() / "record-kept-aside";
  fs::path record;
  {
    // The record as the request began it stays; its rewrite with the id fails.
    CrashPointHookScope hook([&](std::string_view point) {
      // At this point the server has answered, but the id has not been written to the record yet.
      // A failure here leaves a record without an id, the same state as a kill at
      // `create-answered`.
      if (point != "create-answered") return;
      record = fx.pending_records().at(0);
      // The record is moved aside and not deleted, because the second run needs it as it was. The
      // folder put in its place makes the rewrite with the id fail, and the enclosing block ends
      // the hook before that second run.
      fs::rename(record, saved);
      fs::create_directories(record / "in-the-way");
    });
    CapturedContext cap;
    auto s = fx.run_in_process({"workflow", "create", draft.string()}, cap);
    ASSERT_FALSE(s.ok());
    ASSERT_EQ(fx.n8n.workflows().size(), 1u);
    const std::string id = fx.n8n.workflows().back()["id"];
    EXPECT_EQ(s.error().message.rfind("Created workflow `" + id + "` on the server, but recording it failed: ", 0), 0u)
        << s.error().message;
    EXPECT_EQ(s.error().hint,
              "Run `wflo workflow create " + draft.string() + "` again to finish; it will not create a second one.");
    EXPECT_TRUE(fs::exists(draft));
  }
  // The folder has to go first, since a file cannot be renamed onto a folder. Afterwards the
  // record is again as the request began it, with no id inside.
  fs::remove_all(record);
  fs::rename(saved, record);
  CapturedContext cap;
  auto again = fx.run_in_process({"workflow", "create", draft.string(), "--output", "text"}, cap);
  ASSERT_TRUE(again.ok()) << again.error().message;
  const std::string id = fx.n8n.workflows().back()["id"];
  // "Found" and not merely "Finished": the id was never recorded, so the second run has to look
  // for the workflow on the server by its name and content.
  EXPECT_NE(cap.err.find("Found workflow `" + id + "`, made by the interrupted run."), std::string::npos) << cap.err;
  EXPECT_EQ(creates(fx), 1u);
  EXPECT_FALSE(fs::exists(draft));
  EXPECT_TRUE(fx.pending_records().empty());
}

// A record that is not this draft's own is set aside and never trusted: the draft is created as
// new, and neither the workflow the record names nor its tracked file is touched.
TEST(WorkflowCreate, ARecordOfAnotherRunIsNeverTrusted) {
  struct Case {
    // The cases vary which part of the record disagrees with the draft. A different path marks it
    // as another run's outright; with the right path and hash it is the name of the workflow, or
    // the file that already tracks it, that gives it away.
    std::string name;
    std::string path;  // the record's path; empty: the draft's own
    bool keep_edit;
    bool set_aside;    // said as a record of another run
    std::string record_name = "";  // the name the record says was posted; empty: the draft's
  };
  const Case cases[] = {
      {"another path, a kept edit", "workflows/other.workflow.json", true, true},
      {"another path, the draft's hash", "workflows/other.workflow.json", false, true},
      {"the draft's path and hash, another workflow's name", "", false, true},
      // The server holds it under the name the record gives, but a file this create never
      // wrote tracks it.
      {"the draft's path and hash, a tracked workflow under its own name", "", false, true, "Other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepoServer fx;
    const std::string other = pulled(fx, "Other");
    const fs::path other_file = *fx.repo.file_of(other);
    const std::string other_text = fx.repo.read(other_file);
    const fs::path draft = fx.repo.workflows() / "d.workflow.json";
    fx.repo.write(draft, kHookDraft);
    // What the planted record says, under the name of the draft's own record.
    auto first = fx.repo.run({"workflow", "create", draft.string()}, {{"WFLO_TEST_CRASH_AT", "create-recorded"}});
    ASSERT_EQ(first.signal, SIGKILL);
    const std::string made = fx.n8n.workflows().back()["id"];
    // The killed run was needed only for its record, which has the right file name and the draft's
    // true path and hash. Its workflow is removed so that nothing on the server matches the draft,
    // and a correct run has to create a new one.
    fx.n8n.remove_workflow(made);
    const auto records = fx.pending_records();
    ASSERT_EQ(records.size(), 1u);
    Json record = fx.repo.read_json(records[0]);
    // The planted id points at a workflow that exists and is tracked. Trusting it would store the
    // draft over `Other` and report a finished create, which the checks on that file and on its
    // server copy would catch.
    record["id"] = other;
    record["keep_edit"] = c.keep_edit;
    if (!c.path.empty()) record["path"] = c.path;
    if (!c.record_name.empty()) record["name"] = c.record_name;
    fx.repo.write_json(records[0], record);

    auto again = fx.repo.run({"workflow", "create", draft.string(), "--output", "text"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err.find("Ignored a pending record that belongs to another run: " + records[0].string() + ".") !=
                  std::string::npos,
              c.set_aside)
        << again.err;
    EXPECT_EQ(again.err.find("Finished the interrupted create"), std::string::npos) << again.err;
    // The create of the killed run and the new one. The id read on the next line must differ from
    // the planted one, and the record that was set aside may not remain as pending either.
    EXPECT_EQ(creates(fx), 2u);
    const std::string id = fx.n8n.workflows().back()["id"];
    EXPECT_NE(id, other);
    EXPECT_EQ(fx.repo.read(other_file), other_text);
    EXPECT_EQ(fx.n8n.workflow(other)->at("name"), "Other");
    EXPECT_EQ(fx.repo.read_json(fx.repo.workflows() / ("hello-hook--" + id + ".workflow.json"))["id"], id);
    EXPECT_TRUE(fx.pending_records().empty());
  }
}

// --- show ---

TEST(WorkflowShow, TablesOfAFile) {
  RepoServer fx;
  fx.repo.write(fx.repo.root() / "d.workflow.json", kHookDraft);
  CapturedContext cap;
  ASSERT_TRUE(fx.run_in_process({"workflow", "show", "d.workflow.json", "--output", "text"}, cap).ok()) << cap.err;
  const std::string base = fx.n8n.base_url();
  // The whole output is compared, column widths included, so a change to the table layout means
  // changing this text. A dash stands for a missing value: `Hook` has no credentials, and its
  // `webhook_id` is unknown because the draft has never been on a server.
  EXPECT_EQ(cap.out,
            "Workflow: Hello hook\n"
            "File: " + (fx.repo.root() / "d.workflow.json").string() + "\n"
            "ID: draft-1\n"
            "Active: false\n"
            "Instance: local\n"
            "Nodes:\n"
            "NAME                     TYPE                         VERSION    POSITION       DISABLED CREDS\n"
            "Hook                     n8n-nodes-base.webhook       2          0,0            false    -\n"
            "Reply                    n8n-nodes-base.set           3.4        220,0          false    httpHeaderAuth:c1 (Header)\n"
            "Connections:\n"
            "FROM                     KIND       OUT    TO                       TARGET       IN\n"
            "Hook                     main       0      Reply                    main         0\n"
            "Credentials:\n"
            "TYPE                     ID                 NAME                         USES     WORKFLOWS\n"
            "httpHeaderAuth           c1                 Header                       1        Hello hook [Reply]\n"
            "Webhooks:\n"
            "  Hook [POST] path=hello webhook_id=-\n"
            "  production: " + base + "/webhook/hello\n"
            "  test: " + base + "/webhook-test/hello\n");
  EXPECT_EQ(cap.err, "");
  // The webhook addresses are built from the configured base address and the node's path, so
  // showing a file needs no request, even though an instance is named in the output.
  EXPECT_EQ(fx.n8n.request_count(), 0u);
}

// The order of the members is checked together with their names. `--tree` adds a `tree` member, in
// which a node that no edge leads to is a root: `Hook` feeds `Reply`, so `Hook` is the only root
// and nothing is left unconnected.
TEST(WorkflowShow, JsonKeysAndTree) {
  RepoServer fx;
  fx.repo.write(fx.repo.root() / "d.workflow.json", kHookDraft);
  CapturedContext cap;
  ASSERT_TRUE(fx.run_in_process({"workflow", "show", "d.workflow.json", "--json"}, cap).ok());
  Json data = cap.envelope_data();
  EXPECT_EQ(keys(data), (std::vector<std::string>{"workflow_path", "workflow_id", "name", "active", "instance",
                                                  "node_count", "connection_count", "credential_count", "nodes",
                                                  "connections", "credentials", "webhooks"}));
  EXPECT_EQ(data["workflow_id"], "draft-1");
  EXPECT_EQ(data["node_count"], 2);
  EXPECT_EQ(data["credentials"][0]["workflows"][0], parse(R"({"workflow_id":"draft-1","workflow_name":"Hello hook","nodes":["Reply"]})"));
  cap.clear();
  ASSERT_TRUE(fx.run_in_process({"workflow", "show", "d.workflow.json", "--json", "--tree"}, cap).ok());
  EXPECT_EQ(cap.envelope_data()["tree"],
            parse(R"({"roots":["Hook"],"edges":[{"from":"Hook","to":"Reply","kind":"main","label":null}],"unconnected":[]})"));
}

TEST(WorkflowShow, TreeColourRule) {
  RepoServer fx;
  fx.repo.write(fx.repo.root() / "d.workflow.json", kHookDraft);
  struct Case {
    std::string name;
    bool terminal;
    std::vector<std::string> extra;
    const char* no_color;  // NO_COLOR value, or null for unset
    bool coloured;
  };
  // Each of the last three rows takes away one condition for colour: the terminal, the missing
  // option, the missing variable. In the last one `NO_COLOR` is set but empty, and the expected
  // plain text shows that being set is what counts, not the value.
  const Case cases[] = {
      {"a terminal", true, {}, nullptr, true},
      {"not a terminal", false, {"--output", "text"}, nullptr, false},
      {"--no-color", true, {"--no-color"}, nullptr, false},
      {"NO_COLOR empty", true, {}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedContext cap;
    // A null pointer and an empty string mean different things here: null passes an empty
    // optional, which unsets the variable, while `""` sets it to nothing.
    cap.env.set("NO_COLOR", c.no_color ? std::optional<std::string>(c.no_color) : std::nullopt);
    cap.ctx.out_is_terminal = c.terminal;
    std::vector<std::string> args = {"workflow", "show", "d.workflow.json", "--tree"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ASSERT_TRUE(fx.run_in_process(args, cap).ok()) << cap.err;
    const std::string plain = "\nHook (n8n-nodes-base.webhook) path=/hello\n"
                              "└── Reply (n8n-nodes-base.set) 1 field [cred: Header]\n";
    const std::string coloured =
        "\n\x1b[1mHook\x1b[0m \x1b[2m(n8n-nodes-base.webhook)\x1b[0m \x1b[2mpath=/hello\x1b[0m\n"
        "└── \x1b[1mReply\x1b[0m \x1b[2m(n8n-nodes-base.set)\x1b[0m \x1b[2m1 field\x1b[0m [cred: \x1b[36mHeader\x1b[39m]\n";
    EXPECT_NE(cap.out.find(c.coloured ? coloured : plain), std::string::npos) << cap.out;
    // `--tree` takes the place of the node table, while the credentials table stays in both forms.
    // Only the tree is coloured, so the heading is still found as plain text on a terminal.
    EXPECT_EQ(cap.out.find("Nodes:"), std::string::npos);
    EXPECT_NE(cap.out.find("Credentials:"), std::string::npos);
    // Header lines are never styled.
    EXPECT_EQ(cap.out.rfind("Workflow: Hello hook\n", 0), 0u);
  }
}

TEST(WorkflowShow, InstanceChoice) {
  RepoServer fx;
  const std::string id = pulled(fx, "Tracked");
  const fs::path tracked = *fx.repo.file_of(id);
  // A sidecar naming an instance the configuration no longer has.
  Json meta = fx.repo.read_json(fs::path(tracked).replace_filename("tracked--" + id + ".meta.json"));
  meta["instance"] = "gone";
  fx.repo.write_json(fs::path(tracked).replace_filename("tracked--" + id + ".meta.json"), meta);
  CapturedContext cap;
  // The alias in the sidecar decides the instance for a tracked file. Since the configuration does
  // not have it, the command fails with exit code 3 and does not fall back on the default, which
  // would show webhook addresses of the wrong server.
  auto s = fx.run_in_process({"workflow", "show", tracked.string()}, cap);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().exit_code, 3);
  EXPECT_EQ(s.error().message, "Unknown instance alias `gone`.");

  TempDir outside;
  outside.write("w.workflow.json", kHookDraft);
  // With no configuration around the file there is no instance to take a base address from. The
  // file can still be shown: `instance` is null and the webhook lacks `production_url` altogether,
  // instead of carrying an incomplete address.
  CapturedContext bare(outside.path());
  WorkflowShowArgs args;
  args.file = outside / "w.workflow.json";
  bare.ctx.json = true;
  ASSERT_TRUE(run_workflow_show(args, bare.ctx).ok());
  Json data = bare.envelope_data();
  EXPECT_EQ(data["instance"], nullptr);
  EXPECT_EQ(data["webhooks"][0].find("production_url"), data["webhooks"][0].end());
}

// --- rm ---

RemoveConsole scripted(bool terminal, std::vector<std::string> answers, std::vector<std::string>* asked) {
  // The answers are held through a shared pointer, so copies of the console, which copying a
  // `std::function` would bring about, draw from one queue. `asked` belongs to the caller and has
  // to outlive the console.
  auto queue = std::make_shared<std::vector<std::string>>(std::move(answers));
  RemoveConsole console;
  console.stdin_is_terminal = [terminal] { return terminal; };
  console.ask = [queue, asked](std::string_view q) -> Result<std::string> {
    asked->push_back(std::string(q));
    // Running out of answers acts like the end of input. A test that gives none thus fails as soon
    // as a question is asked, and does not wait for one.
    if (queue->empty()) return AppError::config("workflow", "Failed to read input: end of input");
    std::string a = queue->front();
    queue->erase(queue->begin());
    return a;
  };
  return console;
}

struct TrackedFiles {
  fs::path file, meta, snapshot;
  // Not the opposite of `none_there`: with one or two of the three files left both are false. The
  // interrupted removals below rely on that, since they expect something, but not necessarily
  // everything, to be left.
  bool all_there() const { return fs::exists(file) && fs::exists(meta) && fs::exists(snapshot); }
  bool none_there() const { return !fs::exists(file) && !fs::exists(meta) && !fs::exists(snapshot); }
};

// Works out the three paths from the tracked file, so it has to be called while that file is still
// there: the optional is dereferenced without a check. Tests that remove something take the result
// beforehand and look at the paths afterwards.
TrackedFiles files_of(const RepoServer& fx, const std::string& id) {
  fs::path file = *fx.repo.file_of(id);
  // 14 is the length of `.workflow.json`, so `keep--7.workflow.json` becomes `keep--7.meta.json`.
  // The snapshot carries the alias `local`, so this fits only workflows pulled from the default
  // instance.
  return {file, fs::path(file.string().substr(0, file.string().size() - 14) + ".meta.json"),
          fx.repo.root() / (".n8n/cache/local--" + id + ".workflow.json")};
}

TEST(WorkflowRm, PipedWithoutYesNeedsConfirmation) {
  RepoServer fx;
  const std::string id = pulled(fx, "Keep");
  // Drops the requests of the pull, so that the zero below speaks for the removal alone. The
  // refusal must come before any request, since without a terminal there is nobody to ask about
  // the result of one.
  fx.n8n.clear_requests();
  CapturedContext cap;
  auto s = fx.run_in_process({"workflow", "rm", id}, cap);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind, "confirmation_required");
  EXPECT_EQ(s.error().exit_code, 2);
  EXPECT_EQ(s.error().command, "workflow rm");
  EXPECT_EQ(s.error().message, "Removing workflow '" + id + "' requires confirmation.");
  EXPECT_EQ(s.error().hint, "Re-run with --yes to confirm.");
  EXPECT_EQ(fx.n8n.request_count(), 0u);
  EXPECT_TRUE(files_of(fx, id).all_there());
}

TEST(WorkflowRm, RemoteRoadDeletesAndCleansUp) {
  RepoServer fx;
  const std::string id = pulled(fx, "Gone soon");
  // Taken before the removal, because the paths can no longer be looked up once the tracked file
  // is gone. The expected text then lists them in this order: file, sidecar, snapshot.
  auto files = files_of(fx, id);
  CapturedContext cap;
  ASSERT_TRUE(fx.run_in_process({"workflow", "rm", id, "--yes", "--output", "text"}, cap).ok()) << cap.err;
  EXPECT_EQ(cap.err, "Deleted remote workflow " + id + " (Gone soon).\nRemoved local artifacts:\n  " +
                         files.file.string() + "\n  " + files.meta.string() + "\n  " + files.snapshot.string() + "\n");
  EXPECT_FALSE(fx.n8n.workflow(id).has_value());
  EXPECT_TRUE(files.none_there());
}

TEST(WorkflowRm, KeepLocalAndUnknownTargets) {
  RepoServer fx;
  const std::string id = pulled(fx, "Kept");
  auto files = files_of(fx, id);
  CapturedContext cap;
  ASSERT_TRUE(fx.run_in_process({"workflow", "rm", id, "--yes", "--keep-local", "--json"}, cap).ok());
  // Compared as compact text, which fixes the order of the members and shows that none is added.
  // With `--keep-local` the server's copy goes and the three local files stay, so `removed_paths`
  // is an empty list and not left out.
  EXPECT_EQ(compact_json(cap.envelope_data()),
            R"({"target":")" + id + R"(","workflow_id":")" + id +
                R"(","workflow_name":"Kept","instance":"local","remote_removed":true,"local_removed":false,"removed_paths":[]})");
  EXPECT_TRUE(files.all_there());
  cap.clear();
  auto unknown = fx.run_in_process({"workflow", "rm", "nothing-here", "--yes"}, cap);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message, "No workflow matched `nothing-here`.");
}

TEST(WorkflowRm, LocalOnlySendsNothing) {
  RepoServer fx;
  const std::string id = pulled(fx, "Local only");
  auto files = files_of(fx, id);
  fx.n8n.clear_requests();
  CapturedContext cap;
  ASSERT_TRUE(fx.run_in_process({"workflow", "rm", files.file.string(), "--local-only", "--yes", "--json"}, cap).ok())
      << cap.err;
  Json data = cap.envelope_data();
  EXPECT_EQ(data["remote_removed"], false);
  EXPECT_EQ(data["removed_paths"].size(), 3u);
  EXPECT_TRUE(files.none_there());
  EXPECT_TRUE(fx.n8n.workflow(id).has_value());

  // The same command once more, with nothing left: no file and no sidecar that could lead to a
  // workflow. That is a failure with exit code 11 and not a silent success, and it still sends no
  // request.
  auto missing = fx.run_in_process({"workflow", "rm", files.file.string(), "--local-only", "--yes"}, cap);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().exit_code, 11);
  EXPECT_EQ(fx.n8n.request_count(), 0u);
}

TEST(WorkflowRm, LocalRoadRefusals) {
  // The second instance only has to exist in the configuration, so that its alias passes as known.
  // The refusals below come before it would be contacted.
  RepoServer fx(std::map<std::string, std::string>{{"other", "http://127.0.0.1:9"}});
  const std::string id = pulled(fx, "Guarded");
  auto files = files_of(fx, id);
  fx.repo.write(fx.repo.workflows() / "x.workflow.json.bak", "{}");
  fs::create_directories(fx.repo.workflows() / "folder");
  // A folder whose name ends like a workflow file: a check of the ending alone would let it
  // through, so this one tells whether the command also looks at what kind of entry it is.
  fs::create_directories(fx.repo.workflows() / "adir.workflow.json");
  // A tracked pair whose sidecar records an id that would steer the snapshot's removal.
  const fs::path bad = fx.repo.workflows() / "bad--1.workflow.json";
  fs::copy_file(files.file, bad);
  Json bad_meta = fx.repo.read_json(files.meta);
  // The tracked file itself is an untouched copy with a proper name; only the id inside the
  // sidecar is unfit. The refusal therefore has to come from checking that recorded id, not the
  // path given on the command line.
  bad_meta["workflow_id"] = "../../x";
  fx.repo.write_json(fx.repo.workflows() / "bad--1.meta.json", bad_meta);
  fx.n8n.clear_requests();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
    std::string message;  // when set
  };
  const std::string unfit = "Workflow id `../../x` cannot be used in a file name: ";
  // Exit code 2 is for a target of the wrong sort, 10 for a real workflow file whose sidecar
  // speaks against the removal. The rows with `--local-only` repeat the sidecar cases to show that
  // the checks do not depend on a remote delete. An empty message means that only the exit code is
  // compared.
  const Case cases[] = {
      {"a sidecar", {files.meta.string()}, 2, ""},
      {"a folder", {(fx.repo.workflows() / "folder").string()}, 2, ""},
      {"a folder named like a workflow file", {(fx.repo.workflows() / "adir.workflow.json").string()}, 2,
       (fx.repo.workflows() / "adir.workflow.json").string() + " is not a workflow file; `workflow rm` removes only "
                                                                 "files ending in .workflow.json."},
      {"a backup copy", {(fx.repo.workflows() / "x.workflow.json.bak").string()}, 2, ""},
      {"another instance than the sidecar's", {files.file.string(), "--instance", "other"}, 10, ""},
      {"another instance, local only", {files.file.string(), "--instance", "other", "--local-only"}, 10, ""},
      {"a sidecar id unfit for a file name", {bad.string()}, 10, unfit},
      {"a sidecar id unfit for a file name, local only", {bad.string(), "--local-only"}, 10, unfit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"workflow", "rm"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("--yes");
    CapturedContext cap;
    auto s = fx.run_in_process(args, cap);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().exit_code, c.exit_code) << s.error().message;
    if (!c.message.empty()) {
      EXPECT_EQ(s.error().message.rfind(c.message, 0), 0u) << s.error().message;
    }
  }
  // Checked after the loop and not inside it: the rows share one repository, so everything has to
  // be still in place after all of them, and no row may have sent a request.
  EXPECT_EQ(fx.n8n.request_count(), 0u);
  EXPECT_TRUE(files.all_there());
  EXPECT_TRUE(fs::exists(fx.repo.workflows() / "x.workflow.json.bak"));
  EXPECT_TRUE(fs::is_directory(fx.repo.workflows() / "adir.workflow.json"));
  EXPECT_TRUE(fs::exists(bad));
  EXPECT_TRUE(fs::exists(fx.repo.workflows() / "bad--1.meta.json"));
}

// Such a sidecar left alone, reached by its id (the server has no such workflow), is refused
// before anything is deleted.
TEST(WorkflowRm, ALeftSidecarIdUnfitForAFileNameIsRefusedOnTheIdRoad) {
  RepoServer fx;
  const std::string id = pulled(fx, "Guarded");
  auto files = files_of(fx, id);
  Json meta = fx.repo.read_json(files.meta);
  meta["workflow_id"] = "../../x";
  fx.repo.write_json(files.meta, meta);
  // Only the sidecar and the snapshot remain, the state an interrupted removal can leave. A
  // removal that trusted the recorded id would build the path of the snapshot from it.
  fs::remove(files.file);
  CapturedContext cap;
  // Read as a path, it names no file: not found, and nothing is asked.
  auto s = fx.run_in_process({"workflow", "rm", "../../x", "--yes"}, cap);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind, "not_found");
  EXPECT_EQ(s.error().message.rfind("Workflow file not found: ", 0), 0u) << s.error().message;
  // Neither the server nor the local files are touched. The snapshot checked below is the one of
  // the true id, which a sloppy match on the sidecar could have removed along with it.
  EXPECT_EQ(fx.count_requests("DELETE", "/workflows/"), 0u);
  EXPECT_TRUE(fs::exists(files.meta));
  EXPECT_TRUE(fs::exists(files.snapshot));
}

TEST(WorkflowRm, UntrackedFileAndTrackedFileOfAnotherInstance) {
  RepoServer fx(std::map<std::string, std::string>{{"other", "http://127.0.0.1:9"}});
  fx.repo.write(fx.repo.workflows() / "loose.workflow.json", R"({"name":"Loose","nodes":[],"connections":{}})");
  CapturedContext cap;
  // With no sidecar there is no instance and no id, so the output leaves both members out and the
  // server is not asked. The time in the name of the backup comes from the context's clock, which
  // is why a fixed text can be expected.
  ASSERT_TRUE(fx.run_in_process({"workflow", "rm", "workflows/loose.workflow.json", "--yes", "--json"}, cap).ok()) << cap.err;
  // No sidecar tracks it: what it holds is kept under .n8n/backup/, and nothing is deleted.
  EXPECT_EQ(compact_json(cap.envelope_data()),
            R"({"target":")" + (fx.repo.workflows() / "loose.workflow.json").string() +
                R"(","workflow_name":"Loose","remote_removed":false,"local_removed":false,"removed_paths":[],"local_backup":")" +
                (fx.repo.root() / ".n8n/backup/loose.workflow.json.20260102T030405Z").string() + R"("})");
  EXPECT_EQ(fx.n8n.request_count(), 0u);

  // The remote road on the default finds a tracked file of the same id that belongs to another
  // instance: refused.
  const std::string id = pulled(fx, "Same id");
  Json meta = fx.repo.read_json(files_of(fx, id).meta);
  meta["instance"] = "other";
  fx.repo.write_json(files_of(fx, id).meta, meta);
  fx.n8n.clear_requests();
  cap.clear();
  // `--instance local` contradicts the sidecar, which now says `other`. The server does have a
  // workflow with this id, so going ahead would delete one workflow and clean up the files of
  // another.
  auto s = fx.run_in_process({"workflow", "rm", id, "--yes", "--instance", "local"}, cap);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().exit_code, 10);
  EXPECT_EQ(fx.count_requests("DELETE", "/workflows/"), 0u);
  EXPECT_TRUE(fx.n8n.workflow(id).has_value());

  // Without --instance the id is the tracked file's, so the delete goes to `other` (whose
  // token is not set here), never to the default.
  fx.n8n.clear_requests();
  cap.clear();
  s = fx.run_in_process({"workflow", "rm", id, "--yes"}, cap);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "No token configured for `other`.");
  EXPECT_EQ(fx.n8n.request_count(), 0u);
  EXPECT_TRUE(fx.n8n.workflow(id).has_value());
  EXPECT_TRUE(fx.repo.file_of(id).has_value());
}

TEST(WorkflowRm, TerminalAsksBeforeTheRemoteDelete) {
  struct Case {
    std::string answer;
    bool deleted;
  };
  // A yes is `y` or `yes`, whatever the case and the spaces around it, as ` Yes ` shows. Anything
  // else counts as no, an empty line included, in keeping with the capital N in the prompt.
  for (const Case& c : {Case{"n", false}, Case{"", false}, Case{"maybe", false}, Case{" Yes ", true}, Case{"y", true}}) {
    SCOPED_TRACE("answer: " + c.answer);
    RepoServer fx;
    const std::string id = pulled(fx, "Asked");
    std::vector<std::string> asked;
    CapturedContext cap(fx.repo.root());
    WorkflowRemoveArgs args;
    args.target = id;
    // The command function is called directly to pass in the scripted console, so the environment
    // that the repository's own runs use has to be handed over by hand.
    cap.env.set(fx.repo.env);
    auto s = run_workflow_rm_with(args, cap.ctx, scripted(true, {c.answer}, &asked));
    ASSERT_EQ(asked.size(), 1u);
    // The question names the workflow as well as its id, although the target was only an id, so
    // the name has to be looked up before anything is asked. A mistyped id can then be noticed in
    // time.
    EXPECT_EQ(asked[0], "Delete workflow `Asked` (" + id + ") on `local`? [y/N] ");
    EXPECT_EQ(s.ok(), c.deleted);
    if (!c.deleted) {
      EXPECT_EQ(s.error().kind, "confirmation_required");
    }
    EXPECT_EQ(fx.n8n.workflow(id).has_value(), !c.deleted);
    EXPECT_EQ(fx.repo.file_of(id).has_value(), !c.deleted);
  }
}

// The console of a plain run is the context's: its terminal test, the question on its standard
// error, the answer from its input.
TEST(WorkflowRm, TheContextsTerminalIsAsked) {
  struct Case {
    std::string name;
    std::deque<std::string> answers;
    bool deleted;
    std::string error;
  };
  // The last row has no answers at all, which stands for input that is closed. It must end as an
  // error and not count as consent, and its message differs from that of a plain no.
  const std::vector<Case> cases = {
      {"yes", {"y"}, true, ""},
      {"no", {"n"}, false, "Removing workflow '{id}' requires confirmation."},
      {"input ends", {}, false, "Failed to read input: end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepoServer fx;
    const std::string id = pulled(fx, "Asked");
    CapturedContext cap;
    cap.stdin_is_terminal = true;
    cap.answers = c.answers;
    auto s = fx.run_in_process({"workflow", "rm", id}, cap);
    EXPECT_EQ(cap.err.rfind("Delete workflow `Asked` (" + id + ") on `local`? [y/N] ", 0), 0u) << cap.err;
    // An empty queue means that the answer was really read from the context. For the row without
    // answers this holds from the start, and there the error message is the proof.
    EXPECT_TRUE(cap.answers.empty());
    EXPECT_EQ(fx.n8n.workflow(id).has_value(), !c.deleted);
    if (c.deleted) {
      EXPECT_TRUE(s.ok()) << s.error().message;
      continue;
    }
    ASSERT_FALSE(s.ok());
    std::string error = c.error;
    if (auto at = error.find("{id}"); at != std::string::npos) error.replace(at, 4, id);
    EXPECT_EQ(s.error().message, error);
  }
}

TEST(WorkflowRm, TerminalDoesNotAskWithoutARemoteDelete) {
  RepoServer fx;
  const std::string id = pulled(fx, "Quiet");
  std::vector<std::string> asked;
  CapturedContext cap(fx.repo.root());
  WorkflowRemoveArgs args;
  args.target = fx.repo.file_of(id)->string();
  args.local_only = true;
  // No answers are scripted, so a question would bring back an error and fail the run. The
  // question guards the remote delete, and `--local-only` has none, so a terminal alone is no
  // reason to ask.
  ASSERT_TRUE(run_workflow_rm_with(args, cap.ctx, scripted(true, {}, &asked)).ok());
  EXPECT_TRUE(asked.empty());
  EXPECT_FALSE(fx.repo.file_of(id).has_value());
}

}  // namespace

namespace {

// Killed between its steps, the same `workflow rm` removes whatever is left, on each road it
// can be given (id, path, name), and a server that no longer has the workflow counts as done.
TEST(WorkflowRm, AnInterruptedRemovalIsFinishedByTheSameCommand) {
  // Scoped, unlike the enums further up, because `id` is also the name of a local variable in the
  // loop below.
  enum class Road { id, path, name };
  struct Case {
    std::string point;
    Road road;
  };
  // Three kill points times three roads, nine cases. The first point lies after the remote delete,
  // the other two among the removals of the local files.
  std::vector<Case> cases;
  for (const char* point : {"rm-remote", "rm-unlink:1", "rm-unlink:2"})
    for (const Road road : {Road::id, Road::path, Road::name}) cases.push_back({point, road});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point + (c.road == Road::id ? " by id" : c.road == Road::path ? " by path" : " by name"));
    RepoServer fx;
    const std::string id = pulled(fx, "Half gone");
    // A second tracked workflow that the command is never given. The one row left in the status
    // afterwards has to be this one, which shows that a search by name or sidecar did not reach
    // too far.
    const std::string other = pulled(fx, "Bystander");
    auto files = files_of(fx, id);
    const std::string target = c.road == Road::id ? id : c.road == Road::path ? files.file.string() : "Half gone";
    auto killed = fx.repo.run({"workflow", "rm", target, "--yes"}, {{"WFLO_TEST_CRASH_AT", c.point}});
    ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
    // True at every kill point, so the remote delete comes before the first local removal. That
    // order is what makes the command repeatable: local files that are still there lead back to
    // the id, whereas a workflow left on the server without them could only be found by asking for
    // it.
    EXPECT_FALSE(fx.n8n.workflow(id).has_value());
    EXPECT_FALSE(files.none_there());

    auto again = fx.repo.run({"--output", "text", "workflow", "rm", target, "--yes"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    // The second run meets a server that no longer has the workflow and takes that as done, says
    // so, and goes on with the local files. On the road by name the server cannot supply the id
    // any more, so it has to come from what is left locally.
    EXPECT_EQ(again.err.rfind("Remote workflow `" + id + "` was already deleted.\nRemoved local artifacts:\n", 0), 0u)
        << again.err;
    EXPECT_TRUE(files.none_there());
    Json status = fx.repo.run_json({"status"});
    ASSERT_EQ(status["workflows"].size(), 1u) << status.dump();
    EXPECT_EQ(status["workflows"][0]["workflow_id"], other);
    EXPECT_TRUE(fx.n8n.workflow(other).has_value());
  }
}

// What an interrupted removal left is found by its sidecar on every road; the text names a
// remote that was already gone.
TEST(WorkflowRm, ALeftSidecarIsFoundByIdByPathAndByName) {
  for (const std::string road : {"id", "path", "name"}) {
    SCOPED_TRACE("by " + road);
    RepoServer fx;
    const std::string id = pulled(fx, "Orphan");
    auto files = files_of(fx, id);
    fx.n8n.remove_workflow(id);
    fs::remove(files.file);
    // On the road by path the target is a file that no longer exists. Its sidecar, next to where
    // it was, is enough to go on, and the expected text lists only the two files that were still
    // there to remove.
    const std::string target = road == "id" ? id : road == "path" ? files.file.string() : "Orphan";
    CapturedContext cap;
    ASSERT_TRUE(fx.run_in_process({"workflow", "rm", target, "--yes", "--output", "text"}, cap).ok()) << cap.err;
    EXPECT_EQ(cap.err, "Remote workflow `" + id + "` was already deleted.\nRemoved local artifacts:\n  " +
                           files.meta.string() + "\n  " + files.snapshot.string() + "\n");
    EXPECT_TRUE(files.none_there());
  }
}

// A name the server no longer lists finishes a removal only when exactly one tracked file of
// this instance holds it, and the server has no workflow of that file's id (a file whose name
// is only stale keeps its workflow); otherwise nothing local is touched.
TEST(WorkflowRm, ANameTheServerNoLongerListsNeedsOneTrackedHolder) {
  RepoServer fx(std::map<std::string, std::string>{{"other", "http://127.0.0.1:9"}});
  // Five tracked workflows for five situations: one clean leftover, two that share a name, one
  // that belongs to another instance, and one that was renamed on the server and is still alive
  // there. The stale file is the risky one: by its name alone it looks just like a leftover.
  const std::string single = pulled(fx, "Single");
  const std::string twin_a = pulled(fx, "Twin");
  const std::string twin_b = pulled(fx, "Twin");
  const std::string elsewhere = pulled(fx, "Elsewhere");
  const std::string renamed = pulled(fx, "Stale");
  for (const auto& id : {single, twin_a, twin_b, elsewhere}) fx.n8n.remove_workflow(id);
  fx.remote_edit(renamed, "Fresh");
  Json meta = fx.repo.read_json(files_of(fx, elsewhere).meta);
  meta["instance"] = "other";
  fx.repo.write_json(files_of(fx, elsewhere).meta, meta);
  fx.n8n.clear_requests();
  // A name tracked only on `other` is that instance's workflow: the run goes there (where this
  // test has no token), not to the default.
  const std::map<std::string, std::pair<int, std::string>> refused = {
      {"Twin", {11, "No workflow matched `Twin`."}},
      {"Elsewhere", {4, "No token configured for `other`."}},
      {"Stale", {11, "No workflow matched `Stale`."}},
      {"Nobody", {11, "No workflow matched `Nobody`."}}};
  // Exit code 11 stands for no match and 4 for the missing token. `Elsewhere` gets the latter
  // because its sidecar sends it to the other instance, and the request count taken before the run
  // shows that the default one was not asked instead.
  for (const auto& [name, expected] : refused) {
    SCOPED_TRACE(name);
    CapturedContext cap;
    const std::size_t asked = fx.n8n.request_count();
    auto s = fx.run_in_process({"workflow", "rm", name, "--yes"}, cap);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().exit_code, expected.first);
    EXPECT_EQ(s.error().message, expected.second);
    if (name == "Elsewhere") {
      EXPECT_EQ(fx.n8n.request_count(), asked);
    }
  }
  // The paths are looked up again here, which works only because the refused runs left the files
  // in place. The renamed workflow is also checked on the server, where it would have been the one
  // real loss.
  for (const auto& id : {twin_a, twin_b, elsewhere, renamed}) EXPECT_TRUE(files_of(fx, id).all_there()) << id;
  EXPECT_TRUE(fx.n8n.workflow(renamed).has_value());

  auto files = files_of(fx, single);
  CapturedContext cap;
  ASSERT_TRUE(fx.run_in_process({"workflow", "rm", "Single", "--yes", "--json"}, cap).ok()) << cap.err;
  EXPECT_EQ(compact_json(cap.envelope_data()),
            R"({"target":"Single","workflow_id":")" + single +
                R"(","workflow_name":"Single","instance":"local","remote_removed":true,"local_removed":true,)"
                R"("removed_paths":[")" + files.file.string() + R"(",")" + files.meta.string() + R"(",")" +
                files.snapshot.string() + R"("]})");
  EXPECT_TRUE(files.none_there());
  // `remote_removed` is true although no DELETE was sent: the server turned out not to have the
  // workflow, and the output reports the state reached and not the request made.
  EXPECT_EQ(fx.count_requests("DELETE", "/workflows/"), 0u);
}

}  // namespace

}  // namespace workflow_test
