/*
 * Routes streams, environment, secrets, input, clock and sleep to an injected replacement when one
 * is set, and to the process otherwise. Prompts and notes are built on the same calls, so a
 * replaced error sink receives them too. The context also completes the command lines shown in
 * hints with the options in force, and passes on server changes to be summed up later.
 */
#include "cmd/context.h"

#include <algorithm>
#include <thread>

#include "canonical.h"
#include "fsutil.h"
#include "output.h"
#include "term.h"

void CommandContext::out(std::string_view text) const {
  if (out_sink) out_sink(text);
  else write_stdout(text);
}

void CommandContext::err(std::string_view text) const {
  if (err_sink) err_sink(text);
  else write_stderr(text);
}

std::optional<std::string> CommandContext::env(std::string_view name) const {
  return env_lookup ? env_lookup(name) : process_env(name);
}

SecretSources CommandContext::secrets() const {
  SecretSources sources{env_lookup ? env_lookup : EnvLookup(process_env), system_secret_store, line_printer()};
  // The sources borrow the store through this copied pointer and the context through line_printer,
  // so both must outlive them.
  if (secret_store) sources.store = [store = secret_store]() -> SecretStore& { return *store; };
  return sources;
}

SecretStore& CommandContext::credential_store() const { return secret_store ? *secret_store : system_secret_store(); }

Input& CommandContext::input() const { return stdin_source ? *stdin_source : process_input(); }

namespace {

// A prompt through the context's standard error; the process's own is flushed and checked.
PromptWriter prompt_writer(const CommandContext& ctx) {
  if (!ctx.err_sink) return write_prompt_to_stderr;
  // Holds the context by reference, which is enough because prompt and prompt_secret use the
  // writer within a single call. It reports success whatever the sink did, as err returns nothing.
  return [&ctx](std::string_view text) -> Status {
    ctx.err(text);
    return {};
  };
}

}  // namespace

Result<std::string> CommandContext::prompt(std::string_view label, std::string_view hint,
                                           const std::optional<std::string>& default_value) const {
  return prompt_input(input(), prompt_writer(*this), label, hint, default_value, out_is_terminal);
}

Result<std::string> CommandContext::prompt_secret(std::string_view label) const {
  // The leading :: reaches the free function; without it the name would find this member.
  return ::prompt_secret(input(), prompt_writer(*this), label, out_is_terminal);
}

Result<std::string> CommandContext::read_stdin_secret(std::string_view label, std::string_view pasted) const {
  return read_secret(input(), label, pasted, [this](std::string_view text) { err(text); });
}

std::chrono::system_clock::time_point CommandContext::now() const {
  return clock ? clock() : std::chrono::system_clock::now();
}

void CommandContext::sleep(std::chrono::milliseconds duration) const {
  if (sleeper) sleeper(duration);
  else std::this_thread::sleep_for(duration);
}

std::string CommandContext::display(std::string_view text) const {
  return display_text(text, any_terminal());
}

void ServerChanges::add(std::string_view done, std::string_view id) {
  std::lock_guard lock(mutex_);
  // Kinds sit in a vector searched from the front, which keeps the order text() lists them in. Ids
  // are not compared, so one added twice is listed twice.
  auto kind = std::find_if(done_.begin(), done_.end(), [&](const auto& k) { return k.first == done; });
  if (kind == done_.end()) kind = done_.insert(done_.end(), {std::string(done), {}});
  kind->second.emplace_back(id);
}

std::string ServerChanges::text() const {
  constexpr std::size_t kShown = 5;
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& [done, ids] : done_) {
    if (!out.empty()) out += "; ";
    std::string listed;
    // With the seven ids a to g, this loop lists a to e and the next line adds " and 2 more".
    for (std::size_t i = 0; i < ids.size() && i < kShown; ++i) listed += (i ? ", `" : "`") + ids[i] + "`";
    if (ids.size() > kShown) listed += " and " + std::to_string(ids.size() - kShown) + " more";
    // Just the first "{}" is replaced, and at + 2 skips its two characters. Without a marker the
    // ids follow the words after a space.
    if (auto at = done.find("{}"); at != std::string::npos) out += done.substr(0, at) + listed + done.substr(at + 2);
    else out += done + " " + listed;
  }
  return out;
}

