/*
 * Pulls the webhook nodes out of a workflow document and reports them as JSON or as a text
 * section. workflow_webhook_rows does the reading: it checks the shape of what it touches, skips
 * what does not fit, and builds rows that own their strings, so the document is not needed
 * afterwards. The two renderers, webhook_rows_json and webhooks_section_text, work from those rows
 * alone and keep their order.
 */
#include "webhook_rows.h"

#include <algorithm>

#include "secret_scan.h"
#include "term.h"
#include "url.h"

// Unset optionals leave their key out instead of writing null, while `methods` is present even
// when empty, as [].
Json WorkflowWebhookRow::to_json() const {
  Json out = Json::object();
  out["node"] = node;
  out["methods"] = Json::array();
  for (const auto& m : methods) out["methods"].push_back(m);
  if (path) out["path"] = *path;
  if (webhook_id) out["webhook_id"] = *webhook_id;
  if (production_url) out["production_url"] = *production_url;
  if (test_url) out["test_url"] = *test_url;
  return out;
}

std::vector<std::string> webhook_methods(const Json& node) {
  std::vector<std::string> out;
  if (!node.is_object()) return out;
  auto params = node.find("parameters");
  if (params == node.end() || !params->is_object()) return out;
  // A string `httpMethod` wins and the list is not looked at; one of another type falls through to
  // `httpMethods`. A node with neither gives an empty list, which the text section shows as "-".
  auto single = params->find("httpMethod");
  if (single != params->end() && single->is_string()) {
    out.push_back(single->get<std::string>());
    return out;
  }
  auto many = params->find("httpMethods");
  if (many != params->end() && many->is_array()) {
    for (const auto& m : *many)
      if (m.is_string()) out.push_back(m.get<std::string>());
  }
  return out;
}

std::vector<WorkflowWebhookRow> workflow_webhook_rows(const Json& workflow,
                                                      const std::optional<std::string>& base_url) {
  std::vector<WorkflowWebhookRow> rows;
  if (!workflow.is_object()) return rows;
  auto nodes = workflow.find("nodes");
  if (nodes == workflow.end() || !nodes->is_array()) return rows;
  std::optional<std::string> base;
  if (base_url) {
    std::string b = redact_url_password(*base_url);
    while (!b.empty() && b.back() == '/') b.pop_back();
    base = b;
  }
  for (const auto& node : *nodes) {
    if (!node.is_object()) continue;
    auto type = node.find("type");
    if (type == node.end() || !type->is_string() || type->get<std::string>() != "n8n-nodes-base.webhook")
      continue;
    WorkflowWebhookRow row;
    auto name = node.find("name");
    row.node = (name != node.end() && name->is_string()) ? name->get<std::string>() : "<unnamed>";
    row.methods = webhook_methods(node);
    auto params = node.find("parameters");
    if (params != node.end() && params->is_object()) {
      auto p = params->find("path");
      if (p != params->end() && p->is_string()) {
        std::string trimmed = trim_slashes(p->get<std::string>());
        // A path with nothing left after trimming counts as no path, so the row gets no URLs
        // instead of ones ending in "/webhook/".
        if (!trimmed.empty()) row.path = trimmed;
      }
    }
    auto wid = node.find("webhookId");
    if (wid != node.end() && wid->is_string()) row.webhook_id = wid->get<std::string>();
    if (base && row.path) {
      row.production_url = *base + "/webhook/" + *row.path;
      row.test_url = *base + "/webhook-test/" + *row.path;
    }
    rows.push_back(std::move(row));
  }
  // The stable sort keeps nodes of equal name, such as several "<unnamed>" ones, in their order in
  // the workflow, so the output does not vary between runs.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const WorkflowWebhookRow& a, const WorkflowWebhookRow& b) { return a.node < b.node; });
  return rows;
}

Json webhook_rows_json(const std::vector<WorkflowWebhookRow>& rows) {
  Json out = Json::array();
  for (const auto& r : rows) out.push_back(r.to_json());
  return out;
}

std::string webhooks_section_text(const std::vector<WorkflowWebhookRow>& rows, bool terminal) {
  if (rows.empty()) return "";
  std::string text = "Webhooks:\n";
  for (const auto& r : rows) {
    std::string methods;
    for (std::size_t i = 0; i < r.methods.size(); ++i) {
      if (i) methods += ",";
      methods += r.methods[i];
    }
    if (methods.empty()) methods = "-";
    // The values come from the workflow document, so each passes through display_text with the
    // caller's `terminal` flag before it is joined to the fixed labels.
    text += "  " + display_text(r.node, terminal) + " [" + display_text(methods, terminal) + "] path=" +
            display_text(r.path.value_or("-"), terminal) + " webhook_id=" + display_text(r.webhook_id.value_or("-"), terminal) + "\n";
    if (r.production_url) text += "  production: " + display_text(*r.production_url, terminal) + "\n";
    if (r.test_url) text += "  test: " + display_text(*r.test_url, terminal) + "\n";
  }
  return text;
}
