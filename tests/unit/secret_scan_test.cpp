#include "secret_scan.h"
#include "validate.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/wflo_runner.h"

namespace {

using fixture::parse;

// The one finding code of `value` stored under `field` ("" when none), or "" for no finding.
std::string scan_one(const std::string& value, const std::optional<std::string>& field) {
  std::vector<Diagnostic> out;
  scan_value_for_secrets(Json(value), "$.x", field, "f.json", out);
  EXPECT_LE(out.size(), 1u);
  return out.empty() ? "" : out[0].code;
}

const std::string kBegin = "-----BEGIN ";
const std::string kKeyEnd = "PRIVATE KEY-----";

TEST(SecretScan, EachKindFiresAndItsNearMissDoesNot) {
  struct Case {
    std::string name, value;
    std::optional<std::string> field;
    std::string code;
  };
  const std::string pem = kBegin + "RSA " + kKeyEnd + "\nMIIEow...\n-----END RSA " + kKeyEnd;
  const Case cases[] = {
      {"empty", "", "password", ""},
      {"blanks only, Unicode ones too", " \t\u00a0\u3000 ", "password", ""},
      {"expression", "={{ $json.token }}", "token", ""},
      {"template braces", "{{ anything }}", "token", ""},
      {"private key inside an expression", "={{ '" + pem + "' }}", std::nullopt, ""},
      {"env reference", "Bearer {{$env.X}} and more", "authorization", ""},
      {"json reference", "abc $json.id", "password", ""},
      {"node reference", "$node[\"A\"].json", "password", ""},
      {"parameter reference", "$parameter[\"p\"]", "password", ""},
      {"placeholder in capitals", "YOUR-API-KEY", "apiKey", ""},
      {"placeholder with a suffix", "changeme123", "password", ""},
      {"placeholder words", "replace-me please", "token", ""},
      {"angle token", "<TOKEN>", "token", ""},
      {"angle secret", "<secret>", "secret", ""},
      {"angle word that is no placeholder", "<tokens>", "token", "workflow.sensitive_field_literal"},
      {"PEM private key", pem, std::nullopt, "workflow.private_key_literal"},
      {"PEM key parts in reverse order", kKeyEnd + " x " + kBegin + "y", std::nullopt, "workflow.private_key_literal"},
      {"PEM public key", kBegin + "PUBLIC KEY-----", std::nullopt, ""},
      {"PEM in lower case", "-----begin " + std::string("private key-----"), std::nullopt, ""},
      {"URL with credentials", "https://user:pa55@example.com/x", std::nullopt, "workflow.url_embeds_credentials"},
      {"URL with credentials and an @ in the password", "postgres://u:p@ss@db:5432", std::nullopt,
       "workflow.url_embeds_credentials"},
      {"URL with an empty password", "https://user:@example.com", std::nullopt, ""},
      {"URL with an empty user", "https://:pw@example.com", std::nullopt, ""},
      {"URL without a password", "https://user@example.com", std::nullopt, ""},
      {"credentials only after the first slash", "https://example.com/a:b@c", std::nullopt, ""},
      {"text and a blank before the URL", "see https://u:p@h.example", std::nullopt, ""},
      {"no scheme", "://u:p@h", std::nullopt, ""},
      {"URL test falls through to the field test", "https://u:@h", "password", "workflow.sensitive_field_literal"},
      {"OpenAI key", "sk-" + std::string(17, 'a'), std::nullopt, "workflow.secret_literal"},
      {"OpenAI prefix too short", "sk-" + std::string(16, 'a'), std::nullopt, ""},
      {"GitHub classic token", "ghp_" + std::string(16, 'b'), std::nullopt, "workflow.secret_literal"},
      {"GitHub classic too short", "ghp_" + std::string(15, 'b'), std::nullopt, ""},
      {"GitHub fine-grained token", "github_pat_" + std::string(9, 'c'), std::nullopt, "workflow.secret_literal"},
      {"GitHub fine-grained too short", "github_pat_" + std::string(8, 'c'), std::nullopt, ""},
      {"Slack bot token", "xoxb-1234567", std::nullopt, "workflow.secret_literal"},
      {"Slack bot too short", "xoxb-123456", std::nullopt, ""},
      {"Slack user token", "xoxp-1234567", std::nullopt, "workflow.secret_literal"},
      {"token prefix is case-sensitive", "XOXP-1234567", std::nullopt, ""},
      {"Bearer and nine characters", "Bearer abcdefghi", std::nullopt, "workflow.secret_literal"},
      {"bearer in any case", "BEARER abcdefghi", std::nullopt, "workflow.secret_literal"},
      {"Bearer and eight characters goes on to the field test", "Bearer abcdefgh", "authorization",
       "workflow.sensitive_field_literal"},
      {"Bearer and eight characters, plain field", "Bearer abcdefgh", "header", ""},
      {"surrounding blanks are trimmed before the length test", "  xoxb-123456  ", std::nullopt, ""},
      {"token shape wins over the field name", "xoxb-1234567", "password", "workflow.secret_literal"},
      {"password field", "hunter2", "password", "workflow.sensitive_field_literal"},
      {"X-API-Key field", "abc", "X-API-Key", "workflow.sensitive_field_literal"},
      {"client_secret field", "abc", "client_secret", "workflow.sensitive_field_literal"},
      {"Authorization field", "abc", "Authorization", "workflow.sensitive_field_literal"},
      {"bearerToken field", "abc", "bearerToken", "workflow.sensitive_field_literal"},
      {"passwords field", "abc", "passwords", ""},
      {"tokenizer field", "abc", "tokenizer", ""},
      {"no field name", "hunter2", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan_one(c.value, c.field), c.code);
  }
}

TEST(SecretScan, WalkPathsFieldNamesAndTheValueNeverShown) {
  const Json doc = parse(R"({"nodes":[{"parameters":{
      "password":["s3cret-value"], "passwords":["s3cret-value"], "token": 12345, "flag": true,
      "headerParameters":{"parameters":[{"name":"Authorization","value":"Bearer abcdefghijklmnop"}]}}}]})");
  std::vector<Diagnostic> out;
  scan_value_for_secrets(doc, "$", std::nullopt, "w.json", out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].code, "workflow.sensitive_field_literal");
  EXPECT_EQ(out[0].path, "$.nodes[0].parameters.password[0]");
  EXPECT_EQ(out[1].code, "workflow.secret_literal");
  EXPECT_EQ(out[1].path, "$.nodes[0].parameters.headerParameters.parameters[0].value");
  for (const auto& d : out) {
    EXPECT_EQ(d.severity, DiagnosticSeverity::Warning);
    EXPECT_EQ(d.file, "w.json");
    EXPECT_EQ(d.suggestion, "Move the value into n8n credentials or an env-backed expression before committing.");
    const std::string shown = compact_json(diagnostic_to_json(d));
    EXPECT_EQ(shown.find("s3cret"), std::string::npos);
    EXPECT_EQ(shown.find("abcdefghijklmnop"), std::string::npos);
  }
  EXPECT_EQ(out[0].message, "Found a literal value in a field name that usually stores secrets.");
  EXPECT_EQ(out[1].message, "Found a literal value that looks like a secret token or key.");
}

