// Helpers that command bodies share: reading a workflow back after a remote change, waiting for
// the server to show an activation, table cells and plain JSON output.
#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli.h"
#include "json.h"
#include "result.h"

// One `GET workflows/{id}`: the reply, or none for a 404 or a blank body.
using WorkflowFetch = std::function<Result<std::optional<Json>>(std::string_view id)>;
// Blocks the calling thread; tests pass a recorder instead.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
void blocking_sleep(std::chrono::milliseconds duration);

inline constexpr int kActiveStateAttempts = 8;
inline constexpr std::chrono::milliseconds kActiveStatePause{250};

// Reads a workflow back after a change; a workflow that is gone is a not-found error in the
// caller's words ("Workflow `{id}` {phrase}."). A `data` envelope is unwrapped.
Result<Json> refetch_workflow_with(const WorkflowFetch& fetch, std::string_view workflow_id,
                                   std::string_view command, std::string_view phrase);
// Reads the workflow until it reports `active == want_active`, at most eight times with a
// pause between reads; then "workflow.state_not_converged" with the last reply as details.
Result<Json> wait_for_active_state_with(const WorkflowFetch& fetch, std::string_view workflow_id,
                                        std::string_view command, bool want_active,
                                        const Sleeper& sleep = blocking_sleep);

// The same over any client with `get_workflow(id)` (the instance's ApiClient).
template <class Client>
Result<Json> refetch_workflow(Client& client, std::string_view workflow_id, std::string_view command,
                              std::string_view phrase) {
  return refetch_workflow_with([&](std::string_view id) { return client.get_workflow(id); }, workflow_id,
                               command, phrase);
}
template <class Client>
Result<Json> wait_for_active_state(Client& client, std::string_view workflow_id, std::string_view command,
                                   bool want_active) {
  return wait_for_active_state_with([&](std::string_view id) { return client.get_workflow(id); }, workflow_id,
                                    command, want_active);
}

// A table cell cut to `width` bytes with "..." at the end; never splits a UTF-8 character.
std::string truncate_cell(std::string_view text, std::size_t width);
// The string member `key` of an object; none for anything else.
std::optional<std::string> json_string_field(const Json& value, std::string_view key);
// A string as a line of its own (nothing for an empty one), any other value as pretty JSON.
Status print_json_value_text(const Json& value);

// --- Helpers of the commands that edit or read local workflow files ---

// VALUE as the typing options say: null, parsed JSON, a number, a boolean, or the text itself.
Result<Json> parse_value_arg(std::string_view command, const ValueModeArgs& mode,
                             const std::optional<std::string>& value);
// The inline value, else the file's bytes, else standard input when asked; none otherwise.
Result<std::optional<std::string>> read_input_text(std::string_view command,
                                                   const std::optional<std::string>& inline_value,
                                                   const std::optional<std::filesystem::path>& input_file,
                                                   bool read_stdin);
// The input of `workflow execute`: blank is none, JSON is parsed, other text stays text.
Result<std::optional<Json>> parse_execute_input(const std::optional<std::string>& bytes);
// The two warning lines after a pull or push found secret literals; nothing for zero.
void warn_sensitive_findings(const std::filesystem::path& workflow_path, std::size_t count);
