/*
 * Checks how JSON files are chosen and rewritten in canonical form, with each test working in
 * temporary folders of its own. collect_validation_targets turns paths into a sorted list,
 * format_json_file computes the text for one file, and format_files applies that to a list and
 * returns the paths whose text changed, or would change when its second argument asks for a check.
 * Without a list for failures format_files ends at the first broken file; with one it records the
 * file and carries on. The tests read the files back, since an error result does not tell what was
 * already written.
 */
#include "fmt.h"

#include <gtest/gtest.h>

#include "support/wflo_runner.h"

namespace fmt_test {

namespace fs = std::filesystem;

namespace {

// lexically_relative works on the path text alone. fs::relative would resolve symbolic links, and
// a link wrongly collected could then pass for its target.
std::vector<std::string> relative(const std::vector<fs::path>& paths, const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.lexically_relative(base).string());
  return out;
}

TEST(FmtTargets, CollectsJsonFilesSortedAndOnce) {
  TempDir dir;
  // b.JSON is left out because the ending is matched by case, and .json because a name that is
  // just a leading dot and a word has no extension. x.tar.json counts, as its last extension is
  // .json.
  for (const char* f : {"d/a.workflow.json", "d/a.meta.json", "d/c.json", "d/b.JSON", "d/notes.txt", "d/.json",
                        "d/x.tar.json", "d/sub/z.json", "e.txt"})
    dir.write(f, "{}");
  // If links were followed, the walk of d would also list d/linked/z.json and d/link.json.
  fs::create_symlink(dir / "d/sub", dir / "d/linked");
  fs::create_symlink(dir / "d/c.json", dir / "d/link.json");
  struct Case {
    std::string name;
    std::vector<std::string> paths;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"walk keeps *.json regular files, links not followed", {"d"},
       {"d/a.meta.json", "d/a.workflow.json", "d/c.json", "d/sub/z.json", "d/x.tar.json"}},
      {"a named file is taken whatever its name", {"e.txt"}, {"e.txt"}},
      {"same directory twice, and a file inside it", {"d/sub", "d/sub/z.json", "d/sub"}, {"d/sub/z.json"}},
      {"no paths: the default folder", {}, {"d/sub/z.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<fs::path> paths;
    for (const auto& p : c.paths) paths.push_back(dir / p);
    // The second argument is the folder used when no paths are given. The e.txt row shows that it
    // is not added to paths that were named.
    auto targets = collect_validation_targets(paths, dir / "d/sub");
    ASSERT_TRUE(targets.ok()) << targets.error().message;
    EXPECT_EQ(relative(*targets, dir.path()), c.expected);
  }
  auto missing = collect_validation_targets({dir / "nope"}, dir.path());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().exit_code, 10);
  // Compared as a prefix, which leaves the reason after the colon open.
  EXPECT_EQ(missing.error().message.rfind("Failed to walk " + (dir / "nope").string() + ": ", 0), 0u);
}

TEST(FmtTargets, WorkflowFilter) {
  EXPECT_TRUE(is_workflow_file_name("a/x.workflow.json"));
  // The suffix may be the whole name, with nothing before it.
  EXPECT_TRUE(is_workflow_file_name(".workflow.json"));
  EXPECT_FALSE(is_workflow_file_name("x.meta.json"));
  EXPECT_FALSE(is_workflow_file_name("x.Workflow.json"));
  // The last path component decides, and here that is inner.json; the folder's name does not
  // count.
  EXPECT_FALSE(is_workflow_file_name("x.workflow.json/inner.json"));
}

TEST(FmtFiles, CanonicalTextPerKindOfFile) {
  struct Case {
    std::string name, file, text;
    std::optional<std::string> formatted;  // absent: an error starting with `error` ({path}: the file's)
    std::string error = {};
  };
  // The file name picks the rule: x.workflow.json loses versionId and takes the order id, name,
  // settings, nodes, while x.meta.json keeps updatedAt and is sorted by key. Keys inside settings
  // are sorted too, and each formatted text ends in a newline.
  const Case cases[] = {
      {"workflow loses extra members and gets its order", "x.workflow.json",
       R"({"versionId":"v","nodes":[],"name":"N","id":"1","settings":{"b":1,"a":2}})",
       "{\n  \"id\": \"1\",\n  \"name\": \"N\",\n  \"settings\": {\n    \"a\": 2,\n    \"b\": 1\n  },\n  \"nodes\": []\n}\n"},
      {"sidecar keeps every member, keys sorted", "x.meta.json", R"({"workflow_id":"1","updatedAt":"t","instance":"a"})",
       "{\n  \"instance\": \"a\",\n  \"updatedAt\": \"t\",\n  \"workflow_id\": \"1\"\n}\n"},
      {"array file: each object sorted", "x.json", R"([{"b":1,"a":{"d":1,"c":2}}])",
       "[\n  {\n    \"a\": {\n      \"c\": 2,\n      \"d\": 1\n    },\n    \"b\": 1\n  }\n]\n"},
      {"array in a workflow file", "y.workflow.json", "[1]", std::nullopt,
       "Failed to format {path}: Workflow payload must be a JSON object."},
      {"not JSON", "notes.txt", "hello", std::nullopt, "Failed to parse "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write(c.file, c.text);
    auto out = format_json_file(dir / c.file);
    if (c.formatted) {
      ASSERT_TRUE(out.ok()) << out.error().message;
      EXPECT_EQ(*out, *c.formatted);
    } else {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().command, "fmt");
      std::string error = c.error;
      // The folder is created inside this loop, so the table can hold just a placeholder; 6 is the
      // length of "{path}". An error text without it is used as it stands.
      if (auto at = error.find("{path}"); at != std::string::npos) error.replace(at, 6, path_text(dir / c.file));
      EXPECT_EQ(out.error().message.rfind(error, 0), 0u) << out.error().message;
    }
  }
}

TEST(FmtFiles, FormatTwiceEqualsOnceAndCheckWritesNothing) {
  TempDir dir;
  const std::string messy = R"({"nodes":[{"name":"A","z":1,"a":[1,2.5]}],"id":"1","x":true})";
  dir.write("w.workflow.json", messy);
  // true asks for a check: the file is reported as needing a change, yet its bytes stay as they
  // were.
  auto checked = format_files({dir / "w.workflow.json"}, true);
  ASSERT_TRUE(checked.ok());
  EXPECT_EQ(checked->size(), 1u);
  EXPECT_EQ(dir.read("w.workflow.json"), messy);
  // The same file is reported again, now because it is rewritten.
  auto first = format_files({dir / "w.workflow.json"}, false);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->size(), 1u);
  const std::string once = dir.read("w.workflow.json");
  auto second = format_files({dir / "w.workflow.json"}, false);
  ASSERT_TRUE(second.ok());
  // Empty because the text on disk already equals the formatted text, so a second run has nothing
  // to report.
  EXPECT_TRUE(second->empty());
  EXPECT_EQ(dir.read("w.workflow.json"), once);
}

