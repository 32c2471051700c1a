/*
 * Checks a workflow's JSON and gathers its findings in a list rather than stopping at the first.
 * validate_workflow_file reads the file and passes the value on to validate_workflow_value, which
 * runs the structural checks and then the secret scan. Node names are collected before the
 * connections are walked, because each connection target is looked up in that set, and the
 * metadata sidecar is compared last. The helpers append to one shared vector, so the findings keep
 * this order.
 */
#include "validate.h"

#include <set>
#include <system_error>
#include <utility>

#include "fsutil.h"
#include "json_file.h"
#include "store.h"
#include "secret_scan.h"
#include "unicode.h"
#include "workflow_file_name.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWorkflowSuffix = ".workflow.json";

// Each finding built here has severity Error. `path` is the place inside the JSON and stays absent
// when the finding concerns the file as a whole.
Diagnostic structural(std::string code, std::string message, const std::string& file,
                      std::optional<std::string> path, std::optional<std::string> suggestion = std::nullopt) {
  return Diagnostic{std::move(code), DiagnosticSeverity::Error, std::move(message), file, std::move(path),
                    std::move(suggestion)};
}

// Rules 5 and 6; returns the names seen, which the connection check compares against.
std::set<std::string> check_node_names(const Json& nodes, const std::string& file, std::vector<Diagnostic>& out) {
  std::set<std::string> seen;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Json& node = nodes[i];
    const std::string path = "$.nodes[" + std::to_string(i) + "].name";
    // end() stands in for a node that is not an object and has no keys to look up; such a node
    // gets the same finding as one whose name is missing, not a string or empty.
    auto name = node.is_object() ? node.find("name") : node.end();
    if (!node.is_object() || name == node.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
      out.push_back(structural("workflow.node_name_missing", "A node is missing a string `name` field.", file, path));
      continue;
    }
    const std::string& text = name->get_ref<const std::string&>();
    // insert fails on a name already seen, so its first holder is not reported: three nodes with
    // one name give two findings.
    if (!seen.insert(text).second)
      out.push_back(structural("workflow.duplicate_node_name", "Duplicate node name `" + text + "`.", file, path,
                               "Rename the node so every node name is unique."));
  }
  return seen;
}

// Every `node` string below the connections whose target is not a node name, with its path.
// `path` is the path of `value` while it is visited (extended and cut back), so a path is
// only copied for a finding.
void check_connection_targets(const Json& value, std::string& path, const std::set<std::string>& names,
                              const std::string& file, std::vector<Diagnostic>& out) {
  const std::size_t len = path.size();
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      path += '[';
      path += std::to_string(i);
      path += ']';
      check_connection_targets(value[i], path, names, file, out);
      path.resize(len);
    }
  } else if (value.is_object()) {
    auto node = value.find("node");
    // The string test matters: a workflow node that is itself called "node" appears here as a key
    // with a non-string value and is no target. With no node B, {"A":{"main":[[{"node":"B"}]]}} is
    // reported at $.connections.A.main[0][0].node.
    if (node != value.end() && node->is_string() && !names.count(node->get_ref<const std::string&>())) {
      const std::string& target = node->get_ref<const std::string&>();
      out.push_back(structural("workflow.connection_target_missing", "Connection points to missing node `" + target + "`.",
                               file, path + ".node", "Remove the connection or restore the missing node."));
    }
    for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
      path += '.';
      path += key;
      check_connection_targets(member, path, names, file, out);
      path.resize(len);
    }
  }
}

