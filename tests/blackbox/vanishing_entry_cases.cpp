// An entry of the workflow folder that goes between a walk's listing and its stat or open (an
// editor renaming its temporary file away) is gone: every command that walks the folder gives it
// no row and goes on, as if it had never been there. The listing seam (WFLO_TEST_VANISH) removes
// the entry right after the n-th listing of a folder that lists it, before anything looks at it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "support/repo_server.h"
#include "support/text.h"

namespace vanishing_entry_cases {

namespace fs = std::filesystem;

namespace {

// One entry to put in the folder before a run, and to have vanish during it.
struct Entry {
  std::string what;
  std::string name;  // below workflows/
  std::function<void(const SyncRepo&, const fs::path& at)> plant;
};

std::vector<Entry> entries(const std::string& tracked_sidecar) {
  return {
      {"an editor's temporary file", "note.txt.tmp",
       [](const SyncRepo& repo, const fs::path& at) { repo.write(at, "half a save"); }},
      {"an untracked workflow file", "draft--d1.workflow.json",
       [](const SyncRepo& repo, const fs::path& at) {
         repo.write(at, R"({"id":"d1","name":"Alpha draft","nodes":[{"name":"A","type":"x.noOp"},{"name":"A","type":"x.noOp"}],"connections":{}})");
       }},
      {"a sidecar without its file", "orphan--o1.meta.json",
       [tracked_sidecar](const SyncRepo& repo, const fs::path& at) {
         Json meta = repo.read_json(tracked_sidecar);
         meta["workflow_id"] = "o1";
         repo.write_json(at, meta);
       }},
      {"a folder of workflow files", "sub",
       [](const SyncRepo& repo, const fs::path& at) {
         repo.write(at / "deep--d2.workflow.json", R"({"id":"d2","name":"Alpha deep","nodes":[],"connections":{}})");
       }},
  };
}

struct Command {
  std::vector<std::string> args;
  // The listings of the workflow folder at which the entry vanishes: each is a run of its own.
  std::vector<int> at_listing = {1};
};

TEST(VanishingEntry, AnEntryGoneBetweenListingAndLookGivesNoRowAndFailsNoWalk) {
  RepoServer f;
  const std::string a = f.add("Alpha"), b = f.add("Beta");
  f.repo.run_json({"pull", "--all"});
  const fs::path tracked = *f.repo.file_of(a);
  const fs::path sidecar = fixture::sidecar_of(tracked);
  const Command commands[] = {
      {{"status"}},
      {{"push", "--all"}},
      // The first listing is the index of the pull, the second the scan of --prune.
      {{"pull", "--all", "--prune"}, {1, 2}},
      {{"validate"}},
      {{"lint"}},
      {{"fmt"}},
      {{"search", "Alpha"}},
      {{"doctor"}},
  };
  for (const auto& command : commands) {
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), command.args.begin(), command.args.end());
    const ProcessResult baseline = f.repo.run(args);
    for (const auto& entry : entries(sidecar.string())) {
      for (int nth : command.at_listing) {
        SCOPED_TRACE(command.args.front() + " " + (command.args.size() > 1 ? command.args[1] : "") + ", " + entry.what +
                     " gone after listing " + std::to_string(nth));
        const fs::path at = f.repo.workflows() / entry.name;
        entry.plant(f.repo, at);
        const ProcessResult r = f.repo.run(args, {{"WFLO_TEST_VANISH", entry.name + ":" + std::to_string(nth)}});
        ASSERT_FALSE(fs::exists(at)) << "the seam did not remove the entry";
        EXPECT_EQ(r.exit_code, baseline.exit_code) << r.err;
        EXPECT_EQ(r.out, baseline.out);
        EXPECT_EQ(r.err, baseline.err);
        EXPECT_FALSE(has(r.out + r.err, "No such file")) << r.err;
      }
    }
  }
  EXPECT_TRUE(fs::exists(tracked)) << "nothing tracked was pruned";
  EXPECT_TRUE(f.repo.file_of(b));
}

