/*
 * Adds, renames and removes nodes in a workflow document and finds expressions that mention a
 * node. Each edit runs as a callback inside apply_local_edit, and a Status error from it reports
 * why the edit was refused. Nodes are tied to their connections by name: a name is both a key of
 * `connections` and the `node` text of items deep inside it, so renaming and removing treat both
 * places, the second through for_each_branch. Expressions in parameters are not rewritten by these
 * edits; nodes_referencing_in_expressions reports them instead.
 */
#include "node_edit.h"

#include <cmath>

#include <unistd.h>

#include "store.h"
#include "unicode.h"

namespace {

constexpr std::string_view kScope = "node";

bool has_text(const Json& object, std::string_view key, std::string_view value) {
  if (!object.is_object()) return false;
  auto field = object.find(key);
  return field != object.end() && field->is_string() && field->get_ref<const std::string&>() == value;
}

// 2^63: the first double outside the signed 64-bit range.
constexpr double kInt64Bound = 9223372036854775808.0;

// Whole numbers are stored as integers and fractions as doubles: 2.0 becomes 2, while 1.1 stays
// 1.1.
Result<Json> type_version_value(const NewNode& node) {
  if (!node.type_version) return Json(node.node_type == kWebhookNodeType ? 2 : 1);
  const double v = *node.type_version;
  // This has to come before the truncation test: NaN differs from itself and would be returned
  // there as a fraction.
  if (!std::isfinite(v)) return AppError::usage(kScope, "`--type-version` must be a finite number.");
  if (v != std::trunc(v)) return Json(v);
  // Casting a double outside the 64-bit range is undefined behaviour, so the range is tested
  // first. The bounds are uneven because -2^63 fits a signed 64-bit integer and 2^63 does not.
  if (v >= kInt64Bound || v < -kInt64Bound)
    return AppError::validation(kScope, "`--type-version` is outside the range of a 64-bit integer.");
  return Json(static_cast<std::int64_t>(v));
}

// Every connection item under `connections`, whatever bucket, kind and branch holds it.
template <class Visit>
void for_each_branch(Json& connections, Visit visit) {
  // Values of another shape are skipped at each level, not reported. `visit` gets the branch by
  // reference and may replace its content, but it must not add or remove keys of the maps being
  // walked.
  if (!connections.is_object()) return;
  for (auto& [source, bucket] : connections.items()) {
    if (!bucket.is_object()) continue;
    for (auto& [kind, branches] : bucket.items()) {
      if (!branches.is_array()) continue;
      for (auto& branch : branches)
        if (branch.is_array()) visit(branch);
    }
  }
}

// The new name is tested against every node, the target included, so renaming a node to the name
// it already has is refused as a duplicate.
Status rename_in(Json& document, std::string_view current, const std::string& renamed) {
  Json& nodes = document["nodes"];
  for (const auto& node : nodes)
    if (has_text(node, "name", renamed))
      return AppError::validation(kScope, "Node `" + renamed + "` already exists.");
  Json* target = nullptr;
  for (auto& node : nodes) {
    if (has_text(node, "name", current)) {
      target = &node;
      break;
    }
  }
  if (!target) return AppError::not_found(kScope, "Node `" + std::string(current) + "` was not found.");
  (*target)["name"] = renamed;

  Json& connections = document["connections"];
  const std::string old_key(current);
  if (connections.contains(old_key)) {
    // The bucket is moved out before its key is removed and goes back under the new name, so the
    // outbound connections survive the change of key.
    Json bucket = std::move(connections[old_key]);
    json_swap_remove(connections, old_key);
    connections[renamed] = std::move(bucket);
  }
  for_each_branch(connections, [&](Json& branch) {
    for (auto& item : branch)
      if (has_text(item, "node", current)) item["node"] = renamed;
  });
  return {};
}

Status remove_in(Json& document, std::string_view identifier) {
  Json& nodes = document["nodes"];
  std::optional<std::string> name;
  // All names are tried before any id, so a node named "5" wins over one whose id is "5". A match
  // by id is turned into that node's name, because connections know only names; if it has no text
  // name, the identifier counts as not found.
  for (const char* key : {"name", "id"}) {
    for (const auto& node : nodes) {
      if (!has_text(node, key, identifier)) continue;
      auto n = node.find("name");
      if (n != node.end() && n->is_string()) name = n->get<std::string>();
      break;
    }
    if (name) break;
  }
  if (!name) return node_not_found_error(kScope, identifier, nodes);

  Json kept = Json::array();
  // `name` is a copy made above, so it stays usable while the nodes it came from are moved or
  // dropped.
  for (auto& node : nodes)
    if (!has_text(node, "name", *name)) kept.push_back(std::move(node));
  nodes = std::move(kept);

  Json& connections = document["connections"];
  json_swap_remove(connections, *name);
  for_each_branch(connections, [&](Json& branch) {
    // The branch is rebuilt without the items but stays in place even when empty: [[A],[B]]
    // without A becomes [[],[B]], so B keeps its output position.
    Json left = Json::array();
    for (auto& item : branch)
      if (!has_text(item, "node", *name)) left.push_back(std::move(item));
    branch = std::move(left);
  });
  return {};
}

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// The quoted forms end in a delimiter, so a plain search is exact. The dotted form has no end
// mark, so the character after it decides: for the name `Set`, `$node.Set.json` matches and
// `$node.Settings` does not, and the search goes on behind a failed hit.
bool text_names_node(std::string_view text, std::string_view name) {
  const std::string n(name);
  for (const std::string& form : {"$('" + n + "')", "$(\"" + n + "\")", "$node[\"" + n + "\"]", "$node['" + n + "']"})
    if (text.find(form) != std::string_view::npos) return true;
  const std::string dotted = "$node." + n;
  for (std::size_t at = text.find(dotted); at != std::string_view::npos; at = text.find(dotted, at + 1)) {
    const std::size_t end = at + dotted.size();
    if (end == text.size() || !is_identifier_char(text[end])) return true;
  }
  return false;
}

// Walks nested objects and arrays to any depth; only string values are searched, not the object
// keys.
bool value_names_node(const Json& value, std::string_view name) {
  if (value.is_string()) return text_names_node(value.get_ref<const std::string&>(), name);
  if (value.is_object() || value.is_array()) {
    for (const auto& child : value)
      if (value_names_node(child, name)) return true;
  }
  return false;
}

}  // namespace