void check_sidecar(const Json& workflow, const fs::path& path, const std::optional<KnownSidecar>& known,
                   std::vector<Diagnostic>& out) {
  const std::string name = path.filename().native();
  // Only a file with a UTF-8 name and the workflow suffix has its sidecar compared; others return
  // without a finding.
  if (!is_valid_utf8(name) || !name.ends_with(kWorkflowSuffix)) return;
  const fs::path sidecar = sidecar_path_for(path);
  // Declared out here because meta_id may be a view into a string this holds; inside the else
  // block it would be destroyed before the comparison at the end.
  Result<Json> meta = Json();
  std::optional<std::string_view> meta_id;
  if (known) {
    meta_id = known->object_workflow_id;
  } else {
    std::error_code ec;
    const fs::file_status st = fs::status(sidecar, ec);
    if (ec || !fs::exists(st)) return;
    auto text = read_whole_file(sidecar, /*utf8=*/true);
    // The sidecar may have disappeared since the status check; that counts as having none, which
    // is not a finding.
    if (!text && is_gone(sidecar)) return;
    // This test and the size test come before the general failure below, which would otherwise
    // report both cases as a parse failure.
    if (!text && is_there_but_not_regular(sidecar)) {
      out.push_back(not_regular_file_diagnostic(sidecar));
      return;
    }
    if (!text && text.error().too_large) {
      out.push_back(structural("workflow.unreadable", read_failure_message(sidecar, text.error()), path_text(sidecar),
                               std::nullopt, "Re-pull the workflow to recreate the metadata sidecar."));
      return;
    }
    if (text) {
      if (auto parsed = parse_json(*text)) meta = std::move(parsed).value();
      else meta = AppError::validation("validate", parsed.error());
    }
    if (!text || !meta.ok()) {
      out.push_back(structural("workflow.meta_parse_failed", "Metadata sidecar exists but could not be parsed.",
                               path_text(sidecar), std::nullopt, "Re-pull the workflow to recreate the metadata sidecar."));
      return;
    }
    if (!meta->is_object()) return;
    auto it = meta->find("workflow_id");
    // A sidecar that parses but carries no string workflow_id offers nothing to compare, so it
    // adds no finding.
    if (it == meta->end() || !it->is_string()) return;
    meta_id = it->get_ref<const std::string&>();
  }
  auto id = workflow.find("id");
  // A missing `id` has already been reported by validate_workflow_structure, so nothing is added
  // here. The tests run left to right, so both values exist by the time they are compared.
  if (id == workflow.end() || !id->is_string() || !meta_id || *meta_id == id->get_ref<const std::string&>()) return;
  out.push_back(structural("workflow.meta_mismatch", "Metadata sidecar does not match the workflow ID.",
                           path_text(sidecar), "$.workflow_id", "Pull the workflow again to regenerate the sidecar."));
}

}  // namespace

Diagnostic workflow_file_name_diagnostic(const fs::path& path) {
  return structural("workflow.file_name_not_utf8", std::string(kWorkflowFileNameNotUtf8), path_text(path), std::nullopt,
                    "Rename the file to a UTF-8 name.");
}

Diagnostic not_regular_file_diagnostic(const fs::path& path) {
  return structural("workflow.not_regular_file", not_regular_file_message(path), path_text(path), std::nullopt,
                    "Replace it with the workflow file itself.");
}

Diagnostic tracked_twice_diagnostic(const fs::path& path, std::string message) {
  return structural("workflow.tracked_twice", std::move(message), path_text(path), std::nullopt,
                    "Keep one of the files and move the others out of the workflow folder.");
}

Diagnostic unreadable_file_diagnostic(const fs::path& path, const AppError& error) {
  // Asked first, so that something other than a regular file gets the advice to replace it instead
  // of the advice to mend its JSON.
  if (is_there_but_not_regular(path)) return not_regular_file_diagnostic(path);
  return structural("workflow.unreadable", error.message, path_text(path), std::nullopt,
                    "Mend the JSON, or pull the workflow again.");
}

std::vector<Diagnostic> validate_workflow_value(const Json& value, const fs::path& path,
                                                const std::optional<KnownSidecar>& sidecar) {
  std::vector<Diagnostic> out = validate_workflow_structure(value, path, sidecar);
  // A payload that is not an object has already been reported by the structural pass, so the scan
  // is skipped for it.
  if (value.is_object()) scan_value_for_secrets(value, "$", std::nullopt, path_text(path), out);
  return out;
}

std::vector<Diagnostic> validate_workflow_structure(const Json& value, const fs::path& path,
                                                    const std::optional<KnownSidecar>& sidecar) {
  const std::string file = path_text(path);
  std::vector<Diagnostic> out;
  // The lookups below need an object, so this finding ends the structural checks, the sidecar
  // comparison included.
  if (!value.is_object()) {
    out.push_back(structural("workflow.not_object", "Workflow payload must be a JSON object.", file, "$"));
    return out;
  }
  if (value.find("id") == value.end())
    out.push_back(structural("workflow.id_missing", "Workflow payload is missing `id`.", file, "$.id",
                             "Pull the workflow again or restore the ID field."));
  auto nodes = value.find("nodes");
  const bool nodes_ok = nodes != value.end() && nodes->is_array();
  if (!nodes_ok)
    out.push_back(structural("workflow.nodes_missing", "Workflow payload is missing a `nodes` array.", file, "$.nodes"));
  auto connections = value.find("connections");
  if (connections == value.end() || !connections->is_object())
    out.push_back(structural("workflow.connections_missing", "Workflow payload is missing a `connections` object.",
                             file, "$.connections"));
  std::set<std::string> names;
  if (nodes_ok) names = check_node_names(*nodes, file, out);
  // Connections of the wrong type are still walked, so targets inside an array are checked too.
  // Without a `nodes` array the name set is empty, and each `node` string found counts as missing.
  if (connections != value.end()) {
    std::string at = "$.connections";
    check_connection_targets(*connections, at, names, file, out);
  }
  check_sidecar(value, path, sidecar, out);
  return out;
}

Result<std::vector<Diagnostic>> validate_workflow_file(const fs::path& path) {
  TRY(Json value, read_json_file(path, "validate"));
  return validate_workflow_value(value, path);
}
