// Running the execute back end: the arguments, the request, the environment, the child itself
// and the reading of what it wrote.
#include <cerrno>
#include <cstring>
#include <string>

#include "execute_backend.h"
#include "fsutil.h"
#include "process.h"
#include "term.h"
#include "unicode.h"

namespace fs = std::filesystem;

// The null-terminated environment array of this process; POSIX leaves its declaration to the
// program.
extern char** environ;

namespace {

constexpr std::size_t kTailLines = 20;
constexpr std::size_t kTailBytes = 2000;

// Variables that carry an instance's secrets; the program never sees them.
bool is_secret_variable(std::string_view name) {
  // Matching by prefix covers the variables of every instance, whatever follows the last
  // underscore.
  return name.starts_with("WFLO_TOKEN_") || name.starts_with("WFLO_SESSION_COOKIE_") ||
         name.starts_with("WFLO_BROWSER_ID_");
}

std::vector<std::pair<std::string, std::string>> execute_variables(const ExecuteInvocation& inv) {
  std::vector<std::pair<std::string, std::string>> vars = {
      {"WFLO_EXECUTE_INSTANCE_ALIAS", inv.instance_alias},
      {"WFLO_EXECUTE_BASE_URL", inv.base_url},
      {"WFLO_EXECUTE_WORKFLOW_ID", inv.workflow_id},
      {"WFLO_EXECUTE_WORKFLOW_NAME", inv.workflow_name},
  };
  // An unknown active state adds no variable, rather than one with an empty or false value.
  if (inv.workflow_active) vars.emplace_back("WFLO_EXECUTE_WORKFLOW_ACTIVE", *inv.workflow_active ? "true" : "false");
  if (inv.input) {
    std::string text = compact_json(*inv.input);
    // The limit is 131,072 bytes less 25 for the name, `=` and the NUL, so 131,047 bytes still fit
    // and 131,048 do not. This test must stay the exact opposite of the one in
    // execute_input_exceeds_variable.
    if (text.size() <= kMaxInputVariableBytes) vars.emplace_back("WFLO_EXECUTE_INPUT_JSON", std::move(text));
  }
  return vars;
}

// strerror may reuse its buffer on a later call, so the text is copied into a string at once.
std::string system_error_text(int err) { return std::strerror(err); }

AppError exit_status_error(const WorkflowExecuteOutput& run, const ProcessResult& child, std::string_view command,
                           const std::string& doctor) {
  std::string program = path_text(run.program);
  // A negative exit_code selects the signal wording; zero never gets here, because
  // run_execute_backend calls this only for a non-zero code.
  std::string message = child.exit_code >= 0
                            ? "Workflow execute backend `" + program + "` exited with status " +
                                  std::to_string(child.exit_code) + "."
                            : "Workflow execute backend `" + program + "` was ended by signal " +
                                  std::to_string(child.signal) + ".";
  // The message gets only the tail, while the details below carry the whole trimmed text.
  if (run.stderr_text) message += " Last lines of its standard error:\n" + backend_stderr_tail(*run.stderr_text);
  Json details = Json::object();
  details["backend"] = run.backend;
  details["program"] = program;
  details["args"] = run.args;
  // Absent values are written as null here, so a failed run's details have the same members each
  // time; execute_output_json leaves them out instead.
  details["cwd"] = run.cwd ? Json(path_text(*run.cwd)) : Json(nullptr);
  details["stdout"] = run.output ? *run.output : Json(nullptr);
  details["stderr"] = json_or_null(run.stderr_text);
  return AppError::api(command, "workflow.execute_failed", std::move(message))
      .with_hint("Check the execute backend command in `n8n.toml`, run `" + doctor +
                 "`, and inspect the attached stdout/stderr for adapter errors.")
      .with_details(std::move(details));
}

}  // namespace

