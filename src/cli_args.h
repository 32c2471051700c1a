// The argument records that a successful parse fills, one per command. Every field is set:
// flags false unless given, defaults applied, optional values absent, lists in command-line order.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

using Path = std::filesystem::path;

enum class OutputFormat { Auto, Text, Json };
enum class RunsGroupBy { Workflow };
enum class CredentialSourceChoice { Auto, Public, RestSession, WorkflowRefs };
enum class CompletionShell { Bash, Elvish, Fish, Powershell, Zsh };

// What the resolver found of the workflow a line names, before the body runs: the file that
// the line names or that tracks the id or slug it names, and that id. The parser leaves it
// empty; the command table's route fills it.
struct FoundWorkflow {
  std::optional<Path> file;
  std::optional<std::string> id;
  // The sidecar that alone tracks the id, its workflow file removed: `file` is the name beside it.
  std::optional<Path> orphaned_sidecar;
};

// --instance, and after the resolver the instance decided, with what it found.
struct RemoteArgs {
  std::optional<std::string> instance;
  FoundWorkflow found = {};
};

struct IdArgs {
  RemoteArgs remote;
  std::string identifier;
};

struct InitArgs {
  std::optional<std::string> instance;
  std::optional<std::string> url;
  std::optional<std::string> token;
  Path workflow_dir = "workflows";
  bool force = false;
};

struct DoctorArgs {
  RemoteArgs remote;
  bool skip_network = false;
};

// auth
struct AuthAliasArgs {
  std::string alias;
};
struct AuthAddArgs {
  std::string alias;
  std::optional<std::string> token;
  bool stdin = false;
};
struct AuthSessionAddArgs {
  std::string alias;
  std::optional<std::string> cookie;
  bool cookie_stdin = false;
  std::string browser_id;
};
struct AuthListArgs {
  std::uint16_t limit = 100;
  std::uint32_t offset = 0;
  std::optional<std::string> fields;
};
// Test and remove share one record, so the choice carries its own tag.
struct AuthSessionCommand {
  enum class Kind { Add, Test, Remove };
  Kind kind = Kind::Test;
  std::variant<AuthSessionAddArgs, AuthAliasArgs> args;
};
struct AuthSessionArgs {
  AuthSessionCommand command;
};
struct AuthCommand {
  enum class Kind { Add, Test, Session, List, Remove };
  Kind kind = Kind::List;
  std::variant<AuthAddArgs, AuthAliasArgs, AuthSessionArgs, AuthListArgs> args;
};
struct AuthArgs {
  AuthCommand command;
};

// ls, get
struct ListArgs {
  RemoteArgs remote;
  bool active = false;
  bool inactive = false;
  std::optional<std::string> name;
  std::uint16_t limit = 100;
  std::uint32_t offset = 0;
  std::optional<std::string> fields;
};
struct GetArgs {
  RemoteArgs remote;
  std::string identifier;
  std::optional<std::string> node;
  bool nodes = false;
  bool connections = false;
};

// runs
struct RunsTimeArgs {
  std::optional<std::string> since;
  std::optional<std::string> last;
};
struct RunsListArgs {
  RemoteArgs remote;
  RunsTimeArgs time;
  std::optional<std::string> workflow;
  std::optional<std::string> status;
  std::uint16_t limit = 20;
  std::uint32_t offset = 0;
  std::optional<std::string> fields;
  bool explain = false;
};
struct RunsGetArgs {
  RemoteArgs remote;
  std::string execution_id;
  bool details = false;
  bool summary = false;
  std::optional<std::string> node;
  bool raw = false;
};
struct RunsWatchArgs {
  RemoteArgs remote;
  RunsTimeArgs time;
  std::optional<std::string> workflow;
  std::optional<std::string> status;
  std::uint16_t limit = 20;
  std::uint64_t interval = 5;
  std::optional<std::uint32_t> iterations;
};
struct RunsStatsArgs {
  RemoteArgs remote;
  RunsTimeArgs time;
  std::optional<std::string> workflow;
  std::optional<std::string> status;
  std::optional<RunsGroupBy> by;
};
using RunsCommand = std::variant<RunsListArgs, RunsGetArgs, RunsWatchArgs, RunsStatsArgs>;
struct RunsArgs {
  RunsCommand command;
};

// pull, push, status, diff
struct PullArgs {
  RemoteArgs remote;
  std::optional<std::string> identifier;
  bool all = false;
  bool active = false;
  bool inactive = false;
  bool prune = false;
};
struct PushArgs {
  RemoteArgs remote;
  std::optional<Path> file;
  bool all = false;
  bool verify = false;
};
struct StatusArgs {
  std::vector<Path> paths;
  bool refresh = false;
};
struct DiffArgs {
  Path file;
  bool refresh = false;
  RemoteArgs remote = {};  // no --instance: the instance is the one the file is tracked on
};

// workflow
struct WorkflowNewArgs {
  std::string name;
  std::optional<Path> path;
  std::optional<std::string> id;
  bool active = false;
};
struct WorkflowCreateArgs {
  RemoteArgs remote;
  Path file;
  bool activate = false;
};
struct WorkflowExecuteArgs {
  RemoteArgs remote;
  std::string identifier;
  std::optional<std::string> input;
  std::optional<Path> input_file;
  bool stdin = false;
  bool no_wait = false;
  std::uint32_t timeout = 300;
};
struct WorkflowShowArgs {
  RemoteArgs remote;
  Path file;
  bool tree = false;
  bool no_color = false;
};
struct WorkflowRemoveArgs {
  RemoteArgs remote;
  std::string target;
  bool local_only = false;
  bool keep_local = false;
  bool yes = false;
};
using WorkflowCommand = std::variant<WorkflowNewArgs, WorkflowCreateArgs, WorkflowExecuteArgs,
                                     WorkflowShowArgs, WorkflowRemoveArgs>;
