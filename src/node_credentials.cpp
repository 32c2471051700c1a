/*
 * Reads and edits the credential references and inline headers of one workflow node held as JSON.
 * The two edits hand apply_local_edit a callback that changes the document and returns a Status,
 * while the lookups take a const document and leave it as it is. find_inline_header_value and
 * apply_extracted_secret are two halves of one move: the first returns the header's value, the
 * second drops the entries that pass the same name test and stores a reference instead. Both edits
 * build that reference through credential_reference, so it has a single shape.
 */
#include "node_credentials.h"

#include <vector>

#include "json_file.h"
#include "store.h"

namespace {

// A missing key, a field that is not a string and an `object` that is not an object all count as
// no match, so raw array entries can be passed in unchecked.
bool has_text(const Json& object, std::string_view key, std::string_view value) {
  if (!object.is_object()) return false;
  auto field = object.find(key);
  return field != object.end() && field->is_string() && field->get_ref<const std::string&>() == value;
}

// Without a name the `name` key is left out, not written as null: id "7" alone gives {"id":"7"}.
Json credential_reference(std::string_view id, const std::optional<std::string>& name) {
  Json ref = Json::object();
  ref["id"] = std::string(id);
  if (name) ref["name"] = *name;
  return ref;
}

// The header entries of a node: `parameters.headerParameters.parameters` when every link is
// there with its shape, else null.
const Json* header_entries(const Json& node) {
  const Json* at = &node;
  // `at` goes one level down per key, so the first "parameters" is the node's own object and the
  // last one is the list inside `headerParameters`.
  for (const char* key : {"parameters", "headerParameters", "parameters"}) {
    if (!at->is_object()) return nullptr;
    auto next = at->find(key);
    if (next == at->end()) return nullptr;
    at = &*next;
  }
  return at->is_array() ? at : nullptr;
}

// The node as find_node_index finds it, on a document read without the shape check.
Result<const Json*> find_node(const Json& document, std::string_view node, std::string_view scope) {
  // The array check has to come first, because the index found below is applied to this same
  // `nodes` value. The pointer returned points into `document` and holds only while that document
  // lives unchanged.
  auto nodes = document.is_object() ? document.find("nodes") : document.end();
  if (!document.is_object() || nodes == document.end() || !nodes->is_array())
    return AppError::validation(scope, "Workflow has no `nodes` array.");
  TRY(std::size_t index, find_node_index(document, node, scope));
  return &(*nodes)[index];
}

}  // namespace

Result<EditOutcome> set_node_credential(const EditTarget& path, std::string_view node,
                                        std::string_view credential_type, std::string_view credential_id,
                                        const std::optional<std::string>& credential_name) {
  constexpr std::string_view scope = "credential";
  return apply_local_edit(path, scope, [&](Json& document) -> Status {
    TRY(std::size_t index, find_node_index(document, node, scope));
    Json& target = document["nodes"][index];
    if (!target.contains("credentials")) target["credentials"] = Json::object();
    Json& credentials = target["credentials"];
    if (!credentials.is_object())
      return AppError::validation(scope, "Node `" + std::string(node) + "` has a non-object `credentials` field.");
    const std::string type(credential_type);
    std::optional<std::string> name = credential_name;
    // The old name is copied out here because the assignment below replaces the whole reference.
    // With {"id":"1","name":"Main"} stored, a new id "2" and no name given, the result is
    // {"id":"2","name":"Main"}.
    if (!name) {
      auto old = credentials.find(type);
      if (old != credentials.end() && old->is_object()) {
        auto old_name = old->find("name");
        if (old_name != old->end() && old_name->is_string()) name = old_name->get<std::string>();
      }
    }
    credentials[type] = credential_reference(credential_id, name);
    return {};
  });
}

Result<std::string> find_inline_header_value(const std::filesystem::path& path, std::string_view node,
                                             std::string_view header) {
  TRY(Json document, read_json_file(path, "secret"));
  return find_inline_header_value(document, node, header);
}

