// ls, get, pull, diff and the push body against a real n8n on loopback. The server's address and
// API key come from WFLO_E2E_BASE_URL and WFLO_E2E_API_KEY (tests/e2e/n8n.sh start writes them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "api.h"
#include "canonical.h"
#include "payload.h"
#include "support/real_peer.h"
#include "support/wflo_runner.h"
#include "support/fixtures.h"

namespace dispatch_real_n8n {

namespace fs = std::filesystem;

namespace {

// Both members are copies of the environment text, so the struct stays valid on its own.
struct RealServer {
  std::string base_url;
  std::string api_key;
};

// Both variables must be present: if either is unset the result is nullopt, the same as when both
// are. A variable set to an empty string counts as present, because only the null pointer is
// tested.
std::optional<RealServer> real_server() {
  const char* base = std::getenv("WFLO_E2E_BASE_URL");
  const char* key = std::getenv("WFLO_E2E_API_KEY");
  if (!base || !key) return std::nullopt;
  return RealServer{base, key};
}

#define REQUIRE_REAL_SERVER(server)                                                         \
  auto server##_opt = real_server();                                                        \
  if (!server##_opt) PEER_ABSENT("WFLO_E2E_BASE_URL / WFLO_E2E_API_KEY not set");        \
  const RealServer& server = *server##_opt;                                                 \
  ASSERT_EQ(server.base_url.rfind("http://127.0.0.1:", 0), 0u) << "loopback servers only"

using fixture::parse;

// The name is spliced into the JSON text without escaping, so it must hold no quote or backslash.
// Node order matters to the callers: they edit nodes[0], the webhook, and nodes[1], the Shape
// node, by index.
Json sample_workflow(const std::string& name) {
  return parse(R"({
    "name": ")" + name + R"(",
    "id": "local-only", "active": true, "tags": [{"name": "t"}],
    "settings": {"binaryMode": "separate", "timezone": "UTC"},
    "nodes": [
      {"id": "n1", "name": "Hook", "type": "n8n-nodes-base.webhook", "typeVersion": 1, "position": [0, 0],
       "parameters": {"path": "/dispatch-e2e/orders/", "httpMethod": "POST"}},
      {"id": "n2", "name": "Shape", "type": "n8n-nodes-base.set", "typeVersion": 3.4, "position": [220, 0],
       "parameters": {}}
    ],
    "connections": {"Hook": {"main": [[{"node": "Shape", "type": "main", "index": 0}]]}}
  })");
}

// Keeps a reference to the server, which must outlive the repository. The alias `e2e` in the toml
// is what ties the instance to the variable WFLO_TOKEN_E2E below; the key itself is not written to
// the file.
struct RealRepo {
  TempDir dir;
  const RealServer& server;
  explicit RealRepo(const RealServer& s) : server(s) {
    dir.write("n8n.toml", "schema_version = 1\ndefault_instance = \"e2e\"\n\n[instances.e2e]\nbase_url = \"" +
                              s.base_url + "\"\n");
    fs::create_directories(dir / "workflows");
  }
  ProcessResult run(std::vector<std::string> args) const {
    return run_wflo({std::move(args), {{"WFLO_TOKEN_E2E", server.api_key}}, "", dir.path()});
  }
};

// A client of the test's own, with the workflows an earlier, interrupted run left behind removed.
ApiClient client_for(const RealServer& s, const std::string& leftover_prefix) {
  auto c = ApiClient::create("test", s.base_url, "v1", s.api_key);
  EXPECT_TRUE(c.ok()) << c.error().message;
  ApiClient api = std::move(c).value();
  auto old = api.list_workflows({.name_filter = leftover_prefix});
  // Best effort: a failed listing is passed over and the delete results are dropped. The removal
  // matters because the listing test expects exactly one match for its name.
  if (old.ok())
    for (const auto& wf : old->items) (void)api.delete_workflow(wf["id"].get<std::string>());
  return api;
}

// The steps build on each other: create, list, get, pull, rename, pull again, edit, diff. An
// ASSERT that fails midway leaves the workflow on the server, and the next run removes it through
// client_for.
TEST(RealN8nDispatch, ListGetPullRenameAndDiff) {
  REQUIRE_REAL_SERVER(server);
  ApiClient api = client_for(server, "Dispatch E2E");
  auto body = build_create_payload(sample_workflow("Dispatch E2E"));
  ASSERT_TRUE(body.ok()) << body.error().message;
  auto created = api.create_workflow(body->payload);
  ASSERT_TRUE(created.ok()) << created.error().message;
  const std::string id = (*created)["id"].get<std::string>();
  RealRepo repo(server);

  auto ls = repo.run({"ls", "--json", "--name", "Dispatch E2E"});
  ASSERT_EQ(ls.exit_code, 0) << ls.err;
  Json items = parse(ls.out)["data"]["items"];
  ASSERT_EQ(items.size(), 1u) << ls.out;
  EXPECT_EQ(items[0]["id"], id);
  // The sample document says active is true, yet the created workflow is listed as inactive.
  EXPECT_EQ(items[0]["active"], false);

  auto get = repo.run({"get", id, "--output", "text"});
  ASSERT_EQ(get.exit_code, 0) << get.err;
  auto remote = api.get_workflow(id);
  ASSERT_TRUE(remote.ok() && remote->has_value());
  // The text output must equal, byte for byte, the canonical form of a copy fetched separately
  // through the API.
  EXPECT_EQ(get.out, pretty_json_text(canonical_workflow(**remote).value()).value());

  auto pull = repo.run({"pull", "Dispatch E2E", "--json"});
  ASSERT_EQ(pull.exit_code, 0) << pull.err;
  // The file name is the workflow name in lower case with dashes, two dashes, then the id. With id
  // `abc`, "Dispatch E2E" gives `workflows/dispatch-e2e--abc.workflow.json`.
  const std::string rel = "workflows/dispatch-e2e--" + id + ".workflow.json";
  EXPECT_EQ(parse(pull.out)["data"]["workflow_path"], (repo.dir / rel).string());
  EXPECT_TRUE(fs::exists(repo.dir / ("workflows/dispatch-e2e--" + id + ".meta.json")));
  // The cache copy is named after the instance alias and the id, so its name holds no part of the
  // workflow name.
  EXPECT_TRUE(fs::exists(repo.dir / (".n8n/cache/e2e--" + id + ".workflow.json")));

  // Renamed on the server through the same push body the program sends.
  Json local = parse(repo.dir.read(rel));
  local["name"] = "Dispatch E2E renamed";
  auto rename = prepare_push_payload(local);
  ASSERT_TRUE(rename.ok()) << rename.error().message;
  auto updated = api.update_workflow(id, rename->payload);
  ASSERT_TRUE(updated.ok()) << updated.error().message;
  // Pulled by id, since the name has just changed. The pull must move the file to the new name and
  // leave no copy under the old one.
  ASSERT_EQ(repo.run({"pull", id}).exit_code, 0);
  const std::string rel2 = "workflows/dispatch-e2e-renamed--" + id + ".workflow.json";
  EXPECT_FALSE(fs::exists(repo.dir / rel));
  EXPECT_TRUE(fs::exists(repo.dir / rel2));

  // A local edit: base diff, and with --refresh the unchanged server says modified.
  Json edited = parse(repo.dir.read(rel2));
  // The Shape node's parameters start empty, so this adds one line. It sits four levels deep at
  // two spaces each, hence the eight spaces after the plus sign expected below.
  edited["nodes"][1]["parameters"]["note"] = "local edit";
  repo.dir.write(rel2, pretty_json_text(edited).value());
  auto diff = repo.run({"diff", id, "--refresh", "--output", "text"});
  EXPECT_EQ(diff.exit_code, 0) << diff.err;
  EXPECT_NE(diff.out.find("Local state: modified\nSync state: modified\n"), std::string::npos) << diff.out;
  EXPECT_NE(diff.out.find("Base/local sections: nodes\nBase vs local:\n--- base\n+++ local\n"), std::string::npos);
  EXPECT_NE(diff.out.find("+        \"note\": \"local edit\"\n"), std::string::npos) << diff.out;
  // Nobody changed the server after the last pull, so the remote comparison must name the same
  // single section as the base comparison.
  EXPECT_NE(diff.out.find("Remote/local sections: nodes\nRemote vs local:\n--- remote\n+++ local\n"),
            std::string::npos);

  EXPECT_TRUE(api.delete_workflow(id).ok());
}

TEST(RealN8nDispatch, PushBodyHoldsOnlyWhatThePutAccepts) {
  REQUIRE_REAL_SERVER(server);
  ApiClient api = client_for(server, "Dispatch payload");
  auto created = api.create_workflow(build_create_payload(sample_workflow("Dispatch payload")).value().payload);
  ASSERT_TRUE(created.ok()) << created.error().message;
  const std::string id = (*created)["id"].get<std::string>();

  // The server's own copy, with everything a GET carries, as a pulled file would hold it.
  Json fetched = api.get_workflow(id).value().value();
  // Makes sure the fetched document does carry a member outside the push body; without one, the
  // refusal below would prove nothing.
  ASSERT_TRUE(fetched.contains("versionId"));
  // The server refuses any member beyond what the push body carries...
  auto whole = api.update_workflow(id, fetched);
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error().code, "api.http_400");

