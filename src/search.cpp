/*
 * Finds text in workflow files and reports where it was found. A workflow is searched node by
 * node: the type, credential and expression filters each drop nodes, and the text query then picks
 * fields within the nodes that are left. Field searches flatten a JSON value into pairs of path
 * and text and test each text, so keys are not matched, except for the credential keys. Matching
 * uses the real text, while query matches pass through a password mask before they are stored.
 */
#include "search.h"

#include <iterator>

#include "fsutil.h"
#include "secret_scan.h"
#include "store.h"
#include "unicode.h"

namespace fs = std::filesystem;

namespace {

// Gives "" for a missing key, a value that is not a string and a parent that is not an object
// alike.
std::string string_or_empty(const Json& value, std::string_view key) {
  if (!value.is_object()) return {};
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What a match shows of a value: a URL's password masked by the mask every other view of a
// node's values uses. Every value goes through it, since a URL needs no scheme to carry a
// password ("user:pw@host", "//user:pw@host"); a text that merely reads "a:b@c" loses its middle.
std::string shown_value(std::string text) { return redact_url_password(text); }

// The shortest whole expression is "={{}}", five characters. Text before or after the braces, as
// in "=Hi {{ x }}", means the value does not count as one.
bool is_whole_expression(std::string_view s) {
  return s.size() >= 5 && s.substr(0, 3) == "={{" && s.substr(s.size() - 2) == "}}";
}

}  // namespace

// Files with another ending are skipped silently. Those with the right ending that are not regular
// files, or whose names are not valid UTF-8, go to `unfit`, which may be null when the caller does
// not want them.
Result<std::vector<fs::path>> search_workflow_dir(const fs::path& directory, std::vector<fs::path>* unfit) {
  auto listed = list_folder(directory);
  if (!listed) return AppError::config("search", "Failed to read workflow directory: " + listed.error());
  std::vector<fs::path> out;
  for (auto& entry : *listed) {
    const std::string_view name = entry.name();
    if (!name.ends_with(".workflow.json")) continue;
    // Both tests read the entry, so they come before its path is moved out.
    const bool fit = is_valid_utf8(name) && entry.type == ListedEntry::Type::regular;
    if (fit) out.emplace_back(std::move(entry.path));
    else if (unfit) unfit->emplace_back(std::move(entry.path));
  }
  return out;
}

bool search_text_matches(std::string_view text, std::string_view query, bool case_sensitive) {
  // An empty query is found at position 0 and so matches every text.
  if (case_sensitive) return text.find(query) != std::string_view::npos;
  return unicode_lowercase(text).find(unicode_lowercase(query)) != std::string::npos;
}

// Appends to `out` in the order the value is walked. {"rules":[{"value":5}]} with an empty path
// gives "rules[0].value" and "5". Null values and empty objects or arrays add nothing, so they
// can't be matched.
void search_json_path(const Json& value, const std::string& path, std::vector<std::pair<std::string, std::string>>& out) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items())
      search_json_path(member, path.empty() ? key : path + "." + key, out);
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) search_json_path(value[i], path + "[" + std::to_string(i) + "]", out);
  } else if (value.is_string()) {
    out.emplace_back(path, value.get<std::string>());
  } else if (value.is_boolean()) {
    out.emplace_back(path, value.get<bool>() ? "true" : "false");
  } else if (value.is_number()) {
    out.emplace_back(path, compact_json(value));
  }
}

std::vector<SearchMatch> search_node_fields(const Json& node, std::string_view query, bool case_sensitive) {
  std::vector<std::pair<std::string, std::string>> leaves;
  search_json_path(node, "", leaves);
  std::vector<SearchMatch> out;
  const std::string name = string_or_empty(node, "name");
  const std::string type = string_or_empty(node, "type");
  for (auto& [path, text] : leaves)
    if (search_text_matches(text, query, case_sensitive))
      out.push_back({name, type, std::move(path), shown_value(std::move(text))});
  return out;
}

