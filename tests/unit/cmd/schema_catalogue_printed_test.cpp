// The output-field catalogue of `wflo schema` names only what the commands print: each name it
// lists for a command is a member of that command's JSON `data` on at least one of the command
// lines below (for the rows of a listing, a member of every row unless it may be null), and
// wherever it is printed its value has one of the listed types. A line that fails is read as
// its error line's details, the result the command prints there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli_table.h"
#include "schema.h"
#include "support/fixtures.h"
#include "support/repo_server.h"

namespace schema_catalogue_printed_test {

namespace fs = std::filesystem;

namespace {

// Listed members printed only after a failure of the file system that no test here can cause
// (removing the draft fails as root only on a read-only or immutable file).
const std::set<std::pair<std::string, std::string>> kOnlyOnFailure = {
    {"workflow create", "cleanup_warning"},
    // Members of the rows of a batch that only a failed, skipped or warned row prints; a run with
    // such a row ends with an error, and the lines below are all runs that succeed.
    {"pull", "results[].error"}, {"pull", "results[].hint"}, {"pull", "results[].meta_path"},
    {"pull", "results[].warning_count"}, {"pull", "results[].diagnostics"}, {"push", "results[].error"},
    {"push", "results[].hint"}, {"push", "results[].warning_count"}, {"push", "results[].diagnostics"},
    {"push", "results[].stripped_settings"},
    // Only a failing check has a suggestion, and a failing check ends doctor with its error.
    {"doctor", "checks[].suggestion"},
    // Only a tracked file the server cannot be asked about prints it.
    {"status", "workflows[].remote_detail"}, {"diff", "status.remote_detail"}};

// Whether `name` ("results[].diagnostics[].code") is printed only on a failure: it or a member
// that holds it is.
bool only_on_failure(const std::string& path, std::string name) {
  while (true) {
    if (kOnlyOnFailure.count({path, name})) return true;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    name.resize(dot);
    if (name.ends_with("[]")) name.resize(name.size() - 2);
  }
}

// The JSON types a catalogue type text allows: "string | null (--explain only)" -> string, null.
std::set<std::string> allowed_types(std::string text) {
  if (auto paren = text.find(" ("); paren != std::string::npos) text.resize(paren);
  std::set<std::string> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t bar = text.find(" | ", pos);
    out.insert(text.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
    if (bar == std::string::npos) break;
    pos = bar + 3;
  }
  return out;
}

bool has_type(const Json& value, const std::set<std::string>& types) {
  if (value.is_null()) return types.count("null") > 0;
  if (value.is_boolean()) return types.count("boolean") > 0;
  if (value.is_number_integer()) return types.count("integer") > 0 || types.count("number") > 0;
  if (value.is_number()) return types.count("number") > 0;
  if (value.is_string()) return types.count("string") > 0;
  if (value.is_array()) return types.count("array") > 0;
  return types.count("object") > 0;
}

// The members of each element of an array field, where the field describes them.
const Json* element_fields(const Json& field) {
  if (!field.contains("items") || !field["items"].is_object()) return nullptr;
  auto it = field["items"].find("output_fields");
  return it != field["items"].end() && it->is_array() ? &*it : nullptr;
}

// The members of an object field, where the field describes them.
const Json* object_fields(const Json& field) {
  auto it = field.find("output_fields");
  return it != field.end() && it->is_array() ? &*it : nullptr;
}

struct Printed {
  std::string path;
  std::vector<std::string> args;
  std::function<void()> before = nullptr;  // runs just before the line
  bool fails = false;                        // its result is the error line's details
};

// A server with workflows, executions and a credential in use; a repository that tracks the
// workflows; the browser session of `local` in the environment.
class CatalogueWorld {
 public:
  CatalogueWorld() {
    for (const auto& [k, v] : fx.n8n.wflo_env()) fx.repo.env[k] = v;
    Json header = fx.n8n.add_credential({{"name", "Header"}, {"type", "httpHeaderAuth"}, {"data", Json::object()}});
    credential = header["id"];
    Json used = FakeN8n::workflow_doc("Uses Header");
    used["nodes"][1]["credentials"] = {{"httpHeaderAuth", {{"id", credential}, {"name", "Header"}}}};
    // Tagged, as the server stamps its tags.
    used["tags"] = {{{"id", "tag0001"}, {"name", "ops"}, {"createdAt", "2026-01-01T00:00:00.000Z"},
                     {"updatedAt", "2026-01-01T00:00:00.000Z"}}};
    tagged = fx.n8n.add_workflow(used)["id"];
    alpha = fx.add("Alpha");
    gone = fx.add("Gone");
    kept = fx.add("Kept");
    hook = fx.add("Hook", "hook-path");
    // A setting the public API cannot change, which a push therefore leaves out.
    Json editor_doc = FakeN8n::workflow_doc("Editor");
    editor_doc["settings"]["binaryMode"] = "separate";
    editor = fx.n8n.add_workflow(editor_doc)["id"];
    // A success, a failure with its error message and a run that waits.
    const Json run_data = fixture::parse(R"({"resultData":{"runData":{"Set":[{"executionStatus":"success",
        "executionTime":4,"data":{"main":[[{"json":{"a":1}}]]}}]},"lastNodeExecuted":"Set"}})");
    Json failed_data = run_data;
    failed_data["resultData"]["error"] = {{"message", "Set failed"}};
    const Json times = {{"mode", "manual"}, {"startedAt", "2026-01-02T02:00:00.000Z"},
                        {"stoppedAt", "2026-01-02T02:00:01.500Z"}, {"workflowId", alpha}};
    Json run = times;
    run.update({{"status", "success"}, {"data", run_data}});
    execution = fx.n8n.add_execution(run)["id"];
    run.update({{"status", "error"}, {"data", failed_data}});
    failed_execution = fx.n8n.add_execution(run)["id"];
    run = times;
    run.update({{"status", "waiting"}, {"waitTill", "2026-01-03T00:00:00.000Z"}});
    fx.n8n.add_execution(run);
    CapturedContext cap;
    EXPECT_TRUE(fx.run_in_process({"pull", "--all"}, cap).ok()) << cap.err;
    alpha_file = fx.repo.file_of(alpha)->string();
    editor_file = fx.repo.file_of(editor)->string();
  }

  // The command lines, in the order they run (each may depend on the ones before).
  std::vector<Printed> lines() {
    const std::string key = fx.n8n.api_key(), cookie = fx.n8n.session_cookie(), bid = fx.n8n.browser_id();
    const std::string fresh = (scratch.path() / "fresh").string();
    const std::string draft = (fx.repo.root() / "draft.workflow.json").string();
    const std::string edited = (fx.repo.root() / "edited.workflow.json").string();
    const std::string inline_header = (fx.repo.root() / "header.workflow.json").string();
    const std::string secretive = (fx.repo.root() / "secretive.workflow.json").string();
    const std::string loose = (fx.repo.workflows() / "loose.workflow.json").string();
    const std::string pinned = (fx.repo.workflows() / "pinned.workflow.json").string();
    // A draft inside the workflow folder, which a create removes unless it was saved meanwhile.
    const std::string saved = (fx.repo.root() / fx.context().config.workflow_dir / "saved.workflow.json").string();
    const std::string& f = alpha_file;
    return {
        {"init", {"init", "--repo-root", fresh, "--instance", "x", "--url", fx.n8n.base_url(), "--token", key}},
        // Again over the file just written: the replaced file is kept and named.
        {"init", {"init", "--repo-root", fresh, "--instance", "x", "--url", fx.n8n.base_url(), "--token", key, "--force"}},
        {"doctor", {"doctor", "--instance", "local"}},
        {"auth add", {"auth", "add", "local", "--token", key}},
        {"auth test", {"auth", "test", "local"}},
        {"auth list", {"auth", "list"}},
        {"auth session add", {"auth", "session", "add", "local", "--cookie", cookie, "--browser-id", bid}},
        {"auth session test", {"auth", "session", "test", "local"}},
        {"ls", {"ls"}},
        {"get", {"get", alpha}},
        {"get", {"get", alpha, "--node", "Set"}},
        {"get", {"get", alpha, "--nodes"}},
        {"get", {"get", alpha, "--connections"}},
        {"get", {"get", tagged}},
        {"get", {"get", hook}},
        {"get", {"get", hook, "--node", "Webhook"}},
        {"runs ls", {"runs", "ls"}},
        {"runs ls", {"runs", "ls", "--explain"}},
        {"runs get", {"runs", "get", execution}},
        {"runs get", {"runs", "get", execution, "--details"}},
        {"runs get", {"runs", "get", failed_execution, "--details"}},
        {"runs get", {"runs", "get", execution, "--summary"}},
        {"runs get", {"runs", "get", execution, "--node", "Set"}},
        {"runs get", {"runs", "get", execution, "--raw"}},
        {"runs watch", {"runs", "watch", "--iterations", "1", "--interval", "1"}},
        {"runs stats", {"runs", "stats", "--last", "7d"}},
        {"runs stats", {"runs", "stats", "--last", "7d", "--by", "workflow"}},
        {"runs stats", {"runs", "stats", alpha, "--last", "7d"}},
        {"pull", {"pull", alpha}},
        // Tracked workflows deleted on the server: the prune removes the file of one, and keeps
        // the other, edited here.
        {"pull", {"pull", "--all", "--prune"},
         [this] {
           fx.n8n.remove_workflow(gone);
           fx.repo.edit_set_node(*fx.repo.file_of(kept), "mine");
           fx.n8n.remove_workflow(kept);
         }},
        // From here on the file holds a literal secret, which every edit reports; the kept pair
        // goes, so that no later line meets it.
        {"conn rm", {"conn", "rm", f, "--from", "Manual Trigger", "--to", "Set"},
         [this] {
           const fs::path file = *fx.repo.file_of(kept);
           fs::remove(fixture::sidecar_of(file));
           fs::remove(file);
           add_secret(alpha_file);
         }},
        {"conn add", {"conn", "add", f, "--from", "Manual Trigger", "--to", "Set"}},
        {"expr set", {"expr", "set", f, "Set", "parameters.value", "={{ 1 }}"}},
        {"node ls", {"node", "ls", f}},
        {"node add", {"node", "add", f, "--name", "Extra", "--type", "n8n-nodes-base.noOp"}},
        {"node set", {"node", "set", f, "Extra", "options.timeout", "5", "--number"}},
        {"node rename", {"node", "rename", f, "Extra", "Spare"}},
        {"node rm", {"node", "rm", f, "Spare"}},
        {"credential ls", {"credential", "ls"}},
        {"credential schema", {"credential", "schema", "httpHeaderAuth"}},
        {"credential set", {"credential", "set", f, "Set", "--type", "httpHeaderAuth", "--id", credential, "--name",
                            "Header"}},
        {"node ls", {"node", "ls", f}},
        // A repository inside the workflow folder: init names the outer one, status what it left out.
        {"init", {"init", "--repo-root", (fx.repo.workflows() / "nested").string(), "--instance", "y", "--url",
                  fx.n8n.base_url()}},
        {"status", {"status"}},
        {"status", {"status", "--refresh"}},
        {"diff", {"diff", alpha}},
        {"diff", {"diff", alpha, "--refresh"}},
        {"push", {"push", alpha}, [this] { save_during("PUT", alpha, alpha_file); }},
        {"push", {"push", alpha}},
        {"push", {"push", alpha}},
        // A hidden copy of the file holding another edit goes aside under .n8n/backup/, named.
        {"push", {"push", alpha},
         [this] {
           fx.repo.edit_set_node(alpha_file, "beside a hidden copy");
           const fs::path tracked = alpha_file, hidden = tracked.parent_path() / ("." + tracked.filename().string());
           fs::copy_file(alpha_file, hidden);
           fx.repo.edit_set_node(hidden, "hidden edit");
         }},
        {"push", {"push", "--all"}},
        // The server refuses the PUT of one row: the error line carries the result, the row with what failed.
        {"push", {"push", "--all"},
         [this] {
           fx.repo.edit_set_node(alpha_file, "refused");
           fx.n8n.set_interceptor([](const FakeRequest& r) -> std::optional<FakeReply> {
             if (r.method != "PUT") return std::nullopt;
             return FakeReply::json(400, {{"message", "request/body must NOT have additional properties"}});
           });
         },
         true},
        {"get", {"get", alpha, "--nodes"}, [this] { fx.n8n.set_interceptor(nullptr); }},
        // A literal secret in a node: the edits, pushes and pulls of the file report it.
        {"node set", {"node", "set", f, "Set", "parameters.token", "Bearer abcdefghijklmnopqrstuvwxyz"}},
        {"push", {"push", editor, "--verify"}, [this] { fx.repo.edit_set_node(editor_file, "edited"); }},
        {"push", {"push", alpha, "--verify"},
         [this] {
           fx.repo.edit_set_node(alpha_file, "drifts");
           rename_in_refetch_after_put(alpha);
         }},
        // The rename above moved the file; the pull takes the server's name back.
        {"pull", {"pull", alpha}, [this] { fx.repo.edit_set_node(*fx.repo.file_of(alpha), "backed up"); }},
        {"activate", {"activate", hook}},
        // An active workflow without executions: the listing says why it may be empty.
        {"runs ls", {"runs", "ls", "--workflow", hook}},
        {"node set-remote", {"node", "set-remote", hook, "Set", "parameters.note", "remote", "--dry-run"}},
        {"node set-remote", {"node", "set-remote", hook, "Set", "parameters.note", "remote"}},
        {"trigger", {"trigger", "webhook/hook-path"}},
        // A webhook answers with whatever its workflow makes: each kind of JSON, or plain text.
        {"trigger", {"trigger", "webhook/hook-path"}, [this] { answer_hook_with("[1,2]", "application/json"); }},
        {"trigger", {"trigger", "webhook/hook-path"}, [this] { answer_hook_with("done", "text/plain"); }},
        {"trigger", {"trigger", "webhook/hook-path"}, [this] { answer_hook_with("42", "application/json"); }},
        {"trigger", {"trigger", "webhook/hook-path"}, [this] { answer_hook_with("true", "application/json"); }},
        {"trigger", {"trigger", "webhook/hook-path"}, [this] { answer_hook_with("null", "application/json"); }},
        {"deactivate", {"deactivate", hook}, [this] { fx.n8n.set_interceptor(nullptr); }},
        {"archive", {"archive", alpha}},
        {"archive", {"archive", alpha}},
        {"unarchive", {"unarchive", alpha}},
        {"unarchive", {"unarchive", alpha}},
        {"fmt", {"fmt", f}, [this] { fx.repo.write(alpha_file, fx.repo.read_json(alpha_file).dump()); }},
        {"validate", {"validate"}},
        {"lint", {"lint"}},
        {"search", {"search", "Set"}},
        {"workflow new", {"workflow", "new", "Draft", "--path", draft}},
        {"workflow show", {"workflow", "show", f}},
        {"workflow show", {"workflow", "show", f, "--tree"}},
        {"workflow show", {"workflow", "show", fx.repo.file_of(hook)->string()}},
        {"workflow create", {"workflow", "create", draft}, [this, draft] {
           add_secret(draft);
           add_editor_setting(draft);
           Json doc = fx.repo.read_json(draft);
           doc["nodes"].push_back({{"name", "Webhook"}, {"type", "n8n-nodes-base.webhook"}, {"typeVersion", 2},
                                   {"position", {0, 200}}, {"webhookId", "draft-hook-id"},
                                   {"parameters", {{"path", "draft-hook"}, {"httpMethod", "POST"}}}});
           fx.repo.write_json(draft, doc);
         }},
        {"workflow new", {"workflow", "new", "Bearer abcdefghijklmnopqrstuvwxyz", "--path", secretive}},
        // Each draft an id of its own: the world's clock stands still, and a file holding the
        // draft id of a workflow already created is a copy of it.
        {"workflow new", {"workflow", "new", "Saved", "--path", saved, "--id", "draft-saved"}},
        {"workflow create", {"workflow", "create", saved}, [this, saved] { edit_during_next_post(saved); }},
        {"workflow new", {"workflow", "new", "Edited", "--path", edited, "--id", "draft-edited"}},
        {"workflow create", {"workflow", "create", edited}, [this, edited] { edit_during_next_post(edited); }},
        {"secret extract", {"secret", "extract", inline_header, "Fetch"},
         [this, inline_header] {
           fx.repo.write(inline_header, R"({"id":"h1","name":"H","nodes":[{"name":"Fetch","type":"t","parameters":{)"
                                        R"("sendHeaders":true,"headerParameters":{"parameters":[{"name":)"
                                        R"("Authorization","value":"Bearer x"}]}}}],"connections":{}})");
           edit_during_next_post(inline_header);
         }},
        {"workflow execute", {"workflow", "execute", alpha}},
        {"workflow execute", {"workflow", "execute", alpha, "--no-wait"}},
        {"workflow execute", {"workflow", "execute", alpha},
         [this] {
           fx.repo.write(fx.repo.root() / "tools" / "run.sh", "#!/bin/sh\necho '{\"ran\": true}'\necho said >&2\n");
           fs::permissions(fx.repo.root() / "tools" / "run.sh", fs::perms::owner_all);
           fx.repo.write(fx.repo.root() / "n8n.toml",
                         fx.repo.read(fx.repo.root() / "n8n.toml") +
                             "\n[instances.local.execute]\nprogram = \"./tools/run.sh\"\nargs = [\"--once\"]\ncwd = \".\"\n");
         }},
        {"activate", {"activate", hook}, [this] { save_hook_during("activate"); }},
        {"deactivate", {"deactivate", hook}, [this] { save_hook_during("deactivate"); }},
        {"archive", {"archive", hook}, [this] { save_hook_during("archive"); }},
        {"unarchive", {"unarchive", hook}, [this] { save_hook_during("unarchive"); }},
        // Pinned rows added by hand: the file as it was is kept and listed under `kept`.
        {"activate", {"activate", hook}, [this] { pin(hook); }},
        {"deactivate", {"deactivate", hook}, [this] { pin(hook); }},
        {"archive", {"archive", hook}, [this] { pin(hook); }},
        {"unarchive", {"unarchive", hook}, [this] { pin(hook); }},
        {"push", {"push", hook}, [this] {
           pin(hook);
           fx.repo.edit_set_node(*fx.repo.file_of(hook), "pinned");
         }},
        {"workflow create", {"workflow", "create", pinned}, [this, pinned] {
           fx.repo.write(pinned, R"({"id":"draft-pinned","name":"Pinned","nodes":[],"connections":{},"settings":{},)"
                                 R"("pinData":{"Set":[{"json":{"a":1}}]}})");
         }},
        // A file no sidecar tracks is kept under .n8n/backup/ rather than deleted.
        {"workflow rm", {"workflow", "rm", loose, "--local-only", "--yes"},
         [this, loose] { fx.repo.write(loose, R"({"name":"Loose","nodes":[],"connections":{}})"); }},
        {"workflow rm", {"workflow", "rm", alpha, "--yes"}},
        {"auth session remove", {"auth", "session", "remove", "local"}},
        {"auth remove", {"auth", "remove", "local"}},
    };
  }

  // The webhook of `hook` answers with `body`.
  void answer_hook_with(std::string body, std::string content_type) {
    fx.n8n.set_interceptor([body, content_type](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.path != "/webhook/hook-path") return std::nullopt;
      return FakeReply{.status = 200, .body = body, .content_type = content_type};
    });
  }

  // A node of `file` that holds a literal secret.
  void add_secret(const fs::path& file) {
    Json doc = fx.repo.read_json(file);
    doc["nodes"].push_back({{"name", "Holds secret"}, {"type", "n8n-nodes-base.noOp"}, {"typeVersion", 1},
                            {"position", {440, 0}}, {"disabled", true},
                            {"parameters", {{"token", "Bearer abcdefghijklmnopqrstuvwxyz"}}}});
    fx.repo.write_json(file, doc);
  }
  // A setting that only the editor knows, which a create or push leaves out.
  void add_editor_setting(const fs::path& file) {
    Json doc = fx.repo.read_json(file);
    doc["settings"]["binaryMode"] = "separate";
    fx.repo.write_json(file, doc);
  }
  // The re-fetch after the next PUT of `id` finds the workflow renamed by the server.
  void rename_in_refetch_after_put(const std::string& id) {
    auto stage = std::make_shared<int>(0);  // 0: before the PUT, 1: after it, 2: re-fetch answered
    fx.n8n.set_interceptor([this, id, stage](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.segments.empty() || r.segments.back() != id) return std::nullopt;
      if (r.method == "PUT" && *stage == 0) *stage = 1;
      else if (r.method == "GET" && *stage == 1) {
        *stage = 2;
        Json wf = *fx.n8n.workflow(id);
        wf["name"] = wf["name"].get<std::string>() + " (renamed by the server)";
        FakeReply reply;
        reply.body = wf.dump();
        return reply;
      }
      return std::nullopt;
    });
  }

  // The next POST finds `file` saved anew (renamed) while it runs.
  void edit_during_next_post(const std::string& file) {
    auto armed = std::make_shared<bool>(true);
    fx.n8n.set_interceptor([this, file, armed](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.method != "POST" || !*armed) return std::nullopt;
      *armed = false;
      Json doc = fx.repo.read_json(file);
      doc["name"] = doc["name"].get<std::string>() + " (edited)";
      fx.repo.write_json(file, doc);
      return std::nullopt;
    });
  }

  // The next request of `method` whose last path segment is `last` finds `file` saved anew.
  void save_during(const std::string& method, const std::string& last, const fs::path& file) {
    auto fired = std::make_shared<std::atomic<bool>>(false);
    fx.n8n.set_interceptor([this, method, last, file, fired](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.method == method && r.segments.back() == last && !fired->exchange(true))
        fx.repo.edit_set_node(file, "saved meanwhile");
      return std::nullopt;
    });
  }
  // The hook's file made clean again, then saved anew during the state request `action`.
  // The tracked file of `id` as the server has it, with pinned rows added.
  void pin(const std::string& id) {
    CapturedContext cap;
    EXPECT_TRUE(fx.run_in_process({"pull", id}, cap).ok()) << cap.err;
    Json doc = fx.repo.read_json(*fx.repo.file_of(id));
    doc["pinData"] = {{"Set", Json::array({{{"json", {{"a", 1}}}}})}};
    fx.repo.write_json(*fx.repo.file_of(id), doc);
  }

  void save_hook_during(const std::string& action) {
    CapturedContext cap;
    EXPECT_TRUE(fx.run_in_process({"pull", hook}, cap).ok()) << cap.err;
    save_during("POST", action, *fx.repo.file_of(hook));
  }

  RepoServer fx;
  TempDir scratch;
  std::string alpha, gone, kept, hook, editor, tagged, alpha_file, editor_file, credential, execution, failed_execution;
};

