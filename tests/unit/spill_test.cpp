#include "spill.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/wflo_runner.h"

namespace spill_test {

namespace fs = std::filesystem;

// Texts come back whole from where they went, in any order, and the file takes no name in its
// folder (it holds workflows, secrets among them).
TEST(SpillFile, TextsComeBackAndTheFileStaysUnnamed) {
  TempDir dir;
  auto spill = SpillFile::open(dir.path());
  ASSERT_TRUE(spill);
  const std::string big(1 << 20, 'x');
  const std::string texts[] = {"{\"id\":\"a\"}", "", big + "end", "\xc3\xa9\n\0tail"};
  std::vector<SpillFile::Range> ranges;
  for (const auto& t : texts) {
    auto r = spill->append(t);
    ASSERT_TRUE(r);
    ranges.push_back(*r);
  }
  for (std::size_t i = std::size(texts); i-- > 0;) EXPECT_EQ(spill->read(ranges[i]), texts[i]) << i;
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SpillFile, NoneWhereNoFileCanBeMade) {
  TempDir dir;
  EXPECT_FALSE(SpillFile::open(dir.path() / "missing"));
}

}  // namespace spill_test
