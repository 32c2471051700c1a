// The listing seam of the tests (WFLO_TEST_VANISH) takes an entry away as an editor's rename
// would, and never removes a tree: a folder named to it, with the workflow files it holds, is
// renamed whole into the repository's state folder; a file is unlinked, and nothing else goes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/repo_server.h"

namespace vanish_seam_cases {

namespace fs = std::filesystem;

namespace {

// Every regular file below `dir` by its name, with its bytes.
std::map<std::string, std::string> files_below(const SyncRepo& repo, const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out[it->path().filename().string()] = repo.read(it->path());
  return out;
}

TEST(VanishSeam, AFolderNamedToTheSeamIsRenamedAsideWholeAndAFileIsUnlinkedAlone) {
  RepoServer f;
  const std::string a = f.add("Alpha");
  f.repo.run_json({"pull", "--all"});
  const fs::path tracked = *f.repo.file_of(a);
  const fs::path team = f.repo.workflows() / "team";
  std::map<std::string, std::string> planted;
  for (const std::string id : {"t1", "t2", "t3"}) {
    const std::string name = "team-" + id + "--" + id + ".workflow.json";
    planted[name] = R"({"id":")" + id + R"(","name":"Team )" + id + R"(","nodes":[],"connections":{}})";
    f.repo.write(team / name, planted[name]);
  }
  const fs::path note = f.repo.workflows() / "note.txt";
  f.repo.write(note, "a note");
  const std::string tracked_bytes = f.repo.read(tracked);

  const ProcessResult folder = f.repo.run({"--json", "status"}, {{"WFLO_TEST_VANISH", "team"}});
  EXPECT_EQ(folder.exit_code, 0) << folder.err;
  EXPECT_FALSE(fs::exists(team)) << "the folder did not vanish from the walk";
  const fs::path aside = f.repo.root() / ".n8n" / "vanished";
  ASSERT_TRUE(fs::is_directory(aside));
  std::vector<fs::path> moved;
  for (const auto& e : fs::directory_iterator(aside)) moved.push_back(e.path());
  ASSERT_EQ(moved.size(), 1u) << "one rename of the whole folder";
  EXPECT_TRUE(moved[0].filename().string().starts_with("team."));
  EXPECT_EQ(files_below(f.repo, moved[0]), planted) << "every file of the folder is kept, byte for byte";

  const ProcessResult file = f.repo.run({"--json", "status"}, {{"WFLO_TEST_VANISH", "note.txt"}});
  EXPECT_EQ(file.exit_code, 0) << file.err;
  EXPECT_FALSE(fs::exists(note));
  EXPECT_EQ(f.repo.read(tracked), tracked_bytes);
  EXPECT_TRUE(fs::exists(fixture::sidecar_of(tracked)));
  EXPECT_EQ(files_below(f.repo, moved[0]), planted);
}

}  // namespace

}  // namespace vanish_seam_cases
