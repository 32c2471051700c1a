// Setting one field of a workflow node by a path such as `url`, `options.timeout` or
// `position[0]`, with webhook nodes kept consistent with their path.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "edit.h"
#include "json.h"
#include "result.h"
#include "shell_words.h"

// Arrays padded up to an index stay bounded.
inline constexpr std::uint64_t kMaxPaddedIndex = 10000;

// One step of a field path: a key or an array index.
using NodePathStep = std::variant<std::string, std::uint64_t>;

// The routed path ("url" becomes "parameters.url") as steps; usage errors for refused or
// malformed paths, a validation error for an index above kMaxPaddedIndex or more than 100
// segments (as written, before routing).
Result<std::vector<NodePathStep>> parse_node_path(std::string_view scope, std::string_view field_path);

// Changes the document in place. On failure it may hold containers the walk created, so the
// caller discards it. All the nulls one edit pads into arrays together are at most
// kMaxPaddedIndex (a validation error beyond).
// A refused `credentials` path names the `credential set` line for the node, printed by `line`
// (plain without one) and naming `file` when the edit has one.
Status set_node_path(Json& document, std::string_view scope, std::string_view node, std::string_view field_path,
                     const Json& value, const CommandLinePrinter& line = {},
                     const std::optional<std::filesystem::path>& file = std::nullopt);

// set_node_path inside the local edit frame.
Result<EditOutcome> set_node_value(const EditTarget& path, std::string_view scope, std::string_view node,
                                   std::string_view field_path, const Json& value);

// After `parameters.path` of a webhook node changed: the path without outer slashes, a
// `webhookId` that followed the old path (or the name) follows the new one, typeVersion >= 2.
void sync_webhook_node(Json& node, const std::optional<std::string>& previous_path);