TEST(SecretScan, FileScanCoversAnyTopLevelWhileValidateSkipsArrays) {
  TempDir dir;
  dir.write("a.workflow.json", R"(["ghp_0123456789abcdefghij", "xoxb-1234567890"])");
  auto scanned = scan_workflow_file_secrets(dir / "a.workflow.json");
  ASSERT_TRUE(scanned.ok());
  ASSERT_EQ(scanned->size(), 2u);
  EXPECT_EQ((*scanned)[0].path, "$[0]");
  EXPECT_EQ((*scanned)[1].path, "$[1]");
  auto validated = validate_workflow_file(dir / "a.workflow.json");
  ASSERT_TRUE(validated.ok());
  ASSERT_EQ(validated->size(), 1u);
  EXPECT_EQ((*validated)[0].code, "workflow.not_object");

  dir.write("b.json", "[");
  auto broken = scan_workflow_file_secrets(dir / "b.json");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().command, "validate");
  EXPECT_EQ(broken.error().exit_code, 10);
}

TEST(SecretScan, FieldNameNormalisation) {
  EXPECT_EQ(normalize_field_name("X-API_Key 2é"), "xapikey2");
  EXPECT_TRUE(is_sensitive_field_name("refresh_token"));
  EXPECT_TRUE(is_sensitive_field_name("SSH Passphrase"));
  EXPECT_FALSE(is_sensitive_field_name("tokens"));
  EXPECT_FALSE(is_sensitive_field_name(""));
  // Separators, case and other characters anywhere in the name are ignored, at the end too.
  struct Case {
    const char* name;
    bool sensitive;
  } cases[] = {{"X-API-KEY", true},      {"api_key_", true},     {"Client Secret!", true}, {"tokenize", false},
               {"keyapi", false},        {"pass word", true},    {"é-token", true},        {"authorizationé", true},
               {"secrets", false},       {"-", false},           {"TOKEN", true},          {"oken", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_sensitive_field_name(c.name), c.sensitive) << c.name;
  }
}

