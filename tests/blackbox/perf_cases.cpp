// The batch commands made the quick way (listed workflows taken as the copy, fetches overlapped)
// against the plain way (every workflow fetched by id, one request at a time, switched on by
// WFLO_TEST_ONE_BY_ONE=1): the same output to the byte, the same files, fewer or overlapped
// requests. Against the in-process fake n8n.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "store.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/repo_server.h"

namespace perf_cases {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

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

// A server that lists three workflows a page, each page after the first a little late, and that
// may answer the page at offset `at` at once with a failure, or with the cursor it was asked
// with (a page that would come round again).
struct PagedListing {
  enum class Spoil { none, fails, repeats_cursor };
  std::atomic<Spoil> spoil{Spoil::none};
  std::atomic<long long> at{6};

  void serve(FakeN8n& n8n) {
    n8n.set_workflow_page_cap(3);
    n8n.set_interceptor([this, &n8n](const FakeRequest& r) -> std::optional<FakeReply> {
      auto cursor = r.param("cursor");
      if (r.segments.size() != 3 || r.segments[2] != "workflows" || !cursor) return std::nullopt;
      Json asked = fixture::parse(fake_base64_decode(*cursor).value_or("null"));
      if (spoil == Spoil::none || asked["offset"] != at.load()) {
        std::this_thread::sleep_for(15ms);
        return std::nullopt;
      }
      if (spoil == Spoil::fails) return FakeReply::json(500, {{"message", "page down"}});
      Json data = Json::array();
      std::vector<Json> all = n8n.workflows();
      for (long long i = at; i < at + 3 && i < static_cast<long long>(all.size()); ++i) data.push_back(all[i]);
      return FakeReply::json(200, {{"data", data}, {"nextCursor", *cursor}});
    });
  }
};

struct PagedCase {
  std::string label;
  PagedListing::Spoil spoil;
  long long at;
};

const std::vector<PagedCase> kPagedCases = {
    {"whole", PagedListing::Spoil::none, 0},
    {"the third page fails", PagedListing::Spoil::fails, 6},
    {"the third page repeats its cursor", PagedListing::Spoil::repeats_cursor, 6},
    {"the last page fails", PagedListing::Spoil::fails, 9},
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
  // Odd rows and the failing one are listed without their nodes, so they are fetched by id.
  f.n8n.set_listed_item_change([&](Json& wf) {
    auto pos = std::find(ids.begin(), ids.end(), wf["id"]) - ids.begin();
    if (pos % 2 == 1 || pos == 12) wf.erase("nodes");
  });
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
    // The seven odd rows (the one the listing no longer has among them) and the failing one.
    EXPECT_EQ(f.count_requests("GET", "/workflows/"), 8u);
    overlap.reset();
    f.n8n.clear_requests();
    auto plain = f.repo.run(args, kOneByOne);
    EXPECT_EQ(f.count_requests("GET", "/workflows/"), ids.size());
    EXPECT_EQ(quick.exit_code, 0) << quick.err;
    EXPECT_EQ(quick.out, plain.out);
    EXPECT_EQ(quick.err, plain.err);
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

// The listing stands for the remote copies only where it can: a listing that fails, an item
// listed twice or one that lacks part of the workflow leave their rows to fetches by id, and a
// fetch about another workflow is reported as the plain way reports it.
TEST(PerfStatusRefresh, TheListingChangesNoRowOrCount) {
  RepoServer f;
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(f.add("Flow " + std::to_string(i)));
  ASSERT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
  f.remote_edit(ids[1], "Flow 1 renamed");
  f.remote_edit(ids[6], "Flow 6 renamed");
  f.repo.edit_set_node(*f.repo.file_of(ids[3]), "local");
  const Json other = *f.n8n.workflow(ids[0]);
  const std::string& lying = ids[5];
  bool list_fails = false;
  f.n8n.set_listed_item_change([&](Json& wf) {
    if (wf["id"] == lying || wf["id"] == ids[6]) wf.erase("connections");
  });
  f.n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.segments.back() == "workflows" && list_fails) return FakeReply::json(500, {{"message", "list down"}});
    if (r.segments.back() == lying) return FakeReply::json(200, other);
    return std::nullopt;
  });
  for (bool failing_list : {false, true}) {
    list_fails = failing_list;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json", "status", "--refresh"},
          std::vector<std::string>{"--output", "text", "status", "--refresh"}}) {
      f.n8n.clear_requests();
      RepoRun quick = run_in_repo(f.repo, args, {});
      std::size_t fetched = f.count_requests("GET", "/workflows/");
      RepoRun plain = run_in_repo(f.repo, args, kOneByOne);
      EXPECT_TRUE(quick.status.ok()) << failing_list;
      EXPECT_EQ(quick.out, plain.out) << failing_list;
      EXPECT_EQ(quick.err, plain.err) << failing_list;
      EXPECT_EQ(fetched, failing_list ? ids.size() : 2u);
    }
  }
  list_fails = false;
  Json rows = f.repo.run_json({"status", "--refresh"})["workflows"];
  ASSERT_EQ(rows.size(), ids.size());
  std::map<std::string, std::string> state;
  for (const auto& row : rows) state[row["workflow_id"]] = row.value("sync_state", "-");
  EXPECT_EQ(state[ids[1]], "drifted");
  EXPECT_EQ(state[ids[3]], "modified");
  EXPECT_EQ(state[ids[5]], "-");  // the reply named another workflow
  EXPECT_EQ(state[ids[6]], "drifted");
  EXPECT_EQ(state[ids[7]], "clean");
}

