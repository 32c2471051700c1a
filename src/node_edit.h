// Adding, renaming and removing the nodes of a local workflow file, with the connection map kept
// in step.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edit.h"
#include "json.h"
#include "result.h"

inline constexpr std::string_view kWebhookNodeType = "n8n-nodes-base.webhook";

struct NewNode {
  std::string name;
  std::string node_type;
  std::optional<double> type_version;  // default: 2 for a webhook node, else 1
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool disabled = false;
};

// "{prefix}-{milliseconds since the epoch}-{process id}".
std::string node_time_id(std::string_view prefix, std::chrono::system_clock::time_point now);

// The node object as `add_node` appends it; `now` makes its id.
Result<Json> build_new_node(const NewNode& node, std::chrono::system_clock::time_point now);

// Appends the node; a name already taken is refused.
Result<EditOutcome> add_node(const EditTarget& path, const NewNode& node,
                             std::chrono::system_clock::time_point now);

// Gives the node named `current_name` (by name only) the trimmed new name, and moves its
// outbound bucket and every connection item that named it.
Result<EditOutcome> rename_node(const EditTarget& path, std::string_view current_name,
                                std::string_view new_name);

// Removes every node with the name of the node found (name first, then id), its bucket and every
// item that targets it; emptied branches stay.
Result<EditOutcome> remove_node(const EditTarget& path, std::string_view identifier);

// The nodes (their names, else ids, in document order) whose parameters still name `node_name`
// in an expression: `$('Name')`, `$("Name")`, `$node["Name"]`, `$node['Name']` or `$node.Name`.
std::vector<std::string> nodes_referencing_in_expressions(const Json& document, std::string_view node_name);
