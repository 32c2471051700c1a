#include "fsutil.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/wflo_runner.h"

namespace {

// A printed path reads as one path however it was joined; nothing but the spelling changes.
TEST(FsUtil, PathTextIsLexicallyNormal) {
  const std::pair<std::string, std::string> cases[] = {
      {"/r/workflows/./x.workflow.json", "/r/workflows/x.workflow.json"},
      {"/r/workflows/../workflows/x.workflow.json", "/r/workflows/x.workflow.json"},
      {"./workflows/x.workflow.json", "workflows/x.workflow.json"},
      {"workflows//x.workflow.json", "workflows/x.workflow.json"},
      {"../up/x.json", "../up/x.json"},
      {"/r/workflows/", "/r/workflows/"},
      {"x.json", "x.json"},
      {"", ""},
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(path_text(raw), shown) << raw;
}

TEST(FsUtil, AtomicWriteReplacesWholeFilesAndLeavesNoTemporary) {
  TempDir t;
  fs::path file = t / "n8n.toml";
  ASSERT_TRUE(write_text_file(file, "first\n").ok());
  ::chmod(file.c_str(), 0600);
  ASSERT_TRUE(write_text_file(file, "second\n").ok());
  EXPECT_EQ(t.read("n8n.toml"), "second\n");
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string long_name(250, 'x');
  ASSERT_TRUE(write_text_file(t / long_name, "ok").ok());
  int count = 0;
  for (const auto& e : fs::directory_iterator(t.path())) {
    (void)e;
    ++count;
  }
  EXPECT_EQ(count, 2);
  auto written = write_text_file(t / "missing/dir/file", "x");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "No such file or directory");
}

TEST(FsUtil, WalkIsSortedAndDoesNotFollowLinks) {
  TempDir t;
  t.write("w/b.txt", "");
  t.write("w/a/z.txt", "");
  t.write("w/C.txt", "");
  t.write("outside/secret.workflow.json", "");
  fs::create_directory_symlink(t / "outside", t / "w/link");
  std::vector<std::string> seen;
  auto walked = walk_tree(t / "w", true, [&](const WalkEntry& e) {
    seen.push_back(e.path.lexically_relative(t.path()).string() + (e.is_dir ? "/" : e.is_regular ? "" : "@"));
  });
  EXPECT_TRUE(walked.ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"w/", "w/C.txt", "w/a/", "w/a/z.txt", "w/b.txt", "w/link@"}));
  EXPECT_FALSE(walk_tree(t / "nope", true, [](const WalkEntry&) {}).ok());
  EXPECT_TRUE(walk_tree(t / "nope", false, [](const WalkEntry&) {}).ok());
}

TEST(FsUtil, PathHelpers) {
  EXPECT_EQ(relative_below("/r/workflows/a.json", "/r"), fs::path("workflows/a.json"));
  EXPECT_EQ(relative_below("/r/workflows/a.json", "/r/"), fs::path("workflows/a.json"));
  EXPECT_FALSE(relative_below("/rr/a.json", "/r"));
  EXPECT_EQ(relative_below("./workflows/a.json", "."), fs::path("workflows/a.json"));
  std::vector<fs::path> paths = {"b", "a/b", "a", "a/b", "a-b"};
  sort_unique_paths(paths);
  // Component-wise: "a/b" sorts before "a-b" although '-' < '/' bytewise.
  EXPECT_EQ(paths, (std::vector<fs::path>{"a", "a/b", "a-b", "b"}));
  EXPECT_EQ(replace_file_name_suffix("x.workflow.json/y.workflow.json", ".workflow.json", ".meta.json"),
            fs::path("x.workflow.json/y.meta.json"));
}

}  // namespace
