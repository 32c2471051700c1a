/*
 * Reads JSON text into a Json document, writes documents back as compact or indented text, and
 * offers comparison, removal and typed lookups on them. The parse functions meet in
 * parse_valid_utf8, where FastParser reads the text first; the library's parser, feeding
 * DomBuilder, takes over when a number will not convert or when the caller asks for a reader other
 * than the usual one. With a sink, the elements of one list go to it as they are read and an empty
 * array stays in the document. Those elements are provisional until the parse succeeds:
 * drop_delivered takes them back on failure or before a second read.
 */
#include "json.h"

#include "unicode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace {

// The longest value, -9223372036854775808, takes 20 characters, so the buffer of 24 holds any
// value and to_chars cannot run out of room.
void append_int(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
void append_uint(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Two spaces a level. The level must not be negative: the cast to an unsigned size would turn it
// into a huge count.
void append_indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

// A repeated key keeps its first position and takes the last value, as the library does; the
// first key repeated goes to `repeated` when given.
template <class It>
Json make_object(It begin, It end, std::optional<std::string>* repeated = nullptr) {
  Json object = Json::object();
  // Reaches the vector under the object, so members are placed without the library's own search
  // for the key. Keeping the keys unique is then this function's job.
  auto& slots = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
  const auto count = static_cast<std::size_t>(end - begin);
  // Room for every member up front means the slots do not move during the loop. The index below
  // holds views of the keys stored in them, and a short string keeps its characters inside itself,
  // so a reallocation would leave those views dangling.
  slots.reserve(count);
  std::unordered_map<std::string_view, std::size_t> index;
  // Up to 16 members a plain scan finds a repeat; from 17 on the hash index keeps the work from
  // growing with the square of the count.
  bool indexed = count > 16;
  for (auto member = begin; member != end; ++member) {
    auto& [k, v] = *member;
    // The size of the list stands for "not found".
    std::size_t found = slots.size();
    if (indexed) {
      auto it = index.find(k);
      if (it != index.end()) found = it->second;
    } else {
      for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i].first == k) found = i;
    }
    // For members a=1, b=2, a=3 the result is a=3, b=2, and `repeated` receives "a". A later
    // repeat of another key leaves `repeated` as it is.
    if (found < slots.size()) {
      if (repeated && !*repeated) *repeated = slots[found].first;
      slots[found].second = std::move(v);
      continue;
    }
    slots.emplace_back(std::move(k), std::move(v));
    if (indexed) index.emplace(slots.back().first, slots.size() - 1);
  }
  return object;
}

Json make_object(std::vector<std::pair<std::string, Json>> members) { return make_object(members.begin(), members.end()); }

// The elements passed to the sink so far are void: the list is read again from its start, or
// the text failed.
void drop_delivered(const JsonItemSink* sink) {
  if (!sink) return;
  // The count goes out before the clear, so the callback learns how many elements are void. It is
  // not called when there were none.
  if (sink->drop && !sink->items->empty()) sink->drop(sink->items->size());
  sink->items->clear();
}

