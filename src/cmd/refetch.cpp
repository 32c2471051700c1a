/*
 * Reads a workflow through the caller's fetch and polls it until its `active` flag has the wanted
 * value. The wait makes each attempt through the single read, so a failed fetch or a missing
 * workflow ends it at once; just a reply with the other state, or with no boolean `active`, leads
 * to another attempt.
 */
#include "cmd/refetch.h"

#include <string>

Result<Json> refetch_workflow_with(const WorkflowFetch& fetch, std::string_view workflow_id,
                                   std::string_view command, std::string_view phrase) {
  TRY(std::optional<Json> reply, fetch(workflow_id));
  if (!reply)
    return AppError::not_found(command, "Workflow `" + std::string(workflow_id) + "` " + std::string(phrase) + ".");
  if (reply->is_object()) {
    // A reply that is not an object, or has no `data` key, is returned whole.
    auto data = reply->find("data");
    if (data != reply->end()) return Json(*data);
  }
  return std::move(*reply);
}

Result<Json> wait_for_active_state_with(const WorkflowFetch& fetch, std::string_view workflow_id,
                                        std::string_view command, bool want_active, const CommandLinePrinter& line,
                                        const Sleeper& sleep) {
  Json observed = nullptr;
  Json last = nullptr;
  for (int attempt = 1; attempt <= kActiveStateAttempts; ++attempt) {
    TRY(Json value, refetch_workflow_with(fetch, workflow_id, command,
                                          "could not be re-fetched after the state change"));
    auto active = value.is_object() ? value.find("active") : value.end();
    if (value.is_object() && active != value.end() && active->is_boolean()) {
      observed = *active;
      if (active->get<bool>() == want_active) return value;
    } else {
      // Clears what an earlier reply showed, so the error details give null and not a stale state.
      observed = nullptr;
    }
    last = std::move(value);
    // No pause follows the eighth read: a wait that fails has slept 7 × 250 ms = 1750 ms.
    if (attempt < kActiveStateAttempts) sleep(kActiveStatePause);
  }
  Json details = Json::object();
  details["workflow_id"] = std::string(workflow_id);
  details["expected_active"] = want_active;
  details["observed_active"] = observed;
  details["last_workflow"] = std::move(last);
  return AppError::api(command, "workflow.state_not_converged",
                       "Workflow `" + std::string(workflow_id) + "` did not report `" +
                           (want_active ? "active" : "inactive") + "` after `" + std::string(command) + "`.")
      .with_hint("Re-run the command or inspect the workflow with `" + line({"wflo", "get", workflow_id}) + "`.")
      .with_details(std::move(details));
}
