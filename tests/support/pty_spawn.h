// Starting the built binary on a new pseudo-terminal, for the tests that play a person typing.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Starts wflo in `cwd` with standard input, output and error on a new pty and an environment of
// only PATH, HOME, LANG and `env`. Returns the child's pid (-1 on failure) and sets `master`.
pid_t spawn_wflo_on_pty(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                        const std::filesystem::path& cwd, int& master);