// One run of a command line in JSON mode: its command path, the line and the `data` it printed.
struct PrintedData {
  std::string path, line;
  Json data;
};

// Every line of the world, run once; the checks below read the same runs.
const std::vector<PrintedData>& printed_data() {
  static const std::vector<PrintedData> runs = [] {
    std::vector<PrintedData> out;
    CatalogueWorld world;
    for (const auto& line : world.lines()) {
      std::string text;
      for (const auto& a : line.args) text += (text.empty() ? "" : " ") + a;
      SCOPED_TRACE(text);
      if (line.before) line.before();
      CapturedContext cap;
      std::vector<std::string> args = {"--json"};
      args.insert(args.end(), line.args.begin(), line.args.end());
      Status run = world.fx.run_in_process(args, cap);
      if (line.fails) {
        const bool details = !run.ok() && run.error().reported_details && run.error().reported_details->is_object();
        EXPECT_TRUE(details) << text << " was to fail with its result in the details\n" << cap.err;
        if (details) out.push_back({line.path, text, *run.error().reported_details});
        continue;
      }
      if (!run.ok()) {
        ADD_FAILURE() << text << ": " << run.error().message << "\n" << cap.err;
        continue;
      }
      out.push_back({line.path, text, cap.envelope_data()});
    }
    return out;
  }();
  return runs;
}

