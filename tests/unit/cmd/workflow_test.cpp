#include "cmd/workflow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>

#include "support/captured_context.h"
#include "support/fixtures.h"
#include "support/repo_server.h"

namespace fs = std::filesystem;

namespace {

using fixture::keys;
using fixture::parse;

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
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return id;
}

// --- new ---

TEST(WorkflowNew, OneIdNamesTheFileAndTheDocument) {
  RepoServer fx;
  CapturedContext cap;
  ASSERT_TRUE(fx.run_in_process({"workflow", "new", "Hello hook", "--json"}, cap).ok()) << cap.err;
  Json data = cap.envelope_data();
  EXPECT_EQ(keys(data), (std::vector<std::string>{"workflow_path", "changed", "warning_count", "workflow_id"}));
  const std::string id = data["workflow_id"];
  EXPECT_EQ(id.rfind("draft-", 0), 0u);
  const fs::path path = fx.repo.workflows() / ("hello-hook--" + id + ".workflow.json");
  EXPECT_EQ(data["workflow_path"], path.string());
  EXPECT_EQ(fx.repo.read_json(path)["id"], id);
  EXPECT_EQ(fx.n8n.request_count(), 0u);
}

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
  WorkflowNewArgs args{"Plain", std::nullopt, std::string("p1"), false};
  ASSERT_TRUE(run_workflow_new(args, cap.ctx).ok()) << cap.err;
  EXPECT_TRUE(fs::exists(dir / "plain--p1.workflow.json"));
}

// --- create ---

TEST(WorkflowCreate, DraftInTheWorkflowFolderBecomesTheTrackedFile) {
  RepoServer fx;
  fx.repo.write(fx.repo.workflows() / "draft.workflow.json", kHookDraft);
  CapturedContext cap;
  ASSERT_TRUE(fx.run_in_process({"workflow", "create", "workflows/draft.workflow.json", "--json"}, cap).ok()) << cap.err;
  Json data = cap.envelope_data();
  EXPECT_EQ(keys(data), (std::vector<std::string>{"instance", "source_path", "source_removed", "workflow_path",
                                                  "meta_path", "workflow_id", "active", "webhooks", "warning_count",
                                                  "stripped_settings"}));
  const std::string id = data["workflow_id"];
  EXPECT_EQ(data["source_removed"], true);
  EXPECT_EQ(data["active"], false);
  EXPECT_EQ(data["stripped_settings"], parse(R"(["binaryMode"])"));
  EXPECT_EQ(data["webhooks"][0]["production_url"], fx.n8n.base_url() + "/webhook/hello");
  EXPECT_FALSE(fs::exists(fx.repo.workflows() / "draft.workflow.json"));
  EXPECT_EQ(data["workflow_path"], (fx.repo.workflows() / ("hello-hook--" + id + ".workflow.json")).string());
  EXPECT_TRUE(fs::exists(data["meta_path"].get<std::string>()));
  EXPECT_TRUE(fs::exists(fx.repo.root() / (".n8n/cache/local--" + id + ".workflow.json")));
  EXPECT_TRUE(fx.n8n.workflow(id).has_value());
}

TEST(WorkflowCreate, TextLinesAndAKeptSource) {
  RepoServer fx;
  fx.repo.write(fx.repo.root() / "outside.workflow.json", kHookDraft);
  CapturedContext cap;
  ASSERT_TRUE(fx.run_in_process({"workflow", "create", "outside.workflow.json", "--output", "text"}, cap).ok()) << cap.err;
  const std::string id = fx.n8n.workflows().back()["id"];
  const fs::path tracked = fx.repo.workflows() / ("hello-hook--" + id + ".workflow.json");
  const fs::path source = fx.repo.root() / "outside.workflow.json";
  EXPECT_EQ(cap.err, "Created remote workflow " + id + " -> " + tracked.string() + "\n" +
                         "Metadata: " + (fx.repo.workflows() / ("hello-hook--" + id + ".meta.json")).string() + "\n" +
                         "Original local file kept at " + source.string() + "\n" +
                         "Note: omitted API-incompatible setting(s): binaryMode (the created workflow will not have "
                         "them).\n");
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
  EXPECT_EQ(fx.count_requests("POST", "/activate"), 1u);
  EXPECT_EQ(fx.repo.read_json(data["workflow_path"].get<std::string>())["active"], true);
}

