// The fake n8n with a scratch repository bound to it: the fixture of command tests, black-box
// (through the built binary) and in process (through a captured context).
//
//   RepoServer fx;                                   // instance `local` (the default) -> fx.n8n
//   std::string id = fx.add("Hello");                // a workflow on the server
//   auto r = fx.repo.run({"pull", id});              // black box, in fx.repo.root()
//
//   CapturedContext cap;                             // in process
//   Status s = fx.run_in_process({"ls"}, cap);       // parsed and dispatched like main() does
//   EXPECT_EQ(cap.out, "...");
#pragma once
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "repo.h"
#include "result.h"
#include "support/captured_context.h"
#include "support/fake_n8n.h"
#include "support/sync_repo.h"

class RepoServer {
 public:
  // `extra` adds aliases (name -> base URL) beside `local`.
  explicit RepoServer(const std::map<std::string, std::string>& extra = {});

  FakeN8n n8n;
  SyncRepo repo;

  // Adds a workflow to the server; its id.
  std::string add(const std::string& name, const std::string& webhook = "");
  // Changes a workflow on the server the way a colleague in the editor would.
  void remote_edit(const std::string& id, const std::string& new_name);
  // The same keeping the name: the note of its node "Set" becomes `value`.
  void remote_edit_note(const std::string& id, const std::string& value);
  // The repository as a command sees it.
  RepoContext context() const;
  // Requests the server saw with this method and `path_part` in the path.
  std::size_t count_requests(const std::string& method, const std::string& path_part) const;
  // The pending records a create or extract left (not the temporary file of a killed write).
  std::vector<std::filesystem::path> pending_records() const;

  // Parses `args` and runs the command in this process under `cap`: the output mode and
  // --quiet come from the arguments (with cap.ctx.out_is_terminal as the terminal test), the
  // repository root from --repo-root or else this repository; the variables of `repo.env`
  // are added to cap.env for the run. A parse failure fails the test, and so does an envelope
  // or error line that `wflo schema` does not describe (support/schema_check.h).
  Status run_in_process(const std::vector<std::string>& args, CapturedContext& cap) const;
};

// The switch that makes a run send its requests one at a time, for a run's `env`.
inline const std::map<std::string, std::string> kOneByOne = {{"WFLO_TEST_ONE_BY_ONE", "1"}};

// RepoServer::run_in_process for any repository (a second one beside the fixture's, one bound to
// a real n8n); `env` is set beside the repository's own variables for the run, and its test
// switches (WFLO_TEST_*) in the process's environment too, where the lower floors read them.
Status run_in_process(const SyncRepo& repo, const std::vector<std::string>& args, CapturedContext& cap,
                      const std::map<std::string, std::string>& env = {});

// One such run and everything it left in the repository. Paths below the root read "<root>" in
// its output, so runs in two repositories compare; the fixed clock makes sidecars compare too.
struct RepoRun {
  Status status;
  std::string out, err;
  std::map<std::string, std::string> files;  // SyncRepo::written_files afterwards
};
RepoRun run_in_repo(const SyncRepo& repo, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {}, bool err_is_terminal = false);