// Matches on a credential's key or on any value inside it, at any depth. A node without a
// credentials object does not pass the filter.
bool search_node_credentials(const Json& node, std::string_view text, bool case_sensitive) {
  if (!node.is_object()) return false;
  auto credentials = node.find("credentials");
  if (credentials == node.end() || !credentials->is_object()) return false;
  for (const auto& [key, credential] : credentials->items()) {
    if (search_text_matches(key, text, case_sensitive)) return true;
    std::vector<std::pair<std::string, std::string>> leaves;
    search_json_path(credential, "", leaves);
    for (const auto& leaf : leaves)
      if (search_text_matches(leaf.second, text, case_sensitive)) return true;
  }
  return false;
}

bool search_node_parameters(const Json& node, std::string_view text, bool case_sensitive) {
  if (!node.is_object()) return false;
  auto params = node.find("parameters");
  if (params == node.end()) return false;
  std::vector<std::pair<std::string, std::string>> leaves;
  search_json_path(*params, "", leaves);
  for (const auto& leaf : leaves) {
    const std::string_view s = leaf.second;
    // Taking five off the length removes "={{" and "}}": the 15 characters of "={{ $json.id }}"
    // leave the 10 of " $json.id ". Expressions mixed with other text are not searched.
    if (is_whole_expression(s) && search_text_matches(s.substr(3, s.size() - 5), text, case_sensitive)) return true;
  }
  return false;
}

std::vector<SearchMatch> search_workflow(const Json& workflow, const SearchQuery& q) {
  std::vector<SearchMatch> out;
  // With a filter set, results are about nodes, so the workflow's own name is not matched.
  const bool filtered = q.node_type || q.credential || q.expression;
  if (q.query && !filtered) {
    const std::string name = string_or_empty(workflow, "name");
    auto it = workflow.is_object() ? workflow.find("name") : workflow.end();
    // The iterator is checked as well as the text, because string_or_empty gives "" for a missing
    // name and an empty query would match that.
    if (it != workflow.end() && it->is_string() && search_text_matches(name, *q.query, q.case_sensitive))
      out.push_back({"", "", "name", shown_value(name)});
  }
  auto nodes = workflow.is_object() ? workflow.find("nodes") : workflow.end();
  if (nodes == workflow.end() || !nodes->is_array()) return out;
  for (const auto& node : *nodes) {
    // Filters combine as "and": a node has to pass each one that is set. A node whose type is
    // missing or not a string fails the type filter.
    if (q.node_type) {
      auto type = node.is_object() ? node.find("type") : node.end();
      if (!node.is_object() || type == node.end() || !type->is_string() ||
          !search_text_matches(type->get_ref<const std::string&>(), *q.node_type, q.case_sensitive))
        continue;
    }
    if (q.credential && !search_node_credentials(node, *q.credential, q.case_sensitive)) continue;
    if (q.expression && !search_node_parameters(node, *q.expression, q.case_sensitive)) continue;
    if (q.query) {
      auto rows = search_node_fields(node, *q.query, q.case_sensitive);
      std::move(rows.begin(), rows.end(), std::back_inserter(out));
    } else {
      // Without a query no field was matched, so each node that passes gives one row that shows
      // its type.
      const std::string type = string_or_empty(node, "type");
      out.push_back({string_or_empty(node, "name"), type, "type", type});
    }
  }
  return out;
}

Json search_output_to_json(const SearchOutput& output) {
  Json results = Json::array();
  for (const auto& r : output.results) {
    Json matches = Json::array();
    for (const auto& m : r.matches)
      matches.push_back(Json{{"node_name", m.node_name}, {"node_type", m.node_type}, {"field", m.field}, {"value", m.value}});
    Json item = Json::object();
    item["workflow_path"] = r.workflow_path;
    item["workflow_name"] = r.workflow_name;
    if (r.workflow_id) item["workflow_id"] = *r.workflow_id;
    item["matches"] = std::move(matches);
    results.push_back(std::move(item));
  }
  Json out = Json::object();
  // Both totals are copied as the caller set them and not counted from the results here.
  out["total_matches"] = output.total_matches;
  out["workflows_matched"] = output.workflows_matched;
  out["results"] = std::move(results);
  return out;
}
