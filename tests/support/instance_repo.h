// The repository of the fake n8n (instance `local`, the default) for tests of the lower floors
// that read secrets themselves: a memory credential store is in place for the fixture's
// lifetime, and tests put entries into it.
#pragma once
#include <string>

#include "repo.h"
#include "secrets.h"
#include "support/fake_n8n.h"
#include "support/repo_server.h"
#include "support/sync_repo.h"

class InstanceRepo {
 public:
  // `extra_toml` is appended to n8n.toml (more instances, an execute table).
  explicit InstanceRepo(const std::string& extra_toml = "");

  FakeN8n n8n;
  SyncRepo files;
  const TempDir& dir;

  RepoContext repo() const;
  // The fake server's token / session pair for `local` in the store, bound to its base URL.
  void store_token(const std::string& token = "") const;
  void store_session(bool cookie = true, bool browser_id = true) const;

 private:
  ProcessSecretsScope secrets_{{}};

 public:
  MemorySecretStore* const store;
};
