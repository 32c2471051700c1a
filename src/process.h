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
  std::string out, err;
};

ProcessResult run_process(const ProcessSpec& spec);
