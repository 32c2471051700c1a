// wflo: one command per process. main() runs the main task and turns it into the exit status.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "frame.h"

namespace {
[[noreturn]] void internal_failure(const char* what) {
  std::fprintf(stderr, "wflo: internal error: %s\n", what);
  std::fflush(stderr);
  std::_Exit(101);
}
}  // namespace

int main(int argc, char** argv) {
  std::set_terminate([] { internal_failure("unexpected termination"); });
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    return async_main(args);
  } catch (const std::exception& e) {
    internal_failure(e.what());
  } catch (...) {
    internal_failure("unknown exception");
  }
}
