// Execution rows of `runs ls` and `runs watch`: one flat row per execution item, its duration,
// and the display names of the workflows, looked up once per distinct workflow.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api.h"
#include "json.h"
#include "result.h"
#include "instant.h"

struct ExecutionListRow {
  std::string id;  // empty when the item has no string id
  std::optional<std::string> workflow_id;
  std::optional<std::string> workflow_name;
  std::optional<std::string> status;
  std::optional<std::string> mode;
  std::optional<std::string> started_at;
  std::optional<std::string> stopped_at;
  std::optional<std::string> wait_till;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> last_node;
  std::optional<std::string> error;
};

// Workflow id -> display name.
using WorkflowNames = std::map<std::string, std::string>;

// `stoppedAt` minus `startedAt` in whole milliseconds; none unless both are RFC 3339 strings.
std::optional<std::int64_t> execution_duration_ms(const Json& item);
// "-", "250ms", "1.50s", "2.50m".
std::string format_duration_ms(std::optional<std::int64_t> duration);

std::vector<ExecutionListRow> build_execution_rows(std::vector<Json> items, const WorkflowNames& names);
// The row's members in field order, absent ones left out.
Json execution_row_json(const ExecutionListRow& row);
Json execution_rows_json(const std::vector<ExecutionListRow>& rows);

// One `GET workflows/{id}`: the reply, or none for a 404 or a blank body.
using WorkflowLookup = std::function<Result<std::optional<Json>>(std::string_view id)>;
// One request per distinct string `workflowId` of the items, in item order, whether or not it
// finds a name; the first error ends the lookup.
Result<WorkflowNames> lookup_workflow_names(const WorkflowLookup& fetch, const std::vector<Json>& items);
Result<WorkflowNames> lookup_workflow_names(const ApiClient& api, const std::vector<Json>& items);

// The `--workflow` text (an id or an exact name) as a workflow id; no request without one.
Result<std::optional<std::string>> resolve_workflow_filter(const ApiClient& api,
                                                           const std::optional<std::string>& workflow);

struct ExecutionRows {
  std::vector<ExecutionListRow> rows;
  bool more = false;  // further executions exist beyond `count`
};
// Up to `count` executions at or after `since`, newest first, with their workflow names.
Result<ExecutionRows> fetch_execution_rows(const ApiClient& api, const std::optional<std::string>& workflow_id,
                                           const std::optional<std::string>& status, std::uint64_t count,
                                           const std::optional<WideInstant>& since);
