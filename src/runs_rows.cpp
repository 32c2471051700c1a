/*
 * Turns executions as the service returned them into flat rows, and those rows into JSON. Fetching
 * runs in a fixed order: list the executions, look up the names of the workflows they mention,
 * then build rows from both. Member reads are lenient, so a missing or non-string member becomes
 * an absent field, while a failed request ends the whole fetch with its error. The duration
 * helpers here also serve the statistics.
 */
#include "runs_rows.h"

#include <cstdio>
#include <set>

#include "term.h"

namespace {

// None covers three cases alike: no such member, a member that is not a string, and text the
// parser rejects.
std::optional<WideInstant> instant_member(const Json& item, std::string_view key) {
  auto text = json_string_field(item, key);
  if (!text) return std::nullopt;
  return parse_rfc3339_instant(*text).instant;
}

void put(Json& out, const char* key, const std::optional<std::string>& value) {
  if (value) out[key] = *value;
}

}  // namespace

std::optional<std::int64_t> execution_duration_ms(const Json& item) {
  auto started = instant_member(item, "startedAt");
  auto stopped = instant_member(item, "stoppedAt");
  if (!started || !stopped) return std::nullopt;
  return millis_between(*started, *stopped);
}

// Values under 1000, negative ones included, print as whole milliseconds. Minutes are the largest
// unit, so 90000 gives "1.50m" and 7200000 gives "120.00m".
std::string format_duration_ms(std::optional<std::int64_t> duration) {
  if (!duration) return "-";
  char buf[64];
  if (*duration < 1000) return std::to_string(*duration) + "ms";
  // %.2f rounds the double's exact value, so 1005 ms (just below 1.005 s) shows as 1.00s.
  if (*duration < 60000)
    std::snprintf(buf, sizeof buf, "%.2fs", static_cast<double>(*duration) / 1000.0);
  else
    std::snprintf(buf, sizeof buf, "%.2fm", static_cast<double>(*duration) / 60000.0);
  return buf;
}

// An id without an entry in `names` keeps its workflow_id and leaves workflow_name absent. The
// last_node and error fields are not filled here.
std::vector<ExecutionListRow> build_execution_rows(std::vector<Json> items, const WorkflowNames& names) {
  std::vector<ExecutionListRow> rows;
  rows.reserve(items.size());
  for (const Json& item : items) {
    ExecutionListRow row;
    row.id = json_string_field(item, "id").value_or("");
    row.workflow_id = json_string_field(item, "workflowId");
    if (row.workflow_id) {
      auto it = names.find(*row.workflow_id);
      if (it != names.end()) row.workflow_name = it->second;
    }
    row.status = json_string_field(item, "status");
    row.mode = json_string_field(item, "mode");
    row.started_at = json_string_field(item, "startedAt");
    row.stopped_at = json_string_field(item, "stoppedAt");
    row.wait_till = json_string_field(item, "waitTill");
    row.duration_ms = execution_duration_ms(item);
    rows.push_back(std::move(row));
  }
  return rows;
}

Json execution_row_json(const ExecutionListRow& row) {
  Json out = Json::object();
  // The id is written even when empty, so each row object has this member; the optional fields go
  // through put, which leaves absent ones out.
  out["id"] = row.id;
  put(out, "workflow_id", row.workflow_id);
  put(out, "workflow_name", row.workflow_name);
  put(out, "status", row.status);
  put(out, "mode", row.mode);
  put(out, "started_at", row.started_at);
  put(out, "stopped_at", row.stopped_at);
  put(out, "wait_till", row.wait_till);
  if (row.duration_ms) out["duration_ms"] = *row.duration_ms;
  put(out, "last_node", row.last_node);
  put(out, "error", row.error);
  return out;
}

Json execution_rows_json(const std::vector<ExecutionListRow>& rows) {
  Json out = Json::array();
  for (const auto& row : rows) out.push_back(execution_row_json(row));
  return out;
}

Result<WorkflowNames> lookup_workflow_names(const WorkflowLookup& fetch, const std::vector<Json>& items) {
  WorkflowNames names;
  // Ids already asked for, found or not: a page from one deleted workflow costs one request.
  std::set<std::string> asked;
  for (const Json& item : items) {
    auto id = json_string_field(item, "workflowId");
    // The id is recorded before the request, so one that yields no name is not asked for again.
    if (!id || !asked.insert(*id).second) continue;
    TRY(std::optional<Json> reply, fetch(*id));
    if (!reply) continue;
    // The name is read from inside the reply's data envelope. A workflow without a string name
    // gets no entry, the same outcome as no reply.
    if (auto name = json_string_field(unwrap_data_envelope(*reply), "name")) names.emplace(*id, std::move(*name));
  }
  return names;
}

Result<WorkflowNames> lookup_workflow_names(const ApiClient& api, const std::vector<Json>& items) {
  return lookup_workflow_names([&](std::string_view id) { return api.get_workflow(id); }, items);
}

Result<std::optional<std::string>> resolve_workflow_filter(const ApiClient& api,
                                                           const std::optional<std::string>& workflow) {
  // No filter is a success holding none, which callers must tell apart from an error.
  if (!workflow) return std::optional<std::string>();
  TRY(Json resolved, api.resolve_workflow(*workflow));
  return json_string_field(resolved, "id");
}

Result<ExecutionRows> fetch_execution_rows(const ApiClient& api, const std::optional<std::string>& workflow_id,
                                           const std::optional<std::string>& status, std::uint64_t count,
                                           const std::optional<WideInstant>& since) {
  ExecutionListQuery query;
  query.limit = static_cast<std::size_t>(count);
  query.workflow_id = workflow_id;
  query.status = status;
  query.since = since;
  TRY(PagedList list, api.list_executions(query));
  // Names must be looked up before the next line moves the items away. An error here discards the
  // listed executions too.
  TRY(WorkflowNames names, lookup_workflow_names(api, list.items));
  return ExecutionRows{build_execution_rows(std::move(list.items), names), list.more};
}
