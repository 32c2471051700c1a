#include <gtest/gtest.h>

#include "json.h"
#include "webhook_rows.h"
#include "support/fixtures.h"

namespace webhook_rows_test {

namespace {

using fixture::parse;

TEST(WebhookRows, RowsFromNodes) {
  struct Case {
    std::string name;
    std::string workflow;
    std::optional<std::string> base;
    std::string rows_json;
  };
  const Case cases[] = {
      {"no nodes array", R"({"nodes":{}})", "http://h", "[]"},
      {"only webhook nodes count, sorted by name",
       R"({"nodes":[{"name":"b","type":"n8n-nodes-base.webhook","parameters":{"path":"/x/","httpMethod":"POST"},"webhookId":"w1"},
                    {"name":"set","type":"n8n-nodes-base.set"},
                    {"name":"a","type":"n8n-nodes-base.webhookX","parameters":{"path":"y"}},
                    {"name":"A","type":"n8n-nodes-base.webhook","parameters":{"httpMethods":["GET",1,"PUT"],"path":"y"}}]})",
       "http://h:5678///",
       R"([{"node":"A","methods":["GET","PUT"],"path":"y","production_url":"http://h:5678/webhook/y","test_url":"http://h:5678/webhook-test/y"},
           {"node":"b","methods":["POST"],"path":"x","webhook_id":"w1","production_url":"http://h:5678/webhook/x","test_url":"http://h:5678/webhook-test/x"}])"},
      {"a slash-only path gives no path and no URLs; no base gives no URLs",
       R"({"nodes":[{"type":"n8n-nodes-base.webhook","parameters":{"path":"/"}},
                    {"name":"n","type":"n8n-nodes-base.webhook","parameters":{"path":"p"}}]})",
       std::nullopt,
       R"([{"node":"<unnamed>","methods":[]},{"node":"n","methods":[],"path":"p"}])"},
      {"parameters that are no object give no methods",
       R"({"nodes":[{"name":"n","type":"n8n-nodes-base.webhook","parameters":"x","webhookId":""}]})", "http://h",
       R"([{"node":"n","methods":[],"webhook_id":""}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = workflow_webhook_rows(parse(c.workflow), c.base);
    EXPECT_EQ(compact_json(webhook_rows_json(rows)), compact_json(parse(c.rows_json)));
  }
}

}  // namespace

}  // namespace webhook_rows_test
