/*
 * Adds and removes links in a workflow's JSON document and stores expressions on node fields.
 * Under `connections`, links are filed by source node name, then by output kind, then in an array
 * with one branch per output index; a branch is an array of {node, type, index} items. The public
 * add and remove functions pass a callback to apply_local_edit, and the callback walks these
 * levels, checking the type of each before it goes deeper. Adding creates levels that are absent
 * below `connections`, while removing reports them as not found.
 */
#include "connections.h"

#include "node_path.h"
#include "unicode.h"

namespace {

constexpr std::string_view kScope = "conn";

// The pointer reaches into `document`, so edits made through it change the document, and it must
// not outlive it.
Result<Json*> connections_object(Json& document) {
  auto it = document.find("connections");
  if (it == document.end() || !it->is_object())
    return AppError::validation(kScope, "Workflow is missing a `connections` object.");
  return &*it;
}

AppError bucket_error(std::string_view from) {
  return AppError::validation(kScope, "Connection bucket for node `" + std::string(from) + "` must be an object.");
}

AppError output_error(std::string_view kind, std::string_view from) {
  return AppError::validation(kScope, "Connection output `" + std::string(kind) + "` for node `" +
                                          std::string(from) + "` must be an array.");
}

Status add_item(Json& document, std::string_view from, std::string_view to, std::string_view kind,
                const std::string& input_type, std::uint64_t output_index, std::uint64_t input_index) {
  // Checked first because the padding loop below grows the array up to this index, and without a
  // limit it could use up the memory.
  if (output_index > kMaxPaddedIndex)
    return AppError::validation(kScope, "The output index must be at most " + std::to_string(kMaxPaddedIndex) + ".");
  CHECK_OK(require_node_exists(document, from, kScope));
  CHECK_OK(require_node_exists(document, to, kScope));
  TRY(Json * connections, connections_object(document));
  const std::string from_key(from), kind_key(kind);
  // Absent levels are created from here on. An error still leaves the document unchanged, because
  // a level made here has the right type, so only levels that were already present can fail the
  // checks that follow.
  if (!connections->contains(from_key)) (*connections)[from_key] = Json::object();
  Json& bucket = (*connections)[from_key];
  if (!bucket.is_object()) return bucket_error(from);
  if (!bucket.contains(kind_key)) bucket[kind_key] = Json::array();
  Json& outputs = bucket[kind_key];
  if (!outputs.is_array()) return output_error(kind, from);
  while (outputs.size() <= output_index) outputs.push_back(Json::array());
  // Taken after the padding, since push_back may move the elements and leave an earlier reference
  // dangling. The array position is the output index: asking for 3 when one branch exists appends
  // three, so that outputs[3] is there.
  Json& branch = outputs[output_index];
  if (!branch.is_array()) return connection_branch_error(kind, output_index, from);
  Json item = Json::object();
  item["node"] = std::string(to);
  item["type"] = input_type;
  item["index"] = input_index;
  // An equal item ends in success, so adding the same link twice leaves one.
  for (const auto& existing : branch)
    if (json_equal(existing, item)) return {};
  branch.push_back(std::move(item));
  return {};
}

// Removes the matching items of one branch; returns how many went.
std::size_t remove_matching(Json& branch, std::string_view to, const std::optional<std::string>& type,
                            const std::optional<std::uint64_t>& index) {
  // Items that stay keep their order. A branch that loses its last item remains as `[]`, so the
  // branches after it keep their output index.
  Json kept = Json::array();
  std::size_t removed = 0;
  for (auto& item : branch) {
    if (connection_item_matches(item, to, type, index)) ++removed;
    else kept.push_back(std::move(item));
  }
  branch = std::move(kept);
  return removed;
}

Status remove_items(Json& document, std::string_view from, std::string_view to, std::string_view kind,
                    const std::optional<std::string>& target_kind, const std::optional<std::uint64_t>& output_index,
                    const std::optional<std::uint64_t>& input_index) {
  // Unlike add_item, this does not consult the node list, so links of a node that is no longer
  // listed can still be removed.
  TRY(Json * connections, connections_object(document));
  auto bucket = connections->find(std::string(from));
  if (bucket == connections->end())
    return AppError::not_found(kScope, "Node `" + std::string(from) + "` has no recorded outbound connections.");
  if (!bucket->is_object()) return bucket_error(from);
  auto outputs = bucket->find(std::string(kind));
  if (outputs == bucket->end())
    return AppError::not_found(kScope, "Node `" + std::string(from) + "` has no `" + std::string(kind) +
                                           "` connections.");
  if (!outputs->is_array()) return output_error(kind, from);
  std::size_t removed = 0;
  for (std::size_t i = 0; i < outputs->size(); ++i) {
    // Skipped branches are not checked for their type, so a malformed branch elsewhere does not
    // stop a removal limited to one output. An index past the end skips them all and ends in
    // not_found.
    if (output_index && *output_index != i) continue;
    Json& branch = (*outputs)[i];
    if (!branch.is_array()) return connection_branch_error(kind, i, from);
    removed += remove_matching(branch, to, target_kind, input_index);
  }
  if (removed == 0)
    return AppError::not_found(kScope, "No connection matched `" + std::string(from) + "` -> `" + std::string(to) +
                                           "`.");
  return {};
}

}  // namespace

