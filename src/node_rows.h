// Summary rows of a workflow's nodes: what `get --nodes` and the node listings show.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"

struct NodeCredentialRow {
  std::string credential_type;
  std::optional<std::string> credential_id;
  std::optional<std::string> credential_name;
};

struct WorkflowNodeRow {
  std::string name;
  std::optional<std::string> node_id;
  std::optional<std::string> node_type;
  std::optional<double> type_version;
  std::optional<std::vector<std::int64_t>> position;
  std::optional<bool> disabled;
  std::vector<NodeCredentialRow> credentials;
};

// One row per element of `nodes`, sorted by name (stable).
std::vector<WorkflowNodeRow> workflow_node_rows(const Json& workflow);
std::vector<NodeCredentialRow> node_credential_rows(const Json& node);
Json node_row_json(const WorkflowNodeRow& row);
Json node_rows_json(const std::vector<WorkflowNodeRow>& rows);
// "type", "type (name)", "type:id" or "type:id (name)".
std::string node_credential_label(const NodeCredentialRow& row);
// The first node named `text`, else the first whose id is `text`.
std::optional<Json> find_workflow_node(const Json& workflow, std::string_view text);
// The "Nodes:" table.
std::string nodes_table_text(const std::vector<WorkflowNodeRow>& rows, bool terminal);
