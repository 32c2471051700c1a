// A scratch repository whose instance `local` (the default) is an in-process fake n8n, with a
// memory credential store installed for the fixture's lifetime.
#pragma once
#include <memory>
#include <string>

#include "repo.h"
#include "secrets.h"
#include "support/fake_n8n.h"
#include "support/wflo_runner.h"

class InstanceRepo {
 public:
  // `extra_toml` is appended to n8n.toml (more instances, an execute table).
  explicit InstanceRepo(const std::string& extra_toml = "");
  ~InstanceRepo();

  FakeN8n n8n;
  TempDir dir;
  MemorySecretStore* store = nullptr;  // owned by the process's store slot

  RepoContext repo() const;
  // Stores the fake server's token / session pair for `local`, bound to its base URL.
  void store_token(const std::string& token = "") const;
  void store_session(bool cookie = true, bool browser_id = true) const;

 private:
  std::unique_ptr<SecretStore> previous_;
};