TEST(FmtFiles, StopsAtTheFirstBrokenFileKeepingEarlierWrites) {
  TempDir dir;
  dir.write("a.json", R"({"b":1,"a":2})");
  dir.write("b.json", "{broken");
  dir.write("c.json", R"({"b":1,"a":2})");
  auto out = format_files({dir / "a.json", dir / "b.json", dir / "c.json"}, false);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message.rfind("Failed to parse " + (dir / "b.json").string() + ": ", 0), 0u);
  // The three files show the three outcomes: a.json was rewritten before the error, b.json could
  // not be parsed and keeps its text, and c.json was not reached.
  EXPECT_EQ(dir.read("a.json"), "{\n  \"a\": 2,\n  \"b\": 1\n}\n");
  EXPECT_EQ(dir.read("b.json"), "{broken");
  EXPECT_EQ(dir.read("c.json"), R"({"b":1,"a":2})");
}

// The writes run beside the formatting: more rewrites than are ever queued at once, then a broken
// file, leave every earlier file written and nothing after it.
TEST(FmtFiles, EveryRewriteBeforeABrokenFileIsWrittenAndNoneAfter) {
  TempDir dir;
  std::vector<fs::path> targets;
  for (int i = 0; i < 100; ++i) {
    // Counting from 1000 gives a1000 to a1099, all of one width, so the names sort in the order of
    // the numbers.
    std::string name = "a" + std::to_string(1000 + i) + ".json";
    // Each file holds its own number, so a text written to the wrong file would show up in the
    // check below.
    dir.write(name, R"({"b":1,"a":)" + std::to_string(i) + "}");
    targets.push_back(dir / name);
  }
  dir.write("b.json", "{broken");
  dir.write("c.json", R"({"b":1,"a":2})");
  targets.push_back(dir / "b.json");
  targets.push_back(dir / "c.json");
  auto out = format_files(targets, false);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message.rfind("Failed to parse " + (dir / "b.json").string() + ": ", 0), 0u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(dir.read("a" + std::to_string(1000 + i) + ".json"),
              "{\n  \"a\": " + std::to_string(i) + ",\n  \"b\": 1\n}\n");
  EXPECT_EQ(dir.read("c.json"), R"({"b":1,"a":2})");

  // The files before b.json are already formatted now, but b.json is still broken, so the run
  // fails again.
  auto again = format_files(targets, false);
  ASSERT_FALSE(again.ok());
  auto checked = format_files({dir / "a1000.json", dir / "c.json"}, true);
  ASSERT_TRUE(checked.ok());
  // a1000.json is in canonical form and so is not listed; c.json is, because neither failed run
  // got as far as it.
  EXPECT_EQ(*checked, std::vector<fs::path>{dir / "c.json"});
}

