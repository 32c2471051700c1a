// Unicode text helpers that the C++ library lacks: checking and repairing UTF-8, white space,
// full case mappings and the upper-case test, over UTF-8 text.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Decodes the scalar value starting at `pos`; `len` receives its length in bytes. An invalid
// sequence decodes as U+FFFD with length 1.
char32_t decode_utf8_at(std::string_view text, std::size_t pos, std::size_t& len);
void append_utf8(std::string& out, char32_t cp);

bool is_valid_utf8(std::string_view s);
// A copy with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);
// Appends the UTF-8 sequence at `i`, or U+FFFD for a byte that starts none; returns the next index.
std::size_t append_lossy_sequence(std::string& out, std::string_view s, std::size_t i);
// Number of Unicode scalar values (used for column widths).
std::size_t utf8_length(std::string_view s);

// ASCII letters lowered; every other byte kept (header names, URL schemes, filters).
std::string ascii_lower(std::string_view text);
// Equal apart from the case of ASCII letters.
bool iequals_ascii(std::string_view a, std::string_view b);
// `text` without leading and trailing ASCII white space (space, \t \n \v \f \r).
std::string_view trim_ascii_whitespace(std::string_view text);

// The White_Space property.
bool is_unicode_whitespace(char32_t cp);
// `text` without leading and trailing white space (Unicode White_Space).
std::string_view trim_unicode_whitespace(std::string_view text);
// True when `text` holds nothing but white space (or nothing at all).
bool is_blank_unicode(std::string_view text);

// The Uppercase property.
bool is_unicode_uppercase(char32_t cp);
// Full lower-case mapping of a whole text, final sigma included.
std::string unicode_lowercase(std::string_view text);
// Full upper-case mapping of one scalar value (one to three scalars).
std::string unicode_uppercase_char(char32_t cp);
