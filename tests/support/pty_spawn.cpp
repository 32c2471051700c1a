/*
 * Runs the wflo binary as a child on a new pseudo-terminal and plays the person at the other end.
 * The spawn forks and turns the child into wflo; the run builds on it, reading the master until
 * the child hangs up or a minute has passed, then reaps the child for its exit code.
 */
#include "support/pty_spawn.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

pid_t spawn_wflo_on_pty(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                        const std::filesystem::path& cwd, int& master, unsigned short columns) {
  master = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  pid_t pid = forkpty(&master, nullptr, nullptr, columns ? &size : nullptr);
  if (pid != 0) return pid;
  // _exit, not exit: the forked copy must not run the test process's exit handlers.
  if (chdir(cwd.c_str()) != 0) _exit(127);
  clearenv();
  setenv("PATH", "/usr/bin:/bin", 1);
  setenv("HOME", cwd.c_str(), 1);
  setenv("LANG", "C.UTF-8", 1);
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  std::vector<char*> argv;
  std::string program = WFLO_BINARY;
  argv.push_back(program.data());
  // execv wants writable pointers, so the arguments are copied; the copy is whole before pointers
  // into it are taken, and lives until the exec.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

PtyOutput run_wflo_on_pty(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                          const std::filesystem::path& cwd, unsigned short columns, const PtyAnswer& typed) {
  PtyOutput result;
  int master = -1;
  pid_t pid = spawn_wflo_on_pty(args, env, cwd, master, columns);
  if (pid < 0) return result;
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    result.text.append(buf, static_cast<std::size_t>(n));
    // The search covers all the text so far, so a prompt split over two reads is found; `answered`
    // stops a second reply.
    if (!answered && !typed.answer.empty() && result.text.find(typed.prompt_end) != std::string::npos) {
      answered = true;
      if (write(master, typed.answer.data(), typed.answer.size()) < 0) break;
    }
  }
  // Closing the master hangs up the terminal, so a child still running at the deadline gets SIGHUP
  // before the wait.
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}