Result<EditOutcome> add_connection(const EditTarget& path, std::string_view from, std::string_view to,
                                   std::string_view kind, const std::optional<std::string>& target_kind,
                                   std::uint64_t output_index, std::uint64_t input_index) {
  // The fallback to `kind` applies only when adding; in remove_connection an absent target_kind
  // matches items of every type.
  const std::string input_type = target_kind ? *target_kind : std::string(kind);
  // The callback refers to this function's arguments and locals, so it must run before the
  // function returns and must not be stored.
  return apply_local_edit(path, kScope, [&](Json& document) {
    return add_item(document, from, to, kind, input_type, output_index, input_index);
  });
}

Result<EditOutcome> remove_connection(const EditTarget& path, std::string_view from, std::string_view to,
                                      std::string_view kind, const std::optional<std::string>& target_kind,
                                      const std::optional<std::uint64_t>& output_index,
                                      const std::optional<std::uint64_t>& input_index) {
  return apply_local_edit(path, kScope, [&](Json& document) {
    return remove_items(document, from, to, kind, target_kind, output_index, input_index);
  });
}

bool connection_item_matches(const Json& item, std::string_view node_name, const std::optional<std::string>& type,
                             const std::optional<std::uint64_t>& index) {
  if (!item.is_object()) return false;
  auto node = item.find("node");
  if (node == item.end() || !node->is_string() || node->get_ref<const std::string&>() != node_name) return false;
  // A requested type or index that the item lacks, or holds as another JSON type, is a mismatch;
  // one that is not requested is not looked at.
  if (type) {
    auto t = item.find("type");
    if (t == item.end() || !t->is_string() || t->get_ref<const std::string&>() != *type) return false;
  }
  if (index) {
    auto i = item.find("index");
    if (i == item.end()) return false;
    // Unsigned comes first because is_number_integer is true for it as well, and a value above the
    // int64 range would not survive the signed read.
    if (i->is_number_unsigned()) return i->get<std::uint64_t>() == *index;
    // The sign is tested before the cast, which would turn -1 into 18446744073709551615.
    if (i->is_number_integer()) return i->get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(i->get<std::int64_t>()) == *index;
    return false;
  }
  return true;
}

Status require_node_exists(const Json& document, std::string_view name, std::string_view scope) {
  auto nodes = document.find("nodes");
  // A `nodes` that is absent or no array counts as an empty list, and entries without a text name
  // are passed over, so these cases end in not_found too.
  if (nodes != document.end() && nodes->is_array()) {
    for (const auto& node : *nodes) {
      if (!node.is_object()) continue;
      auto n = node.find("name");
      if (n != node.end() && n->is_string() && n->get_ref<const std::string&>() == name) return {};
    }
  }
  return AppError::not_found(scope, "Node `" + std::string(name) + "` was not found.");
}

AppError connection_branch_error(std::string_view kind, std::uint64_t output_index, std::string_view from) {
  return AppError::validation(kScope, "Connection branch `" + std::string(kind) + "[" + std::to_string(output_index) +
                                          "]` for node `" + std::string(from) + "` must be an array.");
}

std::string normalize_expression(std::string_view expression) {
  const std::string_view text = trim_unicode_whitespace(expression);
  // Only the two ends are looked at. `$json.a` becomes `={{$json.a}}`, `{{ $json.a }}` becomes
  // `={{ $json.a }}`, and `{{a}}-{{b}}` just gains the `=`.
  if (text.size() > 2 && text.starts_with("={{") && text.ends_with("}}")) return std::string(text);
  if (text.starts_with("{{") && text.ends_with("}}")) return "=" + std::string(text);
  return "={{" + std::string(text) + "}}";
}

Result<EditOutcome> set_expression(const EditTarget& path, std::string_view node,
                                   std::string_view field_path, std::string_view expression) {
  // The value is stored as a JSON string whatever it looks like: `5` becomes the text `={{5}}`,
  // not a number.
  return set_node_value(path, "expr", node, field_path, Json(normalize_expression(expression)));
}
