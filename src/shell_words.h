// Command lines that wflo prints for a person to paste: each word is quoted for a POSIX shell
// only where the shell would otherwise split or expand it, so the usual line stays plain
// (`wflo pull 42`) and a path with a space or a `$` still arrives as one argument.
#pragma once
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The word as is when every byte is one the shell takes literally, else in single quotes
// (a quote inside becomes '\''); an empty word is ''.
std::string shell_word(std::string_view word);

// Always in single quotes, for a word that is user text even when it looks plain.
std::string shell_quoted(std::string_view word);

// A command line built word by word, the options that are only there when set included, so that
// no caller joins quoted words by hand. text() is the line to print.
class CommandLine {
 public:
  CommandLine(std::initializer_list<std::string_view> words);

  CommandLine& word(std::string_view word);
  // User text (a node name, a header): always in quotes.
  CommandLine& quoted(std::string_view word);
  // `--name` when `on`.
  CommandLine& flag(std::string_view name, bool on = true);
  // `--name value` when the value is set; `quote` as for quoted().
  CommandLine& option(std::string_view name, const std::optional<std::string>& value, bool quote = false);
  // A value the run does not know, for the person to fill in (`<api_key>`): printed as is.
  CommandLine& placeholder(std::string_view word);

  // Whether the line already holds this word (an option name such as "--instance").
  bool names(std::string_view word) const;
  const std::vector<std::string>& words() const { return words_; }
  std::string text() const;

 private:
  std::vector<std::string> words_;  // as given
  std::string text_;
};

// How a run prints a command line: the command context's builder, which adds the options in
// force. A lower layer that names a command in a hint is handed one.
using CommandLinePrinter = std::function<std::string(CommandLine)>;
