/*
 * Table-driven checks of URL handling and of the request header check that goes with it. Most
 * tests turn text into a Url through must_parse, run one operation on it (serialise, append,
 * resolve, compare or plan a redirect) and compare the resulting string with the expected one, so
 * parser and serialiser faults show up in nearly every table. Tests that expect a refusal also pin
 * the exact error text or what it must leave out. No state is shared between tests, and nothing
 * here opens a connection.
 */
#include "url.h"

#include <gtest/gtest.h>

#include "http.h"

namespace url_test {

namespace {

// A failed parse is recorded without ending the test, and an empty Url comes back so the caller
// can go on. The error is only read when the expectation fails, because the streamed message is
// evaluated only then.
Url must_parse(const std::string& text) {
  auto url = parse_url(text);
  EXPECT_TRUE(url) << text << ": " << url.error();
  return url ? *url : Url{};
}

TEST(UrlParse, SerialisesNormalisedForm) {
  struct Case { std::string in, out; bool cannot_be_base; };
  // A port is dropped only when it is the scheme's default, so :443 goes under https and :80 under
  // http while :8080 stays. The host is lowercased but the path keeps its case. "localhost:5678"
  // has no "//", so "localhost" is read as a scheme and the result cannot be a base.
  const Case cases[] = {
      {"https://host", "https://host/", false},
      {"HTTPS://Host.Example:443/N8N", "https://host.example/N8N", false},
      {"http://h:8080/a/./b/../c", "http://h:8080/a/c", false},
      {"http://h/a b?x=1 2#f", "http://h/a%20b?x=1%202#f", false},
      {"http://user:pw@h:80/p", "http://user:pw@h/p", false},
      {"http://[::1]:5678/x", "http://[::1]:5678/x", false},
      {"http:\\\\h\\a\\b", "http://h/a/b", false},
      {"  http://h/x  ", "http://h/x", false},
      {"localhost:5678", "localhost:5678", true},
      {"mailto:someone@example.com", "mailto:someone@example.com", true},
      {"foo://h", "foo://h", false},
      {"file:///tmp/x", "file:///tmp/x", false},
  };
  for (const auto& c : cases) {
    Url url = must_parse(c.in);
    EXPECT_EQ(url.str(), c.out) << c.in;
    EXPECT_EQ(url.cannot_be_base(), c.cannot_be_base) << c.in;
  }
}

TEST(UrlParse, RejectsWithReason) {
  struct Case { std::string in, reason; };
  const Case cases[] = {
      {"", "relative URL without a base"},
      {"host/n8n", "relative URL without a base"},
      {"/just/a/path", "relative URL without a base"},
      {"1http://h", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://h:99999/", "invalid port number"},
      {"http://h:12ab/", "invalid port number"},
      {"http://a b/", "invalid domain character"},
      {"http://h/x\r\nHost: evil", "invalid character in URL"},
      {"http://[::1/", "invalid IPv6 address"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.in);
    // Stops the test here, since a successful result has no error to read on the next line.
    ASSERT_FALSE(url) << c.in;
    EXPECT_EQ(url.error(), c.reason) << c.in;
  }
}

TEST(UrlEncode, PathSegmentIsAlwaysOneSegment) {
  struct Case { std::string in, out; };
  // Input counts as raw text, so "%" itself becomes "%25". "." and ".." are encoded because they
  // would otherwise act as path navigation; "..." has no such meaning and stays.
  const Case cases[] = {
      {"abc", "abc"},           {"a b", "a%20b"},       {"x/y", "x%2Fy"},
      {".", "%2E"},             {"..", "%2E%2E"},       {"...", "..."},
      {"a.b", "a.b"},           {"100%", "100%25"},     {"?#", "%3F%23"},
      {"\xC3\xA9", "%C3%A9"},   {"a\\b", "a%5Cb"},      {"~-_!$&'()*+,;=:@", "~-_!$&'()*+,;=:@"},
      {"\x01\x7F", "%01%7F"},   {"{`\"<>}", "%7B%60%22%3C%3E%7D"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_path_segment(c.in), c.out) << c.in;
}

TEST(UrlEncode, AppendSegmentsToRoots) {
  struct Case { std::string base; std::vector<std::string> segments; std::string out; };
  // New segments go before the query and fragment. An empty segment yields a trailing slash, and
  // the slash in "a/b" is encoded so that it adds one segment, not two.
  const Case cases[] = {
      {"https://host", {"api", "v1"}, "https://host/api/v1"},
      {"https://host/n8n", {"api", "v1"}, "https://host/n8n/api/v1"},
      {"https://host/n8n?tenant=a#frag", {"api"}, "https://host/n8n/api?tenant=a#frag"},
      {"http://h/api/v1", {"workflows", ""}, "http://h/api/v1/workflows/"},
      {"http://h/api/v1", {"workflows", "a/b"}, "http://h/api/v1/workflows/a%2Fb"},
      {"foo://h", {"api"}, "foo://h/api"},
  };
  for (const auto& c : cases) {
    Url url = must_parse(c.base);
    for (const auto& s : c.segments) ASSERT_TRUE(append_path_segment(url, s));
    EXPECT_EQ(url.str(), c.out) << c.base;
  }
  Url opaque = must_parse("mailto:x");
  EXPECT_FALSE(append_path_segment(opaque, "api"));
}

TEST(UrlEncode, FormEncodingUsesPlusAndUpperHex) {
  struct Case { std::string in, out; };
  // Unlike path segments, form encoding turns a space into "+" and encodes "~", so the two
  // encoders are not interchangeable.
  const Case cases[] = {
      {"a b", "a+b"}, {"b=c", "b%3Dc"}, {"*-._", "*-._"}, {"~", "%7E"}, {"\xC3\xBC", "%C3%BC"},
      {"a+b&c", "a%2Bb%26c"}, {"", ""}, {"eyJ==", "eyJ%3D%3D"},
  };
  for (const auto& c : cases) EXPECT_EQ(form_encode(c.in), c.out) << c.in;

  Url url = must_parse("http://h/x?keep=1");
  // Pairs follow the existing query after "&". An empty name or value still keeps its "=", giving
  // "&=v" and "sp+ace=".
  append_query_pairs(url, {{"a", "b=c"}, {"", "v"}, {"sp ace", ""}});
  EXPECT_EQ(url.str(), "http://h/x?keep=1&a=b%3Dc&=v&sp+ace=");
  Url bare = must_parse("http://h/x");
  // An empty list must not leave a bare "?" behind.
  append_query_pairs(bare, {});
  EXPECT_EQ(bare.str(), "http://h/x");
}

TEST(UrlOrigin, SchemeHostAndEffectivePort) {
  struct Case { std::string a, b; bool same; };
  const Case cases[] = {
      {"http://h/x", "http://h:80/y", true},
      {"http://H/x", "http://h/x", true},
      {"https://h/", "https://h:443/", true},
      {"http://h/", "https://h/", false},
      {"http://h:1/", "http://h:2/", false},
      {"http://127.0.0.1/", "http://localhost/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_origin(must_parse(c.a), must_parse(c.b)), c.same) << c.a << " " << c.b;
}

TEST(UrlResolve, RelativeReferences) {
  struct Case { std::string base, ref, out; };
  // A relative path replaces whatever follows the base's last slash: "/a/b" with "c" gives "/a/c",
  // while "/n8n/" keeps its folder. Surplus ".." steps stop at the root.
  const Case cases[] = {
      {"http://h/a/b?q=1", "c", "http://h/a/c"},
      {"http://h/a/b?q=1", "/x", "http://h/x"},
      {"http://h/a/b?q=1", "//o:9/p", "http://o:9/p"},
      {"http://h/a/b?q=1", "?z=2", "http://h/a/b?z=2"},
      {"http://h/a/b?q=1", "../../../x", "http://h/x"},
      {"http://h/a/b?q=1", "", "http://h/a/b?q=1"},
      {"http://h/a/b", "#frag", "http://h/a/b#frag"},
      {"http://h/a/b", "https://o/", "https://o/"},
      {"https://host/n8n/", "webhook/abc", "https://host/n8n/webhook/abc"},
      {"https://host/", "webhook/abc?x=1", "https://host/webhook/abc?x=1"},
      {"https://host/n8n/", "./a/./b/..", "https://host/n8n/a/"},
  };
  for (const auto& c : cases) {
    auto url = resolve_reference(must_parse(c.base), c.ref);
    ASSERT_TRUE(url) << c.ref << ": " << url.error();
    EXPECT_EQ(url->str(), c.out) << c.base << " + " << c.ref;
  }
}

TEST(RedirectPlan, RefusesDowngradeAndOtherSchemes) {
  // Each case sets exactly one of the two optionals: the target to follow or the reason for
  // refusing.
  struct Case { std::string from, location; std::optional<std::string> to, refused; };
  // Moving from http to https is allowed, the reverse is not. "//o/b" takes the scheme of the page
  // it came from, and the fragment "#x" is dropped from the target.
  const Case cases[] = {
      {"https://h/a", "/b", "https://h/b", std::nullopt},
      {"http://h/a", "https://o/b#x", "https://o/b", std::nullopt},
      {"https://h/a", "http://h/b", std::nullopt, "refused a redirect from https to http"},
      {"https://h/a", "//o/b", "https://o/b", std::nullopt},
      {"http://h/a", "ftp://h/b", std::nullopt, "refused a redirect to a `ftp` URL"},
      {"http://h/a", "http://:x/", std::nullopt, "invalid redirect location: empty host"},
  };
  for (const auto& c : cases) {
    auto next = plan_redirect(must_parse(c.from), c.location);
    std::optional<std::string> refused;
    if (!next) refused = next.error();
    // Comparing optionals covers both directions: an unexpected refusal fails here as much as a
    // missing one.
    EXPECT_EQ(refused, c.refused) << c.from << " -> " << c.location;
    if (c.to) {
      ASSERT_TRUE(next);
      EXPECT_EQ(next->str(), *c.to);
    }
  }
}

TEST(HeaderChecks, TokensAndValues) {
  struct Case { std::string method, name, value; bool ok; };
  // An empty value is accepted but an empty name or method is not. The explicit length 3 keeps the
  // NUL inside the value; built from the bare literal, the string would end at "a" and be valid.
  const Case cases[] = {
      {"GET", "X-N8N-API-KEY", "abc", true},
      {"get", "browser-id", "", true},
      {"GET", "Cookie", "n8n-auth=a\r\nX-Evil: 1", false},
      {"GET", "Cookie", "a\nb", false},
      {"GET", "Cookie", std::string("a\0b", 3), false},
      {"GET", "Bad Name", "v", false},
      {"GET", "", "v", false},
      {"GET", "X:Y", "v", false},
      {"GE T", "X", "v", false},
      {"", "X", "v", false},
  };
  for (const auto& c : cases) {
    HttpRequest r;
    r.method = c.method;
    r.headers = {{c.name, c.value}};
    auto valid = validate_request_headers(r);
    EXPECT_EQ(valid.ok(), c.ok) << c.method << " " << c.name;
    if (!valid) {
      EXPECT_EQ(valid.error().find("n8n-auth"), std::string::npos) << "the value must not be quoted";
    }
  }
}

}  // namespace

}  // namespace url_test
