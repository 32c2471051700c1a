// workflow rm at a terminal: the binary runs with its standard input on a pseudo-terminal and
// asks before it deletes a remote workflow.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/pty_spawn.h"
#include "support/repo_server.h"

namespace workflow_rm_pty {

namespace {

// The answer goes with the end of the prompt and carries its own newline, since a terminal in its
// usual line mode passes input on only once the line is complete.
PtyOutput run_on_pty(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                     const std::filesystem::path& cwd, const std::string& prompt_end, const std::string& answer) {
  return run_wflo_on_pty(args, env, cwd, 0, {prompt_end, answer});
}

// Both answers run against the same server and repository. The refused run comes first because the
// accepted one needs the workflow and its file still in place.
TEST(WorkflowRmPty, AsksAndNoDeletesNothing) {
  RepoServer fx;
  const std::string id = fx.add("Asked on a terminal");
  // The pull writes the local file whose fate both runs check.
  ASSERT_EQ(fx.repo.run({"pull", id}).exit_code, 0);
  // The path is taken now, as the accepted run deletes the file.
  const auto file = *fx.repo.file_of(id);
  fx.n8n.clear_requests();

  auto refused = run_on_pty({"workflow", "rm", id}, fx.repo.env, fx.repo.root(), "[y/N] ", "n\n");
  EXPECT_NE(refused.text.find("Delete workflow `Asked on a terminal` (" + id + ") on `local`? [y/N] "),
            std::string::npos)
      << refused.text;
  EXPECT_EQ(refused.exit_code, 2) << refused.text;
  EXPECT_NE(refused.text.find("requires confirmation"), std::string::npos) << refused.text;
  // No DELETE at all shows that the refusal came before the server was asked, which the surviving
  // workflow alone would not prove.
  EXPECT_EQ(fx.count_requests("DELETE", "/workflows/"), 0u);
  EXPECT_TRUE(fx.n8n.workflow(id).has_value());
  EXPECT_TRUE(std::filesystem::exists(file));

  auto accepted = run_on_pty({"workflow", "rm", id}, fx.repo.env, fx.repo.root(), "[y/N] ", "y\n");
  EXPECT_EQ(accepted.exit_code, 0) << accepted.text;
  EXPECT_NE(accepted.text.find("Deleted remote workflow " + id + " (Asked on a terminal)."), std::string::npos)
      << accepted.text;
  EXPECT_FALSE(fx.n8n.workflow(id).has_value());
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace

}  // namespace workflow_rm_pty