// "line L, column C" of a byte offset; columns count characters, from 1.
std::string text_place(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      // UTF-8 continuation bytes (10xxxxxx) are passed over, so a character of three bytes moves
      // the column by one.
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Builds the document from parser events. The library's own builder grows each object's member
// vector one insert at a time, and since a member's key is const every growth deep-copies the
// members already there; here members are gathered in a movable vector and placed once.
class DomBuilder {
 public:
  // Both arguments are kept by reference or pointer and must outlive the builder. A null sink
  // means the whole document goes to `root`.
  DomBuilder(Json& root, const JsonItemSink* sink) : root_(root), sink_(sink) {}
  std::string error;

  // An event handler returns true to let the library go on. False stops the read, and the handlers
  // that return it set `error` first.
  bool null() { return add(Json(nullptr)); }
  bool boolean(bool v) { return add(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return add(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return add(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return add(Json(v)); }
  bool string(Json::string_t& v) { return add(Json(std::move(v))); }
  // JSON text has no binary values; the handler is here because the library's event interface asks
  // for it.
  bool binary(Json::binary_t&) { return add(Json()); }
  bool start_object(std::size_t) {
    // Tested before the push, so kMaxJsonDepth containers may be open at once and the next one is
    // refused.
    if (stack_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) return too_deep();
    stack_.push_back(Frame{true, {}, {}, {}, false});
    return true;
  }
  bool key(Json::string_t& k) {
    // The key waits in its object's frame until the value is complete. A nested container gets a
    // frame of its own, so the outer key survives the whole of it, and add() then moves it into
    // the member.
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() {
    // The frame comes off the stack before add(), so the finished object lands in its parent, or
    // in the root when nothing else is open.
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    return add(make_object(std::move(frame.members)));
  }
  bool start_array(std::size_t) {
    if (stack_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) return too_deep();
    // The list the sink takes: a top-level array, or the array under its member of a top-level
    // object. A repeated member starts the list over, as a repeated key keeps the last value.
    bool sunk = sink_ && (stack_.empty() || (stack_.size() == 1 && stack_[0].object && stack_[0].key == sink_->member));
    if (sunk) drop_delivered(sink_);
    stack_.push_back(Frame{false, {}, {}, {}, sunk});
    return true;
  }
  bool end_array() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    Json array = Json::array();
    // The gathered vector moves in whole. For the sink's list it is empty, because add() sent the
    // elements elsewhere, so the document keeps an empty array in that place.
    array.get_ref<Json::array_t&>() = std::move(frame.elements);
    return add(std::move(array));
  }
  // The library's own text quotes the token it read: only its position and kind are kept.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // The library's position counts the bytes read, the offending one included, so that byte lies
    // one before it.
    error_offset = position > 0 ? position - 1 : 0;
    // 406 is the library's id for a number that overflows.
    number_error = ex.id == 406;
    if (number_error) error_offset = position;  // just past the number
    error = number_error ? "number overflow; expected a number within the range of a double" : "invalid JSON";
    return false;
  }
  std::size_t error_offset = 0;
  bool number_error = false;
  // The usual reader refuses deep text before the library sees it; this holds for the library
  // read alone, where the event tells no position.
  bool too_deep() {
    // parse_valid_utf8 cuts this to the size of the text, so the message names the end of the text
    // as its place.
    error_offset = std::string_view::npos;
    error = "recursion limit exceeded; expected at most 512 levels of nesting";
    return false;
  }

 private:
  struct Frame {
    bool object;
    std::vector<std::pair<std::string, Json>> members;
    std::vector<Json> elements;
    std::string key;
    bool sunk;  // elements go to the sink
  };

  // Puts a finished value where the innermost open container wants it: the root when none is open,
  // a member under the waiting key, the sink's list, or the array's own elements.
  bool add(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Frame& top = stack_.back();
    if (top.object) {
      top.members.emplace_back(std::move(top.key), std::move(value));
    } else if (top.sunk) {
      // Shaping comes before the push, so the sink's list holds elements in their final form.
      if (sink_->shape) sink_->shape(value);
      sink_->items->push_back(std::move(value));
    } else {
      top.elements.push_back(std::move(value));
    }
    return true;
  }

  Json& root_;
  const JsonItemSink* sink_;
  std::vector<Frame> stack_;
};

}  // namespace

// Takes one ASCII character; bytes from 0x80 up are the caller's to handle, since they would be
// copied through as they are.
void append_escaped_ascii(std::string& out, unsigned char c, AsciiEscape style) {
  static constexpr char kLowerHex[] = "0123456789abcdef";
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: break;
  }
  const bool toml = style == AsciiEscape::toml;
  if (c < 0x20 || (toml && c == 0x7F)) {
    const char* hex = toml ? kUpperHex : kLowerHex;
    out += "\\u00";
    out += hex[c >> 4];
    out += hex[c & 0xF];
  } else {
    out += static_cast<char>(c);
  }
}

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    // Plain ASCII needs no escape: copy the run at once.
    std::size_t run = i;
    while (run < s.size()) {
      unsigned char b = static_cast<unsigned char>(s[run]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
      ++run;
    }
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // The call deals with the bytes from i on and returns the index where the scan resumes, so
      // one turn can consume several bytes.
      i = append_lossy_sequence(out, s, i);
    } else {
      append_escaped_ascii(out, c, AsciiEscape::json);
      ++i;
    }
  }
  out += '"';
}

