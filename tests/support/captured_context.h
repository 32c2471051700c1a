// A command context for in-process tests of a body: both streams into buffers, terminal flags
// to set, a fixed instant that moves only when the body sleeps, and every sleep recorded.
//
//   CapturedContext cap(repo_root);        // text mode; cap.ctx.json = true for JSON mode
//   cap.ctx.out_is_terminal = true;        // as if standard output were a terminal
//   ASSERT_TRUE(run_ls(args, cap.ctx).ok());
//   EXPECT_EQ(cap.out, "...");  EXPECT_EQ(cap.sleeps.size(), 0u);
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cmd/context.h"
#include "json.h"

class CapturedContext {
 public:
  // 2026-01-02T03:04:05Z.
  static std::chrono::system_clock::time_point default_instant();

  explicit CapturedContext(std::optional<std::filesystem::path> repo_root = std::nullopt, bool json = false,
                           bool quiet = false);
  // The context's sinks point at this object.
  CapturedContext(const CapturedContext&) = delete;
  CapturedContext& operator=(const CapturedContext&) = delete;

  CommandContext ctx;
  std::string out;
  std::string err;
  std::chrono::system_clock::time_point instant = default_instant();  // what ctx.now() returns
  std::vector<std::chrono::milliseconds> sleeps;                     // each ctx.sleep, in order

  // The `data` of the one envelope on `out`; fails the test for anything else.
  Json envelope_data() const;
  // Empties both buffers and the sleep record (between two runs of one test).
  void clear();
};