Json execute_output_json(const WorkflowExecuteOutput& o) {
  Json j = Json::object();
  j["backend"] = o.backend;
  j["program"] = path_text(o.program);
  if (!o.args.empty()) j["args"] = o.args;
  if (o.cwd) j["cwd"] = path_text(*o.cwd);
  if (o.output) j["output"] = *o.output;
  if (o.stderr_text) j["stderr"] = *o.stderr_text;
  return j;
}

std::string substitute_execute_placeholders(std::string_view argument, const ExecuteInvocation& inv) {
  // The table points at the strings in `inv` instead of copying them. Each placeholder ends in its
  // only `}`, so none is a prefix of another and the order of the rows does not matter.
  const std::pair<std::string_view, const std::string*> table[] = {
      {"{instance_alias}", &inv.instance_alias},
      {"{base_url}", &inv.base_url},
      {"{workflow_id}", &inv.workflow_id},
      {"{workflow_name}", &inv.workflow_name},
  };
  std::string out;
  std::size_t i = 0;
  while (i < argument.size()) {
    bool replaced = false;
    if (argument[i] == '{') {
      for (const auto& [placeholder, value] : table) {
        if (argument.substr(i).starts_with(placeholder)) {
          out += *value;
          // The index moves over the argument only, never over the text just added. With workflow
          // id 42, `{workflow_id}-{x}` becomes `42-{x}`: an unknown name is copied character by
          // character.
          i += placeholder.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += argument[i++];
  }
  return out;
}

bool execute_input_exceeds_variable(const ExecuteInvocation& inv) {
  return inv.input && compact_json(*inv.input).size() > kMaxInputVariableBytes;
}

std::string execute_request_json(const ExecuteInvocation& inv) {
  Json workflow = Json::object();
  workflow["id"] = inv.workflow_id;
  workflow["name"] = inv.workflow_name;
  // A missing active state or input is sent as null, so the program finds the same members in
  // every request.
  workflow["active"] = json_or_null(inv.workflow_active);
  Json request = Json::object();
  request["tool"] = "execute_workflow";
  request["instance_alias"] = inv.instance_alias;
  request["base_url"] = inv.base_url;
  request["workflow"] = std::move(workflow);
  request["input"] = inv.input ? *inv.input : Json(nullptr);
  return compact_json(request);
}

std::vector<std::string> execute_child_environment(const char* const* parent, const ExecuteInvocation& inv) {
  auto vars = execute_variables(inv);
  // An input too large for its variable goes on standard input only: an inherited value must
  // not pass for it.
  const bool input_withheld = execute_input_exceeds_variable(inv);
  std::vector<std::string> env;
  // Tolerates a null `parent` as well as the null that ends the array.
  for (const char* const* e = parent; e && *e; ++e) {
    std::string_view entry(*e);
    // An entry without `=` is taken whole as the name, since substr accepts npos as its length.
    std::string_view name = entry.substr(0, entry.find('='));
    if (is_secret_variable(name)) continue;
    if (input_withheld && name == "WFLO_EXECUTE_INPUT_JSON") continue;
    bool overridden = false;
    for (const auto& [k, v] : vars) overridden = overridden || k == name;
    // Inherited entries that `vars` also sets are dropped here and appended once below, so the
    // child does not see two values for one of those names.
    if (!overridden) env.emplace_back(entry);
  }
  for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
  return env;
}

std::optional<std::string> read_backend_stderr(std::string_view bytes) {
  std::string text(trim_unicode_whitespace(lossy_utf8(bytes)));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<Json> read_backend_output(std::string_view bytes) {
  // Shares the decoding and trimming of standard error. Output of `done` and a line feed becomes
  // the string `done`; blank output becomes nullopt.
  auto text = read_backend_stderr(bytes);
  if (!text) return std::nullopt;
  if (auto parsed = parse_json(*text)) return std::move(parsed).value();
  return Json(*text);
}

std::string backend_stderr_tail(std::string_view text) {
  // Start after the kTailLines-th line feed from the end, or at the beginning.
  std::size_t start = 0;
  std::size_t pos = text.size();
  for (std::size_t n = 0; n < kTailLines && pos > 0; ++n) {
    std::size_t nl = text.rfind('\n', pos - 1);
    // Fewer than 20 line feeds means at most 20 lines, so the whole text is kept.
    if (nl == std::string_view::npos) {
      start = 0;
      break;
    }
    pos = nl;
    start = nl + 1;
  }
  if (text.size() - start > kTailBytes) {
    // A single line of 5,000 bytes starts at 3,000. The loop below then skips UTF-8 continuation
    // bytes, so the tail does not open in the middle of a character and may be slightly shorter
    // than the limit.
    start = text.size() - kTailBytes;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  }
  return terminal_safe(text.substr(start));
}

Result<WorkflowExecuteOutput> run_execute_backend(const fs::path& repo_root, const ExecuteConfig& config,
                                                  const ExecuteInvocation& invocation, std::string_view command,
                                                  const std::function<void(const fs::path&)>& starting) {
  // Filled in step by step, so that a failed exit can report the program, arguments and directory
  // that were used.
  WorkflowExecuteOutput run;
  TRY(run.program, resolve_backend_program(repo_root, config.program, command));
  // Each configured argument stays one argument, even when a substituted value contains spaces.
  for (const std::string& arg : config.args) run.args.push_back(substitute_execute_placeholders(arg, invocation));
  TRY(run.cwd, resolve_backend_cwd(repo_root, config, command));
  // Without standard input such a payload would reach the program by neither route, because the
  // environment leaves it out too. The run is refused before anything starts.
  if (!config.stdin_json && execute_input_exceeds_variable(invocation))
    return AppError::config(command, "The execute input is larger than 128 KiB; set `stdin_json = true` in "
                                     "`[instances." + invocation.instance_alias +
                                         ".execute]` to pass it on standard input.");

  ProcessSpec spec;
  spec.program = run.program.string();
  spec.args = run.args;
  spec.cwd = run.cwd;
  // The list below already holds the inherited variables that may pass; inheriting the environment
  // as well would bring back the secrets it left out.
  spec.clear_env = true;
  for (const std::string& entry : execute_child_environment(environ, invocation)) {
    std::size_t eq = entry.find('=');
    // Splits at the first `=`, so `A=b=c` gives A the value `b=c`. Without the npos case, eq + 1
    // would wrap to 0 and the name would become its own value.
    spec.env.emplace(entry.substr(0, eq), eq == std::string::npos ? "" : entry.substr(eq + 1));
  }
  if (config.stdin_json) spec.stdin_data = execute_request_json(invocation);
  // The callback defaults to an empty std::function, and calling an empty one throws.
  if (starting) starting(run.program);
  ProcessResult child = run_process(spec);
  // Tested first, since the other results mean something only if a child was started.
  if (child.spawn_errno != 0)
    return AppError::config(command, "Failed to start workflow execute backend `" + path_text(run.program) +
                                         "`: " + system_error_text(child.spawn_errno));

  // A back end that exits, or closes its input, before it has read the request is judged by its
  // exit, its output and its standard error like any other.
  if (child.stdin_errno != 0 && child.stdin_errno != EPIPE)
    return AppError::api(command, "workflow.execute_failed",
                         "Failed to send workflow execute input to backend: " + system_error_text(child.stdin_errno));
  if (child.wait_errno != 0)
    return AppError::api(command, "workflow.execute_failed",
                         "Failed to wait for workflow execute backend: " + system_error_text(child.wait_errno));
  // Both streams are read before the exit code is judged, so a failure carries them in its
  // details.
  run.output = read_backend_output(child.out);
  run.stderr_text = read_backend_stderr(child.err);
  if (child.exit_code != 0) return exit_status_error(run, child, command, invocation.doctor);
  return run;
}
