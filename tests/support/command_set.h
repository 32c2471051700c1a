// Every command line wflo offers, in table order: the one list the tests pin the command set to,
// so that a command cannot appear or vanish unnoticed. A new command is added here.
#pragma once
#include <set>
#include <string>
#include <vector>

namespace fixture {

inline const std::vector<std::string>& command_paths() {
  static const std::vector<std::string> paths = {
      "init", "doctor", "auth add", "auth test", "auth session add", "auth session test", "auth session remove",
      "auth list", "auth remove", "ls", "get", "runs ls", "runs get", "runs watch", "runs stats", "pull", "push",
      "workflow new", "workflow create", "workflow execute", "workflow show", "workflow rm", "node ls",
      "node add", "node set", "node set-remote", "node rename", "node rm", "conn add", "conn rm", "expr set",
      "credential ls", "credential schema", "credential set", "secret extract", "status", "diff", "activate",
      "deactivate", "archive", "unarchive", "trigger", "fmt", "validate", "lint", "search", "completions",
      "schema"};
  return paths;
}

// The first words of command_paths(): the top-level commands and groups.
inline std::size_t top_level_command_count() {
  std::set<std::string> first;
  for (const auto& p : command_paths()) first.insert(p.substr(0, p.find(' ')));
  return first.size();
}

}  // namespace fixture
