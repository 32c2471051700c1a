// Reading a workflow back after a remote change, and waiting for the server to show an
// activation.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "json.h"
#include "result.h"
#include "shell_words.h"

// One `GET workflows/{id}`: the reply, or none for a 404 or a blank body.
using WorkflowFetch = std::function<Result<std::optional<Json>>(std::string_view id)>;
// Blocks the calling thread; bodies pass the context's sleep, tests a recorder.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

inline constexpr int kActiveStateAttempts = 8;
inline constexpr std::chrono::milliseconds kActiveStatePause{250};

// Reads a workflow back after a change; a workflow that is gone is a not-found error in the
// caller's words ("Workflow `{id}` {phrase}."). A `data` envelope is unwrapped.
Result<Json> refetch_workflow_with(const WorkflowFetch& fetch, std::string_view workflow_id,
                                   std::string_view command, std::string_view phrase);
// Reads the workflow until it reports `active == want_active`, at most eight times with a
// pause between reads; then "workflow.state_not_converged" with the last reply as details, its
// hint naming the `get` of the workflow as `line` prints it.
Result<Json> wait_for_active_state_with(const WorkflowFetch& fetch, std::string_view workflow_id,
                                        std::string_view command, bool want_active, const CommandLinePrinter& line,
                                        const Sleeper& sleep);

// The same over any client with `get_workflow(id)` (the instance's ApiClient).
template <class Client>
Result<Json> refetch_workflow(Client& client, std::string_view workflow_id, std::string_view command,
                              std::string_view phrase) {
  return refetch_workflow_with([&](std::string_view id) { return client.get_workflow(id); }, workflow_id,
                               command, phrase);
}
template <class Client>
Result<Json> wait_for_active_state(Client& client, std::string_view workflow_id, std::string_view command,
                                   bool want_active, const CommandLinePrinter& line, const Sleeper& sleep) {
  return wait_for_active_state_with([&](std::string_view id) { return client.get_workflow(id); }, workflow_id,
                                    command, want_active, line, sleep);
}
