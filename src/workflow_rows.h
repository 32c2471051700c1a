// What `workflow show` lists of one workflow besides its nodes and webhooks: the connection
// rows, short node summaries for the tree, the connections and credentials tables, and the
// instance whose base URL the webhook URLs use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "credential_refs.h"
#include "json.h"
#include "result.h"

struct WorkflowConnectionRow {
  std::string from;
  std::string kind;
  std::size_t output_index = 0;
  std::string to;
  std::optional<std::string> target_kind;
  std::optional<std::uint64_t> input_index;

  Json to_json() const;
};

// One row per item of `connections`, sorted by from, kind, output, to, then input index
// (an absent index after every present one).
std::vector<WorkflowConnectionRow> workflow_connection_rows(const Json& workflow);
Json connection_rows_json(const std::vector<WorkflowConnectionRow>& rows);

// A few words on what a Set, Webhook or HTTP Request node does; none for other types. A
// password inside a URL is shown as "***".
std::optional<std::string> node_summary(std::string_view node_type, const Json& node);

// Fixed-width sections; `terminal` makes server text safe to print on a terminal. Widths
// count bytes, and cells are cut on a character boundary.
std::string connections_table_text(const std::vector<WorkflowConnectionRow>& rows, bool terminal);
// Nothing for no rows.
std::string credentials_table_text(const std::vector<CredentialReferenceRow>& rows, bool terminal);
