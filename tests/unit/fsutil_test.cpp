#include "fsutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "support/scopes.h"
#include "support/wflo_runner.h"

namespace fsutil_test {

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

// A folder holding an n8n.toml of its own (a file, a link, even a folder by that name) is
// another repository: neither walk enters it, both name it. The start itself is walked whatever
// it holds, since a repository's workflow folder may be its root.
TEST(FsUtil, WalksLeaveOutOtherRepositories) {
  TempDir t;
  t.write("r/n8n.toml", "");
  t.write("r/a.workflow.json", "");
  t.write("r/inner/n8n.toml", "");
  t.write("r/inner/workflows/x.workflow.json", "");
  t.write("r/sub/b.workflow.json", "");
  t.write("r/sub/linked/y.workflow.json", "");
  fs::create_symlink(t / "nowhere", t / "r/sub/linked/n8n.toml");
  t.write("r/sub/odd/n8n.toml/z.txt", "");
  const std::vector<std::string> walked_files = {"r/a.workflow.json", "r/n8n.toml", "r/sub/b.workflow.json"};
  const std::vector<fs::path> others = {t / "r/inner", t / "r/sub/linked", t / "r/sub/odd"};

  std::vector<std::string> seen;
  std::vector<fs::path> left_out;
  ASSERT_TRUE(walk_tree(t / "r", true, [&](const WalkEntry& e) {
    if (e.is_regular) seen.push_back(e.path.lexically_relative(t.path()).string());
  }, &left_out).ok());
  EXPECT_EQ(seen, walked_files);
  EXPECT_EQ(left_out, others);

  seen.clear();
  left_out.clear();
  for (const auto& e : list_tree(t / "r", &left_out))
    if (e.type == ListedEntry::Type::regular) seen.push_back(fs::path(e.path).lexically_relative(t.path()).string());
  EXPECT_EQ(seen, walked_files);
  EXPECT_EQ(left_out, others);
}

// Every reader refuses a file over the limit by its size, before reading it; one of the limit's
// size is read whole. The files are sparse: they take no disk.
TEST(FsUtil, ReadersRefuseAFileOverTheLimitUnread) {
  TempDir t;
  auto sized = [&](const std::string& name, off_t size) {
    const fs::path path = t / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
  };
  const off_t limit = static_cast<off_t>(kReadLimitBytes);
  const fs::path at_limit = sized("at.json", limit), over = sized("over.json", limit + 1);
  const fs::path huge = sized("huge.json", off_t{3} << 30);
  using Reader = std::function<Result<std::string, ReadFailure>(const fs::path&)>;
  const std::pair<std::string, Reader> readers[] = {
      {"read_whole_file", [](const fs::path& p) { return read_whole_file(p, false); }},
      {"read_whole_file utf8", [](const fs::path& p) { return read_whole_file(p, true); }},
      {"read_utf8_open_file",
       [](const fs::path& p) -> Result<std::string, ReadFailure> {
         const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         auto out = read_utf8_open_file(fd);
         ::close(fd);
         return out;
       }},
  };
  for (const auto& [name, reader] : readers) {
    SCOPED_TRACE(name);
    auto whole = reader(at_limit);
    ASSERT_TRUE(whole.ok()) << whole.error().text;
    EXPECT_EQ(whole->size(), kReadLimitBytes);
    for (const auto& path : {over, huge}) {
      auto refused = reader(path);
      ASSERT_FALSE(refused.ok());
      EXPECT_TRUE(refused.error().too_large);
      EXPECT_EQ(read_failure_message(path, refused.error()), "`" + path.string() + "` is larger than 64 MiB.");
    }
  }
  auto text = read_text_file(huge);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "larger than 64 MiB");
  EXPECT_TRUE(is_too_large_to_read(huge));
  EXPECT_FALSE(is_too_large_to_read(at_limit));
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

ino_t inode_of(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

ino_t inode_at(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// What a judged replace displaces is never unlinked unread: a local change goes to the home as the
// very file it was (a writer holding it open writes there), a save that lands at the last moment
// goes back into place or, where the swap is refused, stays in the home; bytes that are only what
// was judged go. Each with the swap and with renames that take no flags (a file system without
// them).
TEST(FsUtil, AJudgedReplaceKeepsWhatItDisplaces) {
  struct Case {
    std::string name;
    bool keep_judged;
    bool save_at_swap;  // the file is saved after its last read, just before the swap
  };
  const Case cases[] = {
      {"a local change", true, false},
      {"a local change saved once more", true, true},
      {"a clean file", false, false},
      {"a clean file saved at the swap", false, true},
  };
  for (const auto& c : cases) {
    for (bool refused : {false, true}) {
      SCOPED_TRACE(c.name + (refused ? ", swap refused" : ""));
      EnvScope no_swap("WFLO_TEST_NO_RENAME_FLAGS", refused ? std::optional<std::string>("1") : std::nullopt);
      TempDir t;
      const fs::path file = t / "w/x.workflow.json";
      t.write("w/x.workflow.json", "old\n");
      const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      const ino_t held = inode_of(fd);
      CrashPointHookScope hook([&](std::string_view point) {
        if (c.save_at_swap && point == "write-swap") t.write("w/x.workflow.json", "saved\n");
      });
      JudgedReplace out;
      const DisplacedHome home{t / "backup/x.workflow.json.20260101T000000Z", c.keep_judged};
      ASSERT_TRUE(replace_judged_text_file(file, "new\n", std::string("old\n"), {}, home, out).ok());
      ASSERT_EQ(::write(fd, "late\n", 5), 5);
      ::close(fd);
      EXPECT_FALSE(out.stray);
      if (c.save_at_swap && !refused) {
        EXPECT_EQ(out.outcome, AtSwap::saved);
        EXPECT_EQ(t.read("w/x.workflow.json"), "saved\nlate\n") << "the save went back into place";
        EXPECT_FALSE(out.kept);
        continue;
      }
      EXPECT_EQ(out.outcome, AtSwap::replaced);
      EXPECT_EQ(t.read("w/x.workflow.json"), "new\n");
      if (!c.keep_judged && !c.save_at_swap) {
        EXPECT_FALSE(out.kept);
        std::error_code ec;
        EXPECT_TRUE(fs::is_empty(t / "backup", ec) || !fs::exists(t / "backup"))
            << "nothing is kept of bytes that were only what was judged";
        continue;
      }
      ASSERT_TRUE(out.kept);
      EXPECT_EQ(out.save_kept, c.save_at_swap) << "a save made during the rename is told from a kept local change";
      EXPECT_EQ(*out.kept, home.name);
      EXPECT_EQ(inode_at(*out.kept), held) << "the displaced file itself, not a copy";
      EXPECT_EQ(t.read("backup/x.workflow.json.20260101T000000Z"), (c.save_at_swap ? "saved\nlate\n" : "old\nlate\n"));
      struct stat st {};
      ASSERT_EQ(::stat(out.kept->c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
}

// A removal keeps a local change in the home the same way; a taken name gets the next number.
TEST(FsUtil, AJudgedRemovalKeepsALocalChangeUnderTheNextFreeName) {
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "swap refused" : "swap");
    EnvScope no_swap("WFLO_TEST_NO_RENAME_FLAGS", refused ? std::optional<std::string>("1") : std::nullopt);
    TempDir t;
    t.write("w/x.workflow.json", "mine\n");
    t.write("backup/x.bak", "an earlier backup\n");
    const ino_t was = inode_at(t / "w/x.workflow.json");
    JudgedRemoval out;
    const DisplacedHome home{t / "backup/x.bak", true};
    ASSERT_TRUE(remove_judged_file(t / "w/x.workflow.json", "mine\n", home, out).ok());
    EXPECT_TRUE(out.removed);
    ASSERT_TRUE(out.kept);
    EXPECT_EQ(*out.kept, t / "backup/x.bak-2");
    EXPECT_EQ(inode_at(*out.kept), was);
    EXPECT_EQ(t.read("backup/x.bak"), "an earlier backup\n");
    EXPECT_FALSE(fs::exists(t / "w/x.workflow.json"));
  }
}

}  // namespace


namespace {

// The readers of store files never wait on what they open, and read only regular files: a FIFO
// without a writer, a folder or a socket is refused at once, a link to a file is read through.
TEST(FsUtil, ReadersRefuseWhatIsNoRegularFileWithoutWaiting) {
  TempDir t;
  t.write("file.json", "{}");
  ASSERT_EQ(::mkfifo((t / "fifo.json").c_str(), 0644), 0);
  fs::create_directories(t / "folder.json");
  fs::create_symlink(t / "fifo.json", t / "link-to-fifo.json");
  fs::create_symlink(t / "file.json", t / "link-to-file.json");
  using Reader = std::function<Result<std::string, std::string>(const fs::path&)>;
  const std::pair<std::string, Reader> readers[] = {
      {"read_text_file", [](const fs::path& p) { return read_text_file(p); }},
      {"read_text_file_head", [](const fs::path& p) { return read_text_file_head(p, 64); }},
      {"read_utf8_text_file", [](const fs::path& p) { return read_utf8_text_file(p); }},
      {"read_utf8_open_file",
       [](const fs::path& p) -> Result<std::string, std::string> {
         const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         if (fd < 0) return fail(std::string("open failed"));
         auto out = read_utf8_open_file(fd);
         ::close(fd);
         if (!out) return fail(out.error().text);
         return std::move(out).value();
       }},
  };
  const std::pair<std::string, bool> entries[] = {
      {"fifo.json", false}, {"folder.json", false}, {"link-to-fifo.json", false}, {"file.json", true}, {"link-to-file.json", true}};
  for (const auto& [reader_name, reader] : readers) {
    for (const auto& [name, readable] : entries) {
      SCOPED_TRACE(reader_name + " " + name);
      auto pending = std::async(std::launch::async, [&, path = t / name] { return reader(path); });
      if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the read waited for a writer";
        const int w = ::open((t / "fifo.json").c_str(), O_WRONLY | O_NONBLOCK);  // lets it end
        if (w >= 0) ::close(w);
      }
      auto got = pending.get();
      if (readable) {
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, "{}");
      } else {
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), "not a regular file");
      }
    }
  }
}

}  // namespace

}  // namespace fsutil_test
