#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "support/scopes.h"

namespace process_test {

namespace {

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

TEST(ProcessImage, ArgvAndEnvironment) {
  EnvScope env({{"WFLO_PT_KEEP", "k"}, {"WFLO_PT_DROP", "d"}, {"WFLO_PT_OVER", "old"}});
  ProcessSpec spec;
  spec.program = "prog";
  spec.args = {"a", "b c"};
  spec.env = {{"WFLO_PT_OVER", "new"}, {"WFLO_PT_ADD", "x=y"}};
  spec.unset_env = {"WFLO_PT_DROP"};
  ProcessImage image = process_image(spec);
  EXPECT_EQ(image.argv, (std::vector<std::string>{"prog", "a", "b c"}));
  EXPECT_TRUE(has(image.env, "WFLO_PT_KEEP=k"));
  EXPECT_FALSE(has(image.env, "WFLO_PT_DROP=d"));
  EXPECT_FALSE(has(image.env, "WFLO_PT_OVER=old"));
  EXPECT_TRUE(has(image.env, "WFLO_PT_OVER=new"));
  EXPECT_TRUE(has(image.env, "WFLO_PT_ADD=x=y"));

  spec.clear_env = true;
  EXPECT_EQ(process_image(spec).env, (std::vector<std::string>{"WFLO_PT_ADD=x=y", "WFLO_PT_OVER=new"}));
}

TEST(RunProcess, PipesExitStatusAndTimeout) {
  ProcessSpec echo{"/bin/sh", {"-c", "cat; echo err >&2; exit 3"}};
  echo.stdin_data = std::string(200000, 'x');  // more than a pipe holds
  auto r = run_process(echo);
  EXPECT_EQ(r.spawn_errno, 0);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out.size(), 200000u);
  EXPECT_EQ(r.err, "err\n");

  ProcessSpec slow{"/bin/sh", {"-c", "exec sleep 5"}};
  slow.timeout_ms = 100;
  auto t = run_process(slow);
  EXPECT_TRUE(t.timed_out);
  EXPECT_EQ(t.signal, 9);

  EXPECT_NE(run_process(ProcessSpec{"/nonexistent/wflo-no-such-program"}).spawn_errno, 0);
}

std::atomic<int> g_sigpipes{0};
void count_sigpipe(int) { ++g_sigpipes; }

// A child that ends without reading its input: the write sees EPIPE and stops, the child's exit
// is read as usual, and no SIGPIPE reaches the process, whose own disposition of it stays as
// it was all the while (another thread writing to a closed standard output still gets it).
TEST(RunProcess, AChildThatDoesNotReadLeavesTheSigpipeDispositionAlone) {
  struct sigaction counting {}, previous {};
  counting.sa_handler = count_sigpipe;
  sigemptyset(&counting.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &counting, &previous), 0);
  g_sigpipes = 0;
  std::atomic<bool> done{false}, changed{false};
  std::thread watcher([&] {
    while (!done) {
      struct sigaction now {};
      sigaction(SIGPIPE, nullptr, &now);
      if (now.sa_handler != count_sigpipe) changed = true;
    }
  });
  ProcessSpec gone{"/bin/sh", {"-c", "exec 0<&-; sleep 0.2; echo out; exit 3"}};
  gone.stdin_data = std::string(256 * 1024, 'x');
  auto r = run_process(gone);
  done = true;
  watcher.join();
  sigset_t pending;
  sigpending(&pending);
  const bool sigpipe_pending = sigismember(&pending, SIGPIPE) == 1;
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(r.stdin_errno, EPIPE);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(g_sigpipes, 0);
  EXPECT_FALSE(sigpipe_pending);
  EXPECT_FALSE(changed) << "the process's SIGPIPE disposition was changed during the run";
}

// Descriptors the parent holds without close-on-exec (a file, a connected socket, one far up)
// never reach the child; it starts with its three streams only.
TEST(RunProcess, TheChildGetsOnlyItsThreeStreams) {
  int file = open("/dev/null", O_RDONLY);
  int pair[2] = {-1, -1};
  ASSERT_GE(file, 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  int high = fcntl(pair[0], F_DUPFD, 200);
  ASSERT_GE(high, 200);
  for (int fd : {file, pair[0], pair[1], high}) ASSERT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

  // `ls` lists its own directory descriptor too: the lowest free one, 3.
  auto r = run_process(ProcessSpec{"/bin/ls", {"/proc/self/fd"}});
  for (int fd : {file, pair[0], pair[1], high}) close(fd);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::set<int> seen;
  std::istringstream listing(r.out);
  for (std::string name; listing >> name;) seen.insert(std::stoi(name));
  EXPECT_EQ(seen, (std::set<int>{0, 1, 2, 3})) << r.out;
}

}  // namespace

}  // namespace process_test
