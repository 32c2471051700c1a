#include "webhook_trigger.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace webhook_trigger_test {

namespace {

using fixture::parse;

const std::string kLongProduction =
    "Production webhook 404s usually mean the path is wrong, the workflow is inactive, or n8n has not registered the "
    "webhook yet. Check `wflo workflow show <file>` for the expected URL and re-activate the workflow if needed.";
const std::string kLongTest =
    "Test webhook URLs only work while the workflow is listening in test mode in n8n. Use the editor test listener or "
    "call the production `/webhook/...` URL for active workflows.";

TEST(WebhookBody, ParsesJsonElseKeepsText) {
  struct Case {
    std::string name, bytes;
    Json expected;
    bool is_json;
  };
  const Case cases[] = {
      {"object", R"({"ok":true})", parse(R"({"ok":true})"), true},
      {"number between spaces", "  42 ", Json(42), true},
      {"quoted string", R"("hi")", Json("hi"), true},
      {"words", "not json", Json("not json"), false},
      {"form text", "a=1", Json("a=1"), false},
      {"invalid UTF-8", "ab\xff" "c", Json("ab\xef\xbf\xbd" "c"), false},
      {"empty", "", Json(""), false},
      {"trailing garbage", "{} x", Json("{} x"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(json_equal(parse_body_value(c.bytes), c.expected));
    EXPECT_EQ(is_json_text(c.bytes), c.is_json);
  }
}

TEST(WebhookBody, ErrorMessageSummarisesTheBody) {
  const std::string first = "Webhook returned HTTP 500 for `/webhook/abc`.";
  const std::string long_text(300, 'x');
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "\xc3\xa9";  // é, two bytes each
  struct Case {
    std::string name;
    Json body;
    std::string expected;
  };
  const Case cases[] = {
      {"message member trimmed", parse(R"({"message":"  Workflow failed.  ","code":0})"),
       first + " Response body: Workflow failed."},
      {"empty string", Json(""), first},
      {"only white space", Json(" \n\t "), first},
      {"null", Json(nullptr), first},
      {"object without a string message", parse(R"({"error":"x"})"), first + R"( Response body: {"error":"x"})"},
      {"array", parse("[1,2]"), first + " Response body: [1,2]"},
      {"cut to 200 characters", Json(long_text), first + " Response body: " + std::string(200, 'x')},
      {"cut after 200 characters, not bytes", Json(wide), first + " Response body: " + wide.substr(0, 400)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(webhook_error_message(500, "/webhook/abc", c.body), c.expected);
  }
}

TEST(WebhookHints, ShortHintByStatusAndPath) {
  EXPECT_EQ(webhook_404_hint(404, "/webhook-test/abc"),
            "Test webhook URLs only work while the workflow is listening in test mode in n8n.");
  EXPECT_EQ(webhook_404_hint(404, "/webhook/abc"),
            "Production webhook 404s usually mean the path is wrong, the workflow is inactive, or n8n has not "
            "registered the webhook yet.");
  EXPECT_FALSE(webhook_404_hint(404, "/webhook"));
  EXPECT_FALSE(webhook_404_hint(404, "/api/v1/x"));
  EXPECT_FALSE(webhook_404_hint(500, "/webhook/abc"));
}

TEST(WebhookHints, LongHintFollowsTheCalledPath) {
  struct Case {
    std::string name, code, base, target;
    std::optional<std::string> hint;
  };
  const Case cases[] = {
      {"root instance, production", "trigger.http_404", "http://h", "/webhook/abc", kLongProduction},
      {"root instance with slash, test", "trigger.http_404", "http://h/", "webhook-test/abc", kLongTest},
      {"absolute target whatever the base", "trigger.http_404", "http://h/n8n", "https://o/webhook/abc",
       kLongProduction},
      {"base with a sub-path keeps the old hint", "trigger.http_404", "http://h/n8n", "webhook/abc", "old"},
      {"another code passes", "trigger.http_500", "http://h", "/webhook/abc", "old"},
      {"unparsable base passes", "trigger.http_404", "::", "webhook/abc", "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppError e = AppError::api("trigger", c.code, "m").with_hint("old");
    e.http_status = std::stol(c.code.substr(c.code.find('_') + 1));  // as the call sets it
    AppError out = add_trigger_404_hint(e, c.base, c.target, "wflo workflow show <file>");
    EXPECT_EQ(out.hint, c.hint);
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.message, "m");
  }
  AppError usage = AppError::usage("trigger", "u");
  EXPECT_FALSE(add_trigger_404_hint(usage, "http://h", "/webhook/x", "wflo workflow show <file>").hint);
}

TEST(TriggerUrl, ResolvesTargetsBelowTheBaseUrl) {
  struct Case {
    std::string base, target, url;
  };
  const Case cases[] = {
      {"https://host/n8n", "webhook/abc", "https://host/n8n/webhook/abc"},
      {"https://host/n8n/", "/webhook/abc", "https://host/n8n/webhook/abc"},
      {"https://host", "///webhook/abc", "https://host/webhook/abc"},
      {"https://host", "webhook/abc?x=1", "https://host/webhook/abc?x=1"},
      {"https://host", "https://other/x", "https://other/x"},
      {"https://host", "//evil.example/x", "https://host/evil.example/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto url = trigger_target_url(c.base, c.target);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->str(), c.url);
  }
  auto url = trigger_target_url("https://host", "http://");
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().rfind("Invalid trigger URL: ", 0), 0u) << url.error();
  url = trigger_target_url("not a url", "webhook/x");
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().rfind("Failed to resolve the trigger target against not a url: ", 0), 0u)
      << url.error();
  // The base URL's password is never shown.
  url = trigger_target_url("http://u:SECRET@host", "webhook/a\tb");
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), "Failed to resolve the trigger target against http://u:***@host: invalid character in URL");
  // A mistyped URL is no path below the base URL: refused, naming the fault alone.
  for (const char* mistyped : {"ht!tp://u:SECRET@host/x", "ftp://u:SECRET@host/x", "/x://y", "hxxps://host/x"}) {
    url = trigger_target_url("https://host/n8n", mistyped);
    ASSERT_FALSE(url) << mistyped;
    EXPECT_EQ(url.error(), "The trigger target looks like a URL, but its scheme is not http or https.");
  }
  // The scheme's case does not matter.
  url = trigger_target_url("https://host", "HTTPS://other/x");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->str(), "https://other/x");
  // An empty target would call the base URL itself.
  for (const char* empty : {"", "/", "///"}) {
    url = trigger_target_url("https://host/n8n", empty);
    ASSERT_FALSE(url) << empty;
    EXPECT_EQ(url.error(), "The webhook path must not be empty.");
  }
}

TEST(TriggerReply, HeadersAndJsonForm) {
  auto headers = reply_header_map({{"X-B", "a=1"}, {"x-b", "b=2"}, {"Content-Type", "text/plain"},
                                   {"X-Odd", "caf\xc3\xa9"}, {"X-Tab", "a\tb"}});
  TriggerResponse reply{201, headers, Json("ok")};
  EXPECT_EQ(compact_json(reply.serialize()),
            R"({"status":201,"headers":{"content-type":"text/plain","x-b":"b=2","x-odd":"","x-tab":"a\tb"},"body":"ok"})");
}

}  // namespace

}  // namespace webhook_trigger_test
