// A command context for in-process tests of a body: both streams into buffers, terminal flags
// to set, standard input from a text and scripted answers, an environment and a memory
// credential store of its own (empty at first), a fixed instant that moves only when the body
// sleeps, and every sleep recorded.
//
//   CapturedContext cap(repo_root);        // text mode; cap.ctx.json = true for JSON mode
//   cap.ctx.out_is_terminal = true;        // as if standard output were a terminal
//   cap.env.set("WFLO_TOKEN_PROD", "t");   // what the body sees of the environment
//   cap.stdin_text = "piped\n";            // what standard input holds
//   cap.answers = {"prod", "y"};           // typed at the prompts (a terminal: stdin_is_terminal)
//   cap.secret_store.entries["prod"] = {"t", std::nullopt};
//   ASSERT_TRUE(run_ls(args, cap.ctx).ok());
//   EXPECT_EQ(cap.out, "...");  EXPECT_EQ(cap.sleeps.size(), 0u);
#pragma once
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/context.h"
#include "json.h"
#include "secrets.h"
#include "term.h"

// Environment variables standing for the process's, for a body or a lower layer under test.
class EnvTable {
 public:
  // Sets, or with nullopt unsets, one variable.
  void set(const std::string& name, std::optional<std::string> value);
  // Sets each of `vars` (a repository's environment, say).
  void set(const std::map<std::string, std::string>& vars);
  std::optional<std::string> get(std::string_view name) const;
  // A lookup that reads this table as it is at the time of each call.
  EnvLookup lookup() const;

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

// What a lower layer under test reads its secrets from: `env`, then `store`; both must outlive
// the result.
SecretSources secret_sources(const EnvTable& env, SecretStore& store);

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
  EnvTable env;  // what ctx.env() answers
  // Standard input: what a pipe or a file would hold (reading takes from it), whether it is a
  // terminal, and the lines typed at the prompts (once they run out, input has ended).
  std::string stdin_text;
  bool stdin_is_terminal = false;
  std::deque<std::string> answers;
  MemorySecretStore secret_store;  // the credential store the body sees
  std::string out;
  std::string err;
  // Set, every write to standard output fails with this errno (a full disk: ENOSPC) and is
  // dropped; `out_unwritten` then holds it, as a run's end reads it.
  int out_write_error = 0;
  int out_unwritten = 0;
  std::chrono::system_clock::time_point instant = default_instant();  // what ctx.now() returns
  std::vector<std::chrono::milliseconds> sleeps;                     // each ctx.sleep, in order

  // The `data` of the one envelope on `out`; fails the test for anything else.
  Json envelope_data() const;
  // The status lines a command also prints as `notes`: in JSON the whole list, in text each
  // line on standard error.
  void expect_notes(bool json, const std::vector<std::string>& notes) const;
  // Empties both buffers and the sleep record (between two runs of one test).
  void clear();

 private:
  std::unique_ptr<Input> input_;
};
