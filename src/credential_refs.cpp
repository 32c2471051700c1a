/*
 * Groups the credentials that workflow nodes point at and turns the result into JSON or text
 * labels. Collecting takes two passes: the first walks workflows, nodes and credential entries
 * into nested ordered containers, the second flattens those into rows and sorts them for display.
 * A workflow cut down by credential_references_only keeps the fields the first pass reads, so it
 * can be collected from in place of the full one.
 */
#include "credential_refs.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace {

using OptText = std::optional<std::string>;

// Returns a reference, so the fallback is a static string that outlives the call. The sort
// comparators need this, as std::tie takes lvalues and then compares without copying.
const std::string& or_empty(const OptText& text) {
  static const std::string empty;
  return text ? *text : empty;
}

// The maps order by identifying values with an absent value before any text; that order
// decides between entries the final sort sees as equal.
using CredentialKey = std::tuple<std::string, OptText, OptText>;  // type, id, name
using WorkflowKey = std::pair<OptText, OptText>;                  // id, name
using Usage = std::map<WorkflowKey, std::set<std::string>>;

}  // namespace

Json CredentialWorkflowUsageRow::to_json() const {
  Json out = Json::object();
  if (workflow_id) out["workflow_id"] = *workflow_id;
  if (workflow_name) out["workflow_name"] = *workflow_name;
  // Set before the loop so that a row without nodes still carries the key, as an empty array.
  out["nodes"] = Json::array();
  for (const auto& n : nodes) out["nodes"].push_back(n);
  return out;
}

Json CredentialReferenceRow::to_json() const {
  Json out = Json::object();
  out["credential_type"] = credential_type;
  if (credential_id) out["credential_id"] = *credential_id;
  if (credential_name) out["credential_name"] = *credential_name;
  out["usage_count"] = usage_count;
  out["workflow_count"] = workflow_count;
  out["workflows"] = Json::array();
  for (const auto& w : workflows) out["workflows"].push_back(w.to_json());
  return out;
}

std::vector<CredentialReferenceRow> collect_credential_references(
    const std::vector<Json>& workflows, const std::optional<std::string>& credential_type_filter) {
  std::map<CredentialKey, Usage> found;
  for (const auto& workflow : workflows) {
    const Json* nodes = json_array_field(workflow, "nodes");
    if (!nodes) continue;
    // Workflows for which both fields are absent share one key and are merged into a single usage.
    WorkflowKey wf{json_string_field(workflow, "id"), json_string_field(workflow, "name")};
    for (const auto& node : *nodes) {
      const Json* creds = json_object_field(node, "credentials");
      if (!creds) continue;
      // Unnamed nodes of one workflow that use the same credential collapse into one "<unnamed>"
      // entry.
      std::string node_name = json_string_field(node, "name").value_or("<unnamed>");
      for (auto entry = creds->begin(); entry != creds->end(); ++entry) {
        if (!entry.value().is_object()) continue;
        if (credential_type_filter && entry.key() != *credential_type_filter) continue;
        CredentialKey key{entry.key(), json_string_field(entry.value(), "id"),
                          json_string_field(entry.value(), "name")};
        // Indexing creates the missing levels, and the set drops repeats: nodes B, A and A of one
        // workflow leave {A, B}.
        found[key][wf].insert(node_name);
      }
    }
  }

  std::vector<CredentialReferenceRow> rows;
  rows.reserve(found.size());
  for (auto& [key, usage] : found) {
    CredentialReferenceRow row;
    std::tie(row.credential_type, row.credential_id, row.credential_name) = key;
    for (auto& [wf, names] : usage) {
      CredentialWorkflowUsageRow u{wf.first, wf.second, {names.begin(), names.end()}};
      // Counts distinct node names per workflow, not credential entries: workflows with 2 and 1
      // names give a usage_count of 3 and a workflow_count of 2. It must run before u is moved
      // away.
      row.usage_count += u.nodes.size();
      row.workflows.push_back(std::move(u));
    }
    row.workflow_count = row.workflows.size();
    std::stable_sort(row.workflows.begin(), row.workflows.end(), [](const auto& a, const auto& b) {
      return std::tie(or_empty(a.workflow_name), or_empty(a.workflow_id)) <
             std::tie(or_empty(b.workflow_name), or_empty(b.workflow_id));
    });
    rows.push_back(std::move(row));
  }
  // Name ranks before id here, while the map key has id before name, so the map's own order cannot
  // serve as the final one.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return std::tie(a.credential_type, or_empty(a.credential_name), or_empty(a.credential_id)) <
           std::tie(b.credential_type, or_empty(b.credential_name), or_empty(b.credential_id));
  });
  return rows;
}

// Consumes its argument: the values are moved out, so the caller must not rely on the workflow's
// contents afterwards. Input that is not an object gives an empty object.
Json credential_references_only(Json&& workflow) {
  Json out = Json::object();
  if (!workflow.is_object()) return out;
  for (const char* key : {"id", "name"})
    if (auto it = workflow.find(key); it != workflow.end()) out[key] = std::move(*it);
  auto nodes = workflow.find("nodes");
  // Without a nodes array the result has no nodes key, and collecting then passes over the
  // workflow.
  if (nodes == workflow.end() || !nodes->is_array()) return out;
  Json kept = Json::array();
  for (auto& node : *nodes) {
    // Tested before the fields are moved, since the move empties what this looks at.
    if (!json_object_field(node, "credentials")) continue;
    Json slim = Json::object();
    for (const char* key : {"name", "credentials"})
      if (auto it = node.find(key); it != node.end()) slim[key] = std::move(*it);
    kept.push_back(std::move(slim));
  }
  out["nodes"] = std::move(kept);
  return out;
}

Json credential_rows_json(const std::vector<CredentialReferenceRow>& rows) {
  Json out = Json::array();
  for (const auto& r : rows) out.push_back(r.to_json());
  return out;
}

std::vector<std::string> format_usage_labels(const std::vector<CredentialWorkflowUsageRow>& usages) {
  std::vector<std::string> labels;
  labels.reserve(usages.size());
  for (const auto& u : usages) {
    std::string label = u.workflow_name ? *u.workflow_name
                        : u.workflow_id ? *u.workflow_id
                                        : std::string("<unknown>");
    if (!u.nodes.empty()) {
      label += " [";
      for (std::size_t i = 0; i < u.nodes.size(); ++i) {
        // The separator goes before every name but the first, as in "Sync [A, B]".
        if (i) label += ", ";
        label += u.nodes[i];
      }
      label += "]";
    }
    labels.push_back(std::move(label));
  }
  return labels;
}
