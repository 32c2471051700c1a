// workflow rm, new and the execute back end through the built binary against the in-process
// fake n8n: exit codes, the exact error line, and that refusals and local removals send nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "support/fixtures.h"
#include "support/repo_server.h"

namespace workflow_cases {

namespace fs = std::filesystem;

namespace {

TEST(WorkflowCases, RemoveRefusalsAndLocalOnly) {
  RepoServer fx;
  const std::string id = fx.add("Tracked");
  ASSERT_EQ(fx.repo.run({"pull", id}).exit_code, 0);
  const fs::path file = *fx.repo.file_of(id);
  const fs::path meta = fs::path(file).replace_filename("tracked--" + id + ".meta.json");
  const fs::path snapshot = fx.repo.root() / (".n8n/cache/local--" + id + ".workflow.json");
  fx.n8n.clear_requests();

  struct Case {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
    std::string err;  // exact, when not empty
  };
  const Case cases[] = {
      {"piped without --yes", {"workflow", "rm", id}, 2,
       R"({"error":{"kind":"confirmation_required","message":"Removing workflow ')" + id +
           R"(' requires confirmation.","hint":"Re-run with --yes to confirm."}})" + "\n"},
      {"--local-only with --keep-local", {"workflow", "rm", id, "--local-only", "--keep-local", "--yes"}, 2, ""},
      {"a sidecar is no workflow file", {"workflow", "rm", meta.string(), "--yes"}, 2, ""},
      {"--local-only with no such file", {"workflow", "rm", "workflows/none.workflow.json", "--local-only", "--yes"}, 11,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = fx.repo.run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(fx.n8n.request_count(), 0u);
  EXPECT_TRUE(fs::exists(file) && fs::exists(meta) && fs::exists(snapshot));

  auto local = fx.repo.run({"workflow", "rm", file.string(), "--local-only", "--yes", "--output", "text"});
  EXPECT_EQ(local.exit_code, 0) << local.err;
  EXPECT_EQ(local.err, "Removed local artifacts:\n  " + file.string() + "\n  " + meta.string() + "\n  " +
                           snapshot.string() + "\n");
  EXPECT_EQ(fx.n8n.request_count(), 0u);
  EXPECT_TRUE(fx.n8n.workflow(id).has_value());
  EXPECT_FALSE(fs::exists(file) || fs::exists(meta) || fs::exists(snapshot));
}

TEST(WorkflowCases, NewOutsideARepository) {
  TempDir dir;
  auto r = run_wflo({{"--repo-root", dir.path().string(), "workflow", "new", "Loose", "--id", "l1", "--output", "text"},
                     {},
                     "",
                     dir.path()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Created " + (dir / "loose--l1.workflow.json").string() + ".\n");
  EXPECT_TRUE(fs::exists(dir / "loose--l1.workflow.json"));
}

// Some supervisors and scripts start programs with SIGCHLD ignored, which makes the kernel reap
// a child unseen. The back end's end is still seen: its failure fails the run as in a plain one,
// and its success stays a success.
TEST(WorkflowCases, TheBackEndsExitIsSeenWhateverSignalsWfloInherits) {
  RepoServer fx;
  const std::string id = fx.add("Hello");
  fx.repo.write(fx.repo.root() / "tools/run.sh",
                "#!/bin/sh\necho '{\"ran\": true}'\necho 'bad thing' >&2\nexit \"$1\"\n");
  fs::permissions(fx.repo.root() / "tools/run.sh", fs::perms::owner_all);
  const std::string toml = fx.repo.read(fx.repo.root() / "n8n.toml");
  struct Case {
    std::string name;
    std::vector<std::string> launcher;
    std::string status;
    int exit_code;
  };
  const Case cases[] = {
      {"a plain run that fails", {}, "7", 6},
      {"SIGCHLD ignored, a run that fails", {"/usr/bin/env", "--ignore-signal=CHLD"}, "7", 6},
      {"SIGCHLD ignored, a run that succeeds", {"/usr/bin/env", "--ignore-signal=CHLD"}, "0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx.repo.write(fx.repo.root() / "n8n.toml",
                  toml + "\n[instances.local.execute]\nprogram = \"./tools/run.sh\"\nargs = [\"" + c.status + "\"]\n");
    WfloRun run{{"--json", "workflow", "execute", id}, fx.repo.env, "", fx.repo.root()};
    run.launcher = c.launcher;
    auto r = run_wflo(run);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    if (c.exit_code == 0) {
      EXPECT_EQ(fixture::parse(r.out)["data"]["execution"]["output"], fixture::parse(R"({"ran": true})"));
      continue;
    }
    EXPECT_EQ(r.out, "");
    const std::string program = (fx.repo.root() / "tools/run.sh").string();
    EXPECT_NE(r.err.find("Workflow execute backend `" + program + "` exited with status 7. Last lines of its "
                         "standard error:\\nbad thing"),
              std::string::npos)
        << r.err;
  }
}

// The back end starts with standard input, output and error only: none of wflo's own
// descriptors (its live connection to the server among them) is left open in it.
TEST(WorkflowCases, TheBackEndGetsOnlyItsThreeStreams) {
  RepoServer fx;
  const std::string id = fx.add("Hello");
  fx.repo.write(fx.repo.root() / "tools/fds.sh", "#!/bin/sh\nexec /bin/ls /proc/self/fd\n");
  fs::permissions(fx.repo.root() / "tools/fds.sh", fs::perms::owner_all);
  fx.repo.write(fx.repo.root() / "n8n.toml", fx.repo.read(fx.repo.root() / "n8n.toml") +
                                                 "\n[instances.local.execute]\nprogram = \"./tools/fds.sh\"\n");
  auto r = run_wflo({{"--json", "workflow", "execute", id}, fx.repo.env, "", fx.repo.root()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json output = fixture::parse(r.out)["data"]["execution"]["output"];
  ASSERT_TRUE(output.is_string()) << r.out;
  std::set<int> open;
  std::istringstream listing(output.get<std::string>());
  for (std::string fd; listing >> fd;) open.insert(std::stoi(fd));
  // `ls` holds the folder it lists as the lowest free descriptor.
  EXPECT_EQ(open, (std::set<int>{0, 1, 2, 3})) << output;
}

}  // namespace

}  // namespace workflow_cases
