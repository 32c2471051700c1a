#include "support/instance_repo.h"

#include <filesystem>

#include "support/fixtures.h"

InstanceRepo::InstanceRepo(const std::string& extra_toml) {
  dir.write("n8n.toml", fixture::local_repo_toml(n8n.base_url()) + extra_toml);
  std::filesystem::create_directories(dir / "workflows");
  std::filesystem::create_directories(dir / ".n8n/cache");
  auto memory = std::make_unique<MemorySecretStore>();
  store = memory.get();
  previous_ = replace_secret_store(std::move(memory));
}

InstanceRepo::~InstanceRepo() { replace_secret_store(std::move(previous_)); }

RepoContext InstanceRepo::repo() const { return load_repo_context(dir.path()).value(); }

void InstanceRepo::store_token(const std::string& token) const {
  store->entries["local"] = StoredSecret{token.empty() ? n8n.api_key() : token, n8n.base_url()};
}

void InstanceRepo::store_session(bool cookie, bool browser_id) const {
  if (cookie) store->entries[session_cookie_entry("local")] = StoredSecret{n8n.session_cookie(), n8n.base_url()};
  if (browser_id) store->entries[browser_id_entry("local")] = StoredSecret{n8n.browser_id(), n8n.base_url()};
}
