// Helpers that command bodies share: reading a workflow back after a remote change, waiting for
// the server to show an activation, table cells and plain JSON output.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
