// wflo init: makes a folder into a repository for one instance, asking at a terminal for what
// the options leave out.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli_args.h"
#include "config.h"
#include "cmd/context.h"
#include "result.h"

// The console as init sees it; tests replace it to script a person at a terminal.
struct InitConsole {
  std::function<bool()> stdin_is_terminal;
  std::function<bool()> stderr_is_terminal;
  // Marks and hints are styled (standard output is a terminal).
  bool colour = false;
  // One question, answer trimmed (the default for a blank one); end of input is an error.
  std::function<Result<std::string>(std::string_view label, std::string_view hint,
                                    const std::optional<std::string>& default_value)>
      ask;
  // The same without echo and without hint or default.
  std::function<Result<std::string>(std::string_view label)> ask_secret;
  // Writes to standard error and flushes.
  std::function<void(std::string_view text)> write_err;
};

// The console of `ctx` (its standard input, prompts and standard error), which must outlive it.
InitConsole system_init_console(const CommandContext& ctx);

Status run_init(const InitArgs& args, const CommandContext& ctx);
Status run_init_with(const InitArgs& args, const CommandContext& ctx, const InitConsole& console);

// Asks until the answer is not blank, saying so after each blank one.
Result<std::string> prompt_required(const InitConsole& console, std::string_view label, std::string_view hint,
                                    const std::optional<std::string>& default_value);

// The workflow folder, then .n8n/cache, with missing parents.
Status create_repo_dirs(const std::filesystem::path& root, const RepoConfig& config);
// The .gitignore text ("" for a missing file).
Result<std::string> read_gitignore(const std::filesystem::path& root);
// Adds "/.n8n/" unless some line already ignores the state folder.
Status ensure_gitignore_entry(const std::filesystem::path& root);
