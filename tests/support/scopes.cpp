#include "support/scopes.h"

#include <cstdlib>
#include <utility>

EnvScope::EnvScope(const std::map<std::string, std::optional<std::string>>& vars) {
  for (const auto& [name, value] : vars) set(name, value);
}

EnvScope::EnvScope(const std::string& name, std::optional<std::string> value) { set(name, std::move(value)); }

EnvScope::~EnvScope() {
  for (const auto& [name, value] : previous_) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
}

void EnvScope::set(const std::string& name, std::optional<std::string> value) {
  if (!previous_.count(name)) {
    const char* old = std::getenv(name.c_str());
    previous_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) setenv(name.c_str(), value->c_str(), 1);
  else unsetenv(name.c_str());
}

namespace {

MemorySecretStore* as_memory(std::unique_ptr<SecretStore>& store) {
  return dynamic_cast<MemorySecretStore*>(store.get());
}

}  // namespace

SecretStoreScope::SecretStoreScope() : SecretStoreScope(std::make_unique<MemorySecretStore>()) {}

// `memory` is taken before the store moves into place; the pointer stays valid there.
SecretStoreScope::SecretStoreScope(std::unique_ptr<SecretStore> store)
    : memory(as_memory(store)), previous_(replace_secret_store(std::move(store))) {}

SecretStoreScope::~SecretStoreScope() { replace_secret_store(std::move(previous_)); }

StatusValidatorScope::StatusValidatorScope(StatusValidator validator)
    : previous_(set_status_validator(std::move(validator))) {}

StatusValidatorScope::~StatusValidatorScope() { set_status_validator(std::move(previous_)); }

void StatusValidatorScope::set(StatusValidator validator) { set_status_validator(std::move(validator)); }

ProcessSecretsScope::ProcessSecretsScope(const std::map<std::string, std::string>& env) {
  for (const auto& [name, value] : env) env_.set(name, value);
}
