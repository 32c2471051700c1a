/*
 * Turns the JSON of one execution into what a run's views show: a JSON object per view, or text
 * with an optional node table. The readers follow data, resultData and runData step by step, and a
 * missing step yields null or an empty result instead of an error. Runs are reduced to
 * ExecutionNodeRow values, which feed both the JSON rows and the table. runs_get_data picks the
 * view and reads all it needs from the execution before stripping the bulky members, since nothing
 * can be read from them afterwards.
 */
#include "runs_get.h"

#include <limits>

#include "term.h"
#include "runs_rows.h"
#include "runs_table.h"

namespace {

constexpr std::size_t kNodeWidth = 32;
constexpr std::size_t kNodeStatusWidth = 10;
constexpr std::size_t kTimeWidth = 10;

// The pointer reaches into `execution`, so it must not be used once `data` has been stripped or
// the execution moved. run_data has the same limit.
const Json* result_data(const Json& execution) {
  const Json* data = json_member(execution, "data");
  return data ? json_member(*data, "resultData") : nullptr;
}

const Json* run_data(const Json& execution) {
  const Json* result = result_data(execution);
  return result ? json_member(*result, "runData") : nullptr;
}

std::optional<std::int64_t> int64_member(const Json& run, std::string_view key) {
  const Json* v = json_member(run, key);
  if (!v) return std::nullopt;
  // Tested first because is_number_integer is also true for unsigned values. One above
  // 9223372036854775807 would turn negative in the cast, so it counts as absent, as does a
  // floating-point number.
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

// The lists of the run's data.main.
template <class Fn>
void for_each_main_output(const Json& run, Fn fn) {
  const Json* data = json_member(run, "data");
  const Json* main = data ? json_member(*data, "main") : nullptr;
  if (!main || !main->is_array()) return;
  // An output that is not a list, such as null, is skipped and adds no items.
  for (const Json& output : *main)
    if (output.is_array()) fn(output);
}

// A node never reports `new` or `waiting`; those stay uncoloured.
std::optional<Colour> node_table_colour(std::string_view status) {
  if (status == "running" || status == "success" || status == "error" || status == "crashed")
    return execution_status_colour(status);
  return std::nullopt;
}

std::string node_table(const std::vector<ExecutionNodeRow>& rows, const TableStyle& style) {
  std::string out = header_cell("NODE", kNodeWidth, style) + " " + header_cell("STATUS", kNodeStatusWidth, style) +
                    " " + header_cell("TIME", kTimeWidth, style) + " " + header_cell("OUTPUTS", 0, style) + "\n";
  for (const auto& row : rows) {
    // Padded before it is coloured, since the escape codes would otherwise count towards the 10
    // columns. The colour is chosen from the raw status, so the "-" of a missing one stays plain.
    std::string status = pad_text(server_cell(row.status.value_or("-"), style, kNodeStatusWidth), kNodeStatusWidth);
    if (style.colour)
      if (auto colour = node_table_colour(row.status.value_or(""))) status = ColourText(*colour, status).str();
    out += pad_text(server_cell(row.name, style, kNodeWidth), kNodeWidth) + " " + status + " " +
           pad_text(truncate_cell(format_duration_ms(row.execution_time_ms), kTimeWidth), kTimeWidth) + " " +
           std::to_string(row.output_items) + "\n";
  }
  return out;
}

}  // namespace

// Gives one row per node, taken from its last run alone. A node that ran twice, first with success
// and then with error, shows error, with the time and item count of the second run.
std::vector<ExecutionNodeRow> build_node_rows(const Json& execution) {
  std::vector<ExecutionNodeRow> rows;
  const Json* runs_by_node = run_data(execution);
  if (!runs_by_node || !runs_by_node->is_object()) return rows;
  for (const auto& [name, runs] : runs_by_node->items()) {
    // back() on an empty list is undefined, so a node without runs gets no row.
    if (!runs.is_array() || runs.empty()) continue;
    const Json& last = runs.back();
    ExecutionNodeRow row;
    row.name = name;
    row.status = json_string_field(last, "executionStatus");
    if (!row.status) row.status = json_string_field(last, "status");
    row.execution_time_ms = int64_member(last, "executionTime");
    // Adds up all outputs of the run: two outputs with 2 and 3 items give 5.
    for_each_main_output(last, [&](const Json& output) { row.output_items += output.size(); });
    rows.push_back(std::move(row));
  }
  return rows;
}

// An absent status or time leaves its key out, whereas node_output writes null for it.
Json node_rows_json(const std::vector<ExecutionNodeRow>& rows) {
  Json out = Json::array();
  for (const auto& row : rows) {
    Json r = Json::object();
    r["name"] = row.name;
    if (row.status) r["status"] = *row.status;
    if (row.execution_time_ms) r["execution_time_ms"] = *row.execution_time_ms;
    r["output_items"] = row.output_items;
    out.push_back(std::move(r));
  }
  return out;
}

// Merges all runs of a node, unlike build_node_rows. Items are collected from every run in order,
// while status and time each come from the first run that has one, possibly not the same run. Runs
// with 2 and 3 items give output_items 5, where the node's row says 3. A node without a run list
// gives nullopt, but an empty list gives an object with null status, null time and no items.
std::optional<Json> node_output(const Json& execution, std::string_view node_name) {
  const Json* runs_by_node = run_data(execution);
  const Json* runs = runs_by_node ? json_member(*runs_by_node, node_name) : nullptr;
  if (!runs || !runs->is_array()) return std::nullopt;
  std::optional<std::string> status;
  std::optional<std::int64_t> time;
  Json items = Json::array();
  for (const Json& run : *runs) {
    if (!status) {
      // A present executionStatus decides for this run, even when it is no string.
      const Json* s = json_member(run, "executionStatus");
      if (!s) s = json_member(run, "status");
      if (s && s->is_string()) status = s->get<std::string>();
    }
    if (!time) time = int64_member(run, "executionTime");
    for_each_main_output(run, [&](const Json& output) {
      for (const Json& item : output) items.push_back(item);
    });
  }
  Json out = Json::object();
  out["name"] = std::string(node_name);
  out["status"] = json_or_null(status);
  out["execution_time_ms"] = json_or_null(time);
  // The count must be taken before the next line moves the list away.
  out["output_items"] = items.size();
  out["items"] = std::move(items);
  return out;
}

// Returns a copy, so the result stays valid after the execution is stripped. Without run data it
// is JSON null.
Json execution_run_data(const Json& execution) {
  const Json* runs_by_node = run_data(execution);
  return runs_by_node ? *runs_by_node : Json(nullptr);
}

std::optional<std::string> result_data_string(const Json& execution, std::string_view key) {
  const Json* result = result_data(execution);
  return result ? json_string_field(*result, key) : std::nullopt;
}

std::optional<std::string> execution_error_message(const Json& execution) {
  const Json* result = result_data(execution);
  const Json* error = result ? json_member(*result, "error") : nullptr;
  return error ? json_string_field(*error, "message") : std::nullopt;
}

void strip_execution_data(Json& execution) { json_swap_remove(execution, "data"); }

// Also drops the stored workflow, so stored_workflow_name has to be called before this.
void strip_execution_payload(Json& execution) {
  json_swap_remove(execution, "data");
  json_swap_remove(execution, "workflowData");
}

std::string colour_status(std::string_view status) {
  auto colour = execution_status_colour(status);
  return colour ? ColourText(*colour, status).str() : std::string(status);
}

// When several options are set the first match wins: raw, then node, summary and details.
RunsGetView runs_get_view(const RunsGetArgs& args) {
  if (args.raw) return RunsGetView::raw;
  if (args.node) return RunsGetView::node;
  if (args.summary) return RunsGetView::summary;
  if (args.details) return RunsGetView::details;
  return RunsGetView::plain;
}

// True for every view but plain. An option that gains its own view in runs_get_view and reads run
// data has to be added here too.
bool runs_get_wants_run_data(const RunsGetArgs& args) {
  return args.details || args.summary || args.raw || args.node.has_value();
}

Result<Json> runs_get_node_output(std::string_view command, std::string_view typed_id, const Json& execution,
                                  std::string_view node_name) {
  auto output = node_output(execution, node_name);
  if (!output)
    return AppError::not_found(command, "Node `" + std::string(node_name) + "` did not run in execution `" +
                                            std::string(typed_id) + "`.");
  return std::move(*output);
}

// Takes the execution by value because most views cut it down before moving it into the result.
// Only the node view can fail, when that node has no run list.
Result<Json> runs_get_data(std::string_view command, std::string_view typed_id, Json execution,
                           const RunsGetArgs& args) {
  Json data = Json::object();
  switch (runs_get_view(args)) {
    case RunsGetView::raw:
    case RunsGetView::plain:
      data["execution"] = std::move(execution);
      return data;
    case RunsGetView::node: {
      // Must precede the strip, which removes the run data this reads.
      TRY(Json output, runs_get_node_output(command, typed_id, execution, *args.node));
      strip_execution_payload(execution);
      data["execution"] = std::move(execution);
      data["node"] = std::move(output);
      return data;
    }
    case RunsGetView::summary: {
      Json rows = node_rows_json(build_node_rows(execution));
      strip_execution_payload(execution);
      data["execution"] = std::move(execution);
      data["node_executions"] = std::move(rows);
      return data;
    }
    case RunsGetView::details: {
      Json rows = node_rows_json(build_node_rows(execution));
      Json runs = execution_run_data(execution);
      auto last_node = result_data_string(execution, "lastNodeExecuted");
      auto error = execution_error_message(execution);
      // Only `data` goes; workflowData stays in this view. The run data is returned under its own
      // key, and the last node and error message were copied out above.
      strip_execution_data(execution);
      data["execution"] = std::move(execution);
      data["run_data"] = std::move(runs);
      data["node_executions"] = std::move(rows);
      if (last_node) data["last_node_executed"] = *last_node;
      if (error) data["error"] = *error;
      return data;
    }
  }
  return data;
}

// Looks at summary and details only, and summary wins when both are set. For any other options the
// execution comes back whole.
Json runs_get_text_execution(Json execution, const RunsGetArgs& args) {
  if (args.summary)
    strip_execution_payload(execution);
  else if (args.details)
    strip_execution_data(execution);
  return execution;
}

std::optional<std::string> stored_workflow_name(const Json& execution) {
  const Json* workflow = json_member(execution, "workflowData");
  return workflow ? json_string_field(*workflow, "name") : std::nullopt;
}

// Writes one line per field that is present and leaves out the rest. The table follows after a
// blank line, unless `node_rows` is null or empty.
std::string execution_text(const Json& execution, std::string_view typed_id,
                           const std::optional<std::string>& workflow_name,
                           const std::vector<ExecutionNodeRow>* node_rows, const TableStyle& style) {
  std::string out;
  auto line = [&](std::string_view label, const std::string& value) {
    out += std::string(label) + value + "\n";
  };
  auto text = [&](std::string_view key) {
    auto v = json_string_field(execution, key);
    return v ? std::optional<std::string>(server_cell(*v, style)) : std::nullopt;
  };
  // The id is the one line that always appears: without a string id in the execution, the id as
  // typed stands in.
  line("Execution: ", text("id").value_or(server_cell(typed_id, style)));
  // Colour is added after server_cell has handled the text, so the escape codes do not pass
  // through it.
  if (auto status = text("status")) line("Status: ", style.colour ? colour_status(*status) : *status);
  if (auto mode = text("mode")) line("Mode: ", *mode);
  auto workflow_id = text("workflowId");
  std::optional<std::string> name;
  if (workflow_name) name = server_cell(*workflow_name, style);
  // Name "Sync" with id "12" gives "Workflow: Sync (12)". A name alone drops the brackets, and an
  // id alone changes the label.
  if (name && workflow_id)
    line("Workflow: ", *name + " (" + *workflow_id + ")");
  else if (name)
    line("Workflow: ", *name);
  else if (workflow_id)
    line("Workflow ID: ", *workflow_id);
  if (auto v = text("startedAt")) line("Started: ", *v);
  if (auto v = text("stoppedAt")) line("Stopped: ", *v);
  if (auto v = text("waitTill")) line("Wait Till: ", *v);
  if (auto duration = execution_duration_ms(execution)) line("Duration: ", format_duration_ms(duration));
  if (node_rows && !node_rows->empty()) out += "\n" + node_table(*node_rows, style);
  return out;
}