// Writes the shortest digits that read back as the same double, laid out as a plain decimal for
// middling sizes and with an exponent for the rest. A finite value gets a decimal point or an
// exponent, so it reads back as a float and not as an integer.
void append_json_double(std::string& out, double d) {
  // JSON has no spelling for infinity or NaN.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Zero is settled here so that its sign survives: -0.0 compares equal to 0 but is written with
  // the minus.
  if (d == 0) {
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  bool negative = false;
  if (sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  std::size_t e_pos = sci.find('e');
  std::string digits;
  // Dropping the point leaves the bare digits: 1234.5 arrives as 1.2345e+03 and becomes digits
  // "12345" with exponent 3.
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exp = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars accepts a minus but no leading plus, so the plus is stepped over.
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exp);
  if (negative) out += '-';
  int n = static_cast<int>(digits.size());
  // Plain notation covers magnitudes from 0.00001 up to, but not including, 1e16.
  if (exp >= -5 && exp <= 15) {
    if (exp >= 0) {
      // The digits all belong to the whole part, which is filled up with zeros: 1500 has digits
      // "15" and exponent 3, so two zeros follow, then ".0".
      if (n <= exp + 1) {
        out += digits;
        out.append(static_cast<std::size_t>(exp + 1 - n), '0');
        out += ".0";
      } else {
        // The point falls inside the digits, after exp + 1 of them: "12345" with exponent 3 gives
        // 1234.5.
        out.append(digits, 0, static_cast<std::size_t>(exp + 1));
        out += '.';
        out.append(digits, static_cast<std::size_t>(exp + 1));
      }
    } else {
      out += "0.";
      // 0.00012 has digits "12" and exponent -4, so three zeros stand between the point and the
      // digits.
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    }
    return;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits, 1);
  }
  // The exponent is written with its sign and without padding: 1e-7 and 1.5e+300.
  out += exp < 0 ? "e-" : "e+";
  append_int(out, exp < 0 ? -exp : exp);
}

static void append_scalar(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: append_int(out, v.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: append_uint(out, v.get<std::uint64_t>()); break;
    case Json::value_t::number_float: append_json_double(out, v.get<double>()); break;
    case Json::value_t::string: append_json_string(out, v.get_ref<const std::string&>()); break;
    // These kinds have no JSON text, so they are written as null to keep the output valid.
    case Json::value_t::binary:
    case Json::value_t::discarded:
    default: out += "null"; break;
  }
}

// Members go out in the order the object stores them. The recursion is as deep as the value is
// nested; documents parsed here stay within kMaxJsonDepth.
void append_compact_json(std::string& out, const Json& v) {
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [k, val] : v.items()) {
      if (!first) out += ',';
      first = false;
      append_json_string(out, k);
      out += ':';
      append_compact_json(out, val);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& el : v) {
      if (!first) out += ',';
      first = false;
      append_compact_json(out, el);
    }
    out += ']';
  } else {
    append_scalar(out, v);
  }
}

