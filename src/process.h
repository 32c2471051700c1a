// Starting a program directly (no shell) with extra environment, standard input, and capture of
// its output and exit status.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ProcessSpec {
  std::string program;                      // looked up in PATH when it holds no '/'
  std::vector<std::string> args;            // without the program name
  std::map<std::string, std::string> env;   // set on top of the inherited environment
  std::vector<std::string> unset_env;       // removed from the inherited environment
  bool clear_env = false;                   // start from an empty environment instead
  std::optional<std::filesystem::path> cwd;
  std::string stdin_data;
  int timeout_ms = 0;                       // 0: no limit; else the child is killed
};

struct ProcessResult {
  int spawn_errno = 0;   // non-zero: the program could not be started
  int exit_code = -1;    // -1 when killed by a signal
  int signal = 0;
  bool timed_out = false;
  int stdin_errno = 0;   // non-zero: writing standard input failed (EPIPE: the child closed it)
  int wait_errno = 0;    // non-zero: waiting for the child failed, its end is unknown
  std::string out, err;
};

// What the child is started with: argv (the program first) and its whole environment as
// NAME=VALUE entries (inherited minus `unset_env` and the names `env` sets, then `env`).
struct ProcessImage {
  std::vector<std::string> argv;
  std::vector<std::string> env;
};
ProcessImage process_image(const ProcessSpec& spec);

// Builds the image, spawns the child on three pipes, serves them until the child closes its
// outputs (or the timeout kills it), then reaps it.
ProcessResult run_process(const ProcessSpec& spec);

// Sets SIGCHLD to its default action. A parent that left it ignored (or SA_NOCLDWAIT set) makes
// the kernel reap our children unseen, and their exit status is lost; called before anything
// of ours starts a child.
void default_child_signal();
