/*
 * Turns a workflow's JSON into sorted connection rows and short node summaries, and prints
 * connection and credential rows as fixed-width tables. The nested connections object (source,
 * kind, output slot, item) is flattened into one vector, which the JSON and table writers then
 * take in the order they are given. Parts of the wrong shape are skipped rather than reported, so
 * a damaged workflow still yields the rows that can be read. The functions work on their arguments
 * alone and keep no state between calls.
 */
#include "workflow_rows.h"

#include <algorithm>
#include <tuple>

#include "error.h"
#include "fsutil.h"
#include "repo.h"
#include "secret_scan.h"
#include "store.h"
#include "term.h"

namespace {

// Cut to `width` bytes, padded with spaces to `width` bytes; the padding follows the cut
// text's own bytes so that making it terminal-safe cannot shift the columns.
std::string cell(std::string_view text, std::size_t width, bool terminal) {
  std::string cut = truncate_cell(text, width);
  // The sizes are unsigned, so the difference is taken only when the cut text is shorter than the
  // column: "main" in a 10-byte column gets 6 spaces.
  std::size_t pad = cut.size() < width ? width - cut.size() : 0;
  std::string out = terminal ? terminal_safe(cut) : cut;
  out.append(pad, ' ');
  return out;
}

// For a last column: nothing after it needs to line up, so the text is neither cut nor padded.
std::string plain(std::string_view text, bool terminal) { return terminal ? terminal_safe(text) : std::string(text); }

// For headings and numbers made here, which need no terminal escaping. A text wider than the
// column stays whole, so a long number pushes its row to the right instead of losing digits.
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

}  // namespace

Json WorkflowConnectionRow::to_json() const {
  Json out = Json::object();
  out["from"] = from;
  out["kind"] = kind;
  out["output_index"] = output_index;
  out["to"] = to;
  // An absent optional leaves its key out rather than writing null, so readers must test for the
  // key.
  if (target_kind) out["target_kind"] = *target_kind;
  if (input_index) out["input_index"] = *input_index;
  return out;
}

std::vector<WorkflowConnectionRow> workflow_connection_rows(const Json& workflow) {
  std::vector<WorkflowConnectionRow> rows;
  const Json* connections = json_member(workflow, "connections");
  if (!connections || !connections->is_object()) return rows;
  for (auto source = connections->begin(); source != connections->end(); ++source) {
    if (!source.value().is_object()) continue;
    for (auto kind = source.value().begin(); kind != source.value().end(); ++kind) {
      if (!kind.value().is_array()) continue;
      std::size_t output = 0;
      for (const auto& items : kind.value()) {
        if (items.is_array()) {
          for (const auto& item : items) {
            // An item without a readable target name gives no row, but its neighbours in the slot
            // are still taken.
            auto to = json_string_field(item, "node");
            if (!to) continue;
            WorkflowConnectionRow row{source.key(), kind.key(), output, *to, json_string_field(item, "type"), {}};
            const Json* index = json_member(item, "index");
            // A JSON integer may be held as unsigned or signed, so both forms are tried. A
            // negative or fractional index leaves input_index empty and the row is kept.
            if (index && index->is_number_unsigned()) {
              row.input_index = index->get<std::uint64_t>();
            } else if (index && index->is_number_integer() && index->get<std::int64_t>() >= 0) {
              row.input_index = static_cast<std::uint64_t>(index->get<std::int64_t>());
            }
            rows.push_back(std::move(row));
          }
        }
        // Counted even when the slot is not an array, because the position in the list is the
        // output number: [null, [item]] gives a row with output_index 1.
        ++output;
      }
    }
  }
  // Rows equal in all five keys can differ only in target_kind; the stable sort keeps those in the
  // order of their slot.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    // An absent input index sorts after every present one.
    auto in = [](const WorkflowConnectionRow& r) { return std::make_pair(!r.input_index, r.input_index.value_or(0)); };
    return std::tie(a.from, a.kind, a.output_index, a.to) < std::tie(b.from, b.kind, b.output_index, b.to) ||
           (std::tie(a.from, a.kind, a.output_index, a.to) == std::tie(b.from, b.kind, b.output_index, b.to) &&
            in(a) < in(b));
  });
  return rows;
}