// A single tracked workflow is still fetched by id alone, without the listing.
TEST(PerfStatusRefresh, OneTrackedWorkflowIsFetchedWithoutTheListing) {
  RepoServer f;
  std::string id = f.add("Only");
  ASSERT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
  f.n8n.clear_requests();
  Json out = f.repo.run_json({"status", "--refresh"});
  EXPECT_EQ(out["sync_summary"]["clean"], 1);
  EXPECT_EQ(f.n8n.request_count(), 1u);
  EXPECT_EQ(f.count_requests("GET", "/workflows/" + id), 1u);
}

// Over a listing of many pages, each asked for while the one before is read: the rows of the
// pages before a failing or lying one come from the listing, the rest are fetched by id, and
// every byte is the plain run's.
TEST(PerfStatusRefresh, APagedListingThatFailsOrLiesChangesNoRow) {
  RepoServer f;
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(f.add("Flow " + std::to_string(i)));
  ASSERT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
  f.remote_edit(ids[1], "Flow 1 renamed");
  f.remote_edit(ids[7], "Flow 7 renamed");
  f.repo.edit_set_node(*f.repo.file_of(ids[4]), "local");
  PagedListing listing;
  listing.serve(f.n8n);
  // Rows the listing did not reach are fetched: none, those from the failed page on, or those
  // after the lying page (whose own items were read before its cursor was refused).
  const std::map<std::string, std::size_t> fetched = {{"whole", 0},
                                                      {"the third page fails", 4},
                                                      {"the third page repeats its cursor", 1},
                                                      {"the last page fails", 1}};
  for (const auto& c : kPagedCases) {
    listing.spoil = c.spoil;
    listing.at = c.at;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--json", "status", "--refresh"},
                                                 std::vector<std::string>{"--output", "text", "status", "--refresh"}}) {
      f.n8n.clear_requests();
      RepoRun quick = run_in_repo(f.repo, args, {});
      EXPECT_EQ(f.count_requests("GET", "/workflows/"), fetched.at(c.label)) << c.label;
      RepoRun plain = run_in_repo(f.repo, args, kOneByOne);
      EXPECT_TRUE(quick.status.ok()) << c.label;
      EXPECT_EQ(quick.out, plain.out) << c.label;
      EXPECT_EQ(quick.err, plain.err) << c.label;
    }
  }
  listing.spoil = PagedListing::Spoil::none;
  Json rows = f.repo.run_json({"status", "--refresh"})["workflows"];
  std::map<std::string, std::string> state;
  for (const auto& row : rows) state[row["workflow_id"]] = row.value("sync_state", "-");
  EXPECT_EQ(state[ids[1]], "drifted");
  EXPECT_EQ(state[ids[4]], "modified");
  EXPECT_EQ(state[ids[7]], "drifted");
  EXPECT_EQ(state[ids[9]], "clean");
}

