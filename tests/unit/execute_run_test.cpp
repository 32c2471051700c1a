/*
 * Covers the run of an execute back end, from the helpers that prepare and read its data up to
 * real child processes. The first tests feed fixed values to those helpers: placeholder expansion,
 * request JSON, child environment, output reading and the standard error tail. The later ones
 * write shell scripts through BackendRepo, pass them to run_execute_backend and check what the
 * child saw and what came back. Some expected values there are built with execute_request_json and
 * compact_json, so these tests rely on the earlier ones for the exact text. They need a POSIX
 * shell at /bin/sh.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "execute_backend.h"
#include "support/fixtures.h"
#include "support/scopes.h"
#include "support/wflo_runner.h"

namespace execute_run_test {

namespace fs = std::filesystem;

namespace {

// `workflow_active` and `input` stay unset, so a test sees the forms for missing values until it
// sets them. The values given here recur literally in the expected texts below and have to change
// together with them.
ExecuteInvocation invocation() {
  ExecuteInvocation inv;
  inv.instance_alias = "prod";
  inv.base_url = "http://127.0.0.1:5678";
  inv.workflow_id = "abc";
  inv.workflow_name = "My flow";
  inv.doctor = "wflo doctor";
  return inv;
}

TEST(ExecutePlaceholders, OnePassTable) {
  struct Case {
    std::string argument, alias, name, want;
  };
  // Known lower-case names between braces are replaced and all other text is copied. In
  // `{{workflow_id}}` the outer braces are plain text around a placeholder, which gives `{abc}`;
  // without its closing brace a placeholder stays as it is.
  const Case cases[] = {
      {"--id", "prod", "My flow", "--id"},
      {"{workflow_id}", "prod", "My flow", "abc"},
      {"{workflow_id}:{workflow_name}", "prod", "My flow", "abc:My flow"},
      {"{instance_alias}@{base_url}", "prod", "My flow", "prod@http://127.0.0.1:5678"},
      // Inserted text is never expanded again, whichever placeholder brought it in.
      {"{workflow_name}", "prod", "run {workflow_id} now", "run {workflow_id} now"},
      {"{instance_alias}", "{workflow_id}", "My flow", "{workflow_id}"},
      {"{workflow_name}{workflow_id}", "prod", "{base_url}", "{base_url}abc"},
      {"{{workflow_id}}", "prod", "My flow", "{abc}"},
      {"{workflow_id", "prod", "My flow", "{workflow_id"},
      {"{WORKFLOW_ID} {other} {}", "prod", "My flow", "{WORKFLOW_ID} {other} {}"},
      {"", "prod", "My flow", ""},
  };
  for (const Case& c : cases) {
    ExecuteInvocation inv = invocation();
    inv.instance_alias = c.alias;
    inv.workflow_name = c.name;
    // Replacing one name after another over the whole text would fail here: with the alias
    // `{workflow_id}`, the argument `{instance_alias}` would become `{workflow_id}` and then
    // `abc`.
    EXPECT_EQ(substitute_execute_placeholders(c.argument, inv), c.want) << c.argument;
  }
}

TEST(ExecuteRequest, CompactObjectInKeyOrder) {
  ExecuteInvocation inv = invocation();
  // Unset values are written as null rather than left out, so a program reading the request finds
  // the same keys either way.
  EXPECT_EQ(execute_request_json(inv),
            R"({"tool":"execute_workflow","instance_alias":"prod","base_url":"http://127.0.0.1:5678",)"
            R"("workflow":{"id":"abc","name":"My flow","active":null},"input":null})");
  inv.workflow_active = false;
  // `b` comes before `a` and must stay there: the input is passed on in its own key order, with
  // just the white space removed.
  inv.input = fixture::parse(R"({"b": [1, 2.5, "x"], "a": {}})");
  EXPECT_EQ(execute_request_json(inv),
            R"({"tool":"execute_workflow","instance_alias":"prod","base_url":"http://127.0.0.1:5678",)"
            R"("workflow":{"id":"abc","name":"My flow","active":false},"input":{"b":[1,2.5,"x"],"a":{}}})");
}

TEST(ExecuteEnvironment, SecretsDroppedExecuteVariablesSet) {
  // Laid out like `environ`: `NAME=value` strings ended by a null pointer, which marks the end in
  // place of a length.
  const char* parent[] = {"PATH=/usr/bin",
                          "WFLO_TOKEN_PROD=t",
                          "WFLO_SESSION_COOKIE_PROD=c",
                          "WFLO_BROWSER_ID_OTHER=b",
                          "WFLO_TOKENS=kept",  // not an instance secret
                          "WFLO_EXECUTE_WORKFLOW_ID=stale",
                          "WFLO_EXECUTE_WORKFLOW_ACTIVE=inherited",
                          "WFLO_EXECUTE_INPUT_JSON=inherited",
                          "EMPTY=",
                          nullptr};
  ExecuteInvocation inv = invocation();
  // Surviving parent entries come first in their old order, then the variables of this run. The
  // stale workflow id is dropped because the run sets its own, while the inherited ACTIVE and
  // INPUT_JSON pass through because this invocation has no value for them.
  EXPECT_EQ(execute_child_environment(parent, inv),
            (std::vector<std::string>{"PATH=/usr/bin", "WFLO_TOKENS=kept", "WFLO_EXECUTE_WORKFLOW_ACTIVE=inherited",
                                      "WFLO_EXECUTE_INPUT_JSON=inherited", "EMPTY=",
                                      "WFLO_EXECUTE_INSTANCE_ALIAS=prod",
                                      "WFLO_EXECUTE_BASE_URL=http://127.0.0.1:5678",
                                      "WFLO_EXECUTE_WORKFLOW_ID=abc", "WFLO_EXECUTE_WORKFLOW_NAME=My flow"}));
  inv.workflow_active = true;
  inv.input = fixture::parse(R"({"k": "v w"})");
  auto env = execute_child_environment(parent, inv);
  std::vector<std::string> tail(env.end() - 2, env.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"WFLO_EXECUTE_WORKFLOW_ACTIVE=true", R"(WFLO_EXECUTE_INPUT_JSON={"k":"v w"})"}));
  // The inherited entry has to be removed, not merely followed by the new one: with two entries of
  // one name, a lookup in the child could return the old text.
  EXPECT_EQ(std::count_if(env.begin(), env.end(), [](const std::string& e) { return e.rfind("WFLO_EXECUTE_INPUT_JSON=", 0) == 0; }), 1);
}

TEST(ExecuteOutput, ReadingTable) {
  struct Case {
    std::string bytes;
    std::optional<std::string> want;  // compact JSON of the output, nullopt for none
  };
  // Text that parses as a whole becomes that JSON value; anything else that is not blank becomes a
  // trimmed JSON string, with U+FFFD in place of invalid bytes. The output `null` is a present
  // JSON null, which differs from the nullopt for blank output.
  const Case cases[] = {
      {"  \n{\"ok\": true, \"n\": [1]}\n\t", R"({"ok":true,"n":[1]})"},
      {"done\n", R"("done")"},
      {"42", "42"},
      {"null", "null"},
      {" \n\t \xE2\x80\x83", std::nullopt},  // white space only, an em space included
      {"", std::nullopt},
      {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},
      {"{\"unterminated\": ", R"("{\"unterminated\":")"},
  };
  for (const Case& c : cases) {
    auto out = read_backend_output(c.bytes);
    ASSERT_EQ(out.has_value(), c.want.has_value()) << c.bytes;
    if (out) {
      EXPECT_EQ(compact_json(*out), *c.want) << c.bytes;
    }
  }
  // The byte C3 opens a two-byte character whose second byte is missing, so it becomes one
  // replacement character. Inner spaces stay; the white space at both ends goes.
  EXPECT_EQ(read_backend_stderr("\n  warn \xC3\n"), "warn \xEF\xBF\xBD");
  EXPECT_EQ(read_backend_stderr(" \n"), std::nullopt);
}

TEST(ExecuteOutput, JsonFormOmitsAbsentMembers) {
  WorkflowExecuteOutput o;
  o.program = "/bin/tool";
  // Here missing members are left out, unlike in the request, where they are null. An empty
  // argument list counts as missing too.
  EXPECT_EQ(compact_json(execute_output_json(o)), R"({"backend":"command","program":"/bin/tool"})");
  o.args = {"a", "b c"};
  o.cwd = fs::path("/work");
  o.output = Json::array({1});
  o.stderr_text = "w";
  EXPECT_EQ(compact_json(execute_output_json(o)),
            R"({"backend":"command","program":"/bin/tool","args":["a","b c"],"cwd":"/work","output":[1],"stderr":"w"})");
}

TEST(ExecuteStderrTail, LinesBytesAndControls) {
  std::string many;
  for (int i = 1; i <= 25; ++i) many += (i > 1 ? "\n" : "") + std::string("line ") + std::to_string(i);
  std::string tail = backend_stderr_tail(many);
  EXPECT_EQ(tail.substr(0, 7), "line 6\n");
  EXPECT_EQ(tail.substr(tail.size() - 7), "line 25");
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 19);
  EXPECT_EQ(backend_stderr_tail("one\ntwo"), "one\ntwo");

  // One long line: the last 2,000 bytes, never starting inside a character.
  std::string wide;
  for (int i = 0; i < 1200; ++i) wide += "\xC3\xA9";  // é, two bytes each
  wide += "!";  // makes the 2,000-byte cut fall inside a character
  // The text has 1200 * 2 + 1 = 2401 bytes, so its last 2,000 begin at offset 401. Characters
  // start at even offsets, so that is the second byte of one; skipping it leaves 1,999.
  std::string cut = backend_stderr_tail(wide);
  EXPECT_EQ(cut.size(), 1999u);
  EXPECT_EQ(cut.substr(0, 2), "\xC3\xA9");
  EXPECT_EQ(cut.back(), '!');

  // The escape byte and the two-byte control character U+009B each turn into U+FFFD, while the tab
  // stays. Without its escape byte `[2J` is ordinary text and can no longer clear a terminal.
  EXPECT_EQ(backend_stderr_tail("\x1B[2Jred\tok\xC2\x9B"), "\xEF\xBF\xBD[2Jred\tok\xEF\xBF\xBD");
}

// ---------------------------------------------------------------- the back end run against small programs

// A repository root with scripts in tools/; `program` writes one and makes it executable.
struct BackendRepo {
  // `root` is initialised from this member, so it has to be declared first.
  TempDir dir;
  fs::path root = dir.path();
  std::string program(const std::string& name, const std::string& body, bool executable = true) const {
    dir.write("tools/" + name, "#!/bin/sh\n" + body);
    // Sets the mode outright, so whether the script can be executed does not depend on the umask.
    fs::permissions(root / "tools" / name,
                    executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    // The leading `./` makes the program resolve under the repository root instead of through
    // PATH.
    return "./tools/" + name;
  }
  // Leaves the working directory unset; a test that needs one assigns `cwd` on the returned value.
  ExecuteConfig config(const std::string& program, std::vector<std::string> args = {}, bool stdin_json = false) const {
    return {ExecuteBackend::command, program, std::move(args), stdin_json, std::nullopt};
  }
};

// A workflow whose name holds placeholders: they must reach the program as they are.
ExecuteInvocation named_with_placeholders() {
  ExecuteInvocation inv = invocation();
  inv.workflow_name = "{workflow_id} and {base_url}";
  return inv;
}

// Treats NUL as a terminator, not a separator: empty parts are kept and text after the last NUL is
// dropped. `a`, NUL, NUL gives `a` and an empty string.
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1)
    parts.push_back(text.substr(start, nul - start));
  return parts;
}

TEST(ExecuteChild, ArgumentsArriveAsSeparateWordsExpandedOnce) {
  BackendRepo repo;
  // The shell's printf repeats its format for each argument, so every word is followed by a NUL.
  // An argument cannot contain that byte, so the boundaries survive blanks and empty words. The
  // output path travels in the environment to keep `$@` to the arguments under test.
  auto program = repo.program("args.sh", "printf '%s\\0' \"$@\" > \"$WFLO_ARGS_OUT\"\n");
  EnvScope out("WFLO_ARGS_OUT", (repo.root / "args.out").string());
  // If the arguments went through a shell, `a b;$(x) *` would be split, run and matched against
  // file names, and the empty word would vanish. The workflow name brings in placeholder text that
  // must arrive unexpanded.
  auto r = run_execute_backend(repo.root,
                               repo.config(program, {"--id", "{workflow_id}", "{workflow_name}", "a b;$(x) *", ""}),
                               named_with_placeholders(), "workflow");
  ASSERT_TRUE(r.ok()) << r.error().message;
  const std::vector<std::string> want = {"--id", "abc", "{workflow_id} and {base_url}", "a b;$(x) *", ""};
  EXPECT_EQ(split_nul(repo.dir.read("args.out")), want);
  EXPECT_EQ(r->args, want);
  EXPECT_EQ(r->program, repo.root / "./tools/args.sh");
  EXPECT_FALSE(r->output.has_value());
  EXPECT_FALSE(r->stderr_text.has_value());
}

TEST(ExecuteChild, StandardInputIsTheRequestOrEmpty) {
  BackendRepo repo;
  // The script copies its standard input to the file named by its first argument, and `cat`
  // returns only once that input ends.
  auto program = repo.program("stdin.sh", "cat > \"$1\"\n");
  ExecuteInvocation inv = named_with_placeholders();
  inv.workflow_active = true;
  inv.input = fixture::parse(R"({"q": [1, "two"]})");
  const std::string file = (repo.root / "stdin.out").string();

  auto sent = run_execute_backend(repo.root, repo.config(program, {file}, true), inv, "workflow");
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  EXPECT_EQ(repo.dir.read("stdin.out"), execute_request_json(inv));

  auto none = run_execute_backend(repo.root, repo.config(program, {file}, false), inv, "workflow");
  ASSERT_TRUE(none.ok()) << none.error().message;
  // The second run truncates the same file, so empty content shows that `cat` met the end of input
  // without receiving the request.
  EXPECT_EQ(repo.dir.read("stdin.out"), "");
}

TEST(ExecuteChild, EnvironmentHoldsNoInstanceSecrets) {
  BackendRepo repo;
  auto program = repo.program("env.sh", "env\n");
  EnvScope token("WFLO_TOKEN_PROD", "secret-token");
  EnvScope cookie("WFLO_SESSION_COOKIE_PROD", "secret-cookie");
  EnvScope browser("WFLO_BROWSER_ID_PROD", "secret-browser");
  EnvScope stale("WFLO_EXECUTE_WORKFLOW_ID", "stale");
  // Shares its prefix with the variables of the run but is not one of them, so it must survive:
  // entries are not dropped by the prefix `WFLO_EXECUTE_` alone.
  EnvScope kept("WFLO_EXECUTE_KEPT", "yes");
  ExecuteInvocation inv = named_with_placeholders();
  inv.input = Json("plain text");
  auto r = run_execute_backend(repo.root, repo.config(program), inv, "workflow");
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_TRUE(r->output && r->output->is_string());
  // A newline at both ends lets the first and last lines be matched whole like the others. It also
  // keeps `\nPATH=` from matching the end of a longer variable name.
  std::string env = "\n" + r->output->get<std::string>() + "\n";
  for (const char* secret : {"WFLO_TOKEN_", "WFLO_SESSION_COOKIE_", "WFLO_BROWSER_ID_", "secret-"})
    EXPECT_EQ(env.find(secret), std::string::npos) << secret;
  for (const char* line : {"\nWFLO_EXECUTE_WORKFLOW_ID=abc\n", "\nWFLO_EXECUTE_INSTANCE_ALIAS=prod\n",
                           "\nWFLO_EXECUTE_INPUT_JSON=\"plain text\"\n", "\nWFLO_EXECUTE_KEPT=yes\n"})
    EXPECT_NE(env.find(line), std::string::npos) << line;
  EXPECT_EQ(env.find("WFLO_EXECUTE_WORKFLOW_ACTIVE="), std::string::npos);
  EXPECT_NE(env.find("\nPATH="), std::string::npos);
}

TEST(ExecuteChild, LargeOutputBeforeReadingInputDoesNotStall) {
  BackendRepo repo;
  // The child fills standard output, then standard error, with 8 MiB each before it reads any
  // input. A parent that first wrote the whole request, or emptied one pipe before turning to the
  // other, would wait for a child that is itself blocked on a full pipe. All three streams have to
  // be served together.
  auto program = repo.program("flood.sh",
                              "head -c 8388608 /dev/zero | tr '\\0' o\n"
                              "head -c 8388608 /dev/zero | tr '\\0' e >&2\n"
                              "cat > \"$1\"\n");
  ExecuteInvocation inv = named_with_placeholders();
  inv.input = Json(std::string(100000, 'i'));  // larger than a pipe's buffer
  auto r = run_execute_backend(repo.root, repo.config(program, {(repo.root / "in.out").string()}, true), inv,
                               "workflow");
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_TRUE(r->output && r->output->is_string());
  // The captured texts keep their full length; the limits of backend_stderr_tail do not apply to
  // them.
  EXPECT_EQ(r->output->get<std::string>().size(), 8388608u);
  ASSERT_TRUE(r->stderr_text);
  EXPECT_EQ(r->stderr_text->size(), 8388608u);
  EXPECT_EQ(repo.dir.read("in.out"), execute_request_json(inv));
}

TEST(ExecuteChild, InputTooLargeForItsVariableGoesOnStandardInputOnly) {
  BackendRepo repo;
  // Standard input to $1, the input variable (or "unset") to $1.var.
  auto program = repo.program("big.sh", "cat > \"$1\"\nprintf '%s' \"${WFLO_EXECUTE_INPUT_JSON-unset}\" > \"$1.var\"\n");
  // Once the input is withheld, this older value must not reach the child in its place. The script
  // prints `unset` just when the variable is absent; an empty one would print nothing.
  EnvScope inherited("WFLO_EXECUTE_INPUT_JSON", "inherited");
  struct Case {
    std::string name;
    std::size_t text_bytes;  // of the compact input: a JSON string of that length, quotes included
    bool stdin_json;
    bool in_variable;  // else withheld; without stdin_json the run is refused
  };
  // The limit counts the bytes of the compact JSON text, without the variable's name.
  const std::size_t most = kMaxInputVariableBytes;
  const Case cases[] = {
      {"small, with the request", 1000, true, true},
      {"small, without the request", 1000, false, true},
      {"one byte too large, with the request", most + 1, true, false},
      {"far too large, with the request", 4 * most, true, false},
      {"one byte too large, without the request", most + 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExecuteInvocation inv = invocation();
    // The two quotes of a JSON string make up the difference, and the letter `i` needs no
    // escaping, so the compact text has exactly the wanted size.
    inv.input = Json(std::string(c.text_bytes - 2, 'i'));
    ASSERT_EQ(compact_json(*inv.input).size(), c.text_bytes);
    // The suffix separates the cases that share a size. Otherwise the file of the run with the
    // request would still exist when the refused run checks that nothing was written.
    const fs::path out = repo.root / ("out-" + std::to_string(c.text_bytes) + (c.stdin_json ? "-json" : ""));
    auto r = run_execute_backend(repo.root, repo.config(program, {out.string()}, c.stdin_json), inv, "workflow");
    if (!c.stdin_json && !c.in_variable) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().exit_code, 3);
      EXPECT_EQ(r.error().message, "The execute input is larger than 128 KiB; set `stdin_json = true` in "
                                   "`[instances.prod.execute]` to pass it on standard input.");
      EXPECT_FALSE(fs::exists(out)) << "the program was started";
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(repo.dir.read(out.filename().string()), c.stdin_json ? execute_request_json(inv) : "");
    EXPECT_EQ(repo.dir.read(out.filename().string() + ".var"), c.in_variable ? compact_json(*inv.input) : "unset");
  }
}

// The system takes an environment entry of at most 128 KiB: the name, "=", the text and its NUL.
// Up to that the input is in the variable on either setting; past it, it goes on standard input
// only, or without stdin_json the run is refused before the child starts (and is not announced).
TEST(ExecuteChild, TheInputLimitCountsTheWholeEnvironmentEntry) {
  BackendRepo repo;
  auto program = repo.program("entry.sh", "cat > \"$1\"\nprintf '%s' \"${WFLO_EXECUTE_INPUT_JSON-unset}\" > \"$1.var\"\n");
  // The name with its equals sign takes 24 bytes and the NUL one more, 25 in all. The longest text
  // that fits is therefore 131072 - 25 = 131047 bytes.
  const std::size_t overhead = std::string_view("WFLO_EXECUTE_INPUT_JSON=").size() + 1;
  struct Case {
    std::size_t entry_bytes;
    bool in_variable;
  };
  // The last is a text of 128 KiB: its entry is over the limit as well.
  const Case cases[] = {{131047, true}, {131048, true}, {131072, true}, {131073, false}, {131097, false}};
  for (bool stdin_json : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.entry_bytes) + (stdin_json ? " with stdin_json" : " without stdin_json"));
      ExecuteInvocation inv = invocation();
      // For the entry of 131072 bytes this makes 131072 - 25 - 2 = 131045 letters; quotes, name
      // and NUL bring it back to the full size.
      inv.input = Json(std::string(c.entry_bytes - overhead - 2, 'i'));  // a JSON string: quotes included
      ASSERT_EQ(compact_json(*inv.input).size() + overhead, c.entry_bytes);
      const fs::path out = repo.root / ("out-" + std::to_string(c.entry_bytes) + (stdin_json ? "-json" : ""));
      std::vector<fs::path> started;
      auto r = run_execute_backend(repo.root, repo.config(program, {out.string()}, stdin_json), inv, "workflow",
                                   [&](const fs::path& p) { started.push_back(p); });
      if (!stdin_json && !c.in_variable) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().exit_code, 3);
        EXPECT_EQ(r.error().message, "The execute input is larger than 128 KiB; set `stdin_json = true` in "
                                     "`[instances.prod.execute]` to pass it on standard input.");
        EXPECT_FALSE(fs::exists(out)) << "the program was started";
        EXPECT_TRUE(started.empty());
        continue;
      }
      ASSERT_TRUE(r.ok()) << r.error().message;
      // The callback must have run exactly once, with the same program path that the result
      // reports.
      EXPECT_EQ(started, std::vector<fs::path>{r->program});
      EXPECT_EQ(repo.dir.read(out.filename().string()), stdin_json ? execute_request_json(inv) : "");
      EXPECT_EQ(repo.dir.read(out.filename().string() + ".var"), c.in_variable ? compact_json(*inv.input) : "unset");
    }
  }
}

// A back end that never reads its request (it ends at once, or closes its input first) is judged
// by its exit, its output and its standard error, whatever the size of the request and however
// the race between our write and its end goes: the same result on every run.
TEST(ExecuteChild, ABackEndThatDoesNotReadItsInputIsJudgedByItsExit) {
  BackendRepo repo;
  struct Child {
    std::string name, body_head;
  };
  // The second script closes its standard input and then sleeps, so the parent can meet a pipe
  // without a reader while the child is still alive. In the first, the pipe loses its reader when
  // the child exits.
  const Child children[] = {
      {"ends at once", ""},
      {"closes its input, then ends", "exec 0<&-\nsleep 0.05\n"},
  };
  struct Input {
    std::string name;
    std::optional<Json> input;
  };
  // 256 KiB is more than a Linux pipe holds by default, so that write cannot complete without a
  // reader, while the small requests may fit and raise no error at all. Both paths must lead to
  // the same result.
  const Input inputs[] = {
      {"no input", std::nullopt},
      {"a small input", fixture::parse(R"({"q": 1})")},
      {"a 256 KiB input", Json(std::string(256 * 1024, 'i'))},
  };
  for (const Child& child : children) {
    for (int status : {0, 3}) {
      // `child` is a reference into the array, so the pointer difference is its index: 0 or 1.
      // Together with the status it gives each script a name of its own.
      const std::string name = "noread-" + std::to_string(status) + "-" + std::to_string(&child - children) + ".sh";
      auto program = repo.program(name, child.body_head + "echo '{\"done\": true}'\necho 'adapter note' >&2\nexit " +
                                            std::to_string(status) + "\n");
      const std::string path = (repo.root / "tools" / name).string();
      for (const Input& input : inputs) {
        ExecuteInvocation inv = named_with_placeholders();
        inv.input = input.input;
        // Whether the write or the child's end comes first varies from run to run, so one pass
        // could miss an outcome that depends on the order.
        for (int run = 0; run < 8; ++run) {
          SCOPED_TRACE(child.name + ", exit " + std::to_string(status) + ", " + input.name + ", run " +
                       std::to_string(run + 1));
          // stdin_json has to be true here: the largest input exceeds the limit for its variable,
          // and without the request the run would be refused before the child starts.
          auto r = run_execute_backend(repo.root, repo.config(program, {}, true), inv, "workflow");
          if (status == 0) {
            ASSERT_TRUE(r.ok()) << r.error().message;
            ASSERT_TRUE(r->output);
            EXPECT_EQ(compact_json(*r->output), R"({"done":true})");
            EXPECT_EQ(r->stderr_text, "adapter note");
            continue;
          }
          ASSERT_FALSE(r.ok());
          EXPECT_EQ(r.error().code, "workflow.execute_failed");
          EXPECT_EQ(r.error().message, "Workflow execute backend `" + path +
                                           "` exited with status 3. Last lines of its standard error:\nadapter note");
          ASSERT_TRUE(r.error().details);
          // A failed run still delivers what the child printed, parsed the same way as the output
          // of a successful one.
          EXPECT_EQ(compact_json((*r.error().details)["stdout"]), R"({"done":true})");
          EXPECT_EQ((*r.error().details)["stderr"], "adapter note");
        }
      }
    }
  }
}

TEST(ExecuteChild, OutputAndWorkingDirectory) {
  BackendRepo repo;
  fs::create_directories(repo.root / "work");
  auto program = repo.program("pwd.sh", "printf '  {\"cwd\": \"%s\"}\\n' \"$(pwd)\"\necho note >&2\n");
  ExecuteConfig config = repo.config(program);
  config.cwd = fs::path("work");
  auto r = run_execute_backend(repo.root, config, named_with_placeholders(), "workflow");
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_TRUE(r->output);
  // The child's `pwd` can report the folder with links resolved, so the expected text is
  // canonical. `r->cwd` in contrast keeps the path as it was joined.
  EXPECT_EQ(compact_json(*r->output), "{\"cwd\":\"" + fs::canonical(repo.root / "work").string() + "\"}");
  EXPECT_EQ(r->cwd, repo.root / "work");
  EXPECT_EQ(r->stderr_text, "note");
}

TEST(ExecuteChild, NonZeroExitCarriesTheLastStderrLines) {
  BackendRepo repo;
  auto program = repo.program("fail.sh",
                              "echo '{\"partial\": 1}'\n"
                              "i=1; while [ $i -le 30 ]; do echo \"problem $i\" >&2; i=$((i+1)); done\n"
                              "exit 3\n");
  auto r = run_execute_backend(repo.root, repo.config(program, {"{workflow_id}"}), named_with_placeholders(), "workflow");
  ASSERT_FALSE(r.ok());
  const AppError& e = r.error();
  std::string path = (repo.root / "tools/fail.sh").string();
  EXPECT_EQ(e.code, "workflow.execute_failed");
  EXPECT_EQ(e.exit_code, 6);
  std::string tail;
  // Of the 30 lines written, the message carries the last 20, so the expected tail runs from 11 to
  // 30.
  for (int i = 11; i <= 30; ++i) tail += (i > 11 ? "\n" : "") + std::string("problem ") + std::to_string(i);
  EXPECT_EQ(e.message, "Workflow execute backend `" + path + "` exited with status 3. Last lines of its standard error:\n" + tail);
  EXPECT_EQ(e.hint, "Check the execute backend command in `n8n.toml`, run `wflo doctor`, and inspect the attached "
                    "stdout/stderr for adapter errors.");
  ASSERT_TRUE(e.details);
  // All six keys are there even when a value is missing; `cwd` is null below. The JSON form of a
  // successful run omits such members instead.
  EXPECT_EQ(fixture::keys(*e.details), (std::vector<std::string>{"backend", "program", "args", "cwd", "stdout", "stderr"}));
  EXPECT_EQ(compact_json((*e.details)["args"]), R"(["abc"])");
  EXPECT_TRUE((*e.details)["cwd"].is_null());
  EXPECT_EQ(compact_json((*e.details)["stdout"]), R"({"partial":1})");
  // The details hold standard error from its first line, while the message above begins at
  // `problem 11`.
  EXPECT_EQ((*e.details)["stderr"].get<std::string>().substr(0, 10), "problem 1\n");
}

// A child reaped by someone else (as the kernel does for a parent that ignores SIGCHLD) leaves
// no exit status to read: that is a failed wait, never the success a zero status would be.
TEST(ExecuteChild, AChildReapedElsewhereIsAFailedWait) {
  BackendRepo repo;
  // It ends at once; what it started keeps the output pipes open a while longer.
  auto program = repo.program("reaped.sh", "(sleep 0.5) &\nexit 0\n");
  // Written by this thread while the reaper reads it, so it has to be atomic.
  std::atomic<bool> done{false};
  // Polls for any child of the process and takes its status away before the run can read it.
  // WNOHANG yields 0 while the child is running, and the call yields -1 before there is one; both
  // keep the loop going. The script's background `sleep` holds the pipes open, which gives this
  // thread time to win.
  std::thread reaper([&done] {
    int status = 0;
    while (!done && waitpid(-1, &status, WNOHANG) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  auto r = run_execute_backend(repo.root, repo.config(program), named_with_placeholders(), "workflow");
  // Must be set before the join: had the thread reaped nothing, it would otherwise poll for ever.
  done = true;
  reaper.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, "api");
  EXPECT_EQ(r.error().code, "workflow.execute_failed");
  // The ending is the system's text for ECHILD, the error waitpid reports when there is no child
  // left to wait for.
  EXPECT_EQ(r.error().message, "Failed to wait for workflow execute backend: No child processes");
}

TEST(ExecuteChild, ExitWithoutStderrAndSignal) {
  BackendRepo repo;
  auto quiet = run_execute_backend(repo.root, repo.config(repo.program("q.sh", "exit 2\n")), named_with_placeholders(), "workflow");
  ASSERT_FALSE(quiet.ok());
  EXPECT_EQ(quiet.error().message, "Workflow execute backend `" + (repo.root / "tools/q.sh").string() + "` exited with status 2.");
  // Streams without text are null in the details, not empty strings, and the message ends after
  // the status without announcing any lines.
  EXPECT_TRUE((*quiet.error().details)["stdout"].is_null());
  EXPECT_TRUE((*quiet.error().details)["stderr"].is_null());

  // `$$` is the shell's own process id, so the script kills itself. A process ended by a signal
  // has no exit status, hence the different wording.
  auto killed = run_execute_backend(repo.root, repo.config(repo.program("k.sh", "kill -9 $$\n")), named_with_placeholders(), "workflow");
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error().message, "Workflow execute backend `" + (repo.root / "tools/k.sh").string() + "` was ended by signal 9.");
}

TEST(ExecuteChild, ProgramsThatCannotRun) {
  BackendRepo repo;
  // Written without an execute bit: resolving the program does not check for one, so the file is
  // found and the failure comes when it is started.
  repo.program("noexec.sh", "exit 0\n", false);
  fs::create_directories(repo.root / "tools/dir");
  struct Case {
    std::string program;
    std::string message;
  };
  const Case cases[] = {
      {"wflo-no-such-backend", "Workflow execute backend program `wflo-no-such-backend` could not be found."},
      {"./tools/dir", "Workflow execute backend program `./tools/dir` could not be found."},
      {"./tools/noexec.sh", "Failed to start workflow execute backend `" + (repo.root / "tools/noexec.sh").string() +
                                "`: Permission denied"},
  };
  for (const Case& c : cases) {
    auto r = run_execute_backend(repo.root, repo.config(c.program), named_with_placeholders(), "workflow");
    ASSERT_FALSE(r.ok()) << c.program;
    EXPECT_EQ(r.error().message, c.message);
    // All three count as configuration errors with exit code 3, including the one that fails at
    // the start. A program that ran and then failed gives exit code 6.
    EXPECT_EQ(r.error().kind, "config");
    EXPECT_EQ(r.error().exit_code, 3);
  }
  // The program itself is fine, so the error can come from the missing working directory alone.
  ExecuteConfig missing_cwd = repo.config(repo.program("ok.sh", "exit 0\n"));
  missing_cwd.cwd = fs::path("nope");
  auto r = run_execute_backend(repo.root, missing_cwd, named_with_placeholders(), "workflow");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Workflow execute backend working directory does not exist: " + (repo.root / "nope").string());
}

}  // namespace

}  // namespace execute_run_test
