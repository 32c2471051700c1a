/*
 * Builds the request bodies for writing a workflow to the service and compares local, sent and
 * refetched workflows. Three routes lead to a RemotePayload: prepare_push_payload for a local
 * file, remote_update_payload for a workflow already fetched, and prepare_create_payload, which
 * validates the text and passes it to build_create_payload. Each works on its own copy, which the
 * helpers taking Json& change in place, and each reports the settings it removed beside the body.
 * The comparison functions return names of members that differ and change nothing.
 */
#include "payload.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "canonical.h"
#include "fsutil.h"
#include "store.h"
#include "url.h"
#include "validate.h"

namespace {

constexpr std::string_view kWebhookType = "n8n-nodes-base.webhook";

// Unicode white space, so a name of no-break spaces counts as blank too.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes UTF-8 by hand, taking the sequence length from the lead byte: C2 A0 gives (0x02 << 6) |
// 0x20 = 0xA0, a no-break space, which counts as blank. Empty text is blank; a sequence cut off at
// the end is not.
bool is_blank_text(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
    if (i + len > s.size()) return false;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (!is_white_space(c)) return false;
    i += len;
  }
  return true;
}

bool is_webhook_node(const Json& node) {
  if (!node.is_object()) return false;
  auto it = node.find("type");
  return it != node.end() && it->is_string() && it->get_ref<const std::string&>() == kWebhookType;
}

// The shape checks shared by push and create; only the closing words differ.
Status check_required_members(const Json& object, std::string_view command, std::string_view words) {
  // Checks run in the order name, nodes, connections and stop at the first failure, so a file
  // lacking several members reports one at a time.
  auto name = object.find("name");
  if (name == object.end() || !name->is_string() || is_blank_text(name->get_ref<const std::string&>()))
    return AppError::validation(command, "Workflow file must include a non-empty `name` before it can be " +
                                             std::string(words) + ".");
  auto nodes = object.find("nodes");
  if (nodes == object.end() || !nodes->is_array())
    return AppError::validation(command, "Workflow file must include a `nodes` array before it can be " +
                                             std::string(words) + ".");
  auto conns = object.find("connections");
  if (conns == object.end() || !conns->is_object())
    return AppError::validation(command, "Workflow file must include a `connections` object before it can be " +
                                             std::string(words) + ".");
  return {};
}

// Present on one side only, or present on both with unequal values.
bool member_differs(const Json* a, const Json* b) {
  if (!a && !b) return false;
  if (!a || !b) return true;
  return !json_equal(*a, *b);
}

}  // namespace

Json default_workflow_settings() {
  Json s = Json::object();
  s["executionOrder"] = "v1";
  s["saveDataErrorExecution"] = "all";
  s["saveDataSuccessExecution"] = "all";
  s["saveManualExecutions"] = true;
  s["saveExecutionProgress"] = true;
  return s;
}

// Fills gaps only: a key already present keeps its value, even null, and a missing settings member
// gets the whole default set.
Status ensure_workflow_settings(Json& object) {
  auto it = object.find("settings");
  if (it == object.end()) {
    object["settings"] = default_workflow_settings();
    return {};
  }
  if (!it->is_object()) return AppError::validation("workflow", "Workflow `settings` field must be an object.");
  const Json defaults = default_workflow_settings();
  for (const auto& [key, value] : defaults.items()) {
    if (!it->contains(key)) (*it)[key] = value;
  }
  return {};
}

// Changes nodes as it goes, so an error on a later node leaves earlier ones already changed;
// callers pass a working copy they drop on failure.
Status normalize_webhook_nodes(Json& object) {
  auto nodes = object.find("nodes");
  if (nodes == object.end() || !nodes->is_array()) return {};
  for (auto& node : *nodes) {
    if (!is_webhook_node(node)) continue;
    auto params = node.find("parameters");
    if (params == node.end()) {
      node["parameters"] = Json::object();
      // params was the end iterator, so the new member must be looked up before path is read from
      // it.
      params = node.find("parameters");
    } else if (!params->is_object()) {
      return AppError::validation("workflow", "Webhook node `parameters` must be an object.");
    }
    auto path = params->find("path");
    if (path != params->end() && path->is_string()) {
      std::string trimmed = trim_slashes(path->get_ref<const std::string&>());
      // A path of only slashes trims to nothing and is left as written, and no webhookId is
      // derived from it. For "/orders/" the path becomes "orders", which is also the webhookId
      // unless the node already has a non-blank one.
      if (!trimmed.empty()) {
        *path = trimmed;
        auto id = node.find("webhookId");
        bool keep_id = id != node.end() && id->is_string() && !is_blank_text(id->get_ref<const std::string&>());
        if (!keep_id) node["webhookId"] = trimmed;
      }
    }
    auto version = node.find("typeVersion");
    // A missing, non-numeric or lower version becomes 2; 2.1 stays as it is.
    if (version == node.end() || !version->is_number() || version->get<double>() < 2) node["typeVersion"] = 2;
  }
  return {};
}

