// Against the real n8n on 127.0.0.1 (started by tests/e2e/run.sh; skipped without it): a pair
// copied into a subfolder and both files edited is refused by push --all and pull --all, which
// lose neither edit and leave the server's copy as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "api.h"
#include "canonical.h"
#include "support/fake_n8n.h"
#include "support/fixtures.h"
#include "support/real_peer.h"
#include "support/sync_repo.h"
#include "support/text.h"

namespace one_file_real_n8n {

namespace fs = std::filesystem;

namespace {

TEST(RealN8nOneFile, ACopiedPairLosesNoEditAndLeavesTheServerAsItWas) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  ApiClient api = client_of(*p);
  auto made = api.create_workflow(FakeN8n::workflow_doc(unique("wflo one file")));
  ASSERT_TRUE(made.ok()) << made.error().message;
  const std::string id = (*made)["id"];
  auto server_hash = [&] {
    auto got = api.get_workflow(id);
    EXPECT_TRUE(got.ok() && *got);
    return canonical_workflow_hash(canonical_workflow(**got).value()).value();
  };

  SyncRepo repo(p->base_url, p->api_key);
  ASSERT_EQ(repo.run({"pull", id}).exit_code, 0);
  const fs::path main = *repo.file_of(id);
  const fs::path copy = repo.workflows() / "variants" / main.filename();
  fs::create_directories(copy.parent_path());
  fs::copy_file(main, copy);
  fs::copy_file(fixture::sidecar_of(main), fixture::sidecar_of(copy));
  repo.edit_set_node(main, "main edit");
  repo.edit_set_node(copy, "copy edit");
  const std::string main_text = repo.read(main), copy_text = repo.read(copy);
  const std::string before = server_hash();
  // The files in walk order.
  const std::string first = std::min(main.string(), copy.string()), second = std::max(main.string(), copy.string());
  const std::string refusal = "`" + id + "` on `local` is tracked by 2 files: " + first + ", " + second +
                              "; keep one and move the others out of the workflow folder.";

  for (const char* all : {"push", "pull"}) {
    SCOPED_TRACE(std::string(all) + " --all");
    auto r = repo.run({"--output", "text", all, "--all"});
    EXPECT_NE(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.err, "Failed " + id + ": " + refusal)) << r.err;
    EXPECT_EQ(repo.read(main), main_text);
    EXPECT_EQ(repo.read(copy), copy_text);
    EXPECT_TRUE(fs::exists(fixture::sidecar_of(main)));
    EXPECT_TRUE(fs::exists(fixture::sidecar_of(copy)));
    EXPECT_EQ(server_hash(), before) << "the server keeps its copy";
  }
}

}  // namespace

}  // namespace one_file_real_n8n