// The password of a URL's user part is masked however the URL is spelt: with or without a
// scheme or its slashes, blanks around it, without a user name, with `@`, `:`, `/`, `?` and `#`
// inside the password. A text without a password stays as it is; one whose path or query holds
// a `:` and an `@` loses more than a password would, never less.
TEST(SecretScan, UrlPasswordIsMaskedInEverySpelling) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"http://user:pw@h:5678/x", "http://user:***@h:5678/x"},
      {"HTTPS://user:pw@h", "HTTPS://user:***@h"},
      {"user:pw@127.0.0.1", "user:***@127.0.0.1"},
      {"user:pw@127.0.0.1:9/api", "user:***@127.0.0.1:9/api"},
      {"http://user:p@s:s@h", "http://user:***@h"},
      {"user:p@s:s@h", "user:***@h"},
      {"http://:pw@h", "http://:***@h"},
      {":pw@h", ":***@h"},
      {"http:user:pw@h", "http:user:***@h"},
      {"user:p@s:s@h/mailto:x", "user:***@h/mailto:x"},
      {"http:/user:pw@h", "http:/user:***@h"},
      {"http:\\\\user:pw@h", "http:\\\\user:***@h"},
      {"ftp://ops:pw@h?q=a:b@c#f", "ftp://ops:***@c#f"},
      {" http://user:pw@h", " http://user:***@h"},
      {"\thttp://user:pw@h \t", "\thttp://user:***@h \t"},
      {"\t user:pw@h", "\t user:***@h"},
      {"http://u:p/w@h:9", "http://u:***@h:9"},
      {"http://user:p#w@h", "http://user:***@h"},
      {"http://user:p?w@h/x", "http://user:***@h/x"},
      {"HTTP://user:p%2Fw@h:9", "HTTP://user:***@h:9"},
      {"http://user:p:w@[::1", "http://user:***@[::1"},
      {"mailto:ops:pw@example.com", "mailto:ops:***@example.com"},
      {"http://h/a:b@c", "http://h/a:***@c"},
      {"http://h?u=a:b@c", "http://h?u=a:***@c"},
      // No password: the text is left alone.
      {"http://user@h", "http://user@h"},
      {"http://user:@h", "http://user:@h"},
      {"localhost:5678", "localhost:5678"},
      {"http://h/a@b:c", "http://h/a@b:c"},
      {"mailto:ops@example.com", "mailto:ops@example.com"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_url_password(c.text), c.shown) << c.text;
}

}  // namespace