bool node_uses_credential(const Json& document, std::string_view node, std::string_view credential_type,
                          std::string_view credential_id) {
  auto target = find_node(document, node, "secret");
  // A node that can't be found answers false and its error is dropped. Further down only the `id`
  // is compared, so a differing display name doesn't matter.
  if (!target.ok() || !(*target)->is_object()) return false;
  auto credentials = (*target)->find("credentials");
  if (credentials == (*target)->end() || !credentials->is_object()) return false;
  auto reference = credentials->find(std::string(credential_type));
  return reference != credentials->end() && reference->is_object() &&
         json_string_field(*reference, "id") == std::string(credential_id);
}

Result<std::string> find_inline_header_value(const Json& document, std::string_view node, std::string_view header) {
  constexpr std::string_view scope = "secret";
  TRY(const Json* target, find_node(document, node, scope));
  auto missing = [&] {
    return AppError::not_found(scope, "Node `" + std::string(node) + "` has no inline `" + std::string(header) +
                                          "` header to extract.");
  };
  const Json* entries = header_entries(*target);
  if (!entries) return missing();
  // These point into `document`; the value is copied only on return, which the overload taking a
  // path needs, since its document is a local.
  std::vector<const Json*> values;
  for (const auto& entry : *entries) {
    if (!has_text(entry, "name", header)) continue;
    auto value = entry.find("value");
    // The first entry of that name decides whether there is a value at all: without a text there,
    // the search ends as not found. Later entries without a text are passed over.
    if (values.empty() && (value == entry.end() || !value->is_string())) return missing();
    if (value != entry.end() && value->is_string()) values.push_back(&*value);
  }
  if (values.empty()) return missing();
  // Two entries holding "a" and "a" give "a"; "a" and "b" are refused.
  for (const Json* other : values)
    if (*other != *values.front())
      return AppError::validation(scope, "Node `" + std::string(node) + "` has more than one inline `" +
                                             std::string(header) + "` header, with different values.")
          .with_hint("Keep one `" + std::string(header) + "` header on the node, then run the command again.");
  return values.front()->get<std::string>();
}

Result<EditOutcome> apply_extracted_secret(const FileAsRead& as_read, std::string_view node, std::string_view header,
                                           std::string_view credential_type, std::string_view credential_id,
                                           const std::optional<std::string>& credential_name, const WriteRoom& room,
                                           SinceRead& found) {
  constexpr std::string_view scope = "secret";
  return apply_local_edit(as_read, room, scope, [&](Json& document) -> Status {
    TRY(std::size_t index, find_node_index(document, node, scope));
    Json& target = document["nodes"][index];
    if (!target.contains("parameters")) target["parameters"] = Json::object();
    Json& parameters = target["parameters"];
    if (!parameters.is_object()) return AppError::validation(scope, "Node `parameters` must be an object.");
    parameters["authentication"] = "genericCredentialType";
    parameters["genericAuthType"] = std::string(credential_type);

    auto headers = parameters.find("headerParameters");
    if (headers != parameters.end() && headers->is_object()) {
      auto entries = headers->find("parameters");
      if (entries != headers->end() && entries->is_array()) {
        Json kept = Json::array();
        // The name test runs before the move, since a moved-from entry could no longer be
        // compared. Matching is by exact case, as in the lookup, so `authorization` stays when
        // `Authorization` is extracted.
        for (auto& entry : *entries)
          if (!has_text(entry, "name", header)) kept.push_back(std::move(entry));
        *entries = std::move(kept);
        // From [Authorization, Accept] the list keeps Accept and `sendHeaders` is left alone; from
        // [Authorization] nothing remains and the whole block goes. `headers` and `entries` must
        // not be used after the removal.
        if (entries->empty()) {
          json_swap_remove(parameters, "headerParameters");
          parameters["sendHeaders"] = false;
        }
      }
    }

    if (!target.contains("credentials")) target["credentials"] = Json::object();
    Json& credentials = target["credentials"];
    if (!credentials.is_object()) return AppError::validation(scope, "Node `credentials` must be an object.");
    // Unlike set_node_credential, this takes no name over from a reference already stored under
    // the type.
    credentials[std::string(credential_type)] = credential_reference(credential_id, credential_name);
    return {};
  }, found);
}