// credential ls reads the credential references of listed workflows from the listing and
// fetches only the rest, overlapped; every byte of its output is the plain way's, also when a
// fetch fails (the command fails with that fetch's error) or answers about another workflow.
TEST(PerfCredentialLs, ListedWorkflowsGiveTheSameReferences) {
  RepoServer f;
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    Json wf = FakeN8n::workflow_doc("Flow " + std::to_string(i));
    wf["nodes"][1]["credentials"] = {{"httpBasicAuth", {{"id", "c" + std::to_string(i % 3)}, {"name", "Basic " + std::to_string(i % 3)}}}};
    if (i % 4 == 0) wf["nodes"][0]["credentials"] = {{"slackApi", {{"id", "s1"}, {"name", "Slack"}}}};
    ids.push_back(f.n8n.add_workflow(wf)["id"]);
  }
  f.n8n.add_credential({{"name", "Basic 0"}, {"type", "httpBasicAuth"}, {"data", {{"user", "u"}, {"password", "p"}}}});
  Overlap overlap;
  std::string failing, lying;
  f.n8n.set_listed_item_change([&](Json& wf) {
    auto pos = std::find(ids.begin(), ids.end(), wf["id"]) - ids.begin();
    if (pos % 2 == 1) wf.erase("tags");
  });
  const Json other = *f.n8n.workflow(ids[0]);
  overlap.watch(f.n8n, [&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.segments.back() == "workflows") return std::nullopt;
    auto pos = std::find(ids.begin(), ids.end(), r.segments.back()) - ids.begin();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max<long>(0, 30 - 3 * pos)));
    if (r.segments.back() == failing) return FakeReply::json(500, {{"message", "boom"}});
    if (r.segments.back() == lying) return FakeReply::json(200, other);
    return std::nullopt;
  });
  struct Case {
    std::string failing, lying, error;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {ids[3], "", "boom"},
      {"", ids[7], "The server returned workflow `" + ids[0] + "` when asked for `" + ids[7] + "`."},
      {ids[9], ids[5], "The server returned workflow `" + ids[0] + "` when asked for `" + ids[5] + "`."},
  };
  for (const auto& c : cases) {
    failing = c.failing;
    lying = c.lying;
    for (std::string source : {"workflow-refs", "auto"}) {
      for (const std::vector<std::string>& mode : {std::vector<std::string>{"--json"}, std::vector<std::string>{"--output", "text"}}) {
        std::vector<std::string> args = mode;
        args.insert(args.end(), {"credential", "ls", "--source", source});
        overlap.reset();
        f.n8n.clear_requests();
        RepoRun quick = run_in_repo(f.repo, args, {});
        int quick_most = overlap.most;
        EXPECT_EQ(f.count_requests("GET", "/workflows/"), 5u);  // the odd ones
        overlap.reset();
        RepoRun plain = run_in_repo(f.repo, args, kOneByOne);
        ASSERT_EQ(quick.status.ok(), c.error.empty()) << source << c.error;
        ASSERT_EQ(plain.status.ok(), c.error.empty()) << source << c.error;
        if (!c.error.empty()) {
          EXPECT_EQ(quick.status.error().message, c.error);
          EXPECT_EQ(plain.status.error().message, c.error);
        }
        EXPECT_EQ(quick.out, plain.out) << source;
        EXPECT_EQ(quick.err, plain.err) << source;
        EXPECT_GT(quick_most, 1);
        EXPECT_EQ(overlap.most, 1);
      }
    }
  }
  failing.clear();
  lying.clear();
  Json data = f.repo.run_json({"credential", "ls", "--source", "workflow-refs"});
  ASSERT_EQ(data["credentials"].size(), 4u);
  for (const auto& row : data["credentials"])
    EXPECT_EQ(row["workflow_count"], row["credential_type"] == "slackApi" ? 3 : (row["credential_id"] == "c0" ? 4 : 3));
}

