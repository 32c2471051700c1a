// What a lying or crashing server, and a run killed half-way, must not do to the local store:
// against the in-process fake n8n.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "api.h"
#include "support/fake_n8n.h"
#include "support/sync_repo.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

struct Fixture {
  FakeN8n n8n;
  SyncRepo repo{n8n.base_url(), n8n.api_key()};

  std::string add(const std::string& name) {
    return n8n.add_workflow(FakeN8n::workflow_doc(name))["id"].get<std::string>();
  }
  void remote_rename(const std::string& id, const std::string& new_name) {
    auto api = ApiClient::create("test", n8n.base_url(), "v1", n8n.api_key());
    ASSERT_TRUE(api.ok());
    Json wf = *n8n.workflow(id);
    auto put = api->update_workflow(id, {{"name", new_name}, {"nodes", wf["nodes"]},
                                         {"connections", wf["connections"]}, {"settings", wf["settings"]}});
    ASSERT_TRUE(put.ok()) << put.error().message;
  }
  std::size_t count(const std::string& method) const {
    std::size_t n = 0;
    for (const auto& r : n8n.requests()) n += r.method == method;
    return n;
  }
  // Every workflow file below the workflow folder, by file name.
  std::vector<std::string> workflow_files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(repo.workflows())) {
      std::string name = e.path().filename().string();
      if (name.size() > 14 && name.substr(name.size() - 14) == ".workflow.json") out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

void edit_set_node(const SyncRepo& repo, const fs::path& file, const std::string& value) {
  Json doc = repo.read_json(file);
  for (auto& node : doc["nodes"])
    if (node["name"] == "Set") node["parameters"]["note"] = value;
  repo.write_json(file, doc);
}

// ---------------------------------------------------------------- a server that lies

// GET a answered with b's document: nothing of b's tracked file (a local edit included) is
// touched, and no command takes it for a's copy.
TEST(SafetyLyingServer, AnotherWorkflowsDocumentIsNeverStored) {
  Fixture f;
  std::string a = f.add("Alpha"), b = f.add("Beta");
  f.repo.run_json({"pull", "--all"});
  fs::path a_file = *f.repo.file_of(a), b_file = *f.repo.file_of(b);
  edit_set_node(f.repo, b_file, "my edit");
  edit_set_node(f.repo, a_file, "edit of a");
  const std::string a_text = f.repo.read(a_file), b_text = f.repo.read(b_file);

  f.n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.method == "GET" && r.segments.back() == a) return FakeReply::json(200, *f.n8n.workflow(b));
    return std::nullopt;
  });
  const std::string refused = "The server returned workflow `" + b + "` when asked for `" + a + "`.";

  auto pull = f.repo.run({"--json", "pull", "--all"});
  EXPECT_EQ(pull.exit_code, 6) << pull.err;
  Json rows = parse_json_or_fail(pull.out)["data"]["results"];
  EXPECT_EQ(rows[0]["status"], "failed");
  EXPECT_EQ(rows[0]["error"], refused);

  auto one = f.repo.run({"--json", "pull", a});
  EXPECT_EQ(one.exit_code, 6);
  EXPECT_TRUE(has(one.err, refused)) << one.err;

  f.n8n.clear_requests();
  auto push = f.repo.run({"--json", "push", a});
  EXPECT_EQ(push.exit_code, 6);
  EXPECT_TRUE(has(push.err, refused)) << push.err;
  EXPECT_EQ(f.count("PUT"), 0u);

  Json status = f.repo.run_json({"status", "--refresh"});
  for (const auto& row : status["workflows"]) {
    if (row["workflow_id"] != a) continue;
    EXPECT_FALSE(row.contains("sync_state")) << row.dump();
    EXPECT_TRUE(has(row.value("remote_detail", ""), refused)) << row.dump();
  }

  EXPECT_EQ(f.repo.read(a_file), a_text);
  EXPECT_EQ(f.repo.read(b_file), b_text);
  EXPECT_EQ(f.workflow_files().size(), 2u);
}

// ---------------------------------------------------------------- replies without end

TEST(SafetyUnboundedReplies, AReplyPast256MiBIsRefused) {
  Fixture f;
  FakeReply huge;
  huge.body = " ";
  huge.streamed_bytes = (std::size_t{256} << 20) + 1;
  huge.chunked = true;
  f.n8n.push_reply(huge);
  auto r = f.repo.run({"--json", "ls"});
  EXPECT_EQ(r.exit_code, 6) << r.err;
  EXPECT_EQ(r.err, "{\"error\":{\"kind\":\"api\",\"message\":\"The server's reply "
                   "is larger than 256 MiB.\"}}\n");
}

}  // namespace
