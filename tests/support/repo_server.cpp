/*
 * Runs wflo commands inside the test process against a scratch repository, and changes or counts
 * what the fake server behind it holds. A run goes from arguments through the parser into a
 * captured context, is dispatched and finished like a real process, and its output is then held
 * against the schema document. The caller's context outlives the run, so whatever is lent to it
 * for one run is taken back before returning. run_in_repo wraps this with a fresh context and
 * collects the output and files.
 */
#include "support/repo_server.h"

#include <gtest/gtest.h>

#include <utility>

#include "api.h"
#include "app.h"
#include "cli.h"
#include "frame.h"
#include "support/schema_check.h"
#include "support/scopes.h"

// `n8n` is declared before `repo`, so the server's address exists when the repository is bound to
// it.
RepoServer::RepoServer(const std::map<std::string, std::string>& extra)
    : repo(n8n.base_url(), n8n.api_key(), extra) {}

std::string RepoServer::add(const std::string& name, const std::string& webhook) {
  Json wf = n8n.add_workflow(FakeN8n::workflow_doc(name, webhook));
  return wf["id"].get<std::string>();
}

void RepoServer::remote_edit(const std::string& id, const std::string& new_name) {
  auto api = ApiClient::create("test", n8n.base_url(), "v1", n8n.api_key());
  // A failed ASSERT leaves only this helper; the calling test goes on with the failure recorded.
  ASSERT_TRUE(api.ok());
  Json wf = *n8n.workflow(id);
  Json body = {{"name", new_name}, {"nodes", wf["nodes"]}, {"connections", wf["connections"]},
               {"settings", wf["settings"]}};
  auto put = api->update_workflow(id, body);
  ASSERT_TRUE(put.ok()) << put.error().message;
}

void RepoServer::remote_edit_note(const std::string& id, const std::string& value) {
  auto api = ApiClient::create("test", n8n.base_url(), "v1", n8n.api_key());
  ASSERT_TRUE(api.ok());
  Json wf = *n8n.workflow(id);
  // A workflow without a node named "Set" is sent back with its nodes unchanged.
  for (auto& node : wf["nodes"])
    if (node["name"] == "Set") node["parameters"]["note"] = value;
  auto put = api->update_workflow(id, {{"name", wf["name"]}, {"nodes", wf["nodes"]}, {"connections", wf["connections"]},
                                       {"settings", wf["settings"]}});
  ASSERT_TRUE(put.ok()) << put.error().message;
}

// Loaded anew on each call, so it shows what the last run wrote.
RepoContext RepoServer::context() const { return load_repo_context(repo.root()).value(); }

std::size_t RepoServer::count_requests(const std::string& method, const std::string& path_part) const {
  std::size_t n = 0;
  // The path is matched by substring: "/workflows" also counts a request to "/workflows/12".
  for (const auto& r : n8n.requests())
    if (r.method == method && r.path.find(path_part) != std::string::npos) ++n;
  return n;
}

std::vector<std::filesystem::path> RepoServer::pending_records() const {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // With the error code, a missing pending directory gives an empty list instead of an exception.
  for (std::filesystem::directory_iterator it(repo.root() / ".n8n" / "pending", ec), end; !ec && it != end;
       it.increment(ec))
    if (it->path().filename().string().front() != '.') out.push_back(it->path());
  return out;
}

Status run_in_process(const SyncRepo& repo, const std::vector<std::string>& args, CapturedContext& cap,
                      const std::map<std::string, std::string>& env) {
  auto parsed = parse_cli(args);
  if (!std::holds_alternative<Cli>(parsed)) {
    ADD_FAILURE() << "the arguments do not parse: " << std::get<ParseFailure>(parsed).text;
    return AppError::usage("test", "the arguments do not parse");
  }
  Cli cli = std::move(std::get<Cli>(parsed));
  cap.ctx.json = decide_json_mode(cli, cap.ctx.out_is_terminal);
  cap.ctx.quiet = cli.quiet;
  cap.ctx.repo_root = cli.repo_root ? cli.repo_root : std::optional<std::filesystem::path>(repo.root());
  cap.ctx.in_force = {.repo_root = cli.repo_root,
                      .instance = cli.command.spec->route->instance(cli.command),
                      .takes_instance = command_takes_instance};
  // The run's own `env` is laid over the repository's variables, so it wins where both set a name.
  std::map<std::string, std::string> vars = repo.env;
  for (const auto& [name, value] : env) vars[name] = value;
  cap.env.set(vars);
  // The test switches are read below the context, from the process's environment.
  EnvScope switches;
  for (const auto& [name, value] : env)
    if (name.starts_with("WFLO_TEST_")) switches.set(name, value);
  // Ended as a real run ends: a failure after a change on the server says so.
  ServerChanges changes;
  ServerChanges* const given = cap.ctx.server_changes;
  // A caller's own change list is used when there is one. Otherwise the local one is lent for the
  // dispatch and the null pointer put back afterwards, since `changes` ends with this function.
  if (!given) cap.ctx.server_changes = &changes;
  // `cap` may hold the output of earlier runs. If 40 bytes are there already, the schema check
  // below starts at byte 40.
  const std::size_t printed_before = cap.out.size();
  Status outcome = dispatch_command(cli.command, cap.ctx);
  cap.ctx.server_changes = given;
  // The exchange hands over the unwritten state and resets it, so a later run with the same `cap`
  // does not inherit it.
  outcome = finish_run(std::move(outcome), given ? *given : changes, {}, std::exchange(cap.out_unwritten, 0));
  // What this run printed, and the error line the process would end with.
  expect_printed_as_described(schema_command_path(args), std::string_view(cap.out).substr(printed_before),
                              outcome.ok() ? std::string() : error_report_line(outcome.error()));
  return outcome;
}

namespace {

// With the root /tmp/r1, "/tmp/r1/a.json" becomes "<root>/a.json". The search resumes at the
// replacement, which cannot contain an absolute path, so the loop ends.
std::string rooted(std::string text, const SyncRepo& repo) {
  const std::string root = repo.root().string();
  for (auto at = text.find(root); at != std::string::npos; at = text.find(root, at))
    text.replace(at, root.size(), "<root>");
  return text;
}

}  // namespace

RepoRun run_in_repo(const SyncRepo& repo, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, bool err_is_terminal) {
  CapturedContext cap;
  cap.ctx.err_is_terminal = err_is_terminal;
  // The run happens while `status` is initialised; output and files are read only after it.
  RepoRun run{run_in_process(repo, args, cap, env), "", "", {}};
  run.out = rooted(cap.out, repo);
  run.err = rooted(cap.err, repo);
  run.files = repo.written_files();
  return run;
}

Status RepoServer::run_in_process(const std::vector<std::string>& args, CapturedContext& cap) const {
  // The `::` is needed: inside the class the plain name finds this member, which hides the free
  // function.
  return ::run_in_process(repo, args, cap);
}
