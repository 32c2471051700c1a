// The output-field catalogue: for each command path, the keys of its JSON data and their type
// texts. Fixed text, never derived from the records the commands print.
#include <utility>

#include "schema.h"

namespace {

struct Field {
  std::string_view name;
  std::string_view type;
};

struct Entry {
  std::string_view path;
  std::vector<Field> fields;
};

// The type texts the catalogue uses; nothing else appears in it. A note names the options with
// which the field is printed.
constexpr std::string_view S = "string", I = "integer", N = "number", B = "boolean", A = "array", O = "object";
constexpr std::string_view SN = "string | null", IN = "integer | null", NN = "number | null",
                           BN = "boolean | null", AN = "array | null", ON = "object | null";
constexpr std::string_view kAnyBody = "object | array | string | null";
constexpr std::string_view kExplainOnly = "string | null (--explain only)";
constexpr std::string_view kDetailsText = "string | null (--details only)";
constexpr std::string_view kDetailsObject = "object (--details only)";
constexpr std::string_view kNodeOnly = "object (--node only)";
constexpr std::string_view kDetailsOrSummary = "array (--details, --summary)";
constexpr std::string_view kByWorkflowOnly = "array (--by workflow only)";
constexpr std::string_view kWholeWorkflow = "object (without --node, --nodes, --connections)";
constexpr std::string_view kNodesOnly = "array (--nodes only)";
constexpr std::string_view kConnectionsOnly = "object (--connections only)";
constexpr std::string_view kRefreshObject = "object (--refresh only)";
constexpr std::string_view kRefreshText = "string | null (--refresh only)";

// The result of a local edit, which several commands share as their leading fields.
std::vector<Field> edit(std::vector<Field> extra) {
  std::vector<Field> f{{"workflow_path", S}, {"changed", B}, {"warning_count", I}, {"workflow_id", SN}};
  f.insert(f.end(), extra.begin(), extra.end());
  return f;
}

std::vector<Entry> build_catalogue() {
  const std::vector<Field> state{{"workflow_id", S}, {"active", B}, {"webhooks", A}};
  const std::vector<Field> archive{{"action", S}, {"instance", S}, {"workflow_id", S}, {"workflow_name", S},
                                   {"active_before", B}, {"active_after", B}, {"note", S}};
  // `conn rm` without an output index removes the connection from every output.
  const auto conn = [](std::string_view output_index) {
    return edit({{"from", S}, {"to", S}, {"kind", S}, {"output_index", output_index}, {"input_index", IN}});
  };
  return {
      {"init", {{"repo_root", S}, {"config", S}, {"workflow_dir", S}, {"token_stored", B}}},
      {"doctor", {{"repo_root", S}, {"checks", A}, {"summary", O}}},
      {"auth add", {{"alias", S}, {"stored", B}}},
      {"auth test", {{"alias", S}, {"base_url", S}, {"token_source", S}, {"reachable", B}, {"sample_count", I}}},
      {"auth session add",
       {{"alias", S}, {"session_cookie_stored", B}, {"browser_id_stored", B}, {"session_ready", B}}},
      {"auth session test",
       {{"alias", S}, {"base_url", S}, {"session_cookie_source", S}, {"browser_id_source", S},
        {"reachable", B}, {"sample_count", I}}},
      {"auth session remove", {{"alias", S}, {"session_cookie_removed", B}, {"browser_id_removed", B}}},
      {"auth list",
       {{"alias", S}, {"base_url", S}, {"token_source", S}, {"session_cookie_source", S}, {"browser_id_source", S},
        {"session_ready", B}}},
      {"auth remove", {{"alias", S}, {"removed", B}}},
      {"ls", {{"id", S}, {"name", S}, {"active", BN}, {"updated_at", SN}}},
      {"get", {{"workflow", kWholeWorkflow}, {"node", kNodeOnly}, {"nodes", kNodesOnly}, {"connections", kConnectionsOnly}}},
      {"runs ls",
       {{"id", S}, {"workflow_id", SN}, {"workflow_name", SN}, {"status", SN}, {"mode", SN},
        {"started_at", SN}, {"stopped_at", SN}, {"wait_till", SN}, {"duration_ms", IN},
        {"last_node", kExplainOnly}, {"error", kExplainOnly}}},
      {"runs get",
       {{"execution", O}, {"node_executions", kDetailsOrSummary}, {"run_data", kDetailsObject},
        {"last_node_executed", kDetailsText}, {"error", kDetailsText}, {"node", kNodeOnly}}},
      {"runs watch",
       {{"event", S}, {"poll", I}, {"interval_seconds", I}, {"count", I}, {"new_count", I},
        {"executions", A}, {"new_executions", A}}},
      {"runs stats",
       {{"period", S}, {"capped", B}, {"total", I}, {"succeeded", I}, {"failed", I}, {"running", I},
        {"waiting", I}, {"success_rate", N}, {"duration_ms", ON}, {"first", SN}, {"last", SN},
        {"max_gap_ms", IN}, {"max_gap_from", SN}, {"max_gap_to", SN}, {"workflow_id", SN},
        {"workflow_name", SN}, {"groups", kByWorkflowOnly}}},
      {"pull",
       {{"workflow_id", SN}, {"instance", S}, {"workflow_path", SN}, {"meta_path", SN}, {"warning_count", I},
        {"total", IN}, {"pulled", IN}, {"unchanged", IN}, {"failed", IN}, {"pruned", IN}, {"results", AN},
        {"pruned_results", AN}}},
      {"push",
       {{"workflow_id", SN}, {"changed", B}, {"workflow_path", SN}, {"meta_path", SN}, {"warning_count", IN},
        {"total", IN}, {"pushed", IN}, {"unchanged", IN}, {"skipped", IN}, {"failed", IN}, {"results", AN}}},
      {"workflow new", edit({})},
      {"workflow create",
       {{"instance", S}, {"source_path", S}, {"source_removed", B}, {"workflow_path", S}, {"meta_path", S},
        {"workflow_id", S}, {"active", BN}, {"webhooks", A}, {"warning_count", I}}},
      // The first six with a configured back end, `workflow_id` and the rest through the service.
      {"workflow execute",
       {{"action", S}, {"instance", S}, {"workflow_id", S}, {"workflow_name", S}, {"active", BN},
        {"execution", O}, {"backend", S}, {"trigger_node", S}, {"execution_id", S}, {"status", SN},
        {"finished", B}}},
      {"workflow show",
       {{"name", SN}, {"workflow_id", SN}, {"active", BN}, {"nodes", A}, {"connections", A}, {"webhooks", A}}},
      {"workflow rm",
       {{"target", S}, {"workflow_id", SN}, {"workflow_name", SN}, {"instance", SN}, {"remote_removed", B},
        {"local_removed", B}, {"removed_paths", A}}},
      {"node ls", {{"workflow_path", S}, {"workflow_id", SN}, {"count", I}, {"nodes", A}}},
      {"node add", edit({{"node", S}})},
      {"node set", edit({{"node", S}, {"path", S}})},
      {"node rename", edit({{"from", S}, {"to", S}})},
      {"node rm", edit({{"node", S}})},
      {"conn add", conn(I)},
      {"conn rm", conn(IN)},
      {"expr set", edit({{"node", S}, {"path", S}})},
      {"credential ls",
       {{"credential_type", S}, {"credential_id", SN}, {"credential_name", SN}, {"usage_count", I},
        {"workflow_count", I}, {"workflows", A}}},
      {"credential schema", {{"instance", S}, {"credential_type", S}, {"schema", O}}},
      {"credential set", edit({{"node", S}, {"credential_type", S}, {"credential_discovery", S}})},
      {"status", {{"summary", O}, {"sync_summary", kRefreshObject}, {"workflows", A}}},
      {"diff",
       {{"status", O}, {"base_hash", SN}, {"base_snapshot_available", B}, {"changed_sections", A}, {"patch", SN},
        {"remote_comparison_available", B}, {"remote_changed_sections", A}, {"remote_patch", kRefreshText}}},
      {"activate", state},
      {"deactivate", state},
      {"archive", archive},
      {"unarchive", archive},
      {"trigger", {{"status", I}, {"headers", O}, {"body", kAnyBody}}},
      {"fmt", {{"changed", A}}},
      {"validate", {{"files_checked", I}, {"error_count", I}, {"warning_count", I}, {"diagnostics", A}}},
      {"lint", {{"files_checked", I}, {"error_count", I}, {"warning_count", I}, {"results", A}}},
      {"search", {{"total_matches", I}, {"workflows_matched", I}, {"results", A}}},
  };
}

const std::vector<Entry>& catalogue() {
  static const std::vector<Entry> entries = build_catalogue();
  return entries;
}

}  // namespace

Json command_output_fields(std::string_view path) {
  Json out = Json::array();
  for (const auto& e : catalogue()) {
    if (e.path.size() != path.size() || e.path != path) continue;
    for (const auto& f : e.fields) {
      Json field = Json::object();
      field["name"] = std::string(f.name);
      field["type"] = std::string(f.type);
      out.push_back(std::move(field));
    }
    break;
  }
  return out;
}

std::vector<std::string_view> catalogued_command_paths() {
  std::vector<std::string_view> paths;
  for (const auto& e : catalogue()) paths.push_back(e.path);
  return paths;
}
