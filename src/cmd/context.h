// What a command body touches of the world: the repository option, the output mode, the two
// output streams, standard input, the environment, the credential store, the clock and sleeping.
// Production fills it with the process's streams and environment, the system store, the system
// clock and a blocking sleep (process_context); tests with buffers, a text and scripted answers,
// a table of variables, a memory store, a fixed instant and a recorder
// (tests/support/captured_context.h).
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json.h"
#include "repo.h"
#include "result.h"
#include "secrets.h"
#include "shell_words.h"
#include "term.h"

// What a run changed on the server, in its commands' own words ("Pushed", "Created workflow")
// with each id: a flush of its written files that fails at the end says this first. Bodies on
// several threads may add at once.
class ServerChanges {
 public:
  // A `done` that holds "{}" takes the ids there ("Created credential {} on the server").
  void add(std::string_view done, std::string_view id);
  // "Pushed `a`, `b`"; past five ids of one kind the rest are counted ("… `e` and 3 more");
  // kinds in the order first added, joined by "; ". Empty when nothing was changed.
  std::string text() const;
  // The command that finishes the run when what it wrote did not reach the disk.
  void set_finish(std::string hint);
  std::optional<std::string> finish() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::vector<std::string>>> done_;
  std::optional<std::string> finish_;
};

class WorkflowFolder;

struct CommandContext {
  using Sink = std::function<void(std::string_view text)>;
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using Sleep = std::function<void(std::chrono::milliseconds)>;

  // Where the run looks for its repository: the --repo-root it was given (in force, below); a
  // test stands a run inside a repository here without giving it.
  std::optional<std::filesystem::path> repo_root;
  bool json = false;
  bool quiet = false;
  bool out_is_terminal = false;
  bool err_is_terminal = false;
  // Left empty, each stands for the process's own: standard output and error, the
  // environment, the system clock, a blocking sleep, standard input with its terminal, and the
  // system credential store (made on first use).
  Sink out_sink;
  Sink err_sink;
  EnvLookup env_lookup;
  Clock clock;
  Sleep sleeper;
  Input* stdin_source = nullptr;
  SecretStore* secret_store = nullptr;
  ServerChanges* server_changes = nullptr;  // none: nobody asks (a body run in a test)
  // What the run was given that decides where it acts, for the command lines it prints: pasted
  // anywhere, a line reaches the same repository and server. The dispatcher fills it once, from
  // the parsed command line (the --instance from the command's record).
  struct InForce {
    std::optional<std::filesystem::path> repo_root;
    std::optional<std::string> instance;
    // Whether the command a line names (`wflo` and its subcommand words) takes --instance; the
    // dispatcher passes the command table's answer. None: no line gets --instance.
    bool (*takes_instance)(const std::vector<std::string>& words) = nullptr;
  } in_force;
  // The instance the run acts on when it is not the repository's default, once the body knows it
  // (from --instance, or from the sidecar of the file it acts on): every printed line names it,
  // since pasted without it a line would reach the default. Set by acts_on.
  mutable std::optional<std::string> acted_instance;
  // The line as parsed (Command::typed), for a hint that repeats it; set by the dispatcher.
  mutable const std::vector<std::string>* typed_line = nullptr;
  // The repository the resolver loaded before the body ran: load_repo_context hands it to the
  // body rather than reading n8n.toml again.
  mutable std::shared_ptr<const RepoContext> loaded_repo;
  // The workflow folder the resolver listed, for the body's first look (folder_listing).
  mutable std::shared_ptr<WorkflowFolder> listed_folder;
  mutable std::filesystem::path listed_folder_root;

  // Text as is on standard output / standard error.
  void out(std::string_view text) const;
  void err(std::string_view text) const;
  // An environment variable as this run sees it; none when unset.
  std::optional<std::string> env(std::string_view name) const;
  // The environment and the credential store, for the lower layers that read secrets.
  SecretSources secrets() const;
  SecretStore& credential_store() const;
  // Standard input, read with the rules of read_secret and read_answer_line, or whole.
  Input& input() const;
  // One question on standard error, its answer from standard input: trimmed, the default for a
  // blank one; end of input is an error. The prompt mark is styled on a terminal.
  Result<std::string> prompt(std::string_view label, std::string_view hint,
                             const std::optional<std::string>& default_value) const;
  // The same without echo at a terminal, and without hint or default.
  Result<std::string> prompt_secret(std::string_view label) const;
  // A secret given on standard input, read to its end by read_secret; at a terminal asked for on
  // standard error first ("Paste the {pasted}, then press Ctrl-D.").
  Result<std::string> read_stdin_secret(std::string_view label, std::string_view pasted) const;
  std::chrono::system_clock::time_point now() const;
  // Blocks the calling thread for `duration` (tests record it instead).
  void sleep(std::chrono::milliseconds duration) const;

  // Server text as shown: with its control characters replaced when either stream is a
  // terminal, so that a name cannot move the cursor or retitle the window.
  std::string display(std::string_view text) const;
  bool any_terminal() const { return out_is_terminal || err_is_terminal; }
  TableStyle table_style() const { return {.colour = out_is_terminal, .safe_text = any_terminal()}; }

  // Says what the run just changed on the server, once the server answered (`done` as the
  // command says it: "Pushed", "Created workflow", "Deleted remote workflow").
  void changed_on_server(std::string_view done, std::string_view id) const;
  // The hint of a failed flush after such a change: the command that finishes the run.
  void finished_by(std::string hint) const;

  // The body resolved the instance it acts on. Called on the body's own thread before it prints;
  // a row of a batch that acts on its own file's instance prints through a copy of the context.
  void acts_on(std::string_view alias, std::string_view default_alias) const;

  // A command line to print in a hint or note: `line` with the options in force that it does
  // not name itself, and the instance the run acts on.
  std::string command_line(CommandLine line) const;
  // The same, for a lower layer that names a command in a hint; the context must outlive it.
  CommandLinePrinter line_printer() const;

  // One human status line on standard error, unless JSON mode or --quiet is on.
  void note(std::string_view line) const;
  bool notes_enabled() const { return !json && !quiet; }
};

// The context of a real run: process streams with their terminal tests, system clock, sleep; it
// looks for its repository where the options in force say.
CommandContext process_context(CommandContext::InForce in_force, bool json, bool quiet);

// The repository of the run, where its options say; when none is found, the hint names the
// `wflo init` that makes it, with the options in force.
Result<RepoContext> load_repo_context(const CommandContext& ctx);

// The repository a walk of workflow files reads, where the run's options say (none outside any).
Result<std::optional<RepoContext>> find_repo_context(const CommandContext& ctx);

// Pretty envelope and a newline on the context's standard output.
Status print_json_envelope(const CommandContext& ctx, std::string_view command, const Json& data);
// Compact envelope on one line (runs watch).
Status print_json_envelope_line(const CommandContext& ctx, std::string_view command, const Json& data);
// A string as a line of its own (nothing for an empty one), any other value as pretty JSON.
Status print_json_value_text(const CommandContext& ctx, const Json& value);
