/*
 * Turns words into a line a person can paste into a shell, quoting as it goes. Each call that adds
 * a word extends two records together: the printed text, with quotes, and the list of words as
 * given. Looking a word up uses the list, so quoting never hides a match.
 */
#include "shell_words.h"

namespace {

// Bytes no POSIX shell splits on or expands anywhere in a word. `~` and `#` only act at a
// word's start, `=` only before a command name; all three are quoted to stay simple.
bool literal_byte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '_': case '-': case '.': case '/': case ',': case ':': case '@': case '%': case '+':
      return true;
    default:
      return false;
  }
}

}  // namespace

// Nothing can be escaped inside single quotes, so a quote in the word closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quoted(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string shell_word(std::string_view word) {
  // The loop below finds nothing to quote in an empty word, and returning it bare would make the
  // argument vanish from the pasted line.
  if (word.empty()) return "''";
  for (char c : word)
    if (!literal_byte(static_cast<unsigned char>(c))) return shell_quoted(word);
  return std::string(word);
}

CommandLine::CommandLine(std::initializer_list<std::string_view> words) {
  for (auto w : words) word(w);
}

CommandLine& CommandLine::word(std::string_view word) {
  if (!text_.empty()) text_ += ' ';
  text_ += shell_word(word);
  words_.emplace_back(word);
  return *this;
}

CommandLine& CommandLine::quoted(std::string_view word) {
  if (!text_.empty()) text_ += ' ';
  text_ += shell_quoted(word);
  words_.emplace_back(word);
  return *this;
}

CommandLine& CommandLine::flag(std::string_view name, bool on) {
  if (on) word(name);
  return *this;
}

CommandLine& CommandLine::option(std::string_view name, const std::optional<std::string>& value, bool quote) {
  if (!value) return *this;
  word(name);
  return quote ? quoted(*value) : word(*value);
}

CommandLine& CommandLine::placeholder(std::string_view word) {
  if (!text_.empty()) text_ += ' ';
  text_ += word;
  words_.emplace_back(word);
  return *this;
}

// Compares whole words as given, so "--instance" does not match "--instance=dev".
bool CommandLine::names(std::string_view word) const {
  for (const auto& w : words_)
    if (w == word) return true;
  return false;
}

std::string CommandLine::text() const { return text_; }