// Over a listing of many pages, each asked for while the one before is read, credential ls
// gives the plain run's output, and a failing or lying page fails it the same way.
TEST(PerfCredentialLs, APagedListingThatFailsOrLiesGivesThePlainRunsOutput) {
  RepoServer f;
  for (int i = 0; i < 10; ++i) {
    Json wf = FakeN8n::workflow_doc("Flow " + std::to_string(i));
    wf["nodes"][1]["credentials"] = {{"httpBasicAuth", {{"id", "c" + std::to_string(i % 4)}, {"name", "Basic"}}}};
    f.n8n.add_workflow(wf);
  }
  PagedListing listing;
  listing.serve(f.n8n);
  const std::map<std::string, std::string> error = {
      {"whole", ""},
      {"the third page fails", "page down"},
      {"the third page repeats its cursor", "The server repeated a page cursor."},
      {"the last page fails", "page down"}};
  for (const auto& c : kPagedCases) {
    listing.spoil = c.spoil;
    listing.at = c.at;
    for (const std::vector<std::string>& mode : {std::vector<std::string>{"--json"}, std::vector<std::string>{"--output", "text"}}) {
      std::vector<std::string> args = mode;
      args.insert(args.end(), {"credential", "ls", "--source", "workflow-refs"});
      f.n8n.clear_requests();
      RepoRun quick = run_in_repo(f.repo, args, {});
      EXPECT_EQ(f.count_requests("GET", "/workflows/"), 0u) << c.label;
      RepoRun plain = run_in_repo(f.repo, args, kOneByOne);
      const std::string& expected = error.at(c.label);
      ASSERT_EQ(quick.status.ok(), expected.empty()) << c.label;
      ASSERT_EQ(plain.status.ok(), expected.empty()) << c.label;
      if (!expected.empty()) {
        EXPECT_EQ(quick.status.error().message, expected) << c.label;
        EXPECT_EQ(plain.status.error().message, expected) << c.label;
      }
      EXPECT_EQ(quick.out, plain.out) << c.label;
      EXPECT_EQ(quick.err, plain.err) << c.label;
    }
  }
  listing.spoil = PagedListing::Spoil::none;
  Json data = f.repo.run_json({"credential", "ls", "--source", "workflow-refs"});
  ASSERT_EQ(data["credentials"].size(), 4u);
  for (const auto& row : data["credentials"]) EXPECT_EQ(row["workflow_count"], row["credential_id"] < "c2" ? 3 : 2);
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

// A server-assigned stamp says in which order the server took the pushes, which overlapped
// chains may change; everything else must be the same to the byte.
std::map<std::string, std::string> without_server_stamps(std::map<std::string, std::string> files) {
  static const std::regex stamp(R"re("(updatedAt|remote_updated_at|versionId)": *"[^"]*")re");
  for (auto& [path, text] : files) text = std::regex_replace(text, stamp, "\"$1\": \"-\"");
  return files;
}

// One side of a push --all comparison: a server and a repository in the same state as the
// other side's, and a server that answers the chains out of order, fails one PUT, answers one
// re-fetch about another workflow and has changed one workflow since the pull.
struct PushSide {
  RepoServer f;
  std::vector<std::string> ids;
  std::map<std::string, int> gets;
  std::mutex mutex;
  Overlap overlap;

  PushSide() {
    for (int i = 0; i < 12; ++i) ids.push_back(f.add("Flow " + std::to_string(i)));
    EXPECT_TRUE(run_in_repo(f.repo, {"pull", "--all"}).status.ok());  // the fixed clock: sidecars compare
    for (int i : {1, 2, 3, 5, 6, 8, 9, 10, 11}) f.repo.edit_set_node(*f.repo.file_of(ids[i]), "edit " + std::to_string(i));
    fs::remove(*f.repo.file_of(ids[4]));  // an orphaned sidecar: skipped
    f.remote_edit(ids[6], "Flow 6 renamed");  // conflict
    const Json other = *f.n8n.workflow(ids[0]);
    overlap.watch(f.n8n, [this, other](const FakeRequest& r) -> std::optional<FakeReply> {
      const std::string& id = r.segments.back();
      auto pos = std::find(ids.begin(), ids.end(), id) - ids.begin();
      std::this_thread::sleep_for(std::chrono::milliseconds(std::max<long>(0, 24 - 2 * pos)));
      if (r.method == "PUT" && id == ids[8]) return FakeReply::json(500, {{"message", "boom"}});
      if (r.method == "GET" && id == ids[10]) {
        std::lock_guard lock(mutex);
        if (++gets[id] == 2) return FakeReply::json(200, other);
      }
      return std::nullopt;
    });
  }
};

// push --all runs up to four chains at once; every note, row, count, file and the envelope (in
// the error's details when a chain fails) are the plain run's.
TEST(PerfPushAll, OverlappedChainsGiveThePlainRunsRowsAndFiles) {
  for (const std::vector<std::string>& mode : {std::vector<std::string>{"--json"}, std::vector<std::string>{"--output", "text"}}) {
    PushSide quick_side, plain_side;
    std::vector<std::string> args = mode;
    args.insert(args.end(), {"push", "--all"});
    RepoRun quick = run_in_repo(quick_side.f.repo, args, {});
    RepoRun plain = run_in_repo(plain_side.f.repo, args, kOneByOne);
    ASSERT_FALSE(quick.status.ok());
    ASSERT_FALSE(plain.status.ok());
    EXPECT_EQ(quick.status.error().message, "3 of 12 workflow(s) failed to push.");
    EXPECT_EQ(quick.status.error().message, plain.status.error().message);
    // Each side has its own repository and server: paths below the root and the port differ.
    auto details = [](const RepoRun& run, const PushSide& side) {
      std::string text = compact_json(*run.status.error().details);
      for (std::size_t at; (at = text.find(side.f.repo.root().string())) != std::string::npos;)
        text.replace(at, side.f.repo.root().string().size(), "<root>");
      return text;
    };
    EXPECT_EQ(details(quick, quick_side), details(plain, plain_side));
    EXPECT_EQ(quick.out, plain.out);
    EXPECT_EQ(quick.err, plain.err);
    quick.files.erase("n8n.toml");
    plain.files.erase("n8n.toml");
    EXPECT_EQ(without_server_stamps(quick.files), without_server_stamps(plain.files));
    EXPECT_GT(quick_side.overlap.most, 1);
    EXPECT_EQ(plain_side.overlap.most, 1);
    const Json& rows = (*quick.status.error().details)["results"];
    ASSERT_EQ(rows.size(), 12u);
    auto status_of = [&](int i) { return (*result_row(rows, quick_side.ids[i]))["status"]; };
    EXPECT_EQ(status_of(0), "unchanged");
    EXPECT_EQ(status_of(4), "skipped");
    EXPECT_EQ(status_of(6), "failed");
    EXPECT_EQ(status_of(8), "failed");
    EXPECT_EQ((*result_row(rows, quick_side.ids[8]))["error"], "boom");
    EXPECT_EQ(status_of(10), "failed");
    EXPECT_EQ(status_of(11), "pushed");
    for (int i : {1, 2, 3, 5, 9, 11})
      EXPECT_EQ(quick_side.f.n8n.workflow(quick_side.ids[i])->at("nodes"), plain_side.f.n8n.workflow(plain_side.ids[i])->at("nodes"));
  }
}

// A sidecar the status pass cannot read until the test lets it: the run is told to hold its read
// there (env()), and feed() lets it go once the run is held.
class HeldSidecar {
 public:
  HeldSidecar(const SyncRepo&, const fs::path& workflow_file) : path_(sidecar_path_for(workflow_file)) {}
  ~HeldSidecar() { fs::remove(mark()); }
  std::map<std::string, std::string> env(std::map<std::string, std::string> more = {}) const {
    more["WFLO_TEST_HOLD_READ"] = path_.string();
    return more;
  }
  // Lets the held read go once a reader waits there (waiting up to 10 s).
  void feed() const {
    for (int tries = 0; tries < 1000; ++tries) {
      if (fs::exists(mark())) {
        fs::remove(mark());
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "nobody read " << path_;
  }

 private:
  fs::path mark() const { return fs::path(path_.string() + ".held"); }
  fs::path path_;
};

// The server has seen the n-th request of a method for a single workflow.
struct NthRequest {
  std::promise<void> seen;
  std::atomic<int> count{0};
  void watch(FakeN8n& n8n, const std::string& method, int n) {
    n8n.set_interceptor([this, method, n](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.method == method && r.segments.size() >= 4 && r.segments[2] == "workflows" && ++count == n)
        seen.set_value();
      return std::nullopt;
    });
  }
};

// The chains do not wait for the whole status pass: while the pass is held on a file it cannot
// read yet, the modified files it has already judged are pushed, more of them than there are
// lanes (a chain that may not store yet leaves its lane to the next).
TEST(PerfPushAll, ChainsRunWhileTheStatusPassStillReads) {
  RepoServer f;
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(f.add("Flow " + std::to_string(i)));
  std::string last = f.add("Zulu");
  ASSERT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
  for (const auto& id : ids) f.repo.edit_set_node(*f.repo.file_of(id), "edit");
  HeldSidecar held(f.repo, *f.repo.file_of(last));
  NthRequest put;
  put.watch(f.n8n, "PUT", 6);
  std::atomic<bool> before_the_pass_ended{false};
  std::jthread feeder([&] {
    before_the_pass_ended = put.seen.get_future().wait_for(5s) == std::future_status::ready;
    held.feed();
  });
  Json out = f.repo.run_json({"push", "--all"}, 0, held.env());
  feeder.join();
  EXPECT_TRUE(before_the_pass_ended) << "the pushes waited for every file to be judged";
  EXPECT_EQ(out["pushed"], 6);
  EXPECT_EQ(out["unchanged"], 1);
  EXPECT_EQ((*result_row(out["results"], last))["status"], "unchanged");
  for (const auto& id : ids) EXPECT_EQ(f.n8n.workflow(id)->at("nodes"), f.repo.read_json(*f.repo.file_of(id))["nodes"]);
}

// A push that renames its pair also takes a stray copy of the same id with it; a chain that is
// done before the status pass is must not store until the pass has judged that copy as it was.
TEST(PerfPushAll, AStoreWaitsUntilTheStatusPassHasJudgedEveryFile) {
  for (const auto& env : {std::map<std::string, std::string>{}, kOneByOne}) {
    RepoServer f;
    std::string a = f.add("Alpha"), m = f.add("Middle");
    ASSERT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
    fs::path old_file = *f.repo.file_of(a);
    // A clean copy of the pair in a folder the pass reaches after the held file.
    fs::path stray = f.repo.workflows() / ("zz/alpha--" + a + ".workflow.json");
    fs::create_directories(stray.parent_path());
    f.repo.write(stray, f.repo.read(old_file));
    f.repo.write(sidecar_path_for(stray), f.repo.read(sidecar_path_for(old_file)));
    Json doc = f.repo.read_json(old_file);
    doc["name"] = "Omega";
    f.repo.write_json(old_file, doc);
    HeldSidecar held(f.repo, *f.repo.file_of(m));
    NthRequest put;
    put.watch(f.n8n, "PUT", 1);
    std::jthread feeder([&] {
      // Time for the chain to re-fetch and store, were it to store at once.
      (void)put.seen.get_future().wait_for(env.empty() ? 5s : 0s);
      std::this_thread::sleep_for(150ms);
      held.feed();
    });
    Json out = f.repo.run_json({"push", "--all"}, 0, held.env(env));
    feeder.join();
    const Json& rows = out["results"];
    ASSERT_EQ(rows.size(), 3u) << rows.dump();
    EXPECT_EQ(rows[0]["status"], "pushed");
    EXPECT_EQ(rows[0]["workflow_path"], (f.repo.workflows() / ("omega--" + a + ".workflow.json")).string());
    EXPECT_EQ(rows[1]["workflow_id"], m);
    EXPECT_EQ(rows[1]["status"], "unchanged");
    EXPECT_EQ(rows[2]["workflow_path"], stray.string());
    EXPECT_EQ(rows[2]["status"], "unchanged") << rows[2].dump();
    EXPECT_TRUE(fs::exists(f.repo.workflows() / ("omega--" + a + ".meta.json")));
    EXPECT_FALSE(fs::exists(old_file));
    EXPECT_FALSE(fs::exists(stray));
    EXPECT_FALSE(fs::exists(sidecar_path_for(stray)));
  }
}

}  // namespace

namespace {

std::vector<std::string> with_pull_all(std::vector<std::string> mode) {
  mode.insert(mode.end(), {"pull", "--all"});
  return mode;
}

// A listed item is the copy only when it holds every member the canonical form keeps, each of
// its kind; any other item is fetched by id, and what is written is the same either way.
TEST(PerfPullAll, AListedItemIsTheCopyOnlyWhenItHoldsTheWholeWorkflow) {
  RepoServer f;
  const std::vector<std::pair<std::string, std::function<void(Json&)>>> spoils = {
      {"no nodes", [](Json& wf) { wf.erase("nodes"); }},
      {"no connections", [](Json& wf) { wf.erase("connections"); }},
      {"no settings", [](Json& wf) { wf.erase("settings"); }},
      {"no tags", [](Json& wf) { wf.erase("tags"); }},
      {"no active", [](Json& wf) { wf.erase("active"); }},
      {"no name", [](Json& wf) { wf.erase("name"); }},
      {"tags not a list", [](Json& wf) { wf["tags"] = nullptr; }},
      {"settings not an object", [](Json& wf) { wf["settings"] = Json::array(); }},
      {"nodes not a list", [](Json& wf) { wf["nodes"] = Json::object(); }},
      {"connections not an object", [](Json& wf) { wf["connections"] = Json::array(); }},
      {"enveloped", [](Json& wf) { wf["data"] = Json::object(); }},
  };
  std::map<std::string, std::size_t> spoiled;  // id -> case
  for (std::size_t i = 0; i < spoils.size(); ++i) spoiled[f.add("Spoiled " + std::to_string(i))] = i;
  std::vector<std::string> whole;
  for (int i = 0; i < 4; ++i) whole.push_back(f.add("Whole " + std::to_string(i)));
  Json tagged = FakeN8n::workflow_doc("Tagged");
  tagged["tags"] = Json::array({{{"id", "t1"}, {"name", "ops"}, {"createdAt", "x"}, {"updatedAt", "y"}}});
  whole.push_back(f.n8n.add_workflow(tagged)["id"]);
  Json leaky = FakeN8n::workflow_doc("Leaky");  // its warning comes from a listed copy too
  leaky["nodes"][1]["parameters"]["apiKey"] = "sk_live_0123456789abcdefghijklmnop";
  whole.push_back(f.n8n.add_workflow(leaky)["id"]);
  f.n8n.set_listed_item_change([&](Json& wf) {
    if (auto it = spoiled.find(wf["id"]); it != spoiled.end()) spoils[it->second].second(wf);
  });

  SyncRepo plain_repo(f.n8n.base_url(), f.n8n.api_key());
  for (const std::vector<std::string>& mode : {std::vector<std::string>{"--json"}, std::vector<std::string>{"--output", "text"}}) {
    f.n8n.clear_requests();
    RepoRun quick = run_in_repo(f.repo, with_pull_all(mode), {});
    for (const auto& [id, k] : spoiled) EXPECT_EQ(f.count_requests("GET", "/workflows/" + id), 1u) << spoils[k].first;
    for (const auto& id : whole) EXPECT_EQ(f.count_requests("GET", "/workflows/" + id), 0u) << id;
    RepoRun plain = run_in_repo(plain_repo, with_pull_all(mode), kOneByOne);
    EXPECT_TRUE(quick.status.ok());
    EXPECT_EQ(quick.out, plain.out);
    EXPECT_EQ(quick.err, plain.err);
    EXPECT_EQ(quick.files, plain.files);
  }
  for (const auto& id : whole) EXPECT_TRUE(f.repo.file_of(id)) << id;
  // The text round found everything unchanged, from the listed copies too.
  EXPECT_EQ(f.repo.run_json({"pull", "--all"})["unchanged"], spoils.size() + whole.size());
}

// Fetches that answer out of order, one that fails and one about another workflow: every note,
// progress step, row and the envelope in listing order, as the plain way gives them.
TEST(PerfPullAll, OverlappedFetchesKeepTheListingOrder) {
  RepoServer f;
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) ids.push_back(f.add("Flow " + std::to_string(i)));
  const std::string& failing = ids[4];
  const std::string& lying = ids[7];
  const Json other = *f.n8n.workflow(ids[0]);
  Overlap overlap;
  // Odd rows are listed without nodes, so listed copies and fetches alternate; early fetches
  // answer last.
  f.n8n.set_listed_item_change([&](Json& wf) {
    auto pos = std::find(ids.begin(), ids.end(), wf["id"]) - ids.begin();
    if (pos % 2 == 1 || wf["id"] == failing) wf.erase("nodes");
  });
  overlap.watch(f.n8n, [&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.segments.back() == "workflows") return std::nullopt;  // the listing
    auto pos = std::find(ids.begin(), ids.end(), r.segments.back()) - ids.begin();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max<long>(0, 40 - 4 * pos)));
    if (r.segments.back() == failing) return FakeReply::json(500, {{"message", "boom"}});
    if (r.segments.back() == lying) return FakeReply::json(200, other);
    return std::nullopt;
  });

  for (bool json : {true, false}) {
    SyncRepo quick_repo(f.n8n.base_url(), f.n8n.api_key()), plain_repo(f.n8n.base_url(), f.n8n.api_key());
    std::vector<std::string> mode = json ? std::vector<std::string>{"--json"} : std::vector<std::string>{"--output", "text"};
    overlap.reset();
    f.n8n.clear_requests();
    RepoRun quick = run_in_repo(quick_repo, with_pull_all(mode), {}, !json);
    int quick_most = overlap.most;
    EXPECT_EQ(f.count_requests("GET", "/workflows/"), 7u);  // six odd rows and the failing one
    overlap.reset();
    RepoRun plain = run_in_repo(plain_repo, with_pull_all(mode), kOneByOne, !json);
    EXPECT_FALSE(quick.status.ok());
    EXPECT_EQ(quick.status.error().message, "2 of 12 workflow(s) failed to pull.");
    EXPECT_EQ(quick.out, plain.out);
    EXPECT_EQ(quick.err, plain.err);
    EXPECT_EQ(quick.files, plain.files);
    EXPECT_GT(quick_most, 1);
    EXPECT_EQ(overlap.most, 1);
    if (json) {
      Json data = fixture::parse(quick.out)["data"];
      ASSERT_EQ(data["results"].size(), ids.size());
      for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(data["results"][i]["workflow_id"], ids[i]);
      EXPECT_EQ(data["results"][4]["status"], "failed");
      EXPECT_EQ(data["results"][4]["error"], "boom");
      EXPECT_EQ(data["results"][7]["error"],
                "The server returned workflow `" + ids[0] + "` when asked for `" + lying + "`.");
      EXPECT_FALSE(quick_repo.file_of(lying));
    } else {
      // The progress line counts the rows done, one by one.
      std::size_t at = 0;
      for (std::size_t i = 1; i <= ids.size(); ++i) {
        at = quick.err.find("Pulling " + std::to_string(i) + "/12", at);
        EXPECT_NE(at, std::string::npos) << i;
      }
    }
  }
}

}  // namespace

