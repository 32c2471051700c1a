/*
 * Starts the wflo binary in a controlled environment and holds what it printed against the
 * command's schema. check_cli_case turns a table row into a WfloRun, passes it to run_wflo and
 * compares the exit code and streams with the row. run_wflo layers defaults, inherited variables
 * and the caller's entries in that order, so later ones win. The default HOME is one TempDir
 * shared between runs, so files left there by one run are visible to the next.
 */
#include "support/wflo_runner.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "json.h"
#include "support/schema_check.h"

namespace fs = std::filesystem;

ProcessResult run_wflo(const WfloRun& run) {
  static TempDir home_dir;  // one scratch HOME for the whole test run, removed at exit
  const TempDir* home = &home_dir;
  ProcessSpec spec;
  spec.program = WFLO_BINARY;
  spec.args = run.args;
  if (!run.launcher.empty()) {
    // The program goes in front first, then the launcher's own arguments in front of that:
    // launcher {env, --ignore-signal=CHLD} with args {list} runs env with --ignore-signal=CHLD,
    // WFLO_BINARY, list.
    spec.args.insert(spec.args.begin(), spec.program);
    spec.args.insert(spec.args.begin(), run.launcher.begin() + 1, run.launcher.end());
    spec.program = run.launcher.front();
  }
  spec.clear_env = true;
  spec.env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", home->path().string()}, {"LANG", "C.UTF-8"}};
  // Keyring tests run inside their own D-Bus session; pass it on when there is one. The sanitizer
  // run's settings (leak checking, its suppressions) go on to the program under test too.
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                           "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
  {
    if (const char* v = std::getenv(name)) spec.env[name] = v;
  }
  for (const auto& [k, v] : run.env) spec.env[k] = v;
  for (auto it = spec.env.begin(); it != spec.env.end();) {
    // The marker is resolved after the merge, so a caller can take away a default or an inherited
    // variable, which an empty value would not do.
    if (it->second == "<unset>") {
      it = spec.env.erase(it);
    } else {
      ++it;
    }
  }
  spec.stdin_data = run.stdin_data;
  spec.cwd = run.cwd;
  spec.timeout_ms = 120000;
  ProcessResult result = run_process(spec);
  if (result.spawn_errno == 0)
    expect_printed_as_described(schema_command_path(run.args), result.out, result.err);
  return result;
}

std::string error_line(const std::string& kind, const std::string& message, const std::string& hint) {
  Json e = Json::object();
  e["kind"] = kind;
  e["message"] = message;
  if (!hint.empty()) e["hint"] = hint;
  Json line = Json::object();
  line["error"] = e;
  return compact_json(line) + "\n";
}

void check_cli_case(const CliCase& c, const std::optional<fs::path>& cwd) {
  SCOPED_TRACE("case: " + c.name);
  auto r = run_wflo({c.args, c.env, c.stdin_data, cwd});
  // A fatal failure here leaves the function, so the output of a process that did not start is not
  // compared.
  ASSERT_EQ(r.spawn_errno, 0);
  EXPECT_EQ(r.exit_code, c.exit_code) << "stdout:\n" << r.out << "\nstderr:\n" << r.err;
  if (c.out_exact) {
    EXPECT_EQ(r.out, *c.out_exact);
  }
  if (c.err_exact) {
    EXPECT_EQ(r.err, *c.err_exact);
  }
  if (c.out_prefix) {
    EXPECT_TRUE(r.out.starts_with(*c.out_prefix)) << "stdout does not start with: " << *c.out_prefix << "\nstdout:\n" << r.out;
  }
  if (c.err_prefix) {
    EXPECT_TRUE(r.err.starts_with(*c.err_prefix)) << "stderr does not start with: " << *c.err_prefix << "\nstderr:\n" << r.err;
  }
  for (const auto& piece : c.out_has) EXPECT_NE(r.out.find(piece), std::string::npos) << "stdout lacks: " << piece << "\nstdout:\n" << r.out;
  for (const auto& piece : c.err_has) EXPECT_NE(r.err.find(piece), std::string::npos) << "stderr lacks: " << piece << "\nstderr:\n" << r.err;
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "wflo-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's writable buffer; canonical then
  // resolves links in the path.
  char* made = mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  path_ = fs::canonical(made);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& rel, const std::string& content) const {
  fs::path p = path_ / rel;
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << content;
}

std::string TempDir::read(const std::string& rel) const {
  // A file that cannot be opened reads as an empty string.
  std::ifstream f(path_ / rel, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
