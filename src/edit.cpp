#include "edit.h"

#include <system_error>

#include "canonical.h"
#include "fsutil.h"
#include "store.h"

namespace fs = std::filesystem;

namespace {

Result<Json> canonical_in_scope(const Json& value, std::string_view scope) {
  if (!value.is_object()) return AppError::validation(scope, "Workflow payload must be a JSON object.");
  auto canonical = canonical_workflow(value);
  if (!canonical.ok()) {
    AppError e = std::move(canonical).error();
    e.command = scope;
    return e;
  }
  return std::move(canonical).value();
}

}  // namespace

namespace {

// The change made to a file's document in memory; nothing is written.
Result<EditOutcome> edited_document(const fs::path& path, const Json& raw, std::string_view scope,
                                    const EditChange& change) {
  TRY(Json document, canonical_in_scope(raw, scope));
  CHECK_OK(check_workflow_shape(document, scope));
  const Json before = document;
  CHECK_OK(change(document));
  TRY(Json after, canonical_in_scope(document, scope));
  const bool changed = !json_equal(before, after);
  return EditOutcome{path, std::move(after), changed, dropped_workflow_members(raw)};
}

}  // namespace

Result<EditOutcome> apply_local_edit(const fs::path& path, std::string_view scope, const EditChange& change) {
  TRY(Json raw, read_json_file(path, scope));
  TRY(EditOutcome outcome, edited_document(path, raw, scope, change));
  CHECK_OK(write_workflow_file(path, scope, outcome.document));
  return outcome;
}

Result<EditOutcome> apply_local_edit(const FileAsRead& as_read, std::string_view scope, const EditChange& change,
                                     SinceRead& found) {
  found = SinceRead::unchanged;
  TRY(Json raw, as_read.parse(scope));
  TRY(EditOutcome outcome, edited_document(as_read.path, raw, scope, change));
  TRY(std::string text, pretty_json_text(outcome.document));
  bool replaced = false;
  auto still_wanted = [&] {
    found = as_read.judge();
    return found == SinceRead::unchanged;
  };
  if (auto written = replace_text_file_if(resolve_link_target(as_read.path), text, still_wanted, replaced); !written)
    return AppError::validation(scope, "Failed to write " + path_text(as_read.path) + ": " + written.error());
  return outcome;
}

Status check_workflow_shape(Json& document, std::string_view scope) {
  if (!document.is_object()) return AppError::validation(scope, "Workflow payload must be a JSON object.");
  auto nodes = document.find("nodes");
  if (nodes == document.end()) {
    document["nodes"] = Json::array();
  } else if (!nodes->is_array()) {
    return AppError::validation(scope, "Workflow `nodes` field must be an array.");
  }
  auto connections = document.find("connections");
  if (connections == document.end()) {
    document["connections"] = Json::object();
  } else if (!connections->is_object()) {
    return AppError::validation(scope, "Workflow `connections` field must be an object.");
  }
  return {};
}

Status write_workflow_file(const fs::path& path, std::string_view scope, const Json& document) {
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec)
      return AppError::validation(scope, "Failed to create " + path_text(parent) + ": " + ec.message());
  }
  TRY(std::string text, pretty_json_text(document));
  if (auto written = write_text_file(resolve_link_target(path), text); !written)
    return AppError::validation(scope, "Failed to write " + path_text(path) + ": " + written.error());
  return {};
}

Result<std::size_t> find_node_index(const Json& document, std::string_view identifier, std::string_view scope) {
  auto nodes = document.is_object() ? document.find("nodes") : document.end();
  if (!document.is_object() || nodes == document.end() || !nodes->is_array())
    return AppError::validation(scope, "Workflow is missing a `nodes` array.");
  for (const char* key : {"name", "id"}) {
    for (std::size_t i = 0; i < nodes->size(); ++i) {
      const Json& node = (*nodes)[i];
      if (!node.is_object()) continue;
      auto field = node.find(key);
      if (field != node.end() && field->is_string() && field->get_ref<const std::string&>() == identifier)
        return i;
    }
  }
  return node_not_found_error(scope, identifier, *nodes);
}

AppError node_not_found_error(std::string_view scope, std::string_view identifier, const Json& nodes) {
  AppError error = AppError::not_found(scope, "Node `" + std::string(identifier) + "` was not found.");
  std::string joined;
  for (const auto& label : known_node_labels(nodes)) {
    if (!joined.empty()) joined += ", ";
    joined += label;
  }
  if (joined.empty()) return error;
  return std::move(error).with_hint("Known nodes: " + joined + ".");
}

std::vector<std::string> known_node_labels(const Json& nodes) {
  std::vector<std::string> labels;
  if (!nodes.is_array()) return labels;
  for (const auto& node : nodes) {
    if (!node.is_object()) continue;
    for (const char* key : {"name", "id"}) {
      auto field = node.find(key);
      if (field != node.end() && field->is_string()) {
        labels.push_back("`" + field->get<std::string>() + "`");
        break;
      }
    }
  }
  return labels;
}

std::optional<std::string> workflow_id_string(const Json& document) {
  if (!document.is_object()) return std::nullopt;
  auto id = document.find("id");
  if (id == document.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}