Json connection_rows_json(const std::vector<WorkflowConnectionRow>& rows) {
  Json out = Json::array();
  for (const auto& r : rows) out.push_back(r.to_json());
  return out;
}

std::optional<std::string> node_summary(std::string_view node_type, const Json& node) {
  const Json* params = json_member(node, "parameters");
  if (!params) return std::nullopt;
  if (node_type == "n8n-nodes-base.set") {
    // Stays empty until one of the two layouts is found, which keeps an unknown layout (no
    // summary) apart from an empty one ("0 fields").
    std::optional<std::size_t> fields;
    const Json* outer = json_member(*params, "assignments");
    const Json* inner = outer ? json_member(*outer, "assignments") : nullptr;
    if (inner && inner->is_array()) {
      fields = inner->size();
    } else if (const Json* values = json_member(*params, "values"); values && values->is_object()) {
      // In this layout the entries are spread over several arrays: arrays of 2 and 1 entries give
      // "3 fields". Members that are not arrays add nothing.
      std::size_t n = 0;
      for (const auto& v : *values)
        if (v.is_array()) n += v.size();
      fields = n;
    }
    if (!fields) return std::nullopt;
    return *fields == 1 ? std::string("1 field") : std::to_string(*fields) + " fields";
  }
  if (node_type == "n8n-nodes-base.webhook") {
    auto path = json_string_field(*params, "path");
    if (!path) return std::nullopt;
    return "path=/" + *path;
  }
  if (node_type == "n8n-nodes-base.httpRequest") {
    const Json* method = json_member(*params, "method");
    // The second name is tried only when the first is not found. Whatever was found must be a
    // string, else the verb falls back to GET.
    if (!method) method = json_member(*params, "requestMethod");
    std::string verb = method && method->is_string() ? method->get<std::string>() : "GET";
    auto url = json_string_field(*params, "url");
    // A node without a URL still gets a summary, such as "GET ?".
    return verb + " " + (url ? redact_url_password(*url) : std::string("?"));
  }
  return std::nullopt;
}

std::string connections_table_text(const std::vector<WorkflowConnectionRow>& rows, bool terminal) {
  if (rows.empty()) return "Connections: none\n";
  // The widths here are repeated in the row loop below; change both together or the columns stop
  // lining up.
  std::string out = "Connections:\n" + padded("FROM", 24) + " " + padded("KIND", 10) + " " + padded("OUT", 6) + " " +
                    padded("TO", 24) + " " + padded("TARGET", 12) + " IN\n";
  for (const auto& r : rows) {
    out += cell(r.from, 24, terminal) + " " + cell(r.kind, 10, terminal) + " " +
           padded(std::to_string(r.output_index), 6) + " " + cell(r.to, 24, terminal) + " " +
           cell(r.target_kind.value_or("-"), 12, terminal) + " " +
           (r.input_index ? std::to_string(*r.input_index) : std::string("-")) + "\n";
  }
  return out;
}

std::string credentials_table_text(const std::vector<CredentialReferenceRow>& rows, bool terminal) {
  if (rows.empty()) return "";
  std::string out = "Credentials:\n" + padded("TYPE", 24) + " " + padded("ID", 18) + " " + padded("NAME", 28) + " " +
                    padded("USES", 8) + " WORKFLOWS\n";
  for (const auto& r : rows) {
    std::string workflows;
    for (const auto& label : format_usage_labels(r.workflows)) {
      if (!workflows.empty()) workflows += "; ";
      workflows += label;
    }
    out += cell(r.credential_type, 24, terminal) + " " + cell(r.credential_id.value_or("-"), 18, terminal) + " " +
           cell(r.credential_name.value_or("-"), 28, terminal) + " " + padded(std::to_string(r.usage_count), 8) +
           " " + plain(workflows, terminal) + "\n";
  }
  return out;
}
