// Secrets piped with `--stdin` but typed or pasted at a terminal: the binary runs on a
// pseudo-terminal; it asks for the paste, reads to end of input (Ctrl-D), what is typed must not
// show, and the terminal must echo again afterwards.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_spawn.h"
#include "support/repo_server.h"

namespace auth_pty {

namespace {

struct TypedRun {
  bool echo_went_off = false;  // seen before anything was typed
  bool echo_restored = false;  // once the program had ended
  bool lines_restored = false;  // line editing on again, once the program had ended
  int exit_code = -1;
  int signal = 0;
  std::string output;  // everything written to the terminal
};

bool echoes(int master) {
  termios t{};
  return tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

bool edits_lines(int master) {
  termios t{};
  return tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) != 0;
}

// The terminal as the program left it.
void note_restored(int master, TypedRun& result) {
  result.echo_restored = echoes(master);
  result.lines_restored = edits_lines(master);
}

// Types all of `keys`; a long paste may be taken in more than one write.
void type_keys(int master, const std::string& keys) {
  for (std::size_t typed = 0; typed < keys.size();) {
    ssize_t n = write(master, keys.data() + typed, keys.size() - typed);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ADD_FAILURE() << "could not type";
      break;
    }
    typed += static_cast<std::size_t>(n);
  }
}

// Collects what wflo writes to the terminal until it has ended, and how it left the terminal.
void collect_until_exit(int master, pid_t pid, TypedRun& result) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buf[4096];
  int status = 0;
  bool ended = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!ended && waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      note_restored(master, result);
    }
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) {
      if (ended) break;
      continue;
    }
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    result.output.append(buf, static_cast<std::size_t>(n));
  }
  // The terminal may read as closed a moment before the process is reaped.
  for (int i = 0; !ended && i < 100; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      note_restored(master, result);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  close(master);
  if (!ended) {
    // Still waiting for more input (or stuck): closing the terminal hangs it up.
    ADD_FAILURE() << "wflo did not end once the secret was typed";
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

// Runs wflo on a new pty, types `answered` (the answers to questions asked with echo on) at
// once, and types `keys` once the terminal stops echoing (or after a few seconds, so that a
// program that never turns echo off shows what it echoes).
TypedRun type_into(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                   const std::filesystem::path& cwd, const std::string& keys, const std::string& answered = "") {
  TypedRun result;
  int master = -1;
  pid_t pid = spawn_wflo_on_pty(args, env, cwd, master);
  if (pid < 0) return result;
  type_keys(master, answered);
  const auto give_up_waiting = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (echoes(master) && std::chrono::steady_clock::now() < give_up_waiting)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  result.echo_went_off = !echoes(master);
  type_keys(master, keys);
  collect_until_exit(master, pid, result);
  return result;
}

// Whether `pid` sleeps in a wait of the terminal layer (a write to a stopped terminal).
bool waits_on_terminal(pid_t pid) {
  std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
  std::string where;
  std::getline(wchan, where);
  return where == "wait_woken";
}

// As a person pastes: `keys` go in the moment the text `prompt_end` shows on the terminal, not
// once the terminal has gone quiet. `answered` is typed at once, as in type_into.
// With `held`, for a command whose prompt is its first output, the race is not left to chance:
// the terminal's output is stopped (Ctrl-S) before wflo writes anything, so it waits in the
// write of its prompt; the paste then goes in with the Ctrl-Q that lets the prompt out, before
// wflo does anything after that write.
TypedRun paste_at_prompt(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                         const std::filesystem::path& cwd, const std::string& prompt_end, const std::string& keys,
                         const std::string& answered = "", bool held = false) {
  TypedRun result;
  int master = -1;
  pid_t pid = spawn_wflo_on_pty(args, env, cwd, master);
  if (pid < 0) return result;
  if (held) {
    type_keys(master, "\x13");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!waits_on_terminal(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    result.echo_went_off = !echoes(master);
    type_keys(master, "\x11" + keys);
    collect_until_exit(master, pid, result);
    return result;
  }
  type_keys(master, answered);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buf[4096];
  while (result.output.find(prompt_end) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    result.output.append(buf, static_cast<std::size_t>(n));
  }
  result.echo_went_off = !echoes(master);
  type_keys(master, keys);
  collect_until_exit(master, pid, result);
  return result;
}

// A value of `size` bytes that shows a dropped or repeated stretch.
std::string long_value(const std::string& head, std::size_t size) {
  std::string v = head;
  for (std::size_t i = 0; v.size() < size; ++i) v += std::to_string(i) + ".";
  v.resize(size);
  return v;
}

TEST(AuthPty, SecretsTypedAtATerminalDoNotShow) {
  RepoServer fx;
  // No credential store: the store then fails, after the secret was read, and names it.
  std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string keys;
    int exit_code, signal;
    std::string output_has;
  };
  const Case cases[] = {
      {"a token line, then end of input", {"auth", "add", "local", "--stdin"}, "tok-canary-41\n\x04", 4, 0,
       "Failed to store token for `local`"},
      {"a token ended by end of input", {"auth", "add", "local", "--stdin"}, "tok-canary-41\x04\x04", 4, 0,
       "Failed to store token for `local`"},
      {"a session cookie", {"auth", "session", "add", "local", "--cookie-stdin", "--browser-id", "b"},
       "n8n-auth=tok-canary-41\n\x04", 4, 0, "Failed to store session cookie for `local`"},
      // Refused before the store is reached, and no second line is left for the shell to run.
      {"a pasted token of two lines", {"auth", "add", "local", "--stdin"}, "tok-canary-41\necho second-line\n\x04", 2,
       0, "The token must be one line without control characters."},
      {"a pasted cookie of two lines", {"auth", "session", "add", "local", "--cookie-stdin", "--browser-id", "b"},
       "n8n-auth=tok-canary-41\nX: y\n\x04", 2, 0, "The session cookie must be one line without control characters."},
      {"an interrupt while typing", {"auth", "add", "local", "--stdin"}, "tok-canary-41\x03", -1, SIGINT, ""},
      {"a quit while typing", {"auth", "add", "local", "--stdin"}, "tok-canary-41\x1c", -1, SIGQUIT, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run_env = env;
    for (const auto& [k, v] : fx.repo.env)
      if (k.rfind("WFLO_TOKEN_", 0) != 0) run_env[k] = v;
    auto r = type_into(c.args, run_env, fx.repo.root(), c.keys);
    EXPECT_TRUE(r.echo_went_off) << r.output;
    EXPECT_EQ(r.output.find("tok-canary-41"), std::string::npos) << r.output;
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    EXPECT_EQ(r.signal, c.signal) << r.output;
    EXPECT_NE(r.output.find(c.output_has), std::string::npos) << r.output;
    const bool cookie = c.args[1] == "session";
    EXPECT_EQ(r.output.rfind(std::string("Paste the ") + (cookie ? "cookie" : "token") + ", then press Ctrl-D.\r\n", 0),
              0u)
        << r.output;
    EXPECT_TRUE(r.echo_restored);
    EXPECT_TRUE(r.lines_restored);
  }
}

// A secret pasted the moment its prompt shows: the terminal is quiet before the prompt is
// written, so nothing of the paste is echoed and a key longer than the line buffer is read whole.
struct PasteCase {
  std::string name;
  std::vector<std::string> args;  // "{url}": the fake server's base URL
  std::string prompt_end, value, ending, answered;
  bool in_repo;  // else in an empty folder (init)
  bool held;     // the prompt is the command's first output: see paste_at_prompt
  std::string failed_store;  // without a credential store
  std::string account, stored_line;  // with one
};

std::vector<PasteCase> paste_cases(const std::string& key) {
  return {
      {"init's API key", {"init", "--url", "{url}"}, "API key: ", key, "\r", "local\n", false,
       false, "Failed to store token for `local`", "local", "Configuration saved to"},
      {"auth add --stdin", {"auth", "add", "local", "--stdin"}, "then press Ctrl-D.", key, "\n\x04", "", true,
       true, "Failed to store token for `local`", "local", "Stored token for `local`."},
      {"auth session add --cookie-stdin", {"auth", "session", "add", "local", "--cookie-stdin", "--browser-id", "b"},
       "then press Ctrl-D.", "n8n-auth=" + key, "\n\x04", "", true, true, "Failed to store session cookie for `local`",
       "session-cookie:local", "Stored browser-session auth for `local`."},
  };
}

// Runs one paste case; `check` looks at each run. Several runs each: the race between the paste
// and the terminal's change is lost only now and then.
template <class Check>
void run_paste_case(const PasteCase& c, const std::map<std::string, std::string>& env, RepoServer& fx, FakeN8n& n8n,
                    int runs, const Check& check) {
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE(c.name + ", run " + std::to_string(run + 1));
    n8n.clear_requests();
    TempDir dir;
    std::vector<std::string> args = c.args;
    for (auto& a : args)
      if (a == "{url}") a = n8n.base_url();
    auto run_env = env;
    if (c.in_repo)
      for (const auto& [k, v] : fx.repo.env)
        if (k.rfind("WFLO_TOKEN_", 0) != 0) run_env[k] = v;
    auto r = paste_at_prompt(args, run_env, c.in_repo ? fx.repo.root() : dir.path(), c.prompt_end, c.value + c.ending,
                             c.answered, c.held);
    EXPECT_TRUE(r.echo_went_off) << "echo was still on when the prompt showed";
    EXPECT_EQ(r.output.find(c.value.substr(0, 40)), std::string::npos) << "the paste was echoed:\n" << r.output;
    EXPECT_TRUE(r.echo_restored);
    EXPECT_TRUE(r.lines_restored);
    if (c.args[0] == "init") {
      // The key is checked against the server, which takes only the whole of it.
      std::vector<std::string> sent;
      for (const auto& q : n8n.requests()) sent.push_back(q.header("X-N8N-API-KEY"));
      ASSERT_EQ(sent.size(), 1u) << r.output;
      EXPECT_EQ(sent[0].size(), c.value.size());
      EXPECT_TRUE(sent[0] == c.value) << "the key sent is not the paste";
    }
    check(r);
  }
}

TEST(AuthPty, APasteTheMomentThePromptShowsIsNeitherEchoedNorCut) {
  // No credential store: the store fails once the secret was read (and init's key checked).
  std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  const std::string key = long_value("key-", 6000);
  FakeN8n::Options options;
  options.api_key = key;
  FakeN8n n8n(options);
  RepoServer fx;
  for (const auto& c : paste_cases(key)) {
    run_paste_case(c, env, fx, n8n, 6, [&](const TypedRun& r) {
      EXPECT_EQ(r.exit_code, 4) << r.output;
      EXPECT_NE(r.output.find(c.failed_store), std::string::npos) << r.output;
    });
  }
}

// The credential-store suite's session, for the wflo runs it starts.
std::map<std::string, std::string> keyring_env() {
  std::map<std::string, std::string> env;
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
    if (const char* v = std::getenv(name)) env[name] = v;
  return env;
}

// What the credential store holds for `account`, as secret-tool reads it.
ProcessResult stored_secret(const std::string& account) {
  ProcessSpec lookup;
  lookup.program = "secret-tool";
  lookup.args = {"lookup", "service", "wflo", "account", account};
  lookup.timeout_ms = 20000;
  return run_process(lookup);
}

// The store holds `value` for `account`, every byte of it.
void expect_stored_whole(const std::string& account, const std::string& value) {
  auto stored = stored_secret(account);
  EXPECT_EQ(stored.exit_code, 0) << stored.err;
  EXPECT_EQ(stored.out.size(), value.size());
  EXPECT_TRUE(stored.out == value) << "the stored value is not the paste";
}

// In the credential-store suite: what was pasted the moment the prompt showed is stored whole.
TEST(KeyringPty, APasteTheMomentThePromptShowsIsStoredWhole) {
  const std::map<std::string, std::string> env = keyring_env();
  const std::string key = long_value("kex-", 6000);
  FakeN8n::Options options;
  options.api_key = key;
  FakeN8n n8n(options);
  RepoServer fx;
  for (const auto& c : paste_cases(key)) {
    run_paste_case(c, env, fx, n8n, 3, [&](const TypedRun& r) {
      EXPECT_EQ(r.exit_code, 0) << r.output;
      EXPECT_NE(r.output.find(c.stored_line), std::string::npos) << r.output;
      expect_stored_whole(c.account, c.value);
    });
  }
  EXPECT_EQ(fx.repo.run({"auth", "remove", "local"}).exit_code, 0);
  EXPECT_EQ(fx.repo.run({"auth", "session", "remove", "local"}).exit_code, 0);
  // init stored its key for the other server, whose repository is gone: the removals above
  // rightly leave that item, so it is cleared here for the tests that follow.
  ProcessSpec clear;
  clear.program = "secret-tool";
  clear.args = {"clear", "service", "wflo", "account", "local", "base_url", n8n.base_url()};
  clear.timeout_ms = 20000;
  EXPECT_EQ(run_process(clear).exit_code, 0);
}

// In the credential-store suite: a paste of two lines is refused whole, and the token stored
// before stays as it was.
TEST(KeyringPty, ARefusedPasteLeavesTheStoredTokenAsItWas) {
  RepoServer fx;
  const std::map<std::string, std::string> env = keyring_env();
  ASSERT_EQ(fx.repo.run({"auth", "add", "local", "--token", "tok-good-17"}).exit_code, 0);
  auto r = type_into({"auth", "add", "local", "--stdin"}, env, fx.repo.root(), "tok-canary-41\nsecond-line\n\x04");
  EXPECT_EQ(r.exit_code, 2) << r.output;
  EXPECT_NE(r.output.find("The token must be one line without control characters."), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("tok-canary-41"), std::string::npos) << r.output;
  auto stored = stored_secret("local");
  EXPECT_EQ(stored.exit_code, 0) << stored.err;
  EXPECT_EQ(stored.out, "tok-good-17");
  EXPECT_EQ(fx.repo.run({"auth", "remove", "local"}).exit_code, 0);
}

// In the credential-store suite: a paste longer than the terminal's line buffer (about 4 KiB) is
// stored whole, however it is ended.
TEST(KeyringPty, APasteLongerThanTheLineBufferIsStoredWhole) {
  RepoServer fx;
  const std::map<std::string, std::string> env = keyring_env();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string value, ending;
    std::string account, stored_line;
  };
  const Case cases[] = {
      {"a token, a newline, Ctrl-D", {"auth", "add", "local", "--stdin"}, long_value("tok-", 6000), "\n\x04", "local",
       "Stored token for `local`."},
      {"a token ended by Ctrl-D alone", {"auth", "add", "local", "--stdin"}, long_value("tik-", 6000), "\x04",
       "local", "Stored token for `local`."},
      {"a session cookie", {"auth", "session", "add", "local", "--cookie-stdin", "--browser-id", "b"},
       long_value("n8n-auth=", 6000), "\n\x04", "session-cookie:local", "Stored browser-session auth for `local`."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = type_into(c.args, env, fx.repo.root(), c.value + c.ending);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(c.stored_line), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(c.value.substr(0, 40)), std::string::npos) << "nothing of it shows";
    EXPECT_TRUE(r.echo_restored);
    EXPECT_TRUE(r.lines_restored);
    expect_stored_whole(c.account, c.value);
  }
  EXPECT_EQ(fx.repo.run({"auth", "remove", "local"}).exit_code, 0);
  EXPECT_EQ(fx.repo.run({"auth", "session", "remove", "local"}).exit_code, 0);
}

// The API key that init asks for is pasted as `auth add --stdin` takes one: a key longer than
// the terminal's line buffer reaches the server whole when it is checked, and a paste of two
// lines is refused, not cut to its first.
TEST(InitPty, APastedApiKeyIsReadWhole) {
  // No credential store: a key that passed the check then fails to be stored, after the check.
  std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  std::string key = "key-";
  for (std::size_t i = 0; key.size() < 6000; ++i) key += std::to_string(i) + ".";
  key.resize(6000);
  // A server that takes only the whole key: a cut one would be refused there.
  FakeN8n::Options options;
  options.api_key = key;
  FakeN8n n8n(options);
  struct Case {
    std::string name, keys;
    int exit_code;
    std::string output_has;
    bool checked;  // the server was asked with the whole key
  };
  const Case cases[] = {
      {"a long key and Enter", key + "\r", 4, "Failed to store token for `local`", true},
      {"a long key and Ctrl-D", key + "\x04", 4, "Failed to store token for `local`", true},
      {"a paste of two lines", key + "\necho second-line\n", 2, "The token must be one line without control characters.",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    n8n.clear_requests();
    TempDir dir;
    auto r = type_into({"init", "--url", n8n.base_url()}, env, dir.path(), c.keys, "local\n");
    EXPECT_TRUE(r.echo_went_off) << r.output;
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    EXPECT_NE(r.output.find(c.output_has), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(key.substr(0, 40)), std::string::npos) << "nothing of it shows";
    EXPECT_EQ(r.output.find("second-line"), std::string::npos) << "nothing is left for the shell";
    EXPECT_TRUE(r.echo_restored);
    EXPECT_TRUE(r.lines_restored);
    std::vector<std::string> sent;
    for (const auto& q : n8n.requests()) sent.push_back(q.header("X-N8N-API-KEY"));
    if (c.checked) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].size(), key.size());
      EXPECT_TRUE(sent[0] == key) << "the key sent is not the paste";
    } else {
      EXPECT_TRUE(sent.empty());
    }
  }
}

}  // namespace

}  // namespace auth_pty