struct WorkflowArgs {
  WorkflowCommand command;
};

// trigger
struct TriggerArgs {
  RemoteArgs remote;
  std::string target;
  std::string method = "POST";
  std::vector<std::string> headers;
  std::vector<std::string> query;
  std::optional<std::string> data;
  std::optional<Path> data_file;
  bool stdin = false;
};

// node
struct ValueModeArgs {
  bool json_value = false;
  bool number = false;
  bool bool_value = false;
  bool null = false;
};
struct NodeListArgs {
  Path file;
};
struct NodeAddArgs {
  Path file;
  std::string name;
  std::string node_type;
  std::optional<double> type_version;
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool disabled = false;
};
struct NodeSetArgs {
  Path file;
  std::string node;
  std::string path;
  std::optional<std::string> value;
  std::optional<Path> value_file;
  ValueModeArgs value_mode;
};
struct NodeSetRemoteArgs {
  RemoteArgs remote;
  std::string workflow;
  std::string node;
  std::string path;
  std::optional<std::string> value;
  std::optional<Path> value_file;
  bool dry_run = false;
  ValueModeArgs value_mode;
};
struct NodeRenameArgs {
  Path file;
  std::string current_name;
  std::string new_name;
};
struct NodeRemoveArgs {
  Path file;
  std::string node;
};
using NodeCommand = std::variant<NodeListArgs, NodeAddArgs, NodeSetArgs, NodeSetRemoteArgs,
                                 NodeRenameArgs, NodeRemoveArgs>;
struct NodeArgs {
  NodeCommand command;
};

// conn, expr
struct ConnAddArgs {
  Path file;
  std::string from;
  std::string to;
  std::string kind = "main";
  std::optional<std::string> target_kind;
  std::uint64_t output_index = 0;
  std::uint64_t input_index = 0;
};
struct ConnRemoveArgs {
  Path file;
  std::string from;
  std::string to;
  std::string kind = "main";
  std::optional<std::string> target_kind;
  std::optional<std::uint64_t> output_index;
  std::optional<std::uint64_t> input_index;
};
using ConnCommand = std::variant<ConnAddArgs, ConnRemoveArgs>;
struct ConnArgs {
  ConnCommand command;
};
struct ExprSetArgs {
  Path file;
  std::string node;
  std::string path;
  std::string expression;
};
using ExprCommand = std::variant<ExprSetArgs>;
struct ExprArgs {
  ExprCommand command;
};

// credential, secret
struct CredentialListArgs {
  RemoteArgs remote;
  std::optional<std::string> workflow;
  std::optional<std::string> credential_type;
  CredentialSourceChoice source = CredentialSourceChoice::Auto;
};
struct CredentialSchemaArgs {
  RemoteArgs remote;
  std::string credential_type;
};
struct CredentialSetArgs {
  Path file;
  std::string node;
  std::string credential_type;
  std::string credential_id;
  std::optional<std::string> name;
};
using CredentialCommand = std::variant<CredentialListArgs, CredentialSchemaArgs, CredentialSetArgs>;
struct CredentialArgs {
  CredentialCommand command;
};
struct SecretExtractArgs {
  RemoteArgs remote;
  Path file;
  std::string node;
  std::optional<std::string> header;
  std::optional<std::string> credential_type;
  std::optional<std::string> name;
};
using SecretCommand = std::variant<SecretExtractArgs>;
struct SecretArgs {
  SecretCommand command;
};

// fmt, validate, lint, search, completions
struct FmtArgs {
  std::vector<Path> paths;
  bool check = false;
};
struct ValidateArgs {
  std::vector<Path> paths;
};
struct LintArgs {
  std::vector<Path> paths;
  std::optional<std::string> rule;
};
struct SearchArgs {
  std::optional<std::string> query;
  std::optional<std::string> node_type;
  std::optional<std::string> credential;
  std::optional<std::string> expression;
  bool case_sensitive = false;
};
struct CompletionsArgs {
  CompletionShell shell = CompletionShell::Bash;
};

struct CommandSpec;

struct Command {
  std::variant<std::monostate, InitArgs, DoctorArgs, AuthArgs, ListArgs, GetArgs, RunsArgs,
               PullArgs, PushArgs, WorkflowArgs, NodeArgs, ConnArgs, ExprArgs, CredentialArgs,
               SecretArgs, StatusArgs, DiffArgs, IdArgs, TriggerArgs, FmtArgs, ValidateArgs,
               LintArgs, SearchArgs, CompletionsArgs>
      args;
  const CommandSpec* spec = nullptr;  // the leaf row it was parsed from; it names the body
  // The line as parsed, for a hint that repeats it: "wflo", the subcommand words, then each given
  // argument in the row's order (positionals first), without the global options and --instance.
  std::vector<std::string> typed{};
};

struct Cli {
  OutputFormat output = OutputFormat::Auto;
  bool json = false;
  bool quiet = false;
  std::optional<Path> repo_root;
  Command command;
};
