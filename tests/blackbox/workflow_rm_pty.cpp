// workflow rm at a terminal: the binary runs with its standard input on a pseudo-terminal and
// asks before it deletes a remote workflow.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/pty_spawn.h"
#include "support/repo_server.h"

namespace {

struct PtyRun {
  int exit_code = -1;
  std::string output;  // everything written to the terminal
};

// Runs wflo in `cwd` with standard input, output and error on a new pty; `answer` is typed once
// the prompt has appeared.
PtyRun run_on_pty(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                  const std::filesystem::path& cwd, const std::string& prompt_end, const std::string& answer) {
  PtyRun result;
  int master = -1;
  pid_t pid = spawn_wflo_on_pty(args, env, cwd, master);
  if (pid < 0) return result;
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    result.output.append(buf, static_cast<std::size_t>(n));
    if (!answered && result.output.find(prompt_end) != std::string::npos) {
      answered = true;
      if (write(master, answer.data(), answer.size()) < 0) break;
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

TEST(WorkflowRmPty, AsksAndNoDeletesNothing) {
  RepoServer fx;
  const std::string id = fx.add("Asked on a terminal");
  ASSERT_EQ(fx.repo.run({"pull", id}).exit_code, 0);
  const auto file = *fx.repo.file_of(id);
  fx.n8n.clear_requests();

  auto refused = run_on_pty({"workflow", "rm", id}, fx.repo.env, fx.repo.root(), "[y/N] ", "n\n");
  EXPECT_NE(refused.output.find("Delete workflow `Asked on a terminal` (" + id + ") on `local`? [y/N] "),
            std::string::npos)
      << refused.output;
  EXPECT_EQ(refused.exit_code, 2) << refused.output;
  EXPECT_NE(refused.output.find("requires confirmation"), std::string::npos) << refused.output;
  EXPECT_EQ(fx.count_requests("DELETE", "/workflows/"), 0u);
  EXPECT_TRUE(fx.n8n.workflow(id).has_value());
  EXPECT_TRUE(std::filesystem::exists(file));

  auto accepted = run_on_pty({"workflow", "rm", id}, fx.repo.env, fx.repo.root(), "[y/N] ", "y\n");
  EXPECT_EQ(accepted.exit_code, 0) << accepted.output;
  EXPECT_NE(accepted.output.find("Deleted remote workflow " + id + " (Asked on a terminal)."), std::string::npos)
      << accepted.output;
  EXPECT_FALSE(fx.n8n.workflow(id).has_value());
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
