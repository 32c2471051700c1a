// The views of `runs get` over one execution as the service returned it: the per-node rows,
// one node's output items, the derived members of --details, the strip rules, and the text of
// the default view. Nothing here fails on an unexpected shape; a missing member is absent.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_args.h"
#include "json.h"
#include "result.h"
#include "runs_table.h"

struct ExecutionNodeRow {
  std::string name;
  std::optional<std::string> status;
  std::optional<std::int64_t> execution_time_ms;
  std::uint64_t output_items = 0;
};

// One row per node of data.resultData.runData with a non-empty list of runs, from its last run.
std::vector<ExecutionNodeRow> build_node_rows(const Json& execution);
Json node_rows_json(const std::vector<ExecutionNodeRow>& rows);
// {name, status, execution_time_ms, output_items, items} over every run of the node; none when
// the node has no list of runs.
std::optional<Json> node_output(const Json& execution, std::string_view node_name);
// A copy of data.resultData.runData, or null.
Json execution_run_data(const Json& execution);
std::optional<std::string> result_data_string(const Json& execution, std::string_view key);
std::optional<std::string> execution_error_message(const Json& execution);
void strip_execution_data(Json& execution);     // removes `data`
void strip_execution_payload(Json& execution);  // removes `data`, then `workflowData`
// The status line's colour: success green, crashed and error red, running and new cyan,
// waiting yellow; other texts unchanged.
std::string colour_status(std::string_view status);

enum class RunsGetView { raw, node, plain, summary, details };
// --raw wins over --node, --node over the rest.
RunsGetView runs_get_view(const RunsGetArgs& args);
bool runs_get_wants_run_data(const RunsGetArgs& args);

// The envelope's `data` of each view; a --node that did not run is not_found. `typed_id` is
// the id as the user typed it.
Result<Json> runs_get_data(std::string_view command, std::string_view typed_id, Json execution,
                           const RunsGetArgs& args);
// The output of --node and the execution for --summary/--details/plain text, after the strip
// rules of the view (--summary drops `workflowData`, so its name comes from the service).
Result<Json> runs_get_node_output(std::string_view command, std::string_view typed_id, const Json& execution,
                                  std::string_view node_name);
Json runs_get_text_execution(Json execution, const RunsGetArgs& args);
// The stored workflow name (`workflowData.name`) of an execution, when there is one.
std::optional<std::string> stored_workflow_name(const Json& execution);

// The lines of the default view: execution, status, mode, workflow, times, duration; then the
// node table when `node_rows` is given and not empty.
std::string execution_text(const Json& execution, std::string_view typed_id,
                           const std::optional<std::string>& workflow_name,
                           const std::vector<ExecutionNodeRow>* node_rows, const TableStyle& style);
