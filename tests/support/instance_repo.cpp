/*
 * Prepares a repository's settings and its stored secrets, each entry paired with the fake
 * server's base URL.
 */
#include "support/instance_repo.h"

InstanceRepo::InstanceRepo(const std::string& extra_toml) : dir(repo.dir()) {
  // The text lands after the existing content, so it must not define a table again.
  if (!extra_toml.empty()) repo.write(dir / "n8n.toml", repo.read(dir / "n8n.toml") + extra_toml);
}

void InstanceRepo::store_token(const std::string& token) const {
  store->entries["local"] = StoredSecret{token.empty() ? n8n.api_key() : token, n8n.base_url()};
}

void InstanceRepo::store_session(bool cookie, bool browser_id) const {
  if (cookie) store->entries[session_cookie_entry("local")] = StoredSecret{n8n.session_cookie(), n8n.base_url()};
  if (browser_id) store->entries[browser_id_entry("local")] = StoredSecret{n8n.browser_id(), n8n.base_url()};
}