std::vector<std::string> strip_editor_only_settings(Json& object) {
  std::vector<std::string> removed;
  auto settings = object.find("settings");
  if (settings == object.end() || !settings->is_object()) return removed;
  // The names are collected in the order of kEditorOnlySettings, hence the sort before they are
  // returned.
  for (const char* key : kEditorOnlySettings) {
    if (json_swap_remove(*settings, key)) removed.emplace_back(key);
  }
  std::sort(removed.begin(), removed.end());
  return removed;
}

Result<RemotePayload> prepare_push_payload(const Json& document) {
  TRY(Json object, canonical_workflow(document));
  // Defaults go in before the copy below, which relies on settings being there. The
  // required-member check does the same for the other three: operator[] on an absent key would put
  // a null in the body.
  CHECK_OK(ensure_workflow_settings(object));
  CHECK_OK(check_required_members(object, "push", "pushed"));
  CHECK_OK(normalize_webhook_nodes(object));
  Json body = Json::object();
  for (const char* key : {"name", "nodes", "connections", "settings"}) body[key] = object[key];
  RemotePayload out;
  out.stripped_settings = strip_editor_only_settings(body);
  // A second canonical pass, because the defaults and webhook members were added after the first.
  TRY(out.payload, canonical_workflow(body));
  return out;
}

// Sends a fetched workflow back with as little change as possible: no defaults, no webhook
// normalization and no canonical pass. Missing connections or settings are simply left out, while
// a missing name or nodes array is an error.
Result<RemotePayload> remote_update_payload(const Json& workflow) {
  if (!workflow.is_object()) return AppError::validation("node", "Workflow payload must be a JSON object.");
  auto name = workflow.find("name");
  if (name == workflow.end() || !name->is_string() || is_blank_text(name->get_ref<const std::string&>()))
    return AppError::validation("node", "Remote workflow has no `name`; refusing to write.");
  auto nodes = workflow.find("nodes");
  if (nodes == workflow.end() || !nodes->is_array())
    return AppError::validation("node", "Remote workflow has no `nodes` array; refusing to write.");
  RemotePayload out;
  out.payload = Json::object();
  for (const char* key : {"name", "nodes", "connections", "settings"}) {
    auto it = workflow.find(key);
    if (it != workflow.end()) out.payload[key] = *it;
  }
  out.stripped_settings = strip_editor_only_settings(out.payload);
  return out;
}

// Unlike a push, which picks four members, this starts from the whole document and removes what
// must not be sent, so other top-level members stay in the body.
Result<RemotePayload> build_create_payload(const Json& document) {
  if (!document.is_object()) return AppError::validation("workflow", "Workflow payload must be a JSON object.");
  TRY(Json object, canonical_workflow(document));
  json_swap_remove(object, "id");
  json_swap_remove(object, "active");
  // The service refuses a create body with `tags` ("request/body/tags is read-only"), even an
  // empty list, and every pulled file has one.
  json_swap_remove(object, "tags");
  CHECK_OK(ensure_workflow_settings(object));
  RemotePayload out;
  out.stripped_settings = strip_editor_only_settings(object);
  CHECK_OK(check_required_members(object, "workflow", "created remotely"));
  CHECK_OK(normalize_webhook_nodes(object));
  TRY(out.payload, canonical_workflow(object));
  return out;
}

Result<RemotePayload> prepare_create_payload(const std::filesystem::path& path, std::string_view text) {
  auto document = parse_utf8_json(text);
  if (!document) return AppError::validation("validate", "Failed to parse " + path_text(path) + ": " + document.error());
  std::vector<Diagnostic> findings = validate_workflow_value(*document, path);
  std::size_t errors = count_diagnostics(findings, DiagnosticSeverity::Error);
  // Warnings alone do not stop a create; they are only counted in the details when there are
  // errors as well.
  if (errors > 0) {
    Json details = Json::object();
    details["files_checked"] = 1;
    details["error_count"] = errors;
    details["warning_count"] = count_diagnostics(findings, DiagnosticSeverity::Warning);
    details["diagnostics"] = diagnostics_to_json(findings);
    return AppError::validation("workflow", "Local workflow file has " + std::to_string(errors) +
                                                " validation error(s) and cannot be created remotely.")
        .with_details(std::move(details));
  }
  return build_create_payload(*document);
}

