// Starting the built binary on a new pseudo-terminal, for the tests that play a person typing.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Starts wflo in `cwd` with standard input, output and error on a new pty and an environment of
// only PATH, HOME, LANG and `env`. Returns the child's pid (-1 on failure) and sets `master`.
// A `columns` other than 0 gives the terminal that width (24 rows); else it has no size.
pid_t spawn_wflo_on_pty(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                        const std::filesystem::path& cwd, int& master, unsigned short columns = 0);

struct PtyOutput {
  int exit_code = -1;
  std::string text;  // everything written to the terminal, with its CR LF line ends
};

// Runs wflo on a pty and collects what it writes until it exits (at most a minute); `answer`, when
// given, is typed once `prompt_end` has appeared.
struct PtyAnswer {
  std::string prompt_end;
  std::string answer;
};
PtyOutput run_wflo_on_pty(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                          const std::filesystem::path& cwd, unsigned short columns = 0,
                          const PtyAnswer& typed = {});
