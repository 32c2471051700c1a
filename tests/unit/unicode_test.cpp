#include "unicode.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Trims, AsciiAndUnicodeWhiteSpace) {
  struct Case {
    std::string text, ascii, unicode;
  };
  const Case cases[] = {
      {"  tok \n", "tok", "tok"},
      {"\t\v\f\r a b \r\n", "a b", "a b"},
      {" \t\n", "", ""},
      {"", "", ""},
      // No-break space and ideographic space are Unicode white space only.
      {"\xc2\xa0tok\xe3\x80\x80", "\xc2\xa0tok\xe3\x80\x80", "tok"},
      {" \xe2\x80\x80x\xe2\x80\x8a ", "\xe2\x80\x80x\xe2\x80\x8a", "x"},
      {"\xc2\x85\xe2\x80\xa8\xe2\x80\xa9", "\xc2\x85\xe2\x80\xa8\xe2\x80\xa9", ""},
      // U+200B (zero width space) is not White_Space; "é" is kept whole.
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx", "\xe2\x80\x8bx"},
      {" \xc3\xa9 ", "\xc3\xa9", "\xc3\xa9"},
      // An invalid byte is not white space, even one that would be U+0085 as a code point.
      {"\x85tok\xa0", "\x85tok\xa0", "\x85tok\xa0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_ascii_whitespace(c.text), c.ascii) << c.text;
    EXPECT_EQ(trim_unicode_whitespace(c.text), c.unicode) << c.text;
    EXPECT_EQ(is_blank_unicode(c.text), c.unicode.empty()) << c.text;
  }
}

TEST(AsciiCase, LowersAndComparesOnlyAsciiLetters) {
  const std::pair<std::string, std::string> cases[] = {
      {"Content-TYPE", "content-type"}, {"HTTPS", "https"}, {"a1-_Z", "a1-_z"}, {"", ""},
      // Non-ASCII bytes pass through untouched (no locale, no Unicode mapping).
      {"\xc3\x89t\xc3\xa9", "\xc3\x89t\xc3\xa9"}, {"\xff" "AB", "\xff" "ab"}};
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(ascii_lower(in), out) << in;
    EXPECT_TRUE(iequals_ascii(in, out)) << in;
  }
  EXPECT_FALSE(iequals_ascii("\xc3\x89", "\xc3\xa9"));
  EXPECT_FALSE(iequals_ascii("ab", "abc"));
}

}  // namespace
