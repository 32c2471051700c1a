#include "support/pty_spawn.h"

#include <pty.h>
#include <unistd.h>

pid_t spawn_wflo_on_pty(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                        const std::filesystem::path& cwd, int& master) {
  master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid != 0) return pid;
  if (chdir(cwd.c_str()) != 0) _exit(127);
  clearenv();
  setenv("PATH", "/usr/bin:/bin", 1);
  setenv("HOME", cwd.c_str(), 1);
  setenv("LANG", "C.UTF-8", 1);
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  std::vector<char*> argv;
  std::string program = WFLO_BINARY;
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}