// Later in the same window: the walk saw the file, and it went before its read (the read is held
// until the test has removed it, through WFLO_TEST_HOLD_READ).
TEST(VanishingEntry, AFileGoneBetweenItsStatAndItsReadGivesNoRow) {
  RepoServer f;
  const std::string a = f.add("Alpha");
  f.add("Beta");
  f.repo.run_json({"pull", "--all"});
  const std::vector<Entry> all = entries(fixture::sidecar_of(*f.repo.file_of(a)).string());
  const std::string draft = "draft--d1.workflow.json", orphan = "orphan--o1.meta.json";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> read;  // the entries the command reads
  };
  const Case cases[] = {
      {{"status"}, {draft, orphan}},          {{"push", "--all"}, {draft, orphan}},
      {{"pull", "--all", "--prune"}, {draft, orphan}}, {{"validate"}, {draft}},
      {{"lint"}, {draft}},                    {{"fmt"}, {draft, orphan}},
      {{"search", "Alpha"}, {draft}},         {{"doctor"}, {draft}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult baseline = f.repo.run(args);
    for (const auto& name : c.read) {
      SCOPED_TRACE(c.args.front() + ", " + name + " gone before its read");
      const fs::path at = f.repo.workflows() / name, held = at.string() + ".held";
      for (const auto& e : all)
        if (e.name == name) e.plant(f.repo, at);
      ProcessResult r;
      std::thread run([&] { r = f.repo.run(args, {{"WFLO_TEST_HOLD_READ", at.string()}}); });
      bool seen = false;
      for (int tries = 0; tries < 1000 && !(seen = fs::exists(held)); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      fs::remove(at);
      fs::remove(held);
      run.join();
      EXPECT_TRUE(seen) << "nothing read " << at;
      EXPECT_EQ(r.exit_code, baseline.exit_code) << r.err;
      EXPECT_EQ(r.out, baseline.out);
      EXPECT_EQ(r.err, baseline.err);
    }
  }
}

// A tracked file removed while `pull --all` is on its way to it is as if it had been removed
// before: the server's copy is pulled into its place, no local change is claimed.
TEST(VanishingEntry, ATrackedFileGoneBeforeThePullReadsItIsPulledAgain) {
  RepoServer f;
  const std::string a = f.add("Alpha");
  f.repo.run_json({"pull", "--all"});
  const fs::path file = *f.repo.file_of(a), held = file.string() + ".held";
  f.remote_edit_note(a, "theirs");
  Json data;
  std::thread run([&] { data = f.repo.run_json({"pull", "--all"}, 0, {{"WFLO_TEST_HOLD_READ", file.string()}}); });
  bool seen = false;
  for (int tries = 0; tries < 1000 && !(seen = fs::exists(held)); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  fs::remove(file);
  fs::remove(held);
  run.join();
  ASSERT_TRUE(seen) << "the pull never read " << file;
  EXPECT_EQ(data["pulled"], 1) << data.dump();
  EXPECT_TRUE(has(f.repo.read(file), "theirs"));
}

// The same without the seam: a file renamed back and forth beside a pair of tracked files while
// status walks the folder again and again (bounded to about two seconds).
TEST(VanishingEntry, StatusBesideARenamingEditorNeverFailsItsWalk) {
  RepoServer f;
  for (int i = 0; i < 3; ++i) f.add("Flow " + std::to_string(i));
  f.repo.run_json({"pull", "--all"});
  for (int i = 0; i < 200; ++i) f.repo.write(f.repo.workflows() / ("notes-" + std::to_string(i) + ".txt"), "n");
  const fs::path saved = f.repo.workflows() / "note.txt", temp = f.repo.workflows() / "note.txt.tmp";
  f.repo.write(saved, "x");
  std::atomic<bool> stop{false};
  std::thread editor([&] {
    std::error_code ec;
    while (!stop) {
      fs::rename(saved, temp, ec);
      fs::rename(temp, saved, ec);
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int runs = 0;
  for (; runs < 20 && std::chrono::steady_clock::now() < until; ++runs) {
    const ProcessResult r = f.repo.run({"--json", "status"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (r.exit_code != 0) break;
  }
  stop = true;
  editor.join();
  EXPECT_GT(runs, 0);
}

}  // namespace

}  // namespace vanishing_entry_cases
