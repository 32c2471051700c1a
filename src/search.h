// Text search over the nodes of local workflow files.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json.h"
#include "result.h"

struct SearchMatch {
  std::string node_name;
  std::string node_type;
  std::string field;  // leaf path inside the node, or "name" / "type"
  std::string value;  // a URL's password in it shown as "***"
};

struct SearchWorkflowResult {
  std::string workflow_path;  // relative to the repository root when under it
  std::string workflow_name;
  std::optional<std::string> workflow_id;
  std::vector<SearchMatch> matches;
};

struct SearchOutput {
  std::size_t total_matches = 0;
  std::size_t workflows_matched = 0;
  std::vector<SearchWorkflowResult> results;
};

struct SearchQuery {
  std::optional<std::string> query;
  std::optional<std::string> node_type;
  std::optional<std::string> credential;
  std::optional<std::string> expression;
  bool case_sensitive = false;
};

// Workflow files directly in `directory` (no descent), sorted. Config errors, scope "search".
// The "*.workflow.json" entries that are no regular file (a link, a folder, a FIFO) or whose names
// are not UTF-8 go to `unfit`, sorted, when given.
Result<std::vector<std::filesystem::path>> search_workflow_dir(const std::filesystem::path& directory,
                                                               std::vector<std::filesystem::path>* unfit = nullptr);

// Substring test; without case sensitivity both sides get the full Unicode lower-case mapping.
bool search_text_matches(std::string_view text, std::string_view query, bool case_sensitive);

// Appends (path, text) for every leaf of `value` in document order; null is no leaf.
void search_json_path(const Json& value, const std::string& path, std::vector<std::pair<std::string, std::string>>& out);

// One row per leaf of the node whose text matches.
std::vector<SearchMatch> search_node_fields(const Json& node, std::string_view query, bool case_sensitive);
// The node's credential type keys, or leaf texts of a credential, match.
bool search_node_credentials(const Json& node, std::string_view text, bool case_sensitive);
// A whole `={{…}}` value under `parameters` whose body matches.
bool search_node_parameters(const Json& node, std::string_view text, bool case_sensitive);

// The rows of one workflow document for the query and filters (empty when nothing matched).
std::vector<SearchMatch> search_workflow(const Json& workflow, const SearchQuery& query);

Json search_output_to_json(const SearchOutput& output);
