// JSON values and our own writer. Values are nlohmann::ordered_json (objects keep insertion
// order); the text forms are ours, because hashes are computed over them.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "result_base.h"

using Json = nlohmann::ordered_json;

inline constexpr int kMaxJsonDepth = 512;

// Appends one byte inside a quoted string: the short escapes for quote, backslash, \b \t
// \n \f \r, \u00xx for other control bytes. TOML basic strings also escape DEL, in capitals.
// Other bytes are copied as they are.
enum class AsciiEscape { json, toml };
void append_escaped_ascii(std::string& out, unsigned char c, AsciiEscape style);
// Appends `s` as a JSON string literal. Invalid UTF-8 is written as U+FFFD.
void append_json_string(std::string& out, std::string_view s);
// Appends a double in the program's notation (shortest round-trip digits, plain notation for
// decimal exponents -5..15, `null` when not finite).
void append_json_double(std::string& out, double d);

// Compact text: no white space at all.
std::string compact_json(const Json& value);
void append_compact_json(std::string& out, const Json& value);
// Pretty text: two spaces per level, no trailing line feed. `level` is the starting indentation.
std::string pretty_json(const Json& value);
void append_pretty_json(std::string& out, const Json& value, int level = 0);

// Where the elements of a list go while it is parsed: each element of a top-level array, or of
// the array under `member` of a top-level object, is passed to `shape` (when set) and moved into
// `items` as soon as it is complete; the document keeps an empty array in its place. So a long
// list is held once, element by element, never as a document and a copy.
// When the reader drops the elements it passed so far (it reads the text again from the start,
// a repeated member starts the list over, or the text fails), `drop` (when set) is told how many
// went through `shape`, so that a caller that kept something of them forgets it: no element
// counts twice.
struct JsonItemSink {
  std::string_view member;
  std::vector<Json>* items = nullptr;
  std::function<void(Json&)> shape;
  std::function<void(std::size_t)> drop;
};

// The usual reader is our own, with the library's where ours cannot convert a number; the
// library alone is the reference the usual one is checked against.
enum class JsonReader { usual, library };

// The pretty text of a value from its compact text (as compact_json writes it), without
// building the value again: the same bytes as pretty_json of the value.
std::string pretty_json_from_compact(std::string_view compact);

// Parses one JSON value. Fails on invalid UTF-8, a byte order mark, nesting deeper than
// kMaxJsonDepth and any syntax error. The error names the line and column and what was
// expected; it quotes at most 32 bytes of the text and nothing from inside a string.
Result<Json, std::string> parse_json(std::string_view text, const JsonItemSink* sink = nullptr,
                                     JsonReader reader = JsonReader::usual);
// As parse_json, for text typed on the command line: the error quotes none of it, not even a
// word outside strings.
Result<Json, std::string> parse_argument_json(std::string_view text);
// As parse_json, for a file's text the caller has already found to be valid UTF-8. A key
// written twice in one object fails it ("duplicate key `{key}` at {path}", the object's path
// from `$`): read as one of its two values, the file would mean what nobody wrote, and whatever
// rewrote it would lose the other unseen.
Result<Json, std::string> parse_utf8_json(std::string_view text);
// As parse_json, but every invalid UTF-8 sequence reads as U+FFFD (a server's reply).
Result<Json, std::string> parse_json_lossy(std::string_view text, const JsonItemSink* sink = nullptr,
                                           JsonReader reader = JsonReader::usual);

// The member `key` of an object; null for a missing member and for anything but an object.
const Json* json_member(const Json& value, std::string_view key);
// The member `key` when it is an array (an object); null otherwise.
const Json* json_array_field(const Json& value, std::string_view key);
const Json* json_object_field(const Json& value, std::string_view key);
// The string member `key` of an object; none for anything else.
std::optional<std::string> json_string_field(const Json& value, std::string_view key);
// The value, or null for none.
template <class T>
Json json_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}
// The boolean member `key` of an object; none for anything else.
std::optional<bool> json_bool_field(const Json& value, std::string_view key);

// Equality as the program needs it: integer != float, object member order irrelevant.
bool json_equal(const Json& a, const Json& b);

// Removes `key` from an object by moving the last member into its place. Returns whether a
// member was removed. No-op on non-objects.
bool json_swap_remove(Json& object, std::string_view key);
