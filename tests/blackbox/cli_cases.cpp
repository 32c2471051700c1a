/*
 * Runs the wflo command line with fixed argument lists and compares exit status, stdout and stderr
 * with what is expected. The tests follow how far a command line gets: refused while parsing,
 * refused on the parsed values before a repository is looked for, or accepted and stopped inside
 * the command's body. Status 2 stands for a usage error, while status 3 with a message about
 * n8n.toml is used as proof that the body was reached. Two further tests check that typed values
 * do not leak into error text, and others cover help, version and shell completions. Each test
 * builds its own directories or server, so they share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "json.h"
#include "support/repo_server.h"
#include "support/wflo_runner.h"

namespace cli_cases {

namespace {

// One refused command line and the message it must produce. Status and stdout are not stored here
// because the loops that use this type expect 2 and an empty stdout for every row.
struct UsageCase {
  // Labels the row when a check fails. In the parse table it is mostly the arguments joined by
  // spaces, so the trailing space in `push ` and `diff ` marks an empty last argument.
  std::string name;
  // The arguments after the program name, passed as separate words with no shell in between. An
  // empty list is a bare `wflo`, and an empty string is an argument that is present but has no
  // content.
  std::vector<std::string> args;
  // The complete message text, not a fragment, because error_line("usage", message) turns it into
  // the whole expected stderr. For a command group called without a subcommand, such as `auth`, it
  // is the group's description instead of a text beginning with "error:".
  std::string message;
};

// Every command line here is refused by the parser: one usage line on stderr, nothing on
// stdout, status 2.
TEST(CliCases, ParseFailuresBecomeUsageErrors) {
  // Several numeric rows sit one step outside a range: `--limit 65536` is one past 65535 (2^16 -
  // 1) and `--offset 4294967296` is one past 2^32 - 1. For a separate word that starts with a
  // dash, its form decides the message: `--limit -1` gets "expected a non-negative integer",
  // `--limit -x` counts as no value at all, and the joined form `--limit=-1` reaches the range
  // check. The range of `--x` includes negative numbers, yet `--x -240` still reports a missing
  // value.
  const UsageCase cases[] = {
      {"no arguments", {}, "Human- and agent-friendly CLI for n8n workflows"},
      {"ls --bogus", {"ls", "--bogus"}, "error: unexpected argument '--bogus' found"},
      {"--json --output text ls", {"--json", "--output", "text", "ls"}, "error: the argument '--json' cannot be used with '--output <OUTPUT>'"},
      {"--json --output json ls", {"--json", "--output", "json", "ls"}, "error: the argument '--json' cannot be used with '--output <OUTPUT>'"},
      {"--output JSON ls", {"--output", "JSON", "ls"}, "error: invalid value for '--output <OUTPUT>': possible values are auto, text, json"},
      {"--repo-root= status", {"--repo-root=", "status"}, "error: invalid value for '--repo-root <REPO_ROOT>': a path must not be empty"},
      {"ls -V", {"ls", "-V"}, "error: unexpected argument '-V' found"},
      {"--json", {"--json"}, "error: 'wflo' requires a subcommand but one was not provided"},
      {"auth", {"auth"}, "Manage credentials for configured instances"},
      {"auth session", {"auth", "session"}, "Store, verify, or remove browser-session auth for internal REST fallbacks"},
      {"workflow", {"workflow"}, "Manage workflows: new, create, execute, show, rm"},
      {"node", {"node"}, "Add or edit nodes in a local workflow file"},
      {"conn", {"conn"}, "Add a connection between nodes in a local workflow file"},
      {"expr", {"expr"}, "Set an expression value on a node path"},
      {"credential", {"credential"}, "Set a credential reference on a node"},
      {"secret", {"secret"}, "Move an inline node secret into an n8n credential"},
      {"runs", {"runs"}, "Inspect recent workflow executions"},
      {"init --workflow-dir", {"init", "--workflow-dir"}, "error: a value is required for '--workflow-dir <WORKFLOW_DIR>' but none was supplied"},
      {"init --force=yes", {"init", "--force=yes"}, "error: unexpected value for '--force': the flag takes no value"},
      {"doctor --skip-network --skip-network", {"doctor", "--skip-network", "--skip-network"}, "error: the argument '--skip-network' cannot be used multiple times"},
      {"--skip-network doctor", {"--skip-network", "doctor"}, "error: unexpected argument '--skip-network' found"},
      {"doctor --instance", {"doctor", "--instance"}, "error: a value is required for '--instance <INSTANCE>' but none was supplied"},
      {"--instance prod activate 42", {"--instance", "prod", "activate", "42"}, "error: unexpected argument '--instance' found"},
      {"activate", {"activate"}, "error: the following required arguments were not provided: <IDENTIFIER>"},
      {"deactivate", {"deactivate"}, "error: the following required arguments were not provided: <IDENTIFIER>"},
      {"archive", {"archive"}, "error: the following required arguments were not provided: <IDENTIFIER>"},
      {"unarchive", {"unarchive"}, "error: the following required arguments were not provided: <IDENTIFIER>"},
      {"activate 1 2", {"activate", "1", "2"}, "error: unexpected positional argument found"},
      {"auth add prod --token t --stdin", {"auth", "add", "prod", "--token", "t", "--stdin"}, "error: the argument '--token <TOKEN>' cannot be used with '--stdin'"},
      {"auth session add prod --cookie-stdin", {"auth", "session", "add", "prod", "--cookie-stdin"}, "error: the following required arguments were not provided: --browser-id <BROWSER_ID>"},
      {"auth list --limit 65536", {"auth", "list", "--limit", "65536"}, "error: invalid value for '--limit <LIMIT>': expected a whole decimal number from 0 to 65535"},
      {"auth list --limit -1", {"auth", "list", "--limit", "-1"}, "error: invalid value for '--limit <LIMIT>': expected a non-negative integer"},
      {"ls --limit -250", {"ls", "--limit", "-250"}, "error: invalid value for '--limit <LIMIT>': expected a non-negative integer"},
      {"ls --limit -x", {"ls", "--limit", "-x"}, "error: a value is required for '--limit <LIMIT>' but none was supplied"},
      {"auth list --limit=-1", {"auth", "list", "--limit=-1"}, "error: invalid value for '--limit <LIMIT>': expected a whole decimal number from 0 to 65535"},
      {"auth test", {"auth", "test"}, "error: the following required arguments were not provided: <ALIAS>"},
      {"get", {"get"}, "error: the following required arguments were not provided: <IDENTIFIER>"},
      {"ls --limit 65536", {"ls", "--limit", "65536"}, "error: invalid value for '--limit <LIMIT>': expected a whole decimal number from 0 to 65535"},
      {"ls --offset 4294967296", {"ls", "--offset", "4294967296"}, "error: invalid value for '--offset <OFFSET>': expected a whole decimal number from 0 to 4294967295"},
      {"ls --active --inactive", {"ls", "--active", "--inactive"}, "error: the argument '--active' cannot be used with '--inactive'"},
      {"get abc --node N --nodes", {"get", "abc", "--node", "N", "--nodes"}, "error: the argument '--node <NAME>' cannot be used with '--nodes'"},
      {"get abc --node N --connections", {"get", "abc", "--node", "N", "--connections"}, "error: the argument '--node <NAME>' cannot be used with '--connections'"},
      {"get abc --nodes --connections", {"get", "abc", "--nodes", "--connections"}, "error: the argument '--nodes' cannot be used with '--connections'"},
      {"runs bogus", {"runs", "bogus"}, "error: unrecognized subcommand"},
      {"runs --limit 5", {"runs", "--limit", "5"}, "error: unexpected argument '--limit' found"},
      {"runs get", {"runs", "get"}, "error: the following required arguments were not provided: <EXECUTION_ID>"},
      {"runs watch --interval 0", {"runs", "watch", "--interval", "0"}, "error: invalid value for '--interval <INTERVAL>': expected a whole decimal number from 1 to 18446744073709551615"},
      {"runs ls --since a --last b", {"runs", "ls", "--since", "a", "--last", "b"}, "error: the argument '--since <RFC3339>' cannot be used with '--last <WINDOW>'"},
      {"runs get 42 --summary --raw", {"runs", "get", "42", "--summary", "--raw"}, "error: the argument '--summary' cannot be used with '--raw'"},
      {"runs get 42 --details --node N", {"runs", "get", "42", "--details", "--node", "N"}, "error: the argument '--details' cannot be used with '--node <NAME>'"},
      {"runs get 42 --details --summary", {"runs", "get", "42", "--details", "--summary"}, "error: the argument '--details' cannot be used with '--summary'"},
      {"runs stats --by Workflow", {"runs", "stats", "--by", "Workflow"}, "error: invalid value for '--by <FIELD>': possible values are workflow"},
      {"runs stats --workflow x", {"runs", "stats", "--workflow", "x"}, "error: unexpected argument '--workflow' found"},
      {"runs watch --offset 1", {"runs", "watch", "--offset", "1"}, "error: unexpected argument '--offset' found"},
      {"runs stats a b", {"runs", "stats", "a", "b"}, "error: unexpected positional argument found"},
      {"pull --active", {"pull", "--active"}, "error: the following required arguments were not provided: --all"},
      {"pull --inactive", {"pull", "--inactive"}, "error: the following required arguments were not provided: --all"},
      {"pull --prune", {"pull", "--prune"}, "error: the following required arguments were not provided: --all"},
      {"pull --all --active --inactive", {"pull", "--all", "--active", "--inactive"}, "error: the argument '--inactive' cannot be used with '--active'"},
      {"pull 1 2", {"pull", "1", "2"}, "error: unexpected positional argument found"},
      {"push", {"push"}, "Provide a workflow file, id, or slug, or use --all."},
      {"push ", {"push", ""}, "The identifier must not be empty."},
      {"push --all --verify", {"push", "--all", "--verify"}, "`--verify` verifies one workflow at a time and is not supported with --all."},
      {"status --remote", {"status", "--remote"}, "error: unexpected argument '--remote' found"},
      {"status --instance prod", {"status", "--instance", "prod"}, "error: unexpected argument '--instance' found"},
      {"diff", {"diff"}, "error: the following required arguments were not provided: <FILE_OR_ID>"},
      {"diff ", {"diff", ""}, "error: invalid value for '<FILE_OR_ID>': a path must not be empty"},
      {"diff my-flow --instance prod", {"diff", "my-flow", "--instance", "prod"}, "error: unexpected argument '--instance' found"},
      {"workflow execute 42 --timeout -5", {"workflow", "execute", "42", "--timeout", "-5"}, "error: invalid value for '--timeout <SECONDS>': expected a non-negative integer"},
      {"workflow execute 42 --timeout 4294967296", {"workflow", "execute", "42", "--timeout", "4294967296"}, "error: invalid value for '--timeout <SECONDS>': expected a whole decimal number from 0 to 4294967295"},
      {"workflow execute 42 --input x --stdin", {"workflow", "execute", "42", "--input", "x", "--stdin"}, "error: the argument '--input <INPUT>' cannot be used with '--stdin'"},
      {"workflow execute 42 --input x --input-file f", {"workflow", "execute", "42", "--input", "x", "--input-file", "f"}, "error: the argument '--input <INPUT>' cannot be used with '--input-file <PATH>'"},
      {"workflow execute 42 --input-file f --stdin", {"workflow", "execute", "42", "--input-file", "f", "--stdin"}, "error: the argument '--input-file <PATH>' cannot be used with '--stdin'"},
      {"workflow rm my-flow --local-only --keep-local", {"workflow", "rm", "my-flow", "--local-only", "--keep-local"}, "error: the argument '--local-only' cannot be used with '--keep-local'"},
      {"workflow new --instance prod x", {"workflow", "new", "--instance", "prod", "x"}, "error: unexpected argument '--instance' found"},
      {"workflow show", {"workflow", "show"}, "error: the following required arguments were not provided: <FILE>"},
      {"trigger", {"trigger"}, "error: the following required arguments were not provided: <TARGET>"},
      {"trigger /webhook/order --data x --stdin", {"trigger", "/webhook/order", "--data", "x", "--stdin"}, "error: the argument '--data <DATA>' cannot be used with '--stdin'"},
      {"trigger /webhook/order --data x --data-file body.json", {"trigger", "/webhook/order", "--data", "x", "--data-file", "body.json"}, "error: the argument '--data <DATA>' cannot be used with '--data-file <PATH>'"},
      {"trigger /webhook/order --method GET --method PUT", {"trigger", "/webhook/order", "--method", "GET", "--method", "PUT"}, "error: the argument '--method <METHOD>' cannot be used multiple times"},
      {"node add f --x -240 --name a --type b", {"node", "add", "f", "--x", "-240", "--name", "a", "--type", "b"}, "error: a value is required for '--x <X>' but none was supplied"},
      {"node add f --name a --type b --x 1.5", {"node", "add", "f", "--name", "a", "--type", "b", "--x", "1.5"}, "error: invalid value for '--x <X>': expected a whole decimal number from -9223372036854775808 to 9223372036854775807"},
      {"node add f --name a --type b --x abc", {"node", "add", "f", "--name", "a", "--type", "b", "--x", "abc"}, "error: invalid value for '--x <X>': expected a whole decimal number from -9223372036854775808 to 9223372036854775807"},
      {"node add f --name a --type b --x 9223372036854775808", {"node", "add", "f", "--name", "a", "--type", "b", "--x", "9223372036854775808"}, "error: invalid value for '--x <X>': expected a whole decimal number from -9223372036854775808 to 9223372036854775807"},
      {"node add f --name a --type b --type-version 1,5", {"node", "add", "f", "--name", "a", "--type", "b", "--type-version", "1,5"}, "error: invalid value for '--type-version <TYPE_VERSION>': expected a decimal number"},
      {"node add wf.workflow.json --type n8n-nodes-base.set", {"node", "add", "wf.workflow.json", "--type", "n8n-nodes-base.set"}, "error: the following required arguments were not provided: --name <NAME>"},
      {"node add wf.workflow.json --name a", {"node", "add", "wf.workflow.json", "--name", "a"}, "error: the following required arguments were not provided: --type <NODE_TYPE>"},
      {"node set wf.workflow.json Start notes", {"node", "set", "wf.workflow.json", "Start", "notes"}, "error: the following required arguments were not provided: <VALUE>"},
      {"node set wf.workflow.json Start notes hello --value-file body.txt", {"node", "set", "wf.workflow.json", "Start", "notes", "hello", "--value-file", "body.txt"}, "error: the argument '<VALUE>' cannot be used with '--value-file <PATH>'"},
      {"node set wf.workflow.json Start notes hello --number --bool", {"node", "set", "wf.workflow.json", "Start", "notes", "hello", "--number", "--bool"}, "error: the argument '--number' cannot be used with '--bool'"},
      {"node set wf.workflow.json Start notes --null --null", {"node", "set", "wf.workflow.json", "Start", "notes", "--null", "--null"}, "error: the argument '--null' cannot be used multiple times"},
      {"node set wf.workflow.json Start parameters.limit --number -5", {"node", "set", "wf.workflow.json", "Start", "parameters.limit", "--number", "-5"}, "error: unexpected argument found"},
      {"node rename wf.workflow.json Start", {"node", "rename", "wf.workflow.json", "Start"}, "error: the following required arguments were not provided: <NEW_NAME>"},
      {"node rm wf.workflow.json", {"node", "rm", "wf.workflow.json"}, "error: the following required arguments were not provided: <NODE>"},
      {"node list wf.workflow.json", {"node", "list", "wf.workflow.json"}, "error: unrecognized subcommand"},
      {"node remove wf.workflow.json Start", {"node", "remove", "wf.workflow.json", "Start"}, "error: unrecognized subcommand"},
      {"conn add wf.json --to B", {"conn", "add", "wf.json", "--to", "B"}, "error: the following required arguments were not provided: --from <FROM>"},
      {"conn add --from A --to B", {"conn", "add", "--from", "A", "--to", "B"}, "error: the following required arguments were not provided: <FILE>"},
      {"conn add wf.json --from A --to B --output-index -1", {"conn", "add", "wf.json", "--from", "A", "--to", "B", "--output-index", "-1"}, "error: invalid value for '--output-index <OUTPUT_INDEX>': expected a non-negative integer"},
      {"conn add wf.json --from A --to B --output-index x", {"conn", "add", "wf.json", "--from", "A", "--to", "B", "--output-index", "x"}, "error: invalid value for '--output-index <OUTPUT_INDEX>': expected a whole decimal number from 0 to 18446744073709551615"},
      {"expr set wf.json Start parameters.url", {"expr", "set", "wf.json", "Start", "parameters.url"}, "error: the following required arguments were not provided: <EXPRESSION>"},
      {"credential ls --source Public", {"credential", "ls", "--source", "Public"}, "error: invalid value for '--source <SOURCE>': possible values are auto, public, rest-session, workflow-refs"},
      {"credential ls --source rest", {"credential", "ls", "--source", "rest"}, "error: invalid value for '--source <SOURCE>': possible values are auto, public, rest-session, workflow-refs"},
      {"credential schema", {"credential", "schema"}, "error: the following required arguments were not provided: <CREDENTIAL_TYPE>"},
      {"credential set wf.json Start --type T", {"credential", "set", "wf.json", "Start", "--type", "T"}, "error: the following required arguments were not provided: --id <CREDENTIAL_ID>"},
      {"credential set wf.json Start --type T --id 1 --instance p", {"credential", "set", "wf.json", "Start", "--type", "T", "--id", "1", "--instance", "p"}, "error: unexpected argument '--instance' found"},
      {"lint --rule a --rule b", {"lint", "--rule", "a", "--rule", "b"}, "error: the argument '--rule <RULE>' cannot be used multiple times"},
      {"fmt --check --check", {"fmt", "--check", "--check"}, "error: the argument '--check' cannot be used multiple times"},
      {"fmt --rule x", {"fmt", "--rule", "x"}, "error: unexpected argument '--rule' found"},
      {"search a b", {"search", "a", "b"}, "error: unexpected positional argument found"},
      {"fmt --check=yes", {"fmt", "--check=yes"}, "error: unexpected value for '--check': the flag takes no value"},
      {"completions Bash", {"completions", "Bash"}, "error: invalid value for '<SHELL>': possible values are bash, elvish, fish, powershell, zsh"},
      {"completions sh", {"completions", "sh"}, "error: invalid value for '<SHELL>': possible values are bash, elvish, fish, powershell, zsh"},
      {"completions", {"completions"}, "error: the following required arguments were not provided: <SHELL>"},
      {"completions bash zsh", {"completions", "bash", "zsh"}, "error: unexpected positional argument found"},
      {"schema x", {"schema", "x"}, "error: unexpected positional argument found"},
      {"auth add prod sk_live_secret", {"auth", "add", "prod", "sk_live_secret"}, "error: unexpected positional argument found"},
  };
  // Both streams are compared whole, so a change of wording or one extra line fails the row. That
  // includes the order in which a conflict names its options: for `ls` the message puts `--active`
  // first, for `pull` it puts `--inactive` first. Designated initializers must follow the order in
  // which CliCase declares its members, a C++20 rule, so a field added here has to go in its
  // proper place.
  for (const auto& c : cases)
    check_cli_case({.name = c.name, .args = c.args, .exit_code = 2, .out_exact = "", .err_exact = error_line("usage", c.message)});
}

// Checks that need nothing but the parsed record run before any repository is looked for.
TEST(CliCases, RecordChecksBeforeAnyWork) {
  // An empty working directory makes the order of checks visible. If a command looked for its
  // repository first, it would end with status 3 and "Could not find n8n.toml" instead of the
  // status 2 expected below. The object has to stay in scope until the last check, since each one
  // runs in its path.
  TempDir empty;
  // These rows separate an absent argument from an empty one. `get` with no argument is refused in
  // the parse table for a missing <IDENTIFIER>, while `get ""` satisfies that rule and is refused
  // here for its content. `pull` and `push` accept a missing identifier at the parsing stage
  // because `--all` can replace it, so they need a message of their own. For `search`,
  // `--case-sensitive` only modifies a search and does not count as a criterion.
  const UsageCase cases[] = {
      {"pull without target", {"pull"}, "Provide a workflow identifier or use --all."},
      {"pull with an empty id", {"pull", ""}, "The identifier must not be empty."},
      {"get with an empty id", {"get", ""}, "The identifier must not be empty."},
      {"activate with an empty id", {"activate", ""}, "The identifier must not be empty."},
      {"runs get with an empty id", {"runs", "get", ""}, "The identifier must not be empty."},
      {"push without target", {"push"}, "Provide a workflow file, id, or slug, or use --all."},
      {"push all and verify", {"push", "--all", "--verify"},
       "`--verify` verifies one workflow at a time and is not supported with --all."},
      {"search without pattern", {"search", "--case-sensitive"},
       "At least one of <QUERY>, --node-type, --credential, or --expression must be provided."},
  };
  // The expectations are the same as for parse failures, status 2 and kind "usage", so a caller
  // cannot tell from the status which of the two stages refused the line. Only the working
  // directory passed as second argument differs.
  for (const auto& c : cases)
    check_cli_case({.name = c.name, .args = c.args, .exit_code = 2, .out_exact = "", .err_exact = error_line("usage", c.message)},
                   empty.path());
  // The filter is checked after the repository and the token (cmd/credential_ls_test.cpp).
  check_cli_case({.name = "workflow filter with a remote-only source, outside a repository",
                  .args = {"credential", "ls", "--workflow", "Orders", "--source", "public"},
                  .exit_code = 3,
                  .out_exact = "",
                  .err_has = {"Could not find n8n.toml"}},
                 empty.path());
  // 10001 is one past the limit of 10000 but well inside the range the parser accepts for
  // `--output-index`, which ends at 18446744073709551615. The refusal therefore comes after
  // parsing and carries kind "validation" and status 10 in place of "usage" and 2. No wf.json is
  // created in the directory, so getting this message also shows that the limit is checked before
  // a missing file would be reported. The expected line is spelled out as JSON, including its
  // final newline.
  check_cli_case({.name = "conn add index beyond the padding bound",
                  .args = {"conn", "add", "wf.json", "--from", "A", "--to", "B", "--output-index", "10001"},
                  .exit_code = 10,
                  .err_exact = "{\"error\":{\"kind\":\"validation\",\"message\":\"The output index must be at most 10000.\"}}\n"},
                 empty.path());
}

// Accepted command lines reach their route.
TEST(CliCases, AcceptedLinesReachTheirRoute) {
  // Status 3 is the sign of success here: an unknown command name or a misplaced flag would have
  // ended in status 2 before any search for n8n.toml. The rows show that `--json` is accepted both
  // before and after the subcommand, and that `list` and `workflow run` are known names although
  // the usage messages above do not mention them.
  const CliCase cases[] = {
      // ls reaches its body, which looks for the repository first.
      {.name = "json before", .args = {"--json", "ls"}, .exit_code = 3, .out_exact = "",
       .err_has = {"Could not find n8n.toml in the current directory or any parent directory."}},
      {.name = "json after", .args = {"ls", "--json"}, .exit_code = 3, .err_has = {"Could not find n8n.toml"}},
      {.name = "hidden alias", .args = {"list", "--limit", "5"}, .exit_code = 3, .err_has = {"Could not find n8n.toml"}},
      {.name = "run alias", .args = {"workflow", "run", "42"}, .exit_code = 3, .err_has = {"Could not find n8n.toml"}},
  };
  // The search for n8n.toml climbs through the parent directories, so the checks need a place with
  // no such file at any level above it. Started from inside a real repository, the same commands
  // would find the file and go on to do their work.
  TempDir empty;
  // The lines run after this table are counterparts to refusals tested earlier. `pull --active`
  // and `pull --prune` are refused without `--all`, and `pull --all --active --prune` is accepted.
  // Likewise `push` alone is a usage error while `push --all` gets as far as the repository.
  for (const auto& c : cases) check_cli_case(c, empty.path());
  // An empty query passes the check and the body goes on to look for the repository.
  // Bodies that start by loading the repository show that they were reached.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"auth", "session", "test", "prod"}, {"pull", "--all", "--active", "--prune"}, {"push", "--all"}})
    check_cli_case({.name = args[0] + " reaches its body", .args = args, .exit_code = 3,
                    .err_has = {"Could not find n8n.toml"}},
                   empty.path());
  // For `search` it is the presence of a query that counts, not its content: `search ""` goes on,
  // while `search --case-sensitive` is refused for having no criterion. This is the opposite of
  // the identifiers of `pull`, `get` and `activate`, where an empty string is an error, so a
  // shared check for empty arguments would break this case.
  check_cli_case({.name = "search empty query counts", .args = {"search", ""}, .exit_code = 3,
                  .err_has = {"Could not find n8n.toml"}},
                 empty.path());
  // `fmt` does not follow the pattern of the other bodies. Without files it depends on a
  // repository to supply them, and when there is none it reports a usage error with status 2
  // instead of the status 3 for a missing n8n.toml.
  check_cli_case({.name = "fmt outside a repository", .args = {"fmt"}, .exit_code = 2,
                  .err_has = {"Provide the files to format, or run inside a repository."}},
                 empty.path());
}

// Help that was asked for goes to stdout and leaves stderr empty, which every row demands through
// an empty err_exact. A group called without a subcommand is different: `auth` alone puts its
// description on stderr and ends with status 2, as the parse table expects.
TEST(CliCases, HelpAndVersionOnStdout) {
  // None of these rows sets exit_code, so they rely on the default in CliCase. WFLO_VERSION must
  // expand to a string literal, because it is joined with its neighbours at compile time. Most
  // help rows look for fragments, which leaves the remaining text free to change, while `help
  // --help` pins its whole output. `-V` works only without a subcommand here; `ls -V` is refused
  // in the parse table. In `runs watch --help --bogus` the help flag must take effect before the
  // unknown flag after it is reported.
  const CliCase cases[] = {
      {.name = "version", .args = {"--version"}, .out_exact = "wflo " WFLO_VERSION "\n", .err_exact = ""},
      {.name = "short version", .args = {"-V"}, .out_exact = "wflo " WFLO_VERSION "\n", .err_exact = ""},
      {.name = "root help", .args = {"--help"}, .err_exact = "",
       .out_has = {"Human- and agent-friendly CLI for n8n workflows\n", "--repo-root <REPO_ROOT>",
                   "Run `wflo schema` to get a machine-readable description of all commands.\n"}},
      {.name = "help subcommand", .args = {"help", "ls"}, .err_exact = "",
       .out_has = {"List workflows from a remote instance\n", "--limit <LIMIT>", "[default: 100]"}},
      {.name = "nested help path", .args = {"help", "auth", "session", "add"}, .err_exact = "",
       .out_has = {"Store a browser session cookie and browser ID for an alias\n", "--browser-id <BROWSER_ID>"}},
      {.name = "group help subcommand", .args = {"node", "help", "set-remote"}, .err_exact = "",
       .out_has = {"Set a node field directly on a remote workflow, without tracking it\n", "--dry-run"}},
      {.name = "help flag on a leaf", .args = {"lint", "-h"}, .err_exact = "",
       .out_has = {"Workflow files to lint (defaults to all tracked workflows)", "Run only the specified rule"}},
      {.name = "help wins over later words", .args = {"runs", "watch", "--help", "--bogus"}, .err_exact = "",
       .out_has = {"Watch recent executions for changes\n"}},
      {.name = "help of help", .args = {"help", "--help"},
       .out_exact = "Print this message or the help of the given subcommand(s)\n\nUsage: wflo help [COMMAND]...\n\n"
                    "Arguments:\n  [COMMAND]...  Print help for the subcommand(s)\n",
       .err_exact = ""},
      {.name = "help of a group's help", .args = {"runs", "help", "-h"}, .err_exact = "",
       .out_has = {"Usage: wflo runs help [COMMAND]...\n"}},
  };
  for (const auto& c : cases) check_cli_case(c);
}

// A value typed on the command line never appears in the error line, whatever went wrong.
TEST(CliCases, ErrorLinesNeverRepeatValues) {
  // The whole string is searched for in stderr, so it has to be one that no fixed message
  // contains. It begins with a letter, which lets the rows below put one or two dashes in front of
  // it and have it taken for an option.
  const std::string secret = "sk_live_0123456789";
  // Each row puts the value where a different message might be tempted to quote it: a surplus
  // word, an option that conflicts or repeats, a number, a fixed choice, a subcommand, or the name
  // of a flag. The `init --sk_live_0123456789` row matters most when changing the parser. Messages
  // do name some unknown flags, such as `--bogus` in the parse table, so the parser has to tell a
  // harmless flag name from a value typed with dashes in front.
  const std::vector<std::vector<std::string>> lines = {
      {"auth", "add", "prod", secret},
      {"auth", "add", "prod", "--token=" + secret, "--stdin"},
      {"auth", "add", "prod", "--token", secret, "--token", secret},
      {"init", "--" + secret},
      {"init", "--token=" + secret, "--force=" + secret},
      {"ls", "--limit", secret},
      {"ls", "--limit", "-" + secret},
      {"--output", secret, "ls"},
      {"completions", secret},
      {"auth", secret},
      {"help", secret},
      {"node", "set", "f", "n", "p", "-" + secret},
      {"search", "a", secret},
  };
  // The wording of the error is left open on purpose of these checks: a row may start to fail for
  // another reason without breaking the test, as long as it still ends in status 2, prints nothing
  // on stdout and keeps the value out of stderr.
  for (const auto& args : lines) {
    auto r = run_wflo({args});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A value the body reads (as JSON, a node path, a method, a URL, a time) is never quoted in its
// error, not even a word of it outside a string: the error names the place and what was expected.
TEST(CliCases, ArgumentParseErrorsQuoteNoneOfTheValue) {
  // Twelve characters give nine overlapping pieces of four, from `Zq7p` to `sLm4`, and each is
  // searched for in the error. A replacement must be just as unlike ordinary text, since a piece
  // such as `word` would match the messages themselves. It must also begin with a letter that
  // starts no JSON literal or number, because several expected messages depend on the JSON reader
  // seeing a word there.
  const std::string secret = "Zq7pXw9KsLm4";
  RepoServer fx;
  const std::string id = fx.add("Quiet");
  // The pull creates the local file that most rows edit. ASSERT_EQ leaves the test at once when it
  // fails, so the result of file_of below is not dereferenced after a pull that produced no file.
  ASSERT_EQ(fx.repo.run({"pull", id}).exit_code, 0);
  const std::string file = fx.repo.file_of(id)->string();
  const std::string node = "Manual Trigger";
  // Unlike UsageCase, this holds only a fragment of the message and has no name of its own; a
  // failing row is labelled with its last argument.
  struct Case {
    std::vector<std::string> args;
    std::string message_has;
  };
  const Case cases[] = {
      {{"node", "set", file, node, "parameters.x", "--json-value", secret + " {"}, "line 1, column 1: expected a value, found a word"},
      {{"node", "set", file, node, "x", "--json-value", "{\"a\": " + secret + "}"}, "line 1, column 7"},
      {{"node", "set", file, node, "x", "--json-value", "[1 " + secret + "]"}, "expected ',' or ']' after an array element, found a word"},
      {{"node", "set", file, node, "x", "--json-value", "\n -" + secret}, "line 2, column 2: invalid number; expected a digit"},
      {{"node", "set", file, node, "x", "--json-value", "{\"k\": 1} " + secret}, "expected the end of the text"},
      {{"node", "set", file, node, "x", "--json-value", "\"" + secret}, "is not closed"},
      {{"node", "set", file, node, "x", "--json-value", "true" + secret}, "line 1, column 5"},
      {{"node", "set-remote", id, node, "x", "--json-value", secret + " {"}, "line 1, column 1"},
      {{"node", "set", file, node, secret + "..x", "1"}, "column 14"},
      {{"node", "set", file, node, "x[" + secret + "]", "1"}, "column 3"},
      {{"node", "set", file, node, "credentials." + secret, "1"}, "Node path `credentials` is not supported"},
      {{"expr", "set", file, node, secret + "[0", "{{ 1 }}"}, "expected ']'"},
      {{"node", "set", file, node, "x", "--number", secret}, "invalid float literal"},
      {{"trigger", "webhook/x", "--method", "GET " + secret}, "column 4"},
      {{"trigger", "http://[::1/x?token=" + secret}, "invalid IPv6 address"},
      {{"runs", "ls", "--since", "2026-01-02T" + secret}, "RFC3339"},
      {{"runs", "ls", "--last", secret}, "--last"},
  };
  // The commands run inside the prepared repository, because these values are read by the
  // command's body and not by the parser; outside a repository many rows would stop at the missing
  // n8n.toml first. EXPECT checks let the loop go on, so one run reports all failing rows.
  for (const auto& c : cases) {
    // Several path rows share the last argument `1`, so for them the label alone does not identify
    // the row and the printed stderr has to tell them apart.
    SCOPED_TRACE(c.args.back());
    auto r = fx.repo.run(c.args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    // Without this check the search for leaked pieces would prove little: an error raised for some
    // unrelated reason would not contain the value either. Finding the expected fragment shows
    // that the value was really read and refused.
    EXPECT_NE(r.err.find(c.message_has), std::string::npos) << r.err;
    // No piece of the value: any four characters of it in a row.
    for (std::size_t at = 0; at + 4 <= secret.size(); ++at)
      EXPECT_EQ(r.err.find(secret.substr(at, 4)), std::string::npos) << r.err;
  }
}

// A completion script is meant to be loaded by a shell, so `--json` must not wrap or alter it. The
// five names are the same ones that the message for a wrong <SHELL> lists, so a shell added there
// should be added here too.
TEST(CliCases, CompletionsIgnoreJsonMode) {
  for (const char* shell : {"bash", "zsh", "fish", "powershell", "elvish"}) {
    auto plain = run_wflo({{"completions", shell}});
    auto json = run_wflo({{"--json", "completions", shell}});
    EXPECT_EQ(plain.exit_code, 0) << shell;
    EXPECT_EQ(plain.err, "");
    // Needed for the comparison that follows, since two runs that both print nothing would also be
    // equal.
    EXPECT_FALSE(plain.out.empty());
    EXPECT_EQ(plain.out, json.out) << shell;
  }
}

}  // namespace

}  // namespace cli_cases
