/*
 * Reduces the nodes array of a workflow document to flat rows and renders those rows either as
 * JSON or as a fixed-width text table. workflow_node_rows reads the raw document and calls
 * node_credential_rows for each object node; node_rows_json and nodes_table_text then work from
 * the rows alone. Reading is tolerant: a document without a nodes array gives no rows, and a
 * position, version or disabled flag of the wrong type leaves its optional empty instead of
 * failing. find_workflow_node stands apart, since it searches the document itself and hands back a
 * whole node.
 */
#include "node_rows.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "json.h"
#include "term.h"

namespace {

// All or nothing: [240, 300] gives {240, 300}, while [240, 1.5] or [240, "x"] gives no position at
// all. An empty array also counts as none, so a position that is present has at least one element.
std::optional<std::vector<std::int64_t>> position_of(const Json& node) {
  auto it = node.find("position");
  if (it == node.end() || !it->is_array() || it->empty()) return std::nullopt;
  std::vector<std::int64_t> out;
  for (const auto& v : *it) {
    // The unsigned test has to come first, because is_number_integer() is true for unsigned values
    // too and would let one above the int64 maximum through to a signed read.
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      out.push_back(static_cast<std::int64_t>(u));
    } else if (v.is_number_integer()) {
      out.push_back(v.get<std::int64_t>());
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Shortest decimal form without exponent; whole numbers without a fraction.
std::string version_text(double v) {
  // The bound keeps the cast to long long in range: 2.0 becomes "2", while 1.1, 1e15 and the
  // non-finite values go to append_json_double. Infinity equals its own trunc, so only the bound
  // stops it.
  if (std::trunc(v) == v && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  std::string out;
  append_json_double(out, v);
  return out;
}

// Padding comes last, so it is measured on the text display_text returns rather than on the raw
// name.
std::string cell(std::string_view text, std::size_t width, bool terminal) {
  return pad_text(display_text(truncate_cell(text, width), terminal), width);
}

}  // namespace

std::vector<NodeCredentialRow> node_credential_rows(const Json& node) {
  std::vector<NodeCredentialRow> rows;
  if (!node.is_object()) return rows;
  auto creds = node.find("credentials");
  if (creds == node.end() || !creds->is_object()) return rows;
  for (const auto& [type, entry] : creds->items()) {
    if (!entry.is_object()) continue;
    rows.push_back({type, json_string_field(entry, "id"), json_string_field(entry, "name")});
  }
  // Sorted by type, then id, then name, so the order does not depend on how the document lists
  // them. An absent id or name compares like an empty string.
  std::stable_sort(rows.begin(), rows.end(), [](const NodeCredentialRow& a, const NodeCredentialRow& b) {
    auto key = [](const NodeCredentialRow& r) {
      return std::make_tuple(r.credential_type, r.credential_id.value_or(""), r.credential_name.value_or(""));
    };
    return key(a) < key(b);
  });
  return rows;
}

std::vector<WorkflowNodeRow> workflow_node_rows(const Json& workflow) {
  std::vector<WorkflowNodeRow> rows;
  if (!workflow.is_object()) return rows;
  auto nodes = workflow.find("nodes");
  if (nodes == workflow.end() || !nodes->is_array()) return rows;
  for (const auto& node : *nodes) {
    // An element that is not an object still gets a row, named <unnamed> and otherwise empty, so
    // the number of rows equals the length of the nodes array.
    WorkflowNodeRow row;
    row.name = "<unnamed>";
    if (node.is_object()) {
      row.name = json_string_field(node, "name").value_or("<unnamed>");
      row.node_id = json_string_field(node, "id");
      row.node_type = json_string_field(node, "type");
      auto tv = node.find("typeVersion");
      if (tv != node.end() && tv->is_number()) row.type_version = tv->get<double>();
      row.position = position_of(node);
      auto disabled = node.find("disabled");
      if (disabled != node.end() && disabled->is_boolean()) row.disabled = disabled->get<bool>();
      row.credentials = node_credential_rows(node);
    }
    rows.push_back(std::move(row));
  }
  // Names compare bytewise. Nodes that share a name, including several <unnamed> ones, stay in
  // document order because the sort is stable.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const WorkflowNodeRow& a, const WorkflowNodeRow& b) { return a.name < b.name; });
  return rows;
}

// Absent values are left out rather than written as null, so a reader can tell "disabled": false
// from a node that has no such flag. The table shows false for both.
Json node_row_json(const WorkflowNodeRow& row) {
  Json out = Json::object();
  out["name"] = row.name;
  if (row.node_id) out["node_id"] = *row.node_id;
  if (row.node_type) out["node_type"] = *row.node_type;
  if (row.type_version) out["type_version"] = *row.type_version;
  if (row.position) out["position"] = *row.position;
  if (row.disabled) out["disabled"] = *row.disabled;
  if (!row.credentials.empty()) {
    Json creds = Json::array();
    for (const auto& c : row.credentials) {
      Json o = Json::object();
      o["credential_type"] = c.credential_type;
      if (c.credential_id) o["credential_id"] = *c.credential_id;
      if (c.credential_name) o["credential_name"] = *c.credential_name;
      creds.push_back(std::move(o));
    }
    out["credentials"] = std::move(creds);
  }
  return out;
}

Json node_rows_json(const std::vector<WorkflowNodeRow>& rows) {
  Json out = Json::array();
  for (const auto& r : rows) out.push_back(node_row_json(r));
  return out;
}

std::string node_credential_label(const NodeCredentialRow& row) {
  std::string out = row.credential_type;
  if (row.credential_id) out += ":" + *row.credential_id;
  if (row.credential_name) out += " (" + *row.credential_name + ")";
  return out;
}

std::optional<Json> find_workflow_node(const Json& workflow, std::string_view text) {
  if (!workflow.is_object()) return std::nullopt;
  auto nodes = workflow.find("nodes");
  if (nodes == workflow.end() || !nodes->is_array()) return std::nullopt;
  // The key is the outer loop, so a name match late in the array beats an id match early in it:
  // for "A", nodes [{id: "A"}, {name: "A"}] give the second. A node lacking the member never
  // matches, not even an empty text. The result is a copy; changing it leaves the workflow as it
  // was.
  for (const char* key : {"name", "id"}) {
    for (const auto& node : *nodes)
      if (json_string_field(node, key) == text) return node;
  }
  return std::nullopt;
}

std::string nodes_table_text(const std::vector<WorkflowNodeRow>& rows, bool terminal) {
  if (rows.empty()) return "Nodes: none\n";
  // The widths 24, 28, 10, 14 and 8 are repeated in the row loop below; change both together or
  // the columns stop lining up.
  std::string out = "Nodes:\n" + pad_text("NAME", 24) + " " + pad_text("TYPE", 28) + " " + pad_text("VERSION", 10) +
                    " " + pad_text("POSITION", 14) + " " + pad_text("DISABLED", 8) + " CREDS\n";
  for (const auto& r : rows) {
    std::string position = "-";
    if (r.position) {
      position.clear();
      // The separator is added only once something is in the string, so {240, 300} prints as
      // 240,300.
      for (auto p : *r.position) position += (position.empty() ? "" : ",") + std::to_string(p);
    }
    std::string creds;
    for (const auto& c : r.credentials) creds += (creds.empty() ? "" : ", ") + node_credential_label(c);
    // CREDS is the last column, so it goes through display_text without being cut or padded.
    out += cell(r.name, 24, terminal) + " " + cell(r.node_type.value_or("-"), 28, terminal) + " " +
           cell(r.type_version ? version_text(*r.type_version) : "-", 10, terminal) + " " + cell(position, 14, terminal) + " " +
           pad_text(r.disabled.value_or(false) ? "true" : "false", 8) + " " +
           display_text(creds.empty() ? "-" : creds, terminal) + "\n";
  }
  return out;
}

