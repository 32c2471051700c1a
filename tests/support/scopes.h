// Scope guards for the process-wide seams tests change: environment variables, the status
// validator and the crash points' hook. Each puts back what it found when it dies, so a failed assertion that leaves the
// test early cannot leak a change into the tests after it.
//
//   EnvScope env({{"WFLO_TOKEN_PROD", "t"}, {"NO_COLOR", std::nullopt}});  // nullopt: unset
//   StatusValidatorScope rules(my_validator);    // nullptr: the real rules
//   CrashPointHookScope at([](std::string_view point) { ... });  // runs at every point reached
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "status.h"

class EnvScope {
 public:
  // Each name once: a map keeps the first of two entries with one name.
  explicit EnvScope(const std::map<std::string, std::optional<std::string>>& vars = {});
  EnvScope(const std::string& name, std::optional<std::string> value);
  ~EnvScope();
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

  // Sets (or, with nullopt, unsets) one more variable; the value from before the scope first
  // touched it comes back at the end.
  void set(const std::string& name, std::optional<std::string> value);

 private:
  std::map<std::string, std::optional<std::string>> previous_;
};

class StatusValidatorScope {
 public:
  explicit StatusValidatorScope(StatusValidator validator);
  ~StatusValidatorScope();
  StatusValidatorScope(const StatusValidatorScope&) = delete;
  StatusValidatorScope& operator=(const StatusValidatorScope&) = delete;

  // Replaces the validator for the rest of the scope.
  void set(StatusValidator validator);

 private:
  StatusValidator previous_;
};

class CrashPointHookScope {
 public:
  explicit CrashPointHookScope(std::function<void(std::string_view point)> hook);
  ~CrashPointHookScope();
  CrashPointHookScope(const CrashPointHookScope&) = delete;
  CrashPointHookScope& operator=(const CrashPointHookScope&) = delete;
};
