/*
 * Builds the small values that tests start from: parsed JSON, an API client, repository settings
 * and sidecar paths. Failures are reported to GoogleTest without ending the helper.
 */
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_n8n.h"

namespace fixture {

Json parse(std::string_view text) {
  auto v = parse_json(text);
  if (!v) {
    ADD_FAILURE() << "not JSON (" << v.error() << "):\n" << text;
    // ADD_FAILURE lets the function go on, so a value must still be returned.
    return Json();
  }
  return std::move(v).value();
}

ApiClient client_for(const FakeN8n& n8n, const std::string& key, std::string_view command) {
  // An empty `key` means the server's own; a test of a refused key passes another.
  auto c = ApiClient::create(command, n8n.base_url(), "v1", key.empty() ? n8n.api_key() : key);
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

std::string local_repo_toml(const std::string& base_url) {
  return "schema_version = 1\ndefault_instance = \"local\"\nworkflow_dir = \"workflows\"\n\n"
         "[instances.local]\nbase_url = \"" + base_url + "\"\napi_version = \"v1\"\n";
}

RepoContext repo_at(const std::filesystem::path& root) {
  RepoContext ctx;
  ctx.root = root;
  ctx.config.default_instance = "prod";
  ctx.config.instances["prod"] = InstanceConfig{"http://127.0.0.1:5678", "v1", std::nullopt};
  return ctx;
}

std::string id_of(const Json& workflow) { return workflow["id"].get<std::string>(); }

std::filesystem::path sidecar_of(const std::filesystem::path& workflow_file) {
  std::string name = workflow_file.filename().string();
  // Only the suffix's length is cut, so the name must end in it: `a--1.workflow.json` has 18
  // characters, less 14 leaves `a--1`, giving `a--1.meta.json`.
  return workflow_file.parent_path() / (name.substr(0, name.size() - std::string(".workflow.json").size()) + ".meta.json");
}

}  // namespace fixture