// The result takes its pushed sections from document and everything else from base. If nodes is
// pushed and tags and active are not, document {nodes: X, tags: T} with base {nodes: Y, active:
// true} gives {nodes: X, active: true}.
Json with_unsent_members_of(Json document, const Json& base) {
  if (!document.is_object() || !base.is_object()) return document;
  auto pushed = [](const std::string& key) {
    for (const char* section : kPushedSections)
      if (key == section) return true;
    return false;
  };
  // Keys are gathered first and removed afterwards, since removing members while iterating over
  // them would invalidate the loop.
  std::vector<std::string> gone;
  for (const auto& [key, value] : document.items())
    if (!pushed(key) && !base.contains(key)) gone.push_back(key);
  for (const auto& key : gone) json_swap_remove(document, key);
  for (const auto& [key, value] : base.items())
    if (!pushed(key)) document[key] = value;
  return document;
}

std::vector<std::string> unsupported_field_changes(const Json& local, const Json& remote) {
  std::vector<std::string> out;
  if (!local.is_object() || !remote.is_object()) return out;
  std::set<std::string> keys;  // bytewise order, each key once
  for (const auto& [k, v] : local.items()) keys.insert(k);
  for (const auto& [k, v] : remote.items()) keys.insert(k);
  for (const auto& key : keys) {
    // These five are not reported here, whether they differ or not; a difference in any other
    // top-level member is.
    if (key == "id" || key == "name" || key == "nodes" || key == "connections" || key == "settings") continue;
    if (member_differs(json_member(local, key), json_member(remote, key))) out.push_back(key);
  }
  return out;
}

std::vector<std::string> changed_editor_only_settings(const Json& local, const Json& remote) {
  std::vector<std::string> out;
  const Json* ls = json_member(local, "settings");
  const Json* rs = json_member(remote, "settings");
  // Settings that are not an object count as absent, so each listed key the other side has is
  // reported as changed.
  if (ls && !ls->is_object()) ls = nullptr;
  if (rs && !rs->is_object()) rs = nullptr;
  for (const char* key : kEditorOnlySettings) {
    const Json* a = ls ? json_member(*ls, key) : nullptr;
    const Json* b = rs ? json_member(*rs, key) : nullptr;
    if (member_differs(a, b)) out.emplace_back(key);
  }
  return out;
}

// Compares only what was sent: a member missing from sent is skipped, but one that was sent and is
// missing from refetched is drift.
std::vector<std::string> verify_drift_sections(const Json& sent, const Json& refetched) {
  std::vector<std::string> out;
  for (const char* key : {"name", "nodes", "connections"}) {
    const Json* s = json_member(sent, key);
    if (!s) continue;
    const Json* r = json_member(refetched, key);
    if (!r || !json_equal(*s, *r)) out.emplace_back(key);
  }
  const Json* s = json_member(sent, "settings");
  if (s && s->is_object()) {
    const Json* r = json_member(refetched, "settings");
    bool drift = false;
    if (r && r->is_object()) {
      // Settings are compared key by key from the sent side, so extra keys the server adds are no
      // drift: sent {a: 1} against {a: 1, b: 2} matches.
      for (const auto& [k, v] : s->items()) {
        const Json* rv = json_member(*r, k);
        if (!rv || !json_equal(v, *rv)) drift = true;
      }
    } else {
      // With no settings object to compare against, only a non-empty sent one has lost anything.
      drift = !s->empty();
    }
    if (drift) out.emplace_back("settings");
  }
  return out;
}

// Gives nothing for an empty list, so a caller can pass stripped_settings straight in. The names
// are joined in the order given, and for_push only selects the closing words.
std::optional<std::string> omitted_settings_note(const std::vector<std::string>& names, bool for_push) {
  if (names.empty()) return std::nullopt;
  std::string joined;
  for (const auto& n : names) {
    if (!joined.empty()) joined += ", ";
    joined += n;
  }
  return "Note: omitted API-incompatible setting(s): " + joined + " (" +
         (for_push ? "the server keeps its stored values" : "the created workflow will not have them") + ").";
}