TEST(FmtFiles, ANamedLinkKeepsPointingAtTheFormattedFile) {
  TempDir dir;
  dir.write("real.json", R"({"b":1,"a":2})");
  fs::create_symlink(dir / "real.json", dir / "link.json");
  auto out = format_files({dir / "link.json"}, false);
  ASSERT_TRUE(out.ok()) << out.error().message;
  // Replacing the path itself, for instance by renaming a new file over it, would turn the link
  // into a regular file and leave real.json unformatted. Both checks are needed to rule that out.
  EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
  EXPECT_EQ(dir.read("real.json"), "{\n  \"a\": 2,\n  \"b\": 1\n}\n");
}

}  // namespace

namespace {

// Given a list for them, a file that cannot be formatted is named there and the rest are still
// formatted, before it and after it.
TEST(FmtFiles, ABrokenFileIsNamedAndTheOthersAreFormatted) {
  TempDir dir;
  dir.write("a.json", R"({"b":1,"a":2})");
  dir.write("b.json", "{broken");
  dir.write("c.json", R"({"b":1,"a":2})");
  // The byte 0xff never occurs in valid UTF-8, so this file fails although its quotes are
  // balanced.
  dir.write("d.json", "\"\xff\"");
  std::vector<UnformattedFile> unformatted;
  auto out = format_files({dir / "a.json", dir / "b.json", dir / "c.json", dir / "d.json"}, false, {}, {}, &unformatted);
  ASSERT_TRUE(out.ok()) << out.error().message;
  // The call succeeds in spite of two bad files. Its result names the rewritten ones, and the
  // failures are found in unformatted alone, both in the order of the targets.
  EXPECT_EQ(*out, (std::vector<fs::path>{dir / "a.json", dir / "c.json"}));
  ASSERT_EQ(unformatted.size(), 2u);
  EXPECT_EQ(unformatted[0].path, dir / "b.json");
  EXPECT_EQ(unformatted[0].message.rfind("Failed to parse " + (dir / "b.json").string() + ": ", 0), 0u);
  EXPECT_EQ(unformatted[1].path, dir / "d.json");
  EXPECT_EQ(dir.read("c.json"), "{\n  \"a\": 2,\n  \"b\": 1\n}\n");
  EXPECT_EQ(dir.read("b.json"), "{broken");
}

}  // namespace

}  // namespace fmt_test
