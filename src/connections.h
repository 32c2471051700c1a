// Edits of a local workflow file's connection map, and setting an expression on a node field.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "edit.h"
#include "json.h"
#include "result.h"

// Appends {node: to, type: target_kind or kind, index: input_index} to branch `output_index`
// of `kind` under `from`, creating what is missing; an equal item already there is kept alone.
Result<EditOutcome> add_connection(const EditTarget& path, std::string_view from, std::string_view to,
                                   std::string_view kind, const std::optional<std::string>& target_kind,
                                   std::uint64_t output_index, std::uint64_t input_index);

// Removes every item to `to` from the `kind` output of `from` (one branch when `output_index`
// is given), narrowed by type and input index when given. Nothing removed is not_found.
Result<EditOutcome> remove_connection(const EditTarget& path, std::string_view from, std::string_view to,
                                      std::string_view kind, const std::optional<std::string>& target_kind,
                                      const std::optional<std::uint64_t>& output_index,
                                      const std::optional<std::uint64_t>& input_index);

// An object item whose `node` is `node_name` and, when given, whose `type` and integer `index`
// equal the ones asked for (a floating-point index never matches).
bool connection_item_matches(const Json& item, std::string_view node_name, const std::optional<std::string>& type,
                             const std::optional<std::uint64_t>& index);

// Some node's `name` equals `name` (ids do not count); not_found without a hint otherwise.
Status require_node_exists(const Json& document, std::string_view name, std::string_view scope);

// "Connection branch `{kind}[{index}]` for node `{from}` must be an array."
AppError connection_branch_error(std::string_view kind, std::uint64_t output_index, std::string_view from);

// The stored form of an expression: trimmed; "={{…}}" kept, "{{…}}" gets "=", else wrapped.
std::string normalize_expression(std::string_view expression);

// Stores the normalised expression as a text at `field_path` of the node (display name, else id).
Result<EditOutcome> set_expression(const EditTarget& path, std::string_view node,
                                   std::string_view field_path, std::string_view expression);
