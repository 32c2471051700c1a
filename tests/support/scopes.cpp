/*
 * `EnvScope` records a variable's earlier value before its first change and undoes from that
 * record, `StatusValidatorScope` keeps what the setter returned for its destructor, and
 * `CrashPointHookScope` keeps nothing and clears the hook at the end.
 */
#include "support/scopes.h"

#include <cstdlib>
#include <utility>

#include "crash_point.h"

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
  // Only the first touch is recorded: with X=a, setting b and then c still brings back a.
  if (!previous_.count(name)) {
    const char* old = std::getenv(name.c_str());
    // The text is copied before the setenv below, which may invalidate getenv's pointer.
    previous_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) setenv(name.c_str(), value->c_str(), 1);
  else unsetenv(name.c_str());
}

StatusValidatorScope::StatusValidatorScope(StatusValidator validator)
    : previous_(set_status_validator(std::move(validator))) {}

StatusValidatorScope::~StatusValidatorScope() { set_status_validator(std::move(previous_)); }

void StatusValidatorScope::set(StatusValidator validator) { set_status_validator(std::move(validator)); }

CrashPointHookScope::CrashPointHookScope(std::function<void(std::string_view)> hook) {
  set_crash_point_hook(std::move(hook));
}

CrashPointHookScope::~CrashPointHookScope() { set_crash_point_hook(nullptr); }