namespace {

// Over a listing of many pages, each asked for while the one before is read (its copies
// canonicalised and spilled meanwhile): every note, row, file and error is the plain run's, into
// an empty repository and in sync, also when a later page fails or repeats a cursor.
TEST(PerfPullAll, APagedListingThatFailsOrLiesGivesThePlainRunsOutput) {
  RepoServer f;
  for (int i = 0; i < 10; ++i) f.add("Flow " + std::to_string(i));
  PagedListing listing;
  listing.serve(f.n8n);
  for (const auto& c : kPagedCases) {
    listing.spoil = c.spoil;
    listing.at = c.at;
    for (bool json : {true, false}) {
      SyncRepo quick_repo(f.n8n.base_url(), f.n8n.api_key()), plain_repo(f.n8n.base_url(), f.n8n.api_key());
      fs::create_directories(quick_repo.root() / ".n8n");
      std::vector<std::string> mode = json ? std::vector<std::string>{"--json"} : std::vector<std::string>{"--output", "text"};
      for (int round = 0; round < 2; ++round) {  // into an empty repository, then in sync
        f.n8n.clear_requests();
        RepoRun quick = run_in_repo(quick_repo, with_pull_all(mode), {}, !json);
        std::size_t pages = f.count_requests("GET", "/workflows");
        RepoRun plain = run_in_repo(plain_repo, with_pull_all(mode), kOneByOne, !json);
        EXPECT_EQ(pages, c.spoil == PagedListing::Spoil::none ? 4u : c.at / 3 + 1) << c.label;
        EXPECT_EQ(quick.status.ok(), c.spoil == PagedListing::Spoil::none) << c.label;
        if (!quick.status.ok() && !plain.status.ok()) {
          EXPECT_EQ(quick.status.error().message, plain.status.error().message) << c.label;
        }
        EXPECT_EQ(quick.status.ok(), plain.status.ok()) << c.label;
        EXPECT_EQ(quick.out, plain.out) << c.label;
        EXPECT_EQ(quick.err, plain.err) << c.label;
        EXPECT_EQ(quick.files, plain.files) << c.label;
      }
    }
  }
}

// The listed copies wait for the listing in an unnamed file; with it or without it (the fallback
// when it cannot be made) every byte written and printed is the same, into an empty repository
// and again after the server renamed and edited some.
TEST(PerfPullAll, TheSpillFileChangesNoByteWritten) {
  RepoServer f;
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(f.add("Flow " + std::to_string(i)));
  Json leaky = FakeN8n::workflow_doc("Leaky");
  leaky["nodes"][1]["parameters"]["apiKey"] = "sk_live_0123456789abcdefghijklmnop";
  ids.push_back(f.n8n.add_workflow(leaky)["id"]);
  const std::map<std::string, std::string> kNoSpill = {{"WFLO_TEST_NO_SPILL", "1"}};

  for (bool json : {true, false}) {
    SyncRepo spilled(f.n8n.base_url(), f.n8n.api_key()), held(f.n8n.base_url(), f.n8n.api_key());
    fs::create_directories(spilled.root() / ".n8n");  // the file's usual home
    std::vector<std::string> mode = json ? std::vector<std::string>{"--json"} : std::vector<std::string>{"--output", "text"};
    for (int round = 0; round < 3; ++round) {
      if (round == 1) {
        f.remote_edit(ids[1], "Flow 1 renamed");
        f.remote_edit(ids[6], "Leaky renamed");
      }
      RepoRun a = run_in_repo(spilled, with_pull_all(mode), {});
      RepoRun b = run_in_repo(held, with_pull_all(mode), kNoSpill);
      EXPECT_TRUE(a.status.ok()) << round;
      EXPECT_EQ(a.out, b.out) << round;
      EXPECT_EQ(a.err, b.err) << round;
      EXPECT_EQ(a.files, b.files) << round;
      // Nothing of the spill file is left behind.
      for (const auto& e : fs::directory_iterator(spilled.root() / ".n8n"))
        EXPECT_EQ(e.path().filename(), "cache") << e.path();
    }
    EXPECT_TRUE(spilled.file_of(ids[6]));
  }
}

// In sync, the listing is all a pull needs: no workflow is fetched and no file is touched.
TEST(PerfPullAll, InSyncNothingIsFetchedOrWritten) {
  RepoServer f;
  for (int i = 0; i < 5; ++i) f.add("Flow " + std::to_string(i));
  ASSERT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
  std::map<fs::path, fs::file_time_type> before;
  for (const auto& e : fs::recursive_directory_iterator(f.repo.root()))
    if (e.is_regular_file()) before[e.path()] = e.last_write_time();
  std::this_thread::sleep_for(20ms);
  f.n8n.clear_requests();
  Json out = f.repo.run_json({"pull", "--all"});
  EXPECT_EQ(out["unchanged"], 5);
  EXPECT_EQ(f.count_requests("GET", "/workflows/"), 0u);
  std::map<fs::path, fs::file_time_type> after;
  for (const auto& e : fs::recursive_directory_iterator(f.repo.root()))
    if (e.is_regular_file()) after[e.path()] = e.last_write_time();
  EXPECT_EQ(after, before);
}

}  // namespace

}  // namespace perf_cases
