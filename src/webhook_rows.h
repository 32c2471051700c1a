// The webhook nodes of a workflow with their production and test URLs.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"

struct WorkflowWebhookRow {
  std::string node;
  std::vector<std::string> methods;
  std::optional<std::string> path;
  std::optional<std::string> webhook_id;
  std::optional<std::string> production_url;
  std::optional<std::string> test_url;

  Json to_json() const;
};

// HTTP methods of a webhook node: `httpMethod`, else the strings of `httpMethods`.
std::vector<std::string> webhook_methods(const Json& node);
// One row per node of type n8n-nodes-base.webhook, sorted by node name. URLs only with a base.
std::vector<WorkflowWebhookRow> workflow_webhook_rows(const Json& workflow,
                                                      const std::optional<std::string>& base_url);
Json webhook_rows_json(const std::vector<WorkflowWebhookRow>& rows);
// The "Webhooks:" section text; empty for no rows.
std::string webhooks_section_text(const std::vector<WorkflowWebhookRow>& rows, bool terminal);
