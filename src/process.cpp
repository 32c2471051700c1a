#include "process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
struct Pipe {
  int fd[2] = {-1, -1};
  bool open() { return pipe2(fd, O_CLOEXEC) == 0; }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  ~Pipe() {
    close_end(0);
    close_end(1);
  }
};

// The three pipes of a child: we write in.fd[1] and read out.fd[0] and err.fd[0].
struct ChildPipes {
  Pipe in, out, err;
};

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The child gets its three streams and nothing else: a descriptor we opened without
// close-on-exec (a library's socket, the live connection to the server) would stay open in it.
void close_inherited(posix_spawn_file_actions_t& actions) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#else
  // Without closefrom in the child: close each descriptor open now that exec would keep.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  const int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd < 3 || fd == own) continue;
    int flags = fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) posix_spawn_file_actions_addclose(&actions, static_cast<int>(fd));
  }
  closedir(dir);
#endif
}

// Starts the child on the pipes; the child's ends are closed here. Returns 0 or the errno.
int spawn_child(const ProcessSpec& spec, ProcessImage& image, ChildPipes& pipes, pid_t& pid) {
  if (!pipes.in.open() || !pipes.out.open() || !pipes.err.open()) return errno;
  std::vector<char*> argv = c_strings(image.argv);
  std::vector<char*> envp = c_strings(image.env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipes.in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&actions, pipes.out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipes.err.fd[1], 2);
  close_inherited(actions);
  std::string cwd;
  if (spec.cwd) {
    cwd = spec.cwd->string();
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal dispositions even if we ignore SIGPIPE.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  int rc = posix_spawnp(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  pipes.in.close_end(0);
  pipes.out.close_end(1);
  pipes.err.close_end(1);
  return rc;
}

// A write to a pipe whose reader is gone raises SIGPIPE in the writing thread. It is blocked for
// this one write and a SIGPIPE the write raised is taken off again, so the caller sees EPIPE,
// and the rest of the process (its own standard output included) keeps the disposition it had.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_only, previous, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  // One already waiting belongs to someone else: it stays.
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t put = ::write(fd, data, size);
  const int write_errno = errno;
  if (put < 0 && write_errno == EPIPE && !was_pending) {
    const timespec now{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = write_errno;
  return put;
}

// Feeds standard input and collects both outputs until the child closes them, or kills it at
// the deadline. Returns once no output pipe is open (or on a poll failure).
void serve_pipes(const ProcessSpec& spec, pid_t pid, ChildPipes& pipes, ProcessResult& result) {
  Pipe& in = pipes.in;
  Pipe& out = pipes.out;
  Pipe& err = pipes.err;
  fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  if (spec.stdin_data.empty()) in.close_end(1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(spec.timeout_ms);
  char buf[65536];
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    pollfd fds[3];
    int n = 0;
    int idx_out = -1, idx_err = -1, idx_in = -1;
    if (out.fd[0] >= 0) { idx_out = n; fds[n++] = {out.fd[0], POLLIN, 0}; }
    if (err.fd[0] >= 0) { idx_err = n; fds[n++] = {err.fd[0], POLLIN, 0}; }
    if (in.fd[1] >= 0) { idx_in = n; fds[n++] = {in.fd[1], POLLOUT, 0}; }
    int wait_ms = -1;
    if (spec.timeout_ms > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        kill(pid, SIGKILL);
        result.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(left);
    }
    int pr = poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (pr < 0 && errno == EINTR) continue;
    if (pr < 0) break;
    auto drain = [&](int idx, Pipe& p, std::string& sink) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = read(p.fd[0], buf, sizeof buf);
      if (got > 0) sink.append(buf, static_cast<std::size_t>(got));
      else if (got == 0 || (errno != EINTR && errno != EAGAIN)) p.close_end(0);
    };
    drain(idx_out, out, result.out);
    drain(idx_err, err, result.err);
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write_without_sigpipe(in.fd[1], spec.stdin_data.data() + written, spec.stdin_data.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      if (put < 0 && errno != EAGAIN && errno != EINTR) {
        result.stdin_errno = errno;  // EPIPE: child closed it
        in.close_end(1);
      }
      if (written >= spec.stdin_data.size()) in.close_end(1);
    }
  }
  in.close_end(1);
}

}  // namespace

ProcessImage process_image(const ProcessSpec& spec) {
  ProcessImage image;
  if (!spec.clear_env) {
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      std::string name(entry.substr(0, entry.find('=')));
      if (spec.env.count(name)) continue;
      bool unset = false;
      for (const auto& u : spec.unset_env) unset = unset || u == name;
      if (!unset) image.env.emplace_back(entry);
    }
  }
  for (const auto& [k, v] : spec.env) image.env.push_back(k + "=" + v);
  image.argv.push_back(spec.program);
  image.argv.insert(image.argv.end(), spec.args.begin(), spec.args.end());
  return image;
}

void default_child_signal() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGCHLD, &dfl, nullptr);
}

ProcessResult run_process(const ProcessSpec& spec) {
  ProcessResult result;
  ProcessImage image = process_image(spec);
  default_child_signal();
  ChildPipes pipes;
  pid_t pid = 0;
  if (int rc = spawn_child(spec, image, pipes, pid); rc != 0) {
    result.spawn_errno = rc;
    return result;
  }
  serve_pipes(spec, pid, pipes, result);
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // Without a status the child's end is unknown: never taken for a clean exit.
  if (waited < 0) result.wait_errno = errno;
  if (result.wait_errno != 0) return result;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