std::string node_time_id(std::string_view prefix, std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return std::string(prefix) + "-" + std::to_string(ms) + "-" + std::to_string(static_cast<long long>(getpid()));
}

// The version is worked out first, so a bad one returns before a node is built. A webhook node
// gets the slug of its name as `webhookId`, one of the values sync_webhook_node accepts as
// replaceable when the path is set later.
Result<Json> build_new_node(const NewNode& spec, std::chrono::system_clock::time_point now) {
  TRY(Json version, type_version_value(spec));
  Json node = Json::object();
  node["id"] = node_time_id(workflow_slug(spec.name), now);
  node["name"] = spec.name;
  node["type"] = spec.node_type;
  node["typeVersion"] = std::move(version);
  node["position"] = Json::array({spec.x, spec.y});
  node["parameters"] = Json::object();
  if (spec.disabled) node["disabled"] = true;
  if (spec.node_type == kWebhookNodeType) node["webhookId"] = workflow_slug(spec.name);
  return node;
}

Result<EditOutcome> add_node(const EditTarget& path, const NewNode& spec,
                             std::chrono::system_clock::time_point now) {
  return apply_local_edit(path, kScope, [&](Json& document) -> Status {
    Json& nodes = document["nodes"];
    // Names must be unique because connections refer to nodes by name alone.
    for (const auto& node : nodes)
      if (has_text(node, "name", spec.name))
        return AppError::validation(kScope, "Node `" + spec.name + "` already exists.")
            .with_hint("Choose a different node name.");
    TRY(Json node, build_new_node(spec, now));
    nodes.push_back(std::move(node));
    return {};
  });
}

Result<EditOutcome> rename_node(const EditTarget& path, std::string_view current_name,
                                std::string_view new_name) {
  // Trimming comes before the empty test, so a name made only of blanks is refused too.
  const std::string renamed(trim_unicode_whitespace(new_name));
  if (renamed.empty()) return AppError::usage(kScope, "New node name must not be empty.");
  return apply_local_edit(path, kScope, [&](Json& document) { return rename_in(document, current_name, renamed); });
}

Result<EditOutcome> remove_node(const EditTarget& path, std::string_view identifier) {
  return apply_local_edit(path, kScope, [&](Json& document) { return remove_in(document, identifier); });
}

std::vector<std::string> nodes_referencing_in_expressions(const Json& document, std::string_view node_name) {
  std::vector<std::string> out;
  auto nodes = document.is_object() ? document.find("nodes") : document.end();
  if (!document.is_object() || nodes == document.end() || !nodes->is_array()) return out;
  for (const auto& node : *nodes) {
    if (!node.is_object()) continue;
    auto params = node.find("parameters");
    if (params == node.end() || !value_names_node(*params, node_name)) continue;
    // The first of the two that is a text becomes the label; a node with neither is left out of
    // the result. A node that mentions itself is listed like any other.
    for (const char* key : {"name", "id"}) {
      auto label = node.find(key);
      if (label != node.end() && label->is_string()) {
        out.push_back(label->get<std::string>());
        break;
      }
    }
  }
  return out;
}
