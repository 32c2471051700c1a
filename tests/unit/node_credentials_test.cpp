#include "node_credentials.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/wflo_runner.h"

namespace node_credentials_test {

namespace {

using fixture::parse;

std::string workflow_with_node(std::string_view node) {
  return R"({"id":"w1","name":"W","nodes":[{"name":"Other","id":"o1"},)" + std::string(node) +
         R"(],"connections":{}})";
}

Json written_node(const TempDir& dir) { return parse(dir.read("w.workflow.json"))["nodes"][1]; }

TEST(CredentialSet, StoresTheReference) {
  struct Case {
    std::string name, node, target;
    std::optional<std::string> cred_name;
    std::string credentials;
    bool changed;
  };
  const Case cases[] = {
      {"creates the object, id only", R"({"name":"N"})", "N", std::nullopt, R"({"httpHeaderAuth":{"id":"c1"}})", true},
      {"keeps the old name with a new id", R"({"name":"N","credentials":{"httpHeaderAuth":{"id":"c0","name":"Old","x":1}}})",
       "N", std::nullopt, R"({"httpHeaderAuth":{"id":"c1","name":"Old"}})", true},
      {"a given name wins", R"({"name":"N","credentials":{"httpHeaderAuth":{"id":"c0","name":"Old"}}})", "N", "New",
       R"({"httpHeaderAuth":{"id":"c1","name":"New"}})", true},
      {"other types stay; found by id", R"({"name":"N","id":"n1","credentials":{"slackApi":{"id":"s"}}})", "n1", "K",
       R"({"slackApi":{"id":"s"},"httpHeaderAuth":{"id":"c1","name":"K"}})", true},
      {"same reference is no change", R"({"name":"N","credentials":{"httpHeaderAuth":{"id":"c1","name":"K"}}})", "N", "K",
       R"({"httpHeaderAuth":{"id":"c1","name":"K"}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("w.workflow.json", workflow_with_node(c.node));
    auto out = set_node_credential(dir / "w.workflow.json", c.target, "httpHeaderAuth", "c1", c.cred_name);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(out->changed, c.changed);
    EXPECT_TRUE(json_equal(written_node(dir)["credentials"], parse(c.credentials)))
        << compact_json(written_node(dir));
  }
}

TEST(CredentialSet, Refusals) {
  struct Case {
    std::string name, file, node, kind, message;
  };
  const Case cases[] = {
      {"credentials is a text", workflow_with_node(R"({"name":"N","credentials":"x"})"), "N", "validation",
       "Node `N` has a non-object `credentials` field."},
      {"unknown node", workflow_with_node(R"({"name":"N"})"), "Z", "not_found", "Node `Z` was not found."},
      {"not a workflow", "[]", "N", "validation", "Workflow payload must be a JSON object."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("w.workflow.json", c.file);
    auto out = set_node_credential(dir / "w.workflow.json", c.node, "t", "c1", std::nullopt);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, c.kind);
    EXPECT_EQ(out.error().command, "credential");
    EXPECT_EQ(out.error().message, c.message);
    EXPECT_EQ(dir.read("w.workflow.json"), c.file);
  }
}

std::string header_node(std::string_view entries) {
  return R"({"name":"Fetch","id":"f1","type":"n8n-nodes-base.httpRequest","parameters":{"sendHeaders":true,)"
         R"("headerParameters":{"parameters":)" +
         std::string(entries) + "}}}";
}

TEST(SecretFind, ReadsTheFirstMatchingHeader) {
  struct Case {
    std::string name, file, node, header;
    std::optional<std::string> value;  // none: an error
    std::string kind, message;
  };
  const std::string missing = "Node `Fetch` has no inline `Authorization` header to extract.";
  const Case cases[] = {
      {"found by name", workflow_with_node(header_node(R"([{"name":"X","value":"x"},{"name":"Authorization","value":"Bearer s"}])")),
       "Fetch", "Authorization", "Bearer s", "", ""},
      {"found by id", workflow_with_node(header_node(R"([{"name":"Authorization","value":"={{ $env.T }}"}])")), "f1",
       "Authorization", "={{ $env.T }}", "", ""},
      {"two equal values", workflow_with_node(header_node(R"([{"name":"Authorization","value":"s"},{"name":"Authorization","value":"s"}])")),
       "Fetch", "Authorization", "s", "", ""},
      {"case differs", workflow_with_node(header_node(R"([{"name":"authorization","value":"s"}])")), "Fetch",
       "Authorization", std::nullopt, "not_found", missing},
      {"value not a text", workflow_with_node(header_node(R"([{"name":"Authorization","value":1}])")), "Fetch",
       "Authorization", std::nullopt, "not_found", missing},
      {"no header parameters", workflow_with_node(R"({"name":"Fetch","parameters":{}})"), "Fetch", "Authorization",
       std::nullopt, "not_found", missing},
      {"entries not an array", workflow_with_node(header_node(R"({"name":"Authorization"})")), "Fetch",
       "Authorization", std::nullopt, "not_found", missing},
      {"two different values", workflow_with_node(header_node(R"([{"name":"Authorization","value":"s1"},{"name":"Authorization","value":"s2"}])")),
       "Fetch", "Authorization", std::nullopt, "validation",
       "Node `Fetch` has more than one inline `Authorization` header, with different values."},
      {"no nodes array", R"({"name":"W"})", "Fetch", "Authorization", std::nullopt, "validation",
       "Workflow has no `nodes` array."},
      {"unknown node", workflow_with_node(R"({"name":"Fetch"})"), "Nope", "Authorization", std::nullopt, "not_found",
       "Node `Nope` was not found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("w.workflow.json", c.file);
    auto out = find_inline_header_value(dir / "w.workflow.json", c.node, c.header);
    if (c.value) {
      ASSERT_TRUE(out.ok()) << out.error().message;
      EXPECT_EQ(*out, *c.value);
    } else {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().kind, c.kind);
      EXPECT_EQ(out.error().command, "secret");
      EXPECT_EQ(out.error().message, c.message);
      // The secret never travels in an error.
      EXPECT_EQ(out.error().message.find("s1"), std::string::npos);
      EXPECT_EQ(out.error().hint.value_or("").find("s2"), std::string::npos);
    }
    EXPECT_EQ(dir.read("w.workflow.json"), c.file);  // a read never writes
  }
}

TEST(SecretApply, RewritesTheNode) {
  struct Case {
    std::string name, node, parameters, credentials;
  };
  const Case cases[] = {
      {"last header: headerParameters gone, sendHeaders false",
       header_node(R"([{"name":"Authorization","value":"a"},{"name":"Authorization","value":"b"}])"),
       R"({"sendHeaders":false,"authentication":"genericCredentialType","genericAuthType":"httpHeaderAuth"})",
       R"({"httpHeaderAuth":{"id":"c9","name":"Fetch Authorization"}})"},
      {"other headers stay, sendHeaders kept",
       header_node(R"([{"name":"X-Other","value":"o"},{"name":"Authorization","value":"a"}])"),
       R"({"sendHeaders":true,"headerParameters":{"parameters":[{"name":"X-Other","value":"o"}]},
           "authentication":"genericCredentialType","genericAuthType":"httpHeaderAuth"})",
       R"({"httpHeaderAuth":{"id":"c9","name":"Fetch Authorization"}})"},
      {"old reference replaced whole; other types kept",
       R"({"name":"Fetch","credentials":{"httpHeaderAuth":{"id":"old","name":"Old"},"x":{"id":"y"}}})",
       R"({"authentication":"genericCredentialType","genericAuthType":"httpHeaderAuth"})",
       R"({"httpHeaderAuth":{"id":"c9","name":"Fetch Authorization"},"x":{"id":"y"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("w.workflow.json", workflow_with_node(c.node));
    auto as_read = FileAsRead::read(dir / "w.workflow.json", "secret");
    ASSERT_TRUE(as_read.ok());
    SinceRead found = SinceRead::saved;
    auto out = apply_extracted_secret(*as_read, "Fetch", "Authorization", "httpHeaderAuth", "c9",
                                      "Fetch Authorization", WriteRoom{}, found);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(found, SinceRead::unchanged);
    EXPECT_TRUE(out->changed);
    const Json node = written_node(dir);
    EXPECT_TRUE(json_equal(node["parameters"], parse(c.parameters))) << compact_json(node);
    EXPECT_TRUE(json_equal(node["credentials"], parse(c.credentials))) << compact_json(node);
  }
}

TEST(SecretApply, RefusalsWriteNothing) {
  struct Case {
    std::string name, node, message;
  };
  const Case cases[] = {
      {"parameters not an object", R"({"name":"Fetch","parameters":[]})", "Node `parameters` must be an object."},
      {"credentials not an object", header_node(R"([{"name":"Authorization","value":"a"}])").insert(1, R"("credentials":1,)"),
       "Node `credentials` must be an object."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = workflow_with_node(c.node);
    dir.write("w.workflow.json", file);
    auto as_read = FileAsRead::read(dir / "w.workflow.json", "secret");
    ASSERT_TRUE(as_read.ok());
    SinceRead found = SinceRead::unchanged;
    auto out = apply_extracted_secret(*as_read, "Fetch", "Authorization", "t", "c9", std::nullopt, WriteRoom{}, found);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, "validation");
    EXPECT_EQ(out.error().message, c.message);
    EXPECT_EQ(dir.read("w.workflow.json"), file);
  }
}

}  // namespace

}  // namespace node_credentials_test
