/*
 * Checks how a configured program and working directory become paths, and which detail text or
 * error results. ProgramTree lays out a small file tree, and CwdScope must enter it before
 * path_value is called, because that value contains an entry relative to the current directory.
 * resolve_backend_program receives the PATH text as an argument, while check_execute_backend does
 * not, so its PATH test sets the environment variable through EnvScope.
 */
#include "execute_backend.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/scopes.h"
#include "support/wflo_runner.h"

namespace execute_backend_test {

namespace fs = std::filesystem;

namespace {

// Changes the current directory for one test and back.
class CwdScope {
 public:
  // The initialiser runs before the body, so the old directory is saved before the switch. If the
  // switch throws, the destructor does not run, and the directory has not changed either.
  explicit CwdScope(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  ~CwdScope() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

// A repository root plus two absolute PATH folders and one folder reached by a relative entry.
struct ProgramTree {
  // Must stay the first member: the paths below are initialised from it in declaration order.
  TempDir dir;
  fs::path root = dir / "repo";
  fs::path bin1 = dir / "bin1";
  fs::path bin2 = dir / "bin2";
  fs::path rel = dir / "rel";
  ProgramTree() {
    dir.write("repo/tools/run.sh", "#!/bin/sh\n");
    dir.write("repo/run-local", "#!/bin/sh\n");
    fs::create_directories(root / "folder");
    fs::create_directories(bin1 / "backend");  // a folder of the program's name: skipped
    dir.write("bin1/plain", "not executable\n");
    dir.write("bin2/backend", "#!/bin/sh\n");
    dir.write("rel/only-relative", "#!/bin/sh\n");
    dir.write("cwd-only", "#!/bin/sh\n");
    // Both links are entries in `bin1`, but the first leads to a regular file in `bin2` and the
    // second to a path that is not created, so a search that follows links accepts one and refuses
    // the other.
    fs::create_symlink(bin2 / "backend", bin1 / "linked");
    fs::create_symlink(dir / "nowhere", bin1 / "dangling");
  }
  std::string path_value() const {
    // With the tree as current directory this gives `rel::<bin1>:<bin2>/`: a relative entry, an
    // empty one between the two colons, then the absolute folders. The slash after `bin2` must not
    // disturb the joined path.
    return fs::relative(rel, fs::current_path()).string() + "::" + bin1.string() + ":" + bin2.string() + "/";
  }
};

TEST(ExecuteBackendResolve, ProgramTable) {
  ProgramTree t;
  struct Case {
    std::string program;
    std::optional<fs::path> found;  // nullopt: the not-found error
    bool path_unset = false;
  };
  const Case cases[] = {
      {"backend", t.bin2 / "backend"},            // first PATH folder holding a regular file
      {"linked", t.bin1 / "linked"},              // links are followed
      {"dangling", std::nullopt},
      {"plain", t.bin1 / "plain"},                // execute permission is not checked here
      {"only-relative", std::nullopt},            // relative PATH entries are never searched
      {"cwd-only", std::nullopt},                 // nor is the empty entry (the current folder)
      {"backend", std::nullopt, true},            // PATH unset
      {"", std::nullopt},
      {"./tools/run.sh", t.root / "./tools/run.sh"},
      {"tools/run.sh", t.root / "tools/run.sh"},
      {".hidden", std::nullopt},                  // a leading dot makes it a path under the root
      {"run-local", std::nullopt},                // bare: not taken from the repository root
      {(t.root / "tools/run.sh").string(), t.root / "tools/run.sh"},
      {"folder", std::nullopt},
      {(t.root / "folder").string(), std::nullopt},
      {"./missing.sh", std::nullopt},
  };
  // Declared after the tree, so it is destroyed first and the process has left the folder by the
  // time `t` goes.
  CwdScope in_tree(t.dir.path());
  const std::string path_value = t.path_value();
  for (const Case& c : cases) {
    SCOPED_TRACE("program: " + c.program);
    auto r = resolve_backend_program(t.root, c.program, "doctor",
                                     c.path_unset ? std::nullopt : std::optional<std::string_view>(path_value));
    if (c.found) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      // Paths are compared component by component, so `./tools/run.sh` must come back with its dot
      // under the root; a normalised path would not be equal.
      EXPECT_EQ(*r, *c.found);
    } else {
      ASSERT_FALSE(r.ok()) << *r;
      EXPECT_EQ(r.error().kind, "config");
      EXPECT_EQ(r.error().exit_code, 3);
      EXPECT_EQ(r.error().command, "doctor");
      EXPECT_EQ(r.error().message, "Workflow execute backend program `" + c.program + "` could not be found.");
      EXPECT_EQ(r.error().hint,
                "Install the configured backend command or update `[instances.<alias>.execute]` in `n8n.toml`.");
    }
  }
}

TEST(ExecuteBackendResolve, RelativeRootGivesAnAbsoluteProgram) {
  ProgramTree t;
  CwdScope in_tree(t.dir.path());
  // The root `repo` resolves against the current directory, hence the scope above. PATH can be
  // absent because a program containing a slash is not looked up there.
  auto r = resolve_backend_program("repo", "./tools/run.sh", "workflow", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->is_absolute());
  // Compares the files on disk rather than the spelling, so a leftover `./` or a temporary folder
  // reached through a link makes no difference.
  EXPECT_TRUE(fs::equivalent(*r, t.root / "tools/run.sh"));
}

TEST(ExecuteBackendCheck, DetailAndWorkingDirectoryTable) {
  ProgramTree t;
  // An absolute program resolves without PATH, so the cases using it do not depend on the
  // environment of the test run.
  const std::string program = (t.root / "tools/run.sh").string();
  struct Case {
    std::string name;
    ExecuteConfig config;
    std::string want;  // the detail text, or the error message
    bool ok;
  };
  // The initialisers are backend, program, arguments, stdin_json and cwd. The boolean selects the
  // word in parentheses in the detail text. The last case has both a missing program and a missing
  // folder, which fixes the order of the two checks.
  const Case cases[] = {
      {"no cwd", {ExecuteBackend::command, program, {}, false, std::nullopt},
       "Workflow execute backend available via `" + program + "` (no_stdin).", true},
      {"stdin_json, relative cwd", {ExecuteBackend::command, program, {}, true, fs::path("folder")},
       "Workflow execute backend available via `" + program + "` (stdin_json).", true},
      {"absolute cwd", {ExecuteBackend::command, program, {}, false, t.bin1},
       "Workflow execute backend available via `" + program + "` (no_stdin).", true},
      {"missing relative cwd", {ExecuteBackend::command, program, {}, false, fs::path("nope")},
       "Workflow execute backend working directory does not exist: " + (t.root / "nope").string(), false},
      {"cwd is a file", {ExecuteBackend::command, program, {}, false, fs::path("run-local")},
       "Workflow execute backend working directory does not exist: " + (t.root / "run-local").string(), false},
      {"program checked first", {ExecuteBackend::command, "./gone", {}, false, fs::path("nope")},
       "Workflow execute backend program `./gone` could not be found.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check_execute_backend(t.root, c.config, "doctor");
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? *r : r.error().message);
    if (c.ok) {
      EXPECT_EQ(*r, c.want);
    } else {
      EXPECT_EQ(r.error().message, c.want);
      EXPECT_EQ(r.error().exit_code, 3);
      EXPECT_EQ(r.error().command, "doctor");
    }
  }
  // The first dereference opens the result, the second the optional path inside it. Case 1 names
  // `folder`, which is joined to the root.
  auto cwd = resolve_backend_cwd(t.root, cases[1].config, "workflow");
  ASSERT_TRUE(cwd.ok());
  EXPECT_EQ(**cwd, t.root / "folder");
}

TEST(ExecuteBackendCheck, ProgramOnPathNamesTheJoinedPath) {
  ProgramTree t;
  // `bin1` comes first but holds a folder called `backend`, so the search has to move on to `bin2`
  // instead of stopping at the first entry of that name.
  EnvScope path("PATH", t.bin1.string() + ":" + t.bin2.string());
  auto r = check_execute_backend(t.root, {ExecuteBackend::command, "backend", {}, false, std::nullopt}, "doctor");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, "Workflow execute backend available via `" + (t.bin2 / "backend").string() + "` (no_stdin).");
}

TEST(ExecuteBackendCheck, ConfigHint) {
  // The alias lands in the section name, while the second argument is repeated at the end as the
  // command to rerun.
  EXPECT_EQ(execute_config_hint("prod", "wflo doctor"),
            "Configure `[instances.prod.execute]` in n8n.toml with `backend = \"command\"` and a runnable "
            "`program`, then rerun `wflo doctor`.");
}

}  // namespace

}  // namespace execute_backend_test
