// A workflow drawn as its execution flow: trees from the nodes nothing feeds, along the
// connections, with nodes met twice marked and the nodes no tree reaches listed apart.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json.h"
#include "node_rows.h"
#include "workflow_rows.h"

struct TreeNodeEntry {
  std::string name;
  std::string node_type;                 // empty when the node has none
  std::vector<std::string> credentials;  // credential names, else types
  std::optional<std::string> summary;
  bool disabled = false;
};

struct TreeEdgeEntry {
  std::string from;
  std::string to;
  std::string kind;
  std::size_t output_index = 0;
};

struct TreeEdge {
  std::string from;
  std::string to;
  std::string kind;
  std::optional<std::string> label;
};

struct TreeData {
  std::vector<std::string> roots;
  std::vector<TreeEdge> edges;
  std::vector<std::string> unconnected;

  Json to_json() const;
};

// Connected nodes without a "main" input, in node order; when every connected node sits on a
// cycle, the first connected node.
std::vector<std::string> tree_roots(const std::vector<TreeNodeEntry>& nodes, const std::vector<TreeEdgeEntry>& edges);
// "true"/"false" for an If node, "output N" for other nodes with two or more outputs.
std::optional<std::string> tree_edge_label(std::string_view node_type, std::size_t output_index,
                                           std::size_t output_count);
std::string node_line(const TreeNodeEntry& node, bool colour);
TreeData build_tree_data(const std::vector<TreeNodeEntry>& nodes, const std::vector<TreeEdgeEntry>& edges);
// Lines joined with "\n", no trailing newline. Each node is drawn in full once; a later
// meeting prints "(see above)", so cycles end.
std::string render_node_tree(const std::vector<TreeNodeEntry>& nodes, const std::vector<TreeEdgeEntry>& edges,
                             bool colour);

// The inputs of the tree, fed from the rows of `workflow show`.
// Nodes by name; of several with one name the last wins.
using NodeIndex = std::unordered_map<std::string, const Json*>;
NodeIndex index_nodes_by_name(const Json* nodes);
// One entry per node row, its summary from the indexed node of that name.
std::vector<TreeNodeEntry> tree_node_entries(const std::vector<WorkflowNodeRow>& rows, const NodeIndex& index);
std::vector<TreeEdgeEntry> tree_edge_entries(const std::vector<WorkflowConnectionRow>& rows);
