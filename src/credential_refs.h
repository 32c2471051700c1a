// Credentials as workflows reference them: one row per credential with the workflows and
// nodes that use it. Shared by `workflow show` and `credential ls`.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "json.h"

struct CredentialWorkflowUsageRow {
  std::optional<std::string> workflow_id;
  std::optional<std::string> workflow_name;
  std::vector<std::string> nodes;  // sorted bytewise, no repeats

  Json to_json() const;
};

struct CredentialReferenceRow {
  std::string credential_type;
  std::optional<std::string> credential_id;
  std::optional<std::string> credential_name;
  std::size_t usage_count = 0;
  std::size_t workflow_count = 0;
  std::vector<CredentialWorkflowUsageRow> workflows;

  Json to_json() const;
};

// A credential is the triple (type, id, name); within it a workflow is the pair (id, name).
// Rows are sorted by type, name, id; a row's workflows by name, id (absent as empty text).
std::vector<CredentialReferenceRow> collect_credential_references(
    const std::vector<Json>& workflows, const std::optional<std::string>& credential_type_filter);

// What collect_credential_references reads of a workflow, and nothing else: its `id` and `name`,
// and the `name` and `credentials` of each node that has credentials.
Json credential_references_only(Json&& workflow);

Json credential_rows_json(const std::vector<CredentialReferenceRow>& rows);

// One label per usage: the workflow name, else its id, else "<unknown>", then " [a, b]"
// when nodes are listed.
std::vector<std::string> format_usage_labels(const std::vector<CredentialWorkflowUsageRow>& usages);
