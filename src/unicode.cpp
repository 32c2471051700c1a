/*
 * Checks, repairs, measures, trims and case-maps UTF-8 text. One length test decides what a valid
 * sequence is; decoding, validation, lossy copying and counting build on it and move on by the
 * length it gives, or by one byte to get past an invalid one. Case mappings and letter properties
 * come from tables that are searched by bisection and so have to be sorted. No state is kept
 * between calls, and the trimming functions return views into the caller's text, usable only while
 * that text lives.
 */
#include "unicode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
std::size_t utf8_seq_len(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = s.size() - i;
  auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
  // 0x80 to 0xBF cannot start a sequence, and 0xC0 and 0xC1 could only start overlong forms, so
  // they fall through to the final 0. The size test comes first, so cont does not read past the
  // end.
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    // The highest code point, U+10FFFF, is F4 8F BF BF, so a second byte of 0x90 or more after F4
    // is out of range.
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

struct CaseMapping {
  std::uint32_t cp;
  const char* mapped;
};
struct CodeRange {
  std::uint32_t lo, hi;
};

#include "unicode_tables.inc"

// Needs a table sorted by cp. lower_bound gives the first entry not below cp, which may be a
// larger one, hence the equality test. Null means there is no entry.
template <std::size_t N>
const char* find_mapping(const CaseMapping (&table)[N], char32_t cp) {
  auto it = std::lower_bound(std::begin(table), std::end(table), static_cast<std::uint32_t>(cp),
                             [](const CaseMapping& m, std::uint32_t c) { return m.cp < c; });
  if (it != std::end(table) && it->cp == cp) return it->mapped;
  return nullptr;
}

// Needs ranges sorted by lo that do not overlap. The one before the first range starting above cp
// is the only candidate: with {10,20} and {30,40}, 25 steps back to {10,20} and fails on hi.
template <std::size_t N>
bool in_ranges(const CodeRange (&table)[N], char32_t cp) {
  auto it = std::upper_bound(std::begin(table), std::end(table), static_cast<std::uint32_t>(cp),
                             [](std::uint32_t c, const CodeRange& r) { return c < r.lo; });
  if (it == std::begin(table)) return false;
  --it;
  return cp >= it->lo && cp <= it->hi;
}

bool is_cased(char32_t cp) { return in_ranges(kCasedRanges, cp); }
bool is_case_ignorable(char32_t cp) { return in_ranges(kCaseIgnorableRanges, cp); }

// Capital sigma becomes final sigma at the end of a word: a cased letter before it (case
// ignorables skipped) and none after it.
bool is_final_sigma(std::string_view text, std::size_t pos, std::size_t len) {
  bool cased_before = false;
  // Walks backwards one character at a time: continuation bytes are passed until another kind of
  // byte or the start of the text, then the character is decoded forwards from there.
  for (std::size_t i = pos; i > 0;) {
    std::size_t start = i - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t l = 0;
    char32_t cp = decode_utf8_at(text, start, l);
    i = start;
    if (is_case_ignorable(cp)) continue;
    cased_before = is_cased(cp);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t i = pos + len; i < text.size();) {
    std::size_t l = 0;
    char32_t cp = decode_utf8_at(text, i, l);
    i += l;
    if (is_case_ignorable(cp)) continue;
    return !is_cased(cp);
  }
  return true;
}

}  // namespace

char32_t decode_utf8_at(std::string_view s, std::size_t pos, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  len = utf8_seq_len(s, pos);
  if (len == 0) {
    len = 1;
    return 0xFFFD;
  }
  if (len == 1) return b0;
  // Indexed by sequence length: the mask for the payload bits of the lead byte. E2 82 AC has
  // length 3, so cp goes 0x02, 0x82, 0x20AC.
  static constexpr unsigned char kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t cp = b0 & kLeadBits[len];
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Most text is ASCII: step over eight such bytes at a time.
    if (s.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      // A clear top bit in all eight bytes means eight complete characters, so the jump lands on a
      // character boundary.
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    std::size_t n = utf8_seq_len(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::size_t append_lossy_sequence(std::string& out, std::string_view s, std::size_t i) {
  std::size_t n = utf8_seq_len(s, i);
  if (n == 0) {
    out += "\xEF\xBF\xBD";
    return i + 1;
  }
  out.append(s.substr(i, n));
  return i + n;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) i = append_lossy_sequence(out, s, i);
  return out;
}

// An invalid byte counts as one, so the result matches the number of characters lossy_utf8 would
// write.
std::size_t utf8_length(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_seq_len(s, i);
    i += n == 0 ? 1 : n;
    ++count;
  }
  return count;
}

bool is_unicode_whitespace(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The zero width space, U+200B, lies just outside this range and does not count as white
      // space.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_ascii_whitespace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t len = 0;
    if (!is_unicode_whitespace(decode_utf8_at(text, start, len))) break;
    start += len;
  }
  // A last byte that is plain ASCII and not white space ends the text by itself: no need to
  // walk it (an ASCII byte never belongs to a longer sequence).
  if (start < text.size()) {
    const auto last = static_cast<unsigned char>(text.back());
    if (last < 0x80 && !is_unicode_whitespace(last)) return text.substr(start);
  }
  // White space may occur inside the text, so end moves up only after a non-space character: for
  // "a b " it becomes 1, then 3, and the last space is cut.
  std::size_t end = start;
  for (std::size_t i = start; i < text.size();) {
    std::size_t len = 0;
    bool space = is_unicode_whitespace(decode_utf8_at(text, i, len));
    i += len;
    if (!space) end = i;
  }
  return text.substr(start, end - start);
}

bool is_blank_unicode(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

bool is_unicode_uppercase(char32_t cp) { return in_ranges(kUppercaseRanges, cp); }

std::string unicode_lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = decode_utf8_at(text, i, len);
    // Tested before the table, which gives one fixed answer per character, while sigma has two
    // lower-case forms. The test looks at the source text, not at out.
    if (cp == 0x03A3 && is_final_sigma(text, i, len)) {
      append_utf8(out, 0x03C2);
    } else if (const char* mapped = find_mapping(kLowerMappings, cp)) {
      out += mapped;
    } else {
      // Copies the source bytes rather than encoding cp again, so an invalid byte that reaches
      // this branch is kept as it is instead of becoming U+FFFD.
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string unicode_uppercase_char(char32_t cp) {
  if (const char* mapped = find_mapping(kUpperMappings, cp)) return mapped;
  std::string out;
  append_utf8(out, cp);
  return out;
}