TEST(WorkflowCreate, RefusalsBeforeAnyRequest) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string file_text;
    bool with_sidecar;
    int exit_code;
    std::string message;
  };
  const Case cases[] = {
      {"a tracked file", {}, kHookDraft, true, 10,
       "{path} already has a metadata sidecar. Use `wflo push` for tracked workflows."},
      {"a file with validation errors", {}, R"({"id":"d","name":"X","nodes":{},"connections":{}})", false, 10,
       "Local workflow file has 1 validation error(s) and cannot be created remotely."},
      {"an unknown instance", {"--instance", "nope"}, "not even json", false, 3, "Unknown instance alias `nope`."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepoServer fx;
    const fs::path path = fx.repo.workflows() / "d.workflow.json";
    fx.repo.write(path, c.file_text);
    if (c.with_sidecar) fx.repo.write(fx.repo.workflows() / "d.meta.json", "{}");
    std::vector<std::string> args = {"workflow", "create", path.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CapturedContext cap;
    auto s = fx.run_in_process(args, cap);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().exit_code, c.exit_code);
    std::string message = c.message;
    if (auto at = message.find("{path}"); at != std::string::npos) message.replace(at, 6, path.string());
    EXPECT_EQ(s.error().message, message);
    EXPECT_EQ(fx.n8n.request_count(), 0u);
    EXPECT_TRUE(fs::exists(path));
  }
}

TEST(WorkflowCreate, AReplyWithoutIdAndAWorkflowGoneBeforeTheRefetch) {
  RepoServer fx;
  fx.repo.write(fx.repo.workflows() / "d.workflow.json", kHookDraft);
  fx.n8n.push_reply({200, R"({"name":"no id"})"});
  CapturedContext cap;
  auto s = fx.run_in_process({"workflow", "create", "workflows/d.workflow.json"}, cap);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().code, "api.invalid_response");
  EXPECT_EQ(s.error().message, "Created workflow response was missing `id`.");

  fx.n8n.set_interceptor([](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.method == "GET") return FakeReply{404, R"({"message":"Not Found"})"};
    return std::nullopt;
  });
  s = fx.run_in_process({"workflow", "create", "workflows/d.workflow.json"}, cap);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().exit_code, 11);
  const std::string id = fx.n8n.workflows().back()["id"];
  const fs::path stored = fx.repo.workflows() / ("hello-hook--" + id + ".workflow.json");
  EXPECT_EQ(s.error().message, "Created workflow `" + id + "` and stored it at " + stored.string() +
                                   ", but the re-fetch failed: Workflow `" + id +
                                   "` was created but could not be re-fetched.");
  EXPECT_TRUE(fs::exists(stored));
}

