// A store file larger than any workflow (a 3 GiB sparse file, which takes no disk) is named and
// never read: as a workflow file, sidecar, base snapshot or n8n.toml, every reader ends with the
// file's name under an address-space limit it would break by reading it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/repo_server.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace large_file_cases {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer reserves far more address space than the limit allows; the runs go without it.
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif

void make_sparse(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  EXPECT_EQ(::ftruncate(fd, off_t{3} << 30), 0) << std::strerror(errno);
  ::close(fd);
}

std::string too_large(const fs::path& path) { return "`" + path.string() + "` is larger than 64 MiB."; }

TEST(LargeFile, EveryReaderNamesItWithoutReadingIt) {
  enum class Big { workflow, draft, sidecar, snapshot, config };
  struct Case {
    Big big;
    std::vector<std::string> args;  // "{file}": the tracked workflow file, "{draft}", "{id}"
    int exit_code;
    bool named = true;  // false: the run does not need the file (and ends all the same)
    bool rewritten = false;  // the run writes the file anew
  };
  const Case cases[] = {
      {Big::workflow, {"status"}, 0},
      {Big::workflow, {"status", "--refresh"}, 0},
      {Big::workflow, {"validate"}, 10},
      {Big::workflow, {"lint"}, 10},
      {Big::workflow, {"fmt"}, 10},
      {Big::workflow, {"fmt", "--check"}, 10},
      {Big::workflow, {"push", "--all"}, 0},
      {Big::workflow, {"search", "Set"}, 11},
      {Big::workflow, {"doctor", "--skip-network"}, 13},
      {Big::workflow, {"validate", "{file}"}, 10},
      {Big::workflow, {"push", "{file}"}, 10},
      {Big::workflow, {"diff", "{file}"}, 10},
      {Big::workflow, {"secret", "extract", "{file}", "Set"}, 10},
      {Big::workflow, {"pull", "{id}"}, 10},
      {Big::workflow, {"runs", "stats", "{file}", "--last", "7d"}, 10},
      {Big::draft, {"workflow", "create", "{draft}"}, 10},
      {Big::sidecar, {"status"}, 0},
      {Big::sidecar, {"validate"}, 10},
      {Big::sidecar, {"push", "--all"}, 0},
      {Big::sidecar, {"push", "{file}"}, 10},
      // Named is the workflow file; its row says what it could not read.
      {Big::sidecar, {"diff", "{file}"}, 0},
      {Big::sidecar, {"activate", "{id}"}, 10},
      {Big::snapshot, {"diff", "{file}"}, 10},
      {Big::sidecar, {"status", "--refresh"}, 0},
      // The sidecar and the snapshot are the store's own records: a pull writes them anew.
      {Big::sidecar, {"pull", "{id}"}, 0, false, true},
      {Big::snapshot, {"pull", "{id}"}, 0, false, true},
      {Big::config, {"status"}, 3},
      // A repository that cannot be loaded is reported, never walked around.
      {Big::config, {"validate"}, 3},
      {Big::config, {"push", "--all"}, 3},
      {Big::config, {"doctor"}, 3},
      {Big::config, {"init", "--force", "--instance", "local", "--url", "http://127.0.0.1:9"}, 3},
  };
  for (const auto& c : cases) {
    RepoServer f;
    const std::string id = f.add("Big one", "big-hook");
    ASSERT_EQ(f.repo.run({"pull", id}).exit_code, 0);
    const fs::path file = *f.repo.file_of(id);
    const fs::path draft = f.repo.root() / "draft.workflow.json";
    fs::path big;
    switch (c.big) {
      case Big::workflow: big = file; break;
      case Big::draft: big = draft; break;
      case Big::sidecar: big = fixture::sidecar_of(file); break;
      case Big::snapshot: big = f.repo.root() / ".n8n" / "cache" / ("local--" + id + ".workflow.json"); break;
      case Big::config: big = f.repo.root() / "n8n.toml"; break;
    }
    make_sparse(big);
    std::vector<std::string> args;
    for (const auto& a : c.args)
      args.push_back(a == "{file}" ? file.string() : a == "{draft}" ? draft.string() : a == "{id}" ? id : a);
    std::string line;
    for (const auto& a : args) line += a + " ";
    SCOPED_TRACE(line + "with a large " + big.filename().string());
    for (const char* mode : {"text", "json"}) {
      SCOPED_TRACE(mode);
      std::vector<std::string> run_args = {"--output", mode};
      run_args.insert(run_args.end(), args.begin(), args.end());
      std::vector<std::string> launcher;
      if (kLimitAddressSpace) launcher = {"/usr/bin/prlimit", "--as=2147483648"};
      auto r = run_wflo({run_args, f.repo.env, "", f.repo.root(), launcher});
      EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
      EXPECT_EQ(has(r.out + r.err, too_large(big)), c.named) << r.out << r.err;
      EXPECT_FALSE(has(r.err, "internal error")) << r.err;
    }
    if (c.rewritten) EXPECT_LT(fs::file_size(big), std::uintmax_t{1} << 20);
    else EXPECT_EQ(fs::file_size(big), std::uintmax_t{3} << 30) << "the file stays as it was";
  }
}

}  // namespace large_file_cases