// Each field of `fields` is printed in some object of `objects` with a listed type; in `rows`
// (the elements of a listing) in every one unless it may be null. The elements of an array
// whose members are listed are checked the same way. `where` names the array for messages.
void check_listed(const std::string& path, const Json& fields, const std::vector<const Json*>& objects, bool rows,
                  const std::string& where) {
  for (const auto& field : fields) {
    const std::string name = field["name"], type = field["type"];
    const auto types = allowed_types(type);
    const bool every_row = rows && !types.count("null");
    std::size_t seen = 0;
    std::vector<const Json*> elements, inner;
    for (const Json* object : objects) {
      if (!object->is_object() || !object->contains(name)) {
        if (every_row) ADD_FAILURE() << where << "`" << name << "` (" << type << ") is missing from " << object->dump();
        continue;
      }
      ++seen;
      const Json& value = (*object)[name];
      EXPECT_TRUE(has_type(value, types)) << where << name << " = " << value.dump() << ", listed as " << type;
      if (value.is_array())
        for (const auto& element : value) elements.push_back(&element);
      if (value.is_object()) inner.push_back(&value);
    }
    const bool failing = kOnlyOnFailure.count({path, name}) || only_on_failure(path, where + name);
    if (!failing) {
      EXPECT_GT(seen, 0u) << where << "`" << name << "` is listed but never printed";
    }
    if (failing && elements.empty() && inner.empty()) continue;
    if (const Json* members = element_fields(field)) {
      EXPECT_FALSE(elements.empty()) << where << "`" << name << "` lists its rows' members but no line printed a row";
      check_listed(path, *members, elements, true, where + name + "[].");
    }
    // An object's members are all printed wherever it is, as a row's are.
    if (const Json* members = object_fields(field)) check_listed(path, *members, inner, true, where + name + ".");
  }
}