// Once the server has made the workflow, it is in the repository: a step that fails after the
// create says what exists, and trying again never makes a second one.
TEST(WorkflowCreate, AFailedStepAfterTheCreateKeepsTheCreatedWorkflow) {
  struct Case {
    std::string name;
    bool activate;
    std::function<std::optional<FakeReply>(const FakeRequest&)> fault;
    std::string kind, code, step_and_cause;
    std::optional<std::string> hint;  // "{id}" stands for the new id
  };
  bool posted = false;
  const Case cases[] = {
      {"the activation is refused", true,
       [](const FakeRequest& r) -> std::optional<FakeReply> {
         if (r.method == "POST" && r.segments.back() == "activate")
           return FakeReply::json(400, parse(R"({"message":"There is a conflict with one of the webhooks."})"));
         return std::nullopt;
       },
       "api", "api.http_400", "activation failed: There is a conflict with one of the webhooks.",
       "Run `wflo activate {id}` once the cause is fixed."},
      {"the re-fetch fails", false,
       [&posted](const FakeRequest& r) -> std::optional<FakeReply> {
         if (r.method == "POST") posted = true;
         if (r.method == "GET" && posted) return FakeReply::json(500, parse(R"({"message":"database is busy"})"));
         return std::nullopt;
       },
       "api", "api.http_500", "the re-fetch failed: database is busy", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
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
    ASSERT_EQ(fx.n8n.workflows().size(), 1u);
    const std::string id = fx.n8n.workflows().back()["id"];
    const fs::path stored = fx.repo.workflows() / ("hello-hook--" + id + ".workflow.json");
    EXPECT_EQ(s.error().kind, c.kind);
    EXPECT_EQ(s.error().code, c.code);
    EXPECT_EQ(s.error().exit_code, 6);
    EXPECT_EQ(s.error().message,
              "Created workflow `" + id + "` and stored it at " + stored.string() + ", but " + c.step_and_cause);
    std::optional<std::string> hint = c.hint;
    if (hint) hint->replace(hint->find("{id}"), 4, id);
    EXPECT_EQ(s.error().hint, hint);
    EXPECT_EQ(fx.repo.read_json(stored)["id"], id);
    EXPECT_EQ(fx.repo.read_json(fx.repo.workflows() / ("hello-hook--" + id + ".meta.json"))["workflow_id"], id);
    EXPECT_FALSE(fs::exists(draft));

    // The same command again creates nothing; the hint's command finishes the job.
    fx.n8n.set_interceptor(nullptr);
    auto again = fx.run_in_process(args, cap);
    EXPECT_FALSE(again.ok());
    EXPECT_EQ(fx.n8n.workflows().size(), 1u);
    if (c.activate) {
      auto activated = fx.run_in_process({"activate", id}, cap);
      EXPECT_TRUE(activated.ok()) << activated.error().message;
      EXPECT_EQ(fx.n8n.workflow(id)->at("active"), true);
      EXPECT_EQ(fx.repo.read_json(stored)["active"], true);
    }
    EXPECT_EQ(fx.n8n.workflows().size(), 1u);
  }
}

// A server that answers a create with a workflow the repository already has must not get that
// file (and its unpushed edit) overwritten.
TEST(WorkflowCreate, AReplyNamingATrackedWorkflowIsRefused) {
  RepoServer fx;
  const std::string tracked_id = pulled(fx, "Tracked");
  const fs::path tracked = *fx.repo.file_of(tracked_id);
  const fs::path sidecar = fs::path(tracked).replace_filename("tracked--" + tracked_id + ".meta.json");
  fx.repo.edit_set_node(tracked, "unpushed edit");
  const std::string tracked_text = fx.repo.read(tracked), sidecar_text = fx.repo.read(sidecar);
  const fs::path draft = fx.repo.workflows() / "d.workflow.json";
  fx.repo.write(draft, kHookDraft);
  fx.n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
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
  EXPECT_EQ(fx.n8n.request_count(), 1u);  // the create alone: no activation
}

// --- show ---

TEST(WorkflowShow, TablesOfAFile) {
  RepoServer fx;
  fx.repo.write(fx.repo.root() / "d.workflow.json", kHookDraft);
  CapturedContext cap;
  ASSERT_TRUE(fx.run_in_process({"workflow", "show", "d.workflow.json", "--output", "text"}, cap).ok()) << cap.err;
  const std::string base = fx.n8n.base_url();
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
  EXPECT_EQ(fx.n8n.request_count(), 0u);
}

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
  const Case cases[] = {
      {"a terminal", true, {}, nullptr, true},
      {"not a terminal", false, {"--output", "text"}, nullptr, false},
      {"--no-color", true, {"--no-color"}, nullptr, false},
      {"NO_COLOR empty", true, {}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedContext cap;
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
  auto s = fx.run_in_process({"workflow", "show", tracked.string()}, cap);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().exit_code, 3);
  EXPECT_EQ(s.error().message, "Unknown instance alias `gone`.");

  TempDir outside;
  outside.write("w.workflow.json", kHookDraft);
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
  auto queue = std::make_shared<std::vector<std::string>>(std::move(answers));
  RemoveConsole console;
  console.stdin_is_terminal = [terminal] { return terminal; };
  console.ask = [queue, asked](std::string_view q) -> Result<std::string> {
    asked->push_back(std::string(q));
    if (queue->empty()) return AppError::config("workflow", "Failed to read input: end of input");
    std::string a = queue->front();
    queue->erase(queue->begin());
    return a;
  };
  return console;
}

struct TrackedFiles {
  fs::path file, meta, snapshot;
  bool all_there() const { return fs::exists(file) && fs::exists(meta) && fs::exists(snapshot); }
  bool none_there() const { return !fs::exists(file) && !fs::exists(meta) && !fs::exists(snapshot); }
};

TrackedFiles files_of(const RepoServer& fx, const std::string& id) {
  fs::path file = *fx.repo.file_of(id);
  return {file, fs::path(file.string().substr(0, file.string().size() - 14) + ".meta.json"),
          fx.repo.root() / (".n8n/cache/local--" + id + ".workflow.json")};
}

TEST(WorkflowRm, PipedWithoutYesNeedsConfirmation) {
  RepoServer fx;
  const std::string id = pulled(fx, "Keep");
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

  auto missing = fx.run_in_process({"workflow", "rm", files.file.string(), "--local-only", "--yes"}, cap);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().exit_code, 11);
  EXPECT_EQ(fx.n8n.request_count(), 0u);
}

