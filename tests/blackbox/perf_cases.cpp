// The batch commands made the quick way (listed workflows taken as the copy, fetches overlapped)
// against the plain way (every workflow fetched by id, one request at a time, switched on by
// WFLO_TEST_ONE_BY_ONE=1): the same output to the byte, the same files, fewer or overlapped
// requests. Against the in-process fake n8n.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "store.h"
#include "support/fake_n8n.h"
#include "support/repo_server.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

const std::map<std::string, std::string> kOneByOne = {{"WFLO_TEST_ONE_BY_ONE", "1"}};

// The most requests for single workflows the server had in flight at once.
struct Overlap {
  std::atomic<int> now{0}, most{0};
  void watch(FakeN8n& n8n, std::function<std::optional<FakeReply>(const FakeRequest&)> reply = {}) {
    n8n.set_interceptor([this, reply](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.segments.size() < 4 || r.segments[2] != "workflows") return reply ? reply(r) : std::nullopt;
      int n = ++now;
      int seen = most.load();
      while (n > seen && !most.compare_exchange_weak(seen, n)) {
      }
      std::this_thread::sleep_for(3ms);
      --now;
      return reply ? reply(r) : std::nullopt;
    });
  }
  void reset() { most = 0; }
};

TEST(PerfStatusRefresh, OverlappedFetchesGiveTheSameRowsInTheSameOrder) {
  RepoServer f;
  std::vector<std::string> ids;
  for (int i = 0; i < 14; ++i) ids.push_back(f.add("Flow " + std::to_string(i)));
  ASSERT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
  // Every sync state, and rows whose refresh fails, spread over the listing.
  f.remote_edit(ids[2], "Flow 2 renamed");  // drifted
  for (int i : {5, 8}) {
    Json doc = f.repo.read_json(*f.repo.file_of(ids[i]));
    doc["nodes"][0]["parameters"]["note"] = "local";
    f.repo.write_json(*f.repo.file_of(ids[i]), doc);  // modified
  }
  f.remote_edit(ids[8], "Flow 8 renamed");  // and changed on the server too: conflict
  f.n8n.remove_workflow(ids[11]);  // missing remote
  Overlap overlap;
  overlap.watch(f.n8n, [&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.segments.back() == ids[12]) return FakeReply::json(500, {{"message", "boom"}});
    return std::nullopt;
  });

  for (const std::vector<std::string>& args : {std::vector<std::string>{"--json", "status", "--refresh"},
                                               std::vector<std::string>{"--output", "text", "status", "--refresh"}}) {
    overlap.reset();
    f.n8n.clear_requests();
    auto quick = f.repo.run(args);
    int quick_most = overlap.most;
    std::size_t quick_requests = f.n8n.request_count();
    overlap.reset();
    f.n8n.clear_requests();
    auto plain = f.repo.run(args, kOneByOne);
    EXPECT_EQ(quick.exit_code, 0) << quick.err;
    EXPECT_EQ(quick.out, plain.out);
    EXPECT_EQ(quick.err, plain.err);
    EXPECT_EQ(quick_requests, f.n8n.request_count());
    EXPECT_GT(quick_most, 1);
    EXPECT_EQ(overlap.most, 1);
  }
  Json rows = f.repo.run_json({"status", "--refresh"})["workflows"];
  std::vector<std::string> states;
  for (const auto& row : rows) states.push_back(row.value("sync_state", "-"));
  EXPECT_EQ(std::count(states.begin(), states.end(), "drifted"), 1);
  EXPECT_EQ(std::count(states.begin(), states.end(), "conflict"), 1);
  EXPECT_EQ(std::count(states.begin(), states.end(), "modified"), 1);
  EXPECT_EQ(std::count(states.begin(), states.end(), "missing_remote"), 1);
  EXPECT_EQ(std::count(states.begin(), states.end(), "-"), 1);  // the failed fetch
}

}  // namespace

namespace {

// push --all hands the store the files it indexed once; a renamed workflow still ends as one
// pair under its new name, and a stray second file of the same id goes with the old pair.
TEST(PerfPushAll, TheIndexedFilesOfAnIdAreReplacedLikeAWalkWould) {
  RepoServer f;
  std::string a = f.add("Alpha"), b = f.add("Beta");
  ASSERT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
  fs::path old_file = *f.repo.file_of(a);
  Json doc = f.repo.read_json(old_file);
  doc["name"] = "Alpha Renamed";
  f.repo.write_json(old_file, doc);
  fs::path stray = f.repo.workflows() / ("sub/alpha--" + a + ".workflow.json");
  fs::create_directories(stray.parent_path());
  f.repo.write(stray, f.repo.read(old_file));
  Json out = f.repo.run_json({"push", "--all"});
  EXPECT_EQ(out["pushed"], 1);
  EXPECT_TRUE(fs::exists(f.repo.workflows() / ("alpha-renamed--" + a + ".workflow.json")));
  EXPECT_TRUE(fs::exists(f.repo.workflows() / ("alpha-renamed--" + a + ".meta.json")));
  EXPECT_FALSE(fs::exists(old_file));
  EXPECT_FALSE(fs::exists(sidecar_path_for(old_file)));
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_TRUE(f.repo.file_of(b));
}

}  // namespace