TEST(SchemaCataloguePrinted, EveryListedNameIsPrinted) {
  std::map<std::string, std::vector<Json>> printed;  // path -> the data of each line
  for (const auto& run : printed_data()) printed[run.path].push_back(run.data);

  for (std::string_view path_view : catalogued_command_paths()) {
    const std::string path(path_view);
    SCOPED_TRACE(path);
    auto it = printed.find(path);
    ASSERT_NE(it, printed.end()) << "no command line runs `" << path << "`: add one to the table";
    std::vector<const Json*> objects;
    for (const auto& data : it->second) objects.push_back(&data);
    check_listed(path, command_output_fields(path), objects, false, "");
  }
}

// The names printed at every depth of `object`, a row's as "{array}[].{name}", an object's
// member as "{object}.{name}".
void printed_names(const Json& object, const std::string& prefix, std::set<std::string>& out) {
  for (const auto& [name, member] : object.items()) {
    out.insert(prefix + name);
    if (member.is_object()) printed_names(member, prefix + name + ".", out);
    if (member.is_array())
      for (const auto& element : member)
        if (element.is_object()) printed_names(element, prefix + name + "[].", out);
  }
}

// Each name a list of finished fields describes, a row's as "{array}[].{name}".
void described_names(const Json& fields, const std::string& prefix, std::set<std::string>& out) {
  for (const auto& f : fields) {
    out.insert(prefix + f["name"].get<std::string>());
    if (const Json* members = element_fields(f)) described_names(*members, prefix + f["name"].get<std::string>() + "[].", out);
    if (const Json* members = object_fields(f)) described_names(*members, prefix + f["name"].get<std::string>() + ".", out);
  }
}

