#include "unicode.h"

#include <string>

#include <gtest/gtest.h>

namespace unicode_test {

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

TEST(Utf8, LengthAndLossyCopy) {
  EXPECT_EQ(utf8_length("\xc3\xa9t\xc3\xa9"), 3u);
  EXPECT_EQ(lossy_utf8("ok\xc0\xaf"), "ok\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
  EXPECT_TRUE(is_valid_utf8("\xf0\x9f\x98\x80"));
}

// The checker, the decoder and the repair share one reading of a sequence: at each edge of
// the ranges (overlong forms, surrogates, past U+10FFFF, cut short) they must agree.
TEST(Utf8, CheckDecodeAndRepairAgreeAtTheEdges) {
  struct Case {
    std::string text;
    bool valid;
    char32_t cp;
  };
  const Case cases[] = {
      {"A", true, 0x41},
      {"\xc2\x80", true, 0x80},
      {"\xc1\xbf", false, 0},  // overlong U+007F
      {"\xdf\xbf", true, 0x7FF},
      {"\xe0\x9f\xbf", false, 0},  // overlong U+07FF
      {"\xe0\xa0\x80", true, 0x800},
      {"\xed\x9f\xbf", true, 0xD7FF},
      {"\xed\xa0\x80", false, 0},  // a surrogate
      {"\xef\xbf\xbd", true, 0xFFFD},  // a real U+FFFD is three bytes long
      {"\xf0\x8f\xbf\xbf", false, 0},  // overlong U+FFFF
      {"\xf0\x90\x80\x80", true, 0x10000},
      {"\xf4\x8f\xbf\xbf", true, 0x10FFFF},
      {"\xf4\x90\x80\x80", false, 0},
      {"\xf5\x80\x80\x80", false, 0},
      {"\xe2\x82", false, 0},  // cut short
      {"\x80", false, 0},
      {"\xc3(", false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
    // Past the eight-byte ASCII stride too.
    EXPECT_EQ(is_valid_utf8("12345678" + c.text + "abcdefgh"), c.valid) << c.text;
    std::size_t len = 0;
    EXPECT_EQ(decode_utf8_at(c.text, 0, len), c.valid ? c.cp : 0xFFFD) << c.text;
    EXPECT_EQ(len, c.valid ? c.text.size() : 1u) << c.text;
    const std::string repaired = lossy_utf8(c.text);
    EXPECT_TRUE(is_valid_utf8(repaired)) << c.text;
    EXPECT_EQ(utf8_length(repaired), utf8_length(c.text)) << c.text;
    if (c.valid) EXPECT_EQ(repaired, c.text);
    else EXPECT_EQ(repaired.substr(0, 3), "\xef\xbf\xbd") << c.text;
  }
}

}  // namespace

}  // namespace unicode_test