  // ...and takes the body built from the same document.
  Json doc = canonical_workflow(fetched).value();
  // These three edits give the push something to change: binaryMode must be reported as stripped,
  // the path comes back without its outer slashes, and typeVersion 1 comes back as 2.
  doc["settings"]["binaryMode"] = "separate";
  doc["nodes"][0]["parameters"]["path"] = "/dispatch-e2e/payload/";
  doc["nodes"][0]["typeVersion"] = 1;
  auto body = prepare_push_payload(doc);
  ASSERT_TRUE(body.ok()) << body.error().message;
  std::vector<std::string> keys;
  for (const auto& [k, v] : body->payload.items()) keys.push_back(k);
  // Comparing vectors checks the order of the members as well as the set.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "settings", "nodes", "connections"}));
  EXPECT_EQ(body->stripped_settings, (std::vector<std::string>{"binaryMode"}));
  auto pushed = api.update_workflow(id, body->payload);
  ASSERT_TRUE(pushed.ok()) << pushed.error().message;

  Json refetched = api.get_workflow(id).value().value();
  // An empty list means that no section of the sent body differs from what the server stored, so
  // the slash and version changes do not count as drift.
  EXPECT_EQ(verify_drift_sections(body->payload, canonical_workflow(refetched).value()),
            std::vector<std::string>{});
  EXPECT_EQ(refetched["nodes"][0]["parameters"]["path"], "dispatch-e2e/payload");
  EXPECT_EQ(refetched["nodes"][0]["webhookId"].is_string(), true);
  EXPECT_EQ(refetched["nodes"][0]["typeVersion"], 2);

  EXPECT_TRUE(api.delete_workflow(id).ok());
}

}  // namespace

}  // namespace dispatch_real_n8n

#undef REQUIRE_REAL_SERVER