// The other way round, as an agent that checks an answer against `wflo schema` does: every
// member a command prints, at every depth, is described in its entry with a type that admits
// its value. The runner holds each line of the world to that as it runs (support/schema_check.h,
// as it does every run of the suite); here, every field the document lists is printed somewhere.
TEST(SchemaCataloguePrinted, EveryPrintedMemberIsDescribed) {
  const Json doc = build_schema_document(root_command());
  std::map<std::string, Json> described;  // path -> finished fields
  for (const auto& entry : doc["commands"]) described[entry["name"]] = entry.value("output_fields", Json::array());
  std::map<std::string, std::set<std::string>> seen;
  for (const auto& run : printed_data()) printed_names(run.data, "", seen[run.path]);
  for (const auto& [path, fields] : described) {
    std::set<std::string> names;
    described_names(fields, "", names);
    for (const auto& name : names)
      if (!only_on_failure(path, name)) {
        EXPECT_EQ(seen[path].count(name), 1u) << "`" << path << "` lists `" << name << "` but no line printed it";
      }
  }
}

// The objects (and rows of arrays of objects) of wflo's own making name their members in their
// command's entry, so that the checks above hold each printed member to a description.
TEST(SchemaCataloguePrinted, PrintedObjectsNameTheirMembers) {
  const Json doc = build_schema_document(root_command());
  std::map<std::string, Json> described;
  for (const auto& entry : doc["commands"]) described[entry["name"]] = entry.value("output_fields", Json::array());
  struct Case {
    std::string path, member;  // "results[]" for the rows of an array
  };
  const Case cases[] = {
      {"push", "results[]"},      {"pull", "results[]"},          {"status", "summary"},
      {"status", "sync_summary"}, {"status", "workflows[]"},      {"workflow show", "nodes[]"},
      {"workflow show", "credentials[]"}, {"workflow show", "nodes[].credentials[]"},
      {"credential ls", "credentials[].workflows[]"}, {"node ls", "nodes[]"}, {"get", "nodes[]"},
      {"get", "workflow"}, {"get", "node"}, {"diff", "status"}, {"lint", "results[].diagnostics[]"},
      {"search", "results[].matches[]"}, {"runs get", "execution"}, {"runs get", "node_executions[]"},
      {"runs get", "node"}, {"pull", "pruned_results[]"}, {"pull", "diagnostics[]"}, {"push", "diagnostics[]"},
      {"validate", "diagnostics[]"}, {"node set", "diagnostics[]"}, {"activate", "webhooks[]"},
      {"workflow create", "webhooks[]"}, {"doctor", "checks[]"}, {"doctor", "summary"},
      {"workflow show", "connections[]"}, {"workflow show", "webhooks[]"}, {"workflow show", "tree.edges[]"},
      {"get", "workflow.nodes[]"}, {"get", "workflow.tags[]"}, {"runs get", "node.items[]"},
      {"runs stats", "duration_ms"}, {"runs stats", "groups[]"}, {"runs watch", "executions[]"},
      {"runs watch", "new_executions[]"}, {"workflow execute", "execution"}, {"secret extract", "credential"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.member);
    const Json* fields = &described[c.path];
    std::string rest = c.member;
    while (!rest.empty() && fields) {
      const std::size_t dot = rest.find('.');
      std::string step = rest.substr(0, dot);
      rest = dot == std::string::npos ? "" : rest.substr(dot + 1);
      const bool rows = step.ends_with("[]");
      if (rows) step.resize(step.size() - 2);
      const Json* field = nullptr;
      for (const auto& f : *fields)
        if (f["name"] == step) field = &f;
      ASSERT_NE(field, nullptr) << "`" << step << "` is not listed";
      fields = rows ? element_fields(*field) : object_fields(*field);
      ASSERT_NE(fields, nullptr) << "`" << step << "` is described as " << field->dump() << " with no member named";
    }
  }
  // Objects whose members the data names (one per node) or the server adds say what those are.
  const std::pair<std::string, std::string> open[] = {
      {"get", "connections"}, {"runs get", "run_data"}, {"runs get", "execution"}, {"get", "node"}};
  for (const auto& [path, member] : open) {
    SCOPED_TRACE(path + " " + member);
    const Json* field = nullptr;
    for (const auto& f : described[path])
      if (f["name"] == member) field = &f;
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE((*field).contains("additional_members") && (*field)["additional_members"].is_string()) << field->dump();
  }
}

}  // namespace

}  // namespace schema_catalogue_printed_test
