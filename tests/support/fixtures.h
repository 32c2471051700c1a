// Small fixtures the unit tests share: JSON from literal text, a client of the fake server and an
// in-memory repository.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "api.h"
#include "json.h"
#include "repo.h"

class FakeN8n;

namespace fixture {

// Parses `text`; a syntax error fails the calling test (and yields null).
Json parse(std::string_view text);

// A client of the fake server with its API key (or `key`), its errors naming `command` (the
// client keeps a view of it: pass a literal).
ApiClient client_for(const FakeN8n& n8n, const std::string& key = "", std::string_view command = "test");

// The member names of a JSON object, in their order.
std::vector<std::string> keys(const Json& object);

// n8n.toml text whose one instance `local` (the default) is at `base_url`, workflows in `workflows/`.
std::string local_repo_toml(const std::string& base_url);

// A draft whose two nodes name one legacy string credential: the server stores the second
// reference in another form ({"id": null, "name": …}).
inline constexpr const char* kLegacyCredentialDraft = R"({"id":"draft-legacy","name":"Legacy refs","nodes":[
  {"name":"Start","type":"n8n-nodes-base.manualTrigger","typeVersion":1,"position":[0,0],"parameters":{}},
  {"name":"Cortex","type":"n8n-nodes-base.cortex","typeVersion":1,"position":[220,0],"parameters":{},
   "credentials":{"cortexApi":"cortex"}},
  {"name":"Cortex 2","type":"n8n-nodes-base.cortex","typeVersion":1,"position":[440,0],"parameters":{},
   "credentials":{"cortexApi":"cortex"}}],
  "connections":{"Start":{"main":[[{"node":"Cortex","type":"main","index":0}]]},
               "Cortex":{"main":[[{"node":"Cortex 2","type":"main","index":0}]]}},
  "settings":{}})";

// A repository at `root` with the one instance `prod` (the default) on loopback.
RepoContext repo_at(const std::filesystem::path& root);

// The id of a workflow document.
std::string id_of(const Json& workflow);

// The sidecar beside a workflow file, as the tests expect it: "<slug>--<id>.meta.json".
std::filesystem::path sidecar_of(const std::filesystem::path& workflow_file);

// The hint of a production webhook that answers 404.
inline const std::string kProductionHint =
    "Production webhook 404s usually mean the path is wrong, the workflow is inactive, or n8n has not registered the "
    "webhook yet. Check `wflo workflow show <file>` for the expected URL and re-activate the workflow if needed.";

}  // namespace fixture