// `level` is the depth of the line the value starts on. The caller has already written that line's
// indent or its key, so the value begins at once; the lines inside are indented by level + 1 and
// the closing bracket by level. No newline follows the value.
void append_pretty_json(std::string& out, const Json& v, int level) {
  if (v.is_object()) {
    if (v.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (const auto& [k, val] : v.items()) {
      if (!first) out += ",\n";
      first = false;
      append_indent(out, level + 1);
      append_json_string(out, k);
      out += ": ";
      append_pretty_json(out, val, level + 1);
    }
    out += '\n';
    append_indent(out, level);
    out += '}';
  } else if (v.is_array()) {
    if (v.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    bool first = true;
    for (const auto& el : v) {
      if (!first) out += ",\n";
      first = false;
      append_indent(out, level + 1);
      append_pretty_json(out, el, level + 1);
    }
    out += '\n';
    append_indent(out, level);
    out += ']';
  } else {
    append_scalar(out, v);
  }
}

// Indents compact text without building a document, so numbers and escapes keep their exact
// spelling. The input must be compact JSON with balanced brackets: white space outside strings
// would be copied into the result, and a stray closing bracket would take the level below zero.
std::string pretty_json_from_compact(std::string_view in) {
  std::string out;
  out.reserve(in.size() + in.size() / 2);
  int level = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    switch (c) {
      case '"': {
        // Copy the string whole; only an escaped quote or backslash can hide its end.
        std::size_t j = i + 1;
        while (j < in.size() && in[j] != '"') j += in[j] == '\\' ? 2 : 1;
        // substr stops at the end of the input, so a string that is not closed is copied as far as
        // it goes.
        out.append(in.substr(i, j + 1 - i));
        i = j;
        break;
      }
      case '{':
      case '[':
        // An empty object or array stays on one line, as append_pretty_json writes it, and leaves
        // the level alone.
        if (i + 1 < in.size() && in[i + 1] == (c == '{' ? '}' : ']')) {
          out += c;
          out += in[++i];
          break;
        }
        out += c;
        out += '\n';
        append_indent(out, ++level);
        break;
      case '}':
      case ']':
        out += '\n';
        // The level drops before the indent is written, so the closing bracket lines up with the
        // line that opened it.
        append_indent(out, --level);
        out += c;
        break;
      case ',':
        out += ",\n";
        append_indent(out, level);
        break;
      case ':': out += ": "; break;
      default: out += c; break;
    }
  }
  return out;
}

std::string compact_json(const Json& value) {
  std::string out;
  append_compact_json(out, value);
  return out;
}

std::string pretty_json(const Json& value) {
  std::string out;
  append_pretty_json(out, value, 0);
  return out;
}

namespace {

// The usual document, parsed without the library's lexer, which copies every string byte by
// byte: a strict reader of the same grammar. Every error is found here and described without
// the text inside a string value (the library's messages quote the token whole, and building
// that quote for a long unterminated string costs several copies of it). A number it cannot
// convert (out of range of its conversion) leaves the document to the library, which reads
// the whole text again; the rest is still checked first, so the library meets no error but a
// number's.
class FastParser {
 public:
  // `done` means the value is complete. `library` means the grammar holds but a number did not
  // convert, so the value must not be used. `failed` means error() tells why.
  enum class Outcome { done, library, failed };

  // `quote` off: an error names what stands at its place without quoting a byte of it.
  // `once`: a key written twice in one object fails the text, naming the key and the object.
  FastParser(std::string_view text, const JsonItemSink* sink, bool quote = true, bool once = false)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), sink_(sink), quote_(quote),
        once_(once) {}

  // Reads one value and requires that only white space follows it. The object keeps its position,
  // stack and error state, so it serves a single parse.
  Outcome parse(Json& out) {
    skip_space();
    if (p_ < end_ && *p_ == '[' && sink_) {
      if (!sunk_array(1)) return Outcome::failed;
      out = Json::array();
    } else if (!value(out, 0, sink_ != nullptr)) {
      return Outcome::failed;
    }
    skip_space();
    if (p_ != end_) {
      fail(p_, "expected the end of the text after the value, found " + found(p_));
      return Outcome::failed;
    }
    // Reached only after the whole text has passed the grammar, so a syntax error anywhere wins
    // over a number that did not convert.
    return unsure_ ? Outcome::library : Outcome::done;
  }

  // Meaningful only after fail() has set the place. A repeated key sets none, so test repeated()
  // first.
  std::size_t error_offset() const { return static_cast<std::size_t>(error_at_ - begin_); }
  const std::string& error() const { return error_; }
  // The failure is a repeated key: error() is the whole text, with no place in it.
  bool repeated() const { return repeated_; }

 private:
  bool fail(const char* at, std::string what) {
    // The first error stands, so a caller that fails again on the way out cannot replace it. The
    // result is false to let callers write `return fail(...)`.
    if (error_.empty()) {
      error_at_ = at;
      error_ = std::move(what);
    }
    return false;
  }

  // The object just closed holds `key` twice. Its path is only known on the way out: every
  // enclosing value adds its step (within) as the failure passes it.
  bool repeated_key(const std::string& key) {
    repeated_ = true;
    error_ = "duplicate key `" + key + "` at ";
    return false;
  }
  bool within(std::string step) {
    if (repeated_) steps_.push_back(std::move(step));
    return false;
  }
  static std::string index_step(std::size_t i) { return "[" + std::to_string(i) + "]"; }

 public:
  // Steps were added from the inside out, so they are read backwards. For {"a":[{"b":1,"b":2}]}
  // they are "[0]" then ".a", and the text becomes: duplicate key `b` at $.a[0]. Call it once,
  // after a failure for which repeated() is true.
  void finish_repeated() {
    error_ += '$';
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) error_ += *it;
  }

 private:

  static bool delimiter(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == ',' || c == ':' || c == '[' || c == ']' ||
           c == '{' || c == '}' || c == '"' || static_cast<unsigned char>(c) < 0x20;
  }

  // What stands at `at`, for an error: a word outside strings is quoted, at most 32 bytes of it.
  std::string found(const char* at) const {
    // The end is tested before the byte is read, as there is none to read there.
    if (at == end_) return "the end of the text";
    const auto c = static_cast<unsigned char>(*at);
    if (c == '"') return "a string";
    if (c < 0x20) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      return std::string("the control character U+00") + kHex[c >> 4] + kHex[c & 0xF];
    }
    if (!quote_) return described(*at);
    if (delimiter(*at)) return std::string("'") + *at + "'";
    const char* stop = at;
    while (stop < end_ && !delimiter(*stop) && stop - at < 32) ++stop;
    // Cut before a character the limit split.
    const bool cut = stop < end_ && !delimiter(*stop);
    while (cut && stop > at && (static_cast<unsigned char>(*stop) & 0xC0) == 0x80) --stop;
    return "'" + std::string(at, stop) + (cut ? "...'" : "'");
  }

  static std::string described(char c) {
    switch (c) {
      case ',': return "a comma";
      case ':': return "a colon";
      case '[': return "an opening bracket";
      case ']': return "a closing bracket";
      case '{': return "an opening brace";
      case '}': return "a closing brace";
      case ' ': case '\n': case '\r': case '\t': return "white space";
      default: return (c >= '0' && c <= '9') || c == '-' ? "a number" : "a word";
    }
  }

  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(std::string_view word) {
    // The length test keeps the comparison inside the text. What follows the word is left to the
    // caller: for "trueish" this succeeds, and the caller then fails on "ish".
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      return fail(p_, "expected a value, found " + found(p_));
    p_ += word.size();
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(unsigned& code, const char* escape) {
    if (end_ - p_ < 4) return fail(escape, "invalid \\u escape in a string; expected four hexadecimal digits");
    code = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex(p_[i]);
      if (h < 0) return fail(escape, "invalid \\u escape in a string; expected four hexadecimal digits");
      code = code * 16 + static_cast<unsigned>(h);
    }
    p_ += 4;
    return true;
  }

  // At the opening quote. The text is valid UTF-8 already.
  bool string(std::string& out) {
    // Kept for the error of an unclosed string, which names where the string began and not the far
    // end of the text.
    const char* open = p_;
    ++p_;
    const char* run = p_;
    while (true) {
      while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
      if (p_ == end_) return fail(open, "the string that starts here is not closed; expected '\"' before the end of the text");
      if (static_cast<unsigned char>(*p_) < 0x20)
        return fail(p_, found(p_) + " in a string; expected it written as an escape");
      // Unescaped text is copied a run at a time. The run restarts after each escape, whose
      // decoded character has been appended in between.
      out.append(run, p_);
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      const char* escape = p_;
      if (++p_ == end_) return fail(open, "the string that starts here is not closed; expected '\"' before the end of the text");
      char e = *p_++;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned code = 0;
          if (!hex4(code, escape)) return false;
          // A low surrogate is valid only as the second half of a pair, which the next branch
          // consumes together with the first.
          if (code >= 0xDC00 && code <= 0xDFFF)
            return fail(escape, "invalid \\u escape in a string; expected a high surrogate before a low one");
          if (code >= 0xD800 && code <= 0xDBFF) {
            unsigned low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
              return fail(escape, "invalid \\u escape in a string; expected a low surrogate after a high one");
            const char* second = p_;
            p_ += 2;
            if (!hex4(low, second)) return false;
            if (low < 0xDC00 || low > 0xDFFF)
              return fail(second, "invalid \\u escape in a string; expected a low surrogate after a high one");
            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, static_cast<char32_t>(code));
          break;
        }
        default:
          return fail(escape, "invalid escape in a string; expected one of \\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u");
      }
      run = p_;
    }
  }

  // Walks the JSON number grammar first and converts afterwards, because from_chars alone would
  // accept spellings JSON forbids. It also receives any byte that starts no other value and
  // reports it as "expected a value".
  bool number(Json& out) {
    const char* start = p_;
    auto invalid = [&](std::string_view expected) {
      const std::string what = quote_ ? "invalid number " + found(start) : "invalid number";
      return fail(start, what + "; expected " + std::string(expected));
    };
    bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return invalid("a digit after '-'");
    // No digit may follow a leading zero. In "01" the number ends after the 0, and the caller then
    // rejects the 1.
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      if (!negative) return fail(start, "expected a value, found " + found(start));
      return invalid("a digit after '-'");
    }
    bool integral = true;
    if (p_ < end_ && *p_ == '.') {
      integral = false;
      if (++p_ == end_ || *p_ < '0' || *p_ > '9') return invalid("a digit after '.'");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return invalid("a digit in the exponent");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (integral) {
      // As the library reads them: negative integers signed, the others unsigned.
      if (negative) {
        std::int64_t v = 0;
        auto r = std::from_chars(start, p_, v);
        if (r.ec == std::errc() && r.ptr == p_) {
          out = Json(static_cast<Json::number_integer_t>(v));
          return true;
        }
      } else {
        std::uint64_t v = 0;
        auto r = std::from_chars(start, p_, v);
        if (r.ec == std::errc() && r.ptr == p_) {
          out = Json(static_cast<Json::number_unsigned_t>(v));
          return true;
        }
      }
    }
    // Fractions and exponents come here, and so do integers too wide for 64 bits:
    // 18446744073709551616 is one past the unsigned range and becomes a double.
    double d = 0;
    auto r = std::from_chars(start, p_, d);
    if (r.ec != std::errc() || r.ptr != p_ || !std::isfinite(d)) {
      // Too small or too large for the conversion: the library decides, once the rest is checked.
      unsure_ = true;
      // A placeholder that lets the check go on; the library's read replaces the whole document.
      out = Json(0.0);
      return true;
    }
    out = Json(d);
    return true;
  }

  // The elements of the list the sink takes, at its opening bracket; `depth` is the list's.
  bool sunk_array(int depth) {
    // The sink's member may appear twice in the object. The later list replaces the earlier one,
    // so what was delivered before is taken back.
    drop_delivered(sink_);
    ++p_;
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (std::size_t i = 0;; ++i) {
      Json element;
      // The path step matters only for a repeated key; for other failures within() just passes the
      // false on.
      if (!value(element, depth, false)) return within(index_step(i));
      // Once the library has to read the text, what this reader builds is only checked.
      if (!unsure_) {
        if (sink_->shape) sink_->shape(element);
        sink_->items->push_back(std::move(element));
      }
      skip_space();
      if (p_ == end_ || (*p_ != ']' && *p_ != ','))
        return fail(p_, "expected ',' or ']' after an array element, found " + found(p_));
      if (*p_++ == ']') return true;
      skip_space();
    }
  }

  bool too_deep() { return fail(p_, "recursion limit exceeded; expected at most 512 levels of nesting"); }

  // `top`: the top-level object, whose member of the sink's name may be the sunk list.
  bool value(Json& out, int depth, bool top) {
    if (p_ == end_) return fail(p_, "expected a value, found the end of the text");
    switch (*p_) {
      case '{': {
        // `depth` counts the containers already open around this value, so the new one is number
        // depth + 1.
        if (depth + 1 > kMaxJsonDepth) return too_deep();
        ++p_;
        // The members of every open object share one stack, so an object's members are
        // gathered without a vector of their own.
        const std::size_t base = members_.size();
        skip_space();
        if (p_ < end_ && *p_ == '}') {
          ++p_;
          out = Json::object();
          return true;
        }
        while (true) {
          // A comma before the closing brace fails here too, since a quote must follow each comma.
          if (p_ == end_ || *p_ != '"') return fail(p_, "expected a member name, found " + found(p_));
          std::string key;
          if (!string(key)) return false;
          skip_space();
          if (p_ == end_ || *p_ != ':') return fail(p_, "expected ':' after a member name, found " + found(p_));
          ++p_;
          skip_space();
          Json member;
          // `top` is true only when parse() has a sink, so sink_ is not null here.
          if (top && p_ < end_ && *p_ == '[' && key == sink_->member) {
            // The object is one level and the list inside it another, hence two more than the
            // object's own surroundings.
            if (!sunk_array(depth + 2)) return within("." + key);
            member = Json::array();
          } else if (!value(member, depth + 1, false)) {
            return within("." + key);
          }
          members_.emplace_back(std::move(key), std::move(member));
          skip_space();
          if (p_ == end_ || (*p_ != '}' && *p_ != ','))
            return fail(p_, "expected ',' or '}' after an object member, found " + found(p_));
          if (*p_++ == '}') {
            std::optional<std::string> twice;
            // Only the entries from `base` on are this object's; those below belong to objects
            // still open. `base` is an index because nested objects may have made the vector
            // reallocate. make_object moves the entries out, and the resize then discards what is
            // left of them.
            out = make_object(members_.begin() + static_cast<std::ptrdiff_t>(base), members_.end(),
                              once_ ? &twice : nullptr);
            members_.resize(base);
            return twice ? repeated_key(*twice) : true;
          }
          skip_space();
        }
      }
      case '[': {
        if (depth + 1 > kMaxJsonDepth) return too_deep();
        ++p_;
        Json array = Json::array();
        auto& elements = array.get_ref<Json::array_t&>();
        skip_space();
        if (p_ < end_ && *p_ == ']') {
          ++p_;
          out = std::move(array);
          return true;
        }
        while (true) {
          // The element is created first and filled in place. Nested values grow their own
          // vectors, so this reference stays valid until the next turn.
          elements.emplace_back();
          if (!value(elements.back(), depth + 1, false)) return within(index_step(elements.size() - 1));
          skip_space();
          if (p_ == end_ || (*p_ != ']' && *p_ != ','))
            return fail(p_, "expected ',' or ']' after an array element, found " + found(p_));
          if (*p_++ == ']') {
            out = std::move(array);
            return true;
          }
          skip_space();
        }
      }
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = Json(std::move(text));
        return true;
      }
      // The comma expression makes the assignment yield true, so a matched word sets the value and
      // reports success in one step.
      case 't': return literal("true") && (out = Json(true), true);
      case 'f': return literal("false") && (out = Json(false), true);
      case 'n': return literal("null") && (out = Json(nullptr), true);
      default: return number(out);
    }
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  const JsonItemSink* sink_;
  std::vector<std::pair<std::string, Json>> members_;
  bool unsure_ = false;
  // Null until fail() records a place.
  const char* error_at_ = nullptr;
  std::string error_;
  bool quote_;
  bool once_;
  bool repeated_ = false;
  std::vector<std::string> steps_;  // the repeated key's object, innermost step first
};

