/*
 * Runs `pull` in process against a fake server and checks the sidecar's timestamp, the refusal of
 * missing identifiers and the naming of backups. The captured context supplies a fixed clock,
 * which makes timestamps and backup names exact. The backup test edits the local file before each
 * pull, so there is local work to save.
 */
#include "cmd/pull.h"

#include <gtest/gtest.h>

#include "support/captured_context.h"
#include "support/repo_server.h"

namespace pull_test {

namespace {

TEST(PullInProcess, SidecarTakesTheContextClock) {
  RepoServer fx;
  const std::string id = fx.add("Clocked");
  CapturedContext cap;
  // A part of a second shows that `pulled_at` keeps milliseconds.
  cap.instant += std::chrono::milliseconds(250);
  ASSERT_TRUE(fx.run_in_process({"pull", id, "--json"}, cap).ok()) << cap.err;
  Json data = cap.envelope_data();
  EXPECT_EQ(data["workflow_id"], id);
  Json meta = fx.repo.read_json(data["meta_path"].get<std::string>());
  EXPECT_EQ(meta["pulled_at"], "2026-01-02T03:04:05.250+00:00");
}

TEST(PullInProcess, IdentifierIsCheckedOnceBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // An empty identifier and an absent one are different mistakes and get different messages.
  const Case cases[] = {
      {{"pull", ""}, "The identifier must not be empty."},
      {{"pull"}, "Provide a workflow identifier or use --all."},
  };
  for (const auto& c : cases) {
    RepoServer fx;
    CapturedContext cap;
    auto r = fx.run_in_process(c.args, cap);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, "usage");
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(cap.out, "");
    EXPECT_EQ(fx.n8n.request_count(), 0u);
  }
}

// The captured clock stands still, so every pull below names the same second: each backup
// takes the next free name and none replaces another, nor a file already there.
TEST(PullInProcess, BackupsWithinOneSecondKeepOneAnother) {
  RepoServer fx;
  const std::string id = fx.add("Twice");
  ASSERT_EQ(fx.repo.run({"pull", id}).exit_code, 0);
  const std::filesystem::path file = *fx.repo.file_of(id);
  const std::filesystem::path first =
      fx.repo.root() / ".n8n" / "backup" / (file.filename().string() + ".20260102T030405Z");
  // `+=` on a path extends the file name; `/` would add a directory level.
  auto named = [&](const std::string& suffix) {
    std::filesystem::path p = first;
    p += suffix;
    return p;
  };
  // Returns the reported backup path and the text the file held before the pull, which the backup
  // must contain.
  auto pull_over_edit = [&](const std::string& edit) {
    fx.repo.edit_set_node(file, edit);
    const std::string mine = fx.repo.read(file);
    CapturedContext cap;
    EXPECT_TRUE(fx.run_in_process({"pull", id, "--json"}, cap).ok()) << cap.err;
    return std::pair(std::filesystem::path(cap.envelope_data()["local_backup"].get<std::string>()), mine);
  };

  const auto [a, a_text] = pull_over_edit("first edit");
  const auto [b, b_text] = pull_over_edit("second edit");
  EXPECT_EQ(a, first);
  EXPECT_EQ(b, named("-2"));
  // Occupies the next free name, so the third pull has to skip to `-4`.
  fx.repo.write(named("-3"), "not ours");
  const auto [c, c_text] = pull_over_edit("third edit");
  EXPECT_EQ(c, named("-4"));

  EXPECT_EQ(fx.repo.read(a), a_text);
  EXPECT_EQ(fx.repo.read(b), b_text);
  EXPECT_EQ(fx.repo.read(named("-3")), "not ours");
  EXPECT_EQ(fx.repo.read(c), c_text);
  // The permissions must be exactly 0600: read and write for the owner, nothing for others.
  for (const auto& p : {a, b, c})
    EXPECT_EQ(std::filesystem::status(p).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << p;
}

}  // namespace

}  // namespace pull_test
