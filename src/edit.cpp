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
  return EditOutcome{path, std::move(after), changed, dropped_workflow_members(raw), {}, {}, {}};
}

}  // namespace

Result<EditOutcome> apply_local_edit(const EditTarget& target, std::string_view scope, const EditChange& change) {
  TRY(FileAsRead read, FileAsRead::read(target.path, scope));
  SinceRead found = SinceRead::unchanged;
  TRY(EditOutcome outcome, apply_local_edit(read, target.room(), scope, change, found));
  if (found == SinceRead::unchanged && outcome.save_kept)
    return save_kept_while_edited(scope, target.path, *outcome.save_kept);
  if (found == SinceRead::unchanged) return outcome;
  AppError kept = kept_instead_of_written(scope, target.path, found, "it was edited");
  for (const auto& other : outcome.kept) kept.message += " " + kept_save_text(other);
  return std::move(kept).with_hint("Run the command again to edit the file as it now stands.");
}

Result<EditOutcome> apply_local_edit(const FileAsRead& as_read, const WriteRoom& room, std::string_view scope,
                                     const EditChange& change, SinceRead& found, bool keep_dropped) {
  found = SinceRead::unchanged;
  TRY(Json raw, as_read.parse(scope));
  TRY(EditOutcome outcome, edited_document(as_read.path, raw, scope, change));
  TRY(std::string text, pretty_json_text(outcome.document));
  TRY(ReplacedFile replaced, replace_read_workflow_file(as_read.path, text, as_read.bytes, room, scope,
                                                       keep_dropped && !outcome.dropped.empty()));
  found = replaced.local;
  outcome.other_names = std::move(replaced.other_names);
  outcome.kept = std::move(replaced.kept);
  outcome.save_kept = std::move(replaced.save_kept);
  outcome.kept_as_read = std::move(replaced.kept_as_read);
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
