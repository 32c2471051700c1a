#include "workflow_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/scopes.h"
#include "support/wflo_runner.h"

namespace workflow_write_test {

namespace fs = std::filesystem;

namespace {

RepoContext repo_at(const TempDir& dir) {
  RepoContext repo;
  repo.root = dir.path();
  repo.config.workflow_dir = "workflows";
  return repo;
}

// Bytes that raced the swap are moved, never copied: a program that still holds them open
// writes into the backup, which keeps its name.
TEST(WorkflowWrite, DisplacedBytesAreMovedIntoTheBackupWithTheirWriter) {
  for (bool in_repo : {true, false}) {
    SCOPED_TRACE(in_repo ? "in a repository" : "outside one");
    TempDir dir;
    const RepoContext repo = repo_at(dir);
    dir.write("workflows/a.workflow.json", "{}\n");
    dir.write("workflows/.a.workflow.json.tmp-0123456789ab", "a save\n");
    const fs::path displaced = dir / "workflows/.a.workflow.json.tmp-0123456789ab";
    int fd = ::open(displaced.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const fs::path where = in_repo ? backup_folder(repo) : dir / "workflows";
    fs::create_directories(where);
    const fs::path name = backup_name(where, "a.workflow.json", Instant{});
    auto first = move_to_numbered_name(displaced, name);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(*first, where / "a.workflow.json.19700101T000000Z");
    EXPECT_FALSE(fs::exists(displaced));
    ASSERT_EQ(::write(fd, "more\n", 5), 5);
    ::close(fd);
    EXPECT_EQ(dir.read(first->lexically_relative(dir.path()).string()), "a save\nmore\n");
    // A second one in the same second takes the next name.
    dir.write("workflows/.a.workflow.json.tmp-0123456789ab", "another\n");
    auto second = move_to_numbered_name(displaced, name);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, where / "a.workflow.json.19700101T000000Z-2");
  }
}

// A file's other names are looked for only when it has more than one, and never in the state
// folder (a backup may be the same file).
TEST(WorkflowWrite, OtherNamesAreFoundByTheFileItself) {
  TempDir dir;
  RepoContext repo = repo_at(dir);
  dir.write("workflows/a.workflow.json", "{}\n");
  dir.write("workflows/b.workflow.json", "{}\n");
  const fs::path a = dir / "workflows/a.workflow.json";
  EXPECT_FALSE(identity_if_linked(a));
  fs::create_directories(dir / "workflows/sub");
  fs::create_hard_link(a, dir / "workflows/sub/a-too.json");
  fs::create_hard_link(a, dir / "outside.workflow.json");
  fs::create_symlink(a, dir / "workflows/link.workflow.json");
  auto linked = identity_if_linked(a);
  ASSERT_TRUE(linked);
  EXPECT_EQ(names_inside(repo, *linked, a), std::vector<fs::path>{dir / "workflows/sub/a-too.json"});
  // Given the outside name, every inside name is another one.
  EXPECT_EQ(names_inside(repo, *linked, dir / "outside.workflow.json"),
            (std::vector<fs::path>{a, dir / "workflows/sub/a-too.json"}));
  // Through a link, the file behind it is the one replaced.
  EXPECT_EQ(names_inside(repo, *linked, dir / "workflows/link.workflow.json"),
            std::vector<fs::path>{dir / "workflows/sub/a-too.json"});
  repo.config.workflow_dir = ".";
  fs::create_directories(dir / ".n8n/backup");
  fs::create_hard_link(a, dir / ".n8n/backup/a.workflow.json.19700101T000000Z");
  auto in_root = names_inside(repo, *linked, a);
  EXPECT_EQ(in_root, (std::vector<fs::path>{dir / "./outside.workflow.json", dir / "./workflows/sub/a-too.json"}));
}

// The judged replace of a file a command read: replaced while it holds those bytes, left as it
// is otherwise.
TEST(WorkflowWrite, OnlyTheBytesReadAreReplaced) {
  TempDir dir;
  const RepoContext repo = repo_at(dir);
  dir.write("workflows/a.workflow.json", "old\n");
  const fs::path a = dir / "workflows/a.workflow.json";
  const WriteRoom room{&repo, Instant{}};
  auto stale = replace_read_workflow_file(a, "new\n", "older\n", room, "node");
  ASSERT_TRUE(stale.ok());
  EXPECT_EQ(stale->local, SinceRead::saved);
  EXPECT_EQ(dir.read("workflows/a.workflow.json"), "old\n");
  auto fresh = replace_read_workflow_file(a, "new\n", "old\n", room, "node");
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(fresh->replaced());
  EXPECT_EQ(dir.read("workflows/a.workflow.json"), "new\n");
  fs::remove(a);
  auto gone = replace_read_workflow_file(a, "newer\n", "new\n", room, "node");
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(gone->local, SinceRead::removed);
  EXPECT_FALSE(fs::exists(a));
  const AppError said = kept_instead_of_written("node", a, SinceRead::saved, "it was edited");
  EXPECT_EQ(said.exit_code, 6);
  EXPECT_EQ(said.message, a.string() + " changed while it was edited: your newer edit is kept, and the file was not rewritten.");
  EXPECT_EQ(kept_instead_of_written("node", a, SinceRead::removed, "it was edited").message,
            a.string() + " was removed while it was edited: it stays removed.");
}

}  // namespace

}  // namespace workflow_write_test