// A later hint replaces an earlier one.
void ServerChanges::set_finish(std::string hint) {
  std::lock_guard lock(mutex_);
  finish_ = std::move(hint);
}

std::optional<std::string> ServerChanges::finish() const {
  std::lock_guard lock(mutex_);
  return finish_;
}

void CommandContext::finished_by(std::string hint) const {
  if (server_changes) server_changes->set_finish(std::move(hint));
}

void CommandContext::changed_on_server(std::string_view done, std::string_view id) const {
  if (server_changes) server_changes->add(done, id);
}

void CommandContext::note(std::string_view line) const {
  if (!notes_enabled()) return;
  std::string text(line);
  text += '\n';
  err(text);
}

CommandLinePrinter CommandContext::line_printer() const {
  return [this](CommandLine line) { return command_line(std::move(line)); };
}

std::string CommandContext::command_line(CommandLine line) const {
  if (in_force.repo_root && !line.names("--repo-root")) {
    // Absolute, so that the line does the same wherever it is pasted.
    std::error_code ec;
    std::filesystem::path root = std::filesystem::absolute(*in_force.repo_root, ec).lexically_normal();
    // When the absolute path cannot be had, the line still gets the root as given, only
    // normalised, instead of the hint failing.
    if (ec) root = in_force.repo_root->lexically_normal();
    // A trailing separator leaves an empty filename, so /work/repo/ becomes /work/repo. A bare /
    // has no relative part and stays as it is.
    if (root.filename().empty() && root.has_relative_path()) root = root.parent_path();
    line.option("--repo-root", path_text(root));
  }
  // The instance the body settled on wins over the one given to the run. Either is added only if
  // the line does not name one and its command takes the option.
  const std::optional<std::string>& instance = acted_instance ? acted_instance : in_force.instance;
  if (instance && !line.names("--instance") && in_force.takes_instance && in_force.takes_instance(line.words()))
    line.option("--instance", instance);
  return line.text();
}

void CommandContext::acts_on(std::string_view alias, std::string_view default_alias) const {
  // Resetting also drops an alias stored by an earlier call; command_line then falls back to the
  // --instance given, if there is one.
  if (alias == default_alias) acted_instance.reset();
  else acted_instance = std::string(alias);
}

Result<RepoContext> load_repo_context(const CommandContext& ctx) {
  // A repository loaded earlier wins, and ctx.repo_root is not consulted then.
  if (ctx.loaded_repo) return *ctx.loaded_repo;
  return load_repo_context(ctx.repo_root, ctx.line_printer(), ctx.in_force.instance);
}

Result<std::optional<RepoContext>> find_repo_context(const CommandContext& ctx) {
  return find_repo_context(ctx.repo_root);
}

CommandContext process_context(CommandContext::InForce in_force, bool json, bool quiet) {
  CommandContext ctx;
  ctx.in_force = std::move(in_force);
  // Read from ctx.in_force, since the parameter has just been moved from.
  ctx.repo_root = ctx.in_force.repo_root;
  ctx.json = json;
  ctx.quiet = quiet;
  ctx.out_is_terminal = stdout_is_terminal();
  ctx.err_is_terminal = stderr_is_terminal();
  return ctx;
}

Status print_json_envelope(const CommandContext& ctx, std::string_view command, const Json& data) {
  ctx.out(json_envelope_text(command, data, true));
  return {};
}

Status print_json_envelope_line(const CommandContext& ctx, std::string_view command, const Json& data) {
  ctx.out(json_envelope_text(command, data, false));
  return {};
}

Status print_json_value_text(const CommandContext& ctx, const Json& value) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (!s.empty()) ctx.out(s + "\n");
    return {};
  }
  // Rendered in full before writing, so a failure here leaves no partial output.
  TRY(std::string text, pretty_json_text(value));
  ctx.out(text);
  return {};
}
