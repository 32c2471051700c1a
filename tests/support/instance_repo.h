// The repository of the fake n8n (instance `local`, the default) for tests of the lower floors
// that read secrets themselves: a memory credential store that tests put entries into, and
// `env`, the environment; sources() hands both to those floors.
#pragma once
#include <string>

#include "secrets.h"
#include "support/captured_context.h"
#include "support/repo_server.h"

class InstanceRepo : public RepoServer {
 public:
  // `extra_toml` is appended to n8n.toml (more instances, an execute table).
  explicit InstanceRepo(const std::string& extra_toml = "");

  const TempDir& dir;
  EnvTable env;  // empty unless a test sets a variable

  // The fake server's token / session pair for `local` in the store, bound to its base URL.
  void store_token(const std::string& token = "") const;
  void store_session(bool cookie = true, bool browser_id = true) const;
  // `env`, then the store.
  SecretSources sources() const { return secret_sources(env, *store); }

 private:
  MemorySecretStore memory_;

 public:
  MemorySecretStore* const store = &memory_;
};