std::string parse_error_text(std::string_view text, std::size_t offset, const std::string& what) {
  return "parse error at " + text_place(text, offset) + ": " + what;
}

Result<Json, std::string> parse_valid_utf8(std::string_view text, const JsonItemSink* sink, JsonReader reader,
                                           bool quote = true, bool once = false) {
  // Refused before either reader starts, because the library would skip the mark without a word
  // while FastParser would not.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return fail("unexpected byte order mark at line 1, column 1");
  Json out;
  FastParser fast(text, sink, quote, once);
  // `once` is enforced by FastParser alone. A text passed on to the library from here has been
  // checked to its end, so a repeated key has already failed it.
  if (reader == JsonReader::usual) {
    const auto outcome = fast.parse(out);
    if (outcome == FastParser::Outcome::done) return out;
    // Elements may have reached the sink before the failure or before the number that did not
    // convert. They go back now, or the second read would deliver them twice.
    drop_delivered(sink);
    if (outcome == FastParser::Outcome::failed && fast.repeated()) {
      fast.finish_repeated();
      return fail(fast.error());
    }
    if (outcome == FastParser::Outcome::failed) return fail(parse_error_text(text, fast.error_offset(), fast.error()));
  }
  DomBuilder builder(out, sink);
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
    drop_delivered(sink);
    std::size_t at = std::min(builder.error_offset, text.size());
    if (builder.number_error)
      while (at > 0 && std::string_view("0123456789+-.eE").find(text[at - 1]) != std::string_view::npos) --at;
    return fail(parse_error_text(text, at, builder.error));
  }
  return out;
}

}  // namespace