TEST(WorkflowRm, LocalRoadRefusals) {
  RepoServer fx(std::map<std::string, std::string>{{"other", "http://127.0.0.1:9"}});
  const std::string id = pulled(fx, "Guarded");
  auto files = files_of(fx, id);
  fx.repo.write(fx.repo.workflows() / "x.workflow.json.bak", "{}");
  fs::create_directories(fx.repo.workflows() / "folder");
  fx.n8n.clear_requests();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
  };
  const Case cases[] = {
      {"a sidecar", {files.meta.string()}, 2},
      {"a folder", {(fx.repo.workflows() / "folder").string()}, 2},
      {"a backup copy", {(fx.repo.workflows() / "x.workflow.json.bak").string()}, 2},
      {"another instance than the sidecar's", {files.file.string(), "--instance", "other"}, 10},
      {"another instance, local only", {files.file.string(), "--instance", "other", "--local-only"}, 10},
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
  }
  EXPECT_EQ(fx.n8n.request_count(), 0u);
  EXPECT_TRUE(files.all_there());
  EXPECT_TRUE(fs::exists(fx.repo.workflows() / "x.workflow.json.bak"));
}

TEST(WorkflowRm, UntrackedFileAndTrackedFileOfAnotherInstance) {
  RepoServer fx(std::map<std::string, std::string>{{"other", "http://127.0.0.1:9"}});
  fx.repo.write(fx.repo.root() / "loose.workflow.json", R"({"name":"Loose","nodes":[],"connections":{}})");
  CapturedContext cap;
  ASSERT_TRUE(fx.run_in_process({"workflow", "rm", "loose.workflow.json", "--yes", "--json"}, cap).ok()) << cap.err;
  EXPECT_EQ(compact_json(cap.envelope_data()),
            R"({"target":")" + (fx.repo.root() / "loose.workflow.json").string() +
                R"(","workflow_name":"Loose","remote_removed":false,"local_removed":true,"removed_paths":[")" +
                (fx.repo.root() / "loose.workflow.json").string() + R"("]})");
  EXPECT_EQ(fx.n8n.request_count(), 0u);

  // The remote road finds a tracked file of the same id that belongs to another instance.
  const std::string id = pulled(fx, "Same id");
  Json meta = fx.repo.read_json(files_of(fx, id).meta);
  meta["instance"] = "other";
  fx.repo.write_json(files_of(fx, id).meta, meta);
  fx.n8n.clear_requests();
  cap.clear();
  auto s = fx.run_in_process({"workflow", "rm", id, "--yes"}, cap);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().exit_code, 10);
  EXPECT_EQ(fx.count_requests("DELETE", "/workflows/"), 0u);
  EXPECT_TRUE(fx.n8n.workflow(id).has_value());
}

TEST(WorkflowRm, TerminalAsksBeforeTheRemoteDelete) {
  struct Case {
    std::string answer;
    bool deleted;
  };
  for (const Case& c : {Case{"n", false}, Case{"", false}, Case{"maybe", false}, Case{" Yes ", true}, Case{"y", true}}) {
    SCOPED_TRACE("answer: " + c.answer);
    RepoServer fx;
    const std::string id = pulled(fx, "Asked");
    std::vector<std::string> asked;
    CapturedContext cap(fx.repo.root());
    WorkflowRemoveArgs args;
    args.target = id;
    cap.env.set(fx.repo.env);
    auto s = run_workflow_rm_with(args, cap.ctx, scripted(true, {c.answer}, &asked));
    ASSERT_EQ(asked.size(), 1u);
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
  ASSERT_TRUE(run_workflow_rm_with(args, cap.ctx, scripted(true, {}, &asked)).ok());
  EXPECT_TRUE(asked.empty());
  EXPECT_FALSE(fx.repo.file_of(id).has_value());
}

}  // namespace