Result<Json, std::string> parse_json(std::string_view text, const JsonItemSink* sink, JsonReader reader) {
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return parse_valid_utf8(text, sink, reader);
}

// For text whose content should not be repeated in messages: errors name the kind of thing found,
// such as "a word", in place of quoting it.
Result<Json, std::string> parse_argument_json(std::string_view text) {
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return parse_valid_utf8(text, nullptr, JsonReader::usual, /*quote=*/false);
}

// The caller must have checked the text as UTF-8, since no test is made here. A key repeated
// within one object is an error, where the other parse functions keep the last value.
Result<Json, std::string> parse_utf8_json(std::string_view text) {
  return parse_valid_utf8(text, nullptr, JsonReader::usual, /*quote=*/true, /*once=*/true);
}

Result<Json, std::string> parse_json_lossy(std::string_view text, const JsonItemSink* sink, JsonReader reader) {
  // The usual reply is valid and parsed where it lies; only a broken one is copied to mend it.
  if (is_valid_utf8(text)) return parse_valid_utf8(text, sink, reader);
  // The mended copy lives until the call returns, which is enough because the document owns its
  // strings. Places in errors refer to the copy.
  return parse_valid_utf8(lossy_utf8(text), sink, reader);
}

// Compares by value and ignores the order of object members. An integer and a float are unequal
// even when the amounts match, so 1 differs from 1.0, while signed 1 equals unsigned 1.
bool json_equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() != b.is_number_float()) return false;
    if (a.is_number_float()) return a.get<double>() == b.get<double>();
    // Both integers: compare across signed and unsigned.
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    if (a.is_number_integer() && !a.is_number_unsigned() && b.is_number_integer() && !b.is_number_unsigned())
      return a.get<std::int64_t>() == b.get<std::int64_t>();
    const Json& s = a.is_number_unsigned() ? b : a;  // the signed one
    const Json& u = a.is_number_unsigned() ? a : b;
    std::int64_t sv = s.get<std::int64_t>();
    // The sign test comes first because the cast would turn -1 into 18446744073709551615 and match
    // that unsigned value.
    return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // With equal sizes and unique keys, finding every member of one in the other is enough; no
    // second pass the other way is needed.
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a.items()) {
      auto it = b.find(k);
      if (it == b.end() || !json_equal(v, *it)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!json_equal(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

// Removes a member by moving the last one into its place, so later members do not shift but the
// order changes: a, b, c, d without b becomes a, d, c. Returns false when the value is no object
// or lacks the key.
bool json_swap_remove(Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto& map = object.get_ref<Json::object_t&>();
  auto it = map.begin();
  for (; it != map.end(); ++it)
    if (it->first == key) break;
  if (it == map.end()) return false;
  if (it + 1 != map.end()) {
    using Entry = Json::object_t::value_type;
    // A member's key is const and cannot be assigned, so the entry is destroyed and built anew in
    // the same spot from the last one.
    Entry* slot = &*it;
    slot->~Entry();
    new (slot) Entry(std::move(map.back()));
  }
  map.pop_back();
  return true;
}

// The pointer leads into `value` and holds only while that object lives and its members are not
// added, removed or moved. Null means no such member, or that `value` is no object.
const Json* json_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const Json* json_array_field(const Json& value, std::string_view key) {
  const Json* m = json_member(value, key);
  return m && m->is_array() ? m : nullptr;
}

const Json* json_object_field(const Json& value, std::string_view key) {
  const Json* m = json_member(value, key);
  return m && m->is_object() ? m : nullptr;
}

// Returns a copy, so the result may outlive the document. A missing member and one of another type
// look the same to the caller.
std::optional<std::string> json_string_field(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> json_bool_field(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  // Nothing is converted: 0, 1 or "true" gives no value, and the caller can tell that apart from
  // an actual false.
  if (it == value.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}
