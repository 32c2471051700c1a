// The matcher: walks the words once against the command table. Error lines name options and
// commands but never repeat a value or a free word the user typed: a misplaced secret must not
// end up in a log.
#include "cli.h"

#include <charconv>
#include <cstdlib>
#include <optional>

#include "cli_match.h"
#include "json.h"
#include "output.h"
#include "unicode.h"

namespace {

using CommandPath = std::vector<const CommandSpec*>;

// Empty text is not a number, so callers that strip a sign first reject a bare "+" or "-", and
// is_float_text rejects "1e", where nothing follows the exponent mark.
bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Decimal float: [sign] (digits [. [digits]] | . digits) [e [sign] digits], or inf/infinity/nan.
bool is_float_text(std::string_view s) {
  // One sign at most is removed; a second one, as in "+-1", then fails the digit checks below.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (iequals_ascii(s, "inf") || iequals_ascii(s, "infinity") || iequals_ascii(s, "nan")) return true;
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  // At least one digit must stand on either side of the point: "5." and ".5" pass, while ".", "-"
  // and the empty string end here.
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // Everything after the exponent sign must be digits, so "1e5x" and "1e2.5" are refused.
    if (!is_digits(s.substr(i))) return false;
    return true;
  }
  return i == s.size();
}

// Strict decimal: an optional '+', then digits only; no octal, no hex, no blanks.
std::optional<std::uint64_t> parse_cli_uint(std::string_view s, std::uint64_t lo, std::uint64_t hi) {
  // std::from_chars does not accept a leading '+', so it is taken off here. A '-' is left in place
  // and makes is_digits fail.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (!is_digits(s)) return std::nullopt;
  std::uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // Overflow shows only in r.ec: for 18446744073709551616 from_chars leaves v at 0, which could
  // pass the range test on its own. Both bounds are inclusive.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v < lo || v > hi) return std::nullopt;
  return v;
}

// Reads a signed 64-bit decimal with an optional '+' or '-'; text outside the type's range gives
// nullopt, as bad syntax does.
std::optional<std::int64_t> parse_cli_int(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (!is_digits(s)) return std::nullopt;
  // The minus sign goes back on before parsing instead of negating afterwards: the digits of
  // -9223372036854775808 alone would overflow a signed 64-bit integer.
  std::string text = neg ? "-" + std::string(s) : std::string(s);
  std::int64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// The grammar is checked first because strtod by itself also takes leading blanks, hexadecimal and
// trailing text. The copy supplies the terminating null that strtod needs and a string_view does
// not promise.
std::optional<double> parse_cli_float(std::string_view s) {
  if (!is_float_text(s)) return std::nullopt;
  std::string text(s);
  return std::strtod(text.c_str(), nullptr);
}

namespace {

// One parse of one word list. run() walks the words and hands each to long_option, short_option or
// positional; these fill m_ through check_value, or return a ParseFailure that ends the walk.
// finish() then tests the rules that need the whole line. The object keeps a reference to the
// words, so they must outlive it, and its state is never reset, so an instance serves one run().
class Matcher {
 public:
  Matcher(const std::vector<std::string>& words, std::size_t help_columns)
      : words_(words), help_columns_(help_columns) {}
  std::variant<Cli, ParseFailure> run();

 private:
  const std::vector<std::string>& words_;
  std::size_t help_columns_;
  // Index of the word being read. It is a member because take() moves it past an option's value
  // and help_subcommand() reads on to the end of the line.
  std::size_t i_ = 0;
  CliMatch m_;
  std::vector<const ArgSpec*> given_;  // in command-line order, each once
  // How many non-repeatable positionals of the current command are filled; back to 0 when a
  // subcommand is entered.
  std::size_t next_positional_ = 0;
  // Words read since the last subcommand name, option values included. finish() uses 0 to
  // recognise a group named with nothing after it.
  std::size_t words_after_current_ = 0;
  bool after_separator_ = false;

  // Both accessors need a non-empty path, which run() provides by pushing the root before it reads
  // a word.
  const CommandSpec& current() const { return *m_.path.back(); }
  const CommandSpec& root() const { return *m_.path.front(); }

  // The usage line is rendered from the path matched so far, so an error after a subcommand shows
  // that subcommand's usage. `line` and `tip` reach the user as they are: callers must not put
  // typed values in them.
  ParseFailure error(const std::string& line, const std::string& tip = "") const {
    std::string text = "error: " + line + "\n\n";
    if (!tip.empty()) text += "  tip: " + tip + "\n\n";
    text += "Usage: " + render_usage(m_.path) + "\n\nFor more information, try '--help'.\n";
    return {ParseFailure::Kind::Error, text};
  }
  ParseFailure help(const CommandPath& path) const {
    return {ParseFailure::Kind::Help, render_help(path, help_columns_)};
  }

  std::optional<ParseFailure> long_option(const std::string& word);
  std::optional<ParseFailure> short_option(const std::string& word);
  std::optional<ParseFailure> positional(const std::string& word);
  std::optional<ParseFailure> help_subcommand();
  std::optional<ParseFailure> take(const ArgSpec& arg, std::optional<std::string> attached, bool is_global);
  std::optional<ParseFailure> check_value(const ArgSpec& arg, const std::string& value) const;
  std::optional<ParseFailure> finish() const;
  bool is_given(const ArgSpec& a) const {
    for (const auto* g : given_)
      if (g == &a) return true;
    return false;
  }
};

// Finds an option by its long name or an alias and returns a pointer into the command's own
// argument list, or null. Positionals are skipped, so a word such as "--=x", whose name part is
// empty, cannot match one through an empty long name.
const ArgSpec* find_long(const CommandSpec& c, std::string_view name) {
  for (const auto& a : c.args) {
    if (a.positional()) continue;
    if (a.long_name == name) return &a;
    for (const auto& alias : a.aliases)
      if (alias == name) return &a;
  }
  return nullptr;
}

// An unknown option is quoted only when it reads like an option name (lower-case words and
// hyphens); anything else may be a pasted value and is left out of the message.
bool looks_like_name(std::string_view s) {
  // The empty test comes first because s[0] is read right after it. "dry-run" qualifies; "Dry",
  // "9a" and anything of 33 characters or more do not.
  if (s.empty() || s.size() > 32 || !(s[0] >= 'a' && s[0] <= 'z')) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::variant<Cli, ParseFailure> Matcher::run() {
  m_.path.push_back(&root_command());
  for (; i_ < words_.size(); ++i_) {
    const std::string& w = words_[i_];
    ++words_after_current_;
    std::optional<ParseFailure> f;
    // The first "--" is consumed and makes every later word positional, a second "--" included.
    if (!after_separator_ && w == "--") {
      after_separator_ = true;
      continue;
    }
    if (!after_separator_ && w.size() > 2 && w.compare(0, 2, "--") == 0) {
      f = long_option(w);
    } else if (!after_separator_ && w.size() > 1 && w[0] == '-') {
      // A lone "-" has size 1, so it is not an option and goes to positional().
      f = short_option(w);
    } else {
      f = positional(w);
    }
    if (f) return std::move(*f);
  }
  // convert_match reads the arguments without checking what is required, so finish() has to accept
  // the line first.
  if (auto f = finish()) return std::move(*f);
  return convert_match(m_);
}

// The word is split at the first '=' only: "--name=a=b" gives the name "name" and the value "a=b".
// "--name=" gives an empty value, which still counts as attached, so the next word is not taken.
std::optional<ParseFailure> Matcher::long_option(const std::string& word) {
  std::string name = word.substr(2);
  std::optional<std::string> attached;
  if (auto eq = name.find('='); eq != std::string::npos) {
    attached = name.substr(eq + 1);
    name.resize(eq);
  }
  // The current command is searched before the root, so its own option wins over a global of the
  // same name. With only the root on the path this search is skipped; otherwise a global option
  // would be stored among the leaf's arguments.
  const ArgSpec* arg = m_.path.size() > 1 ? find_long(current(), name) : nullptr;
  bool is_global = false;
  if (!arg) {
    arg = find_long(root(), name);
    is_global = arg != nullptr;
  }
  if (!arg) {
    // Help and version are tried only after the table has no match, and only without "=value".
    // Version is known at the root alone.
    if (name == "help" && !attached) return help(m_.path);
    if (name == "version" && !attached && m_.path.size() == 1)
      return ParseFailure{ParseFailure::Kind::Version, "wflo " + std::string(kVersion) + "\n"};
    if (looks_like_name(name))
      return error("unexpected argument '--" + name + "' found",
                   "to pass '--" + name + "' as a value, use '-- --" + name + "'");
    return error("unexpected argument found");
  }
  return take(*arg, std::move(attached), is_global);
}

// Only the root's options have usable short forms, so each match is stored as a global. Text after
// the letter is a value, with or without '=': for an option x, "-x=json" and "-xjson" both give
// "json". Flags therefore cannot be bundled: the second letter would be an attached value, which
// take() refuses for a flag.
std::optional<ParseFailure> Matcher::short_option(const std::string& word) {
  char c = word[1];
  std::string rest = word.substr(2);
  if (c == 'h' && rest.empty()) return help(m_.path);
  if (c == 'V' && rest.empty() && m_.path.size() == 1)
    return ParseFailure{ParseFailure::Kind::Version, "wflo " + std::string(kVersion) + "\n"};
  for (const auto& a : root().args) {
    if (a.short_name != c || c == 0) continue;
    std::optional<std::string> attached;
    if (!rest.empty()) attached = rest[0] == '=' ? rest.substr(1) : rest;
    return take(a, std::move(attached), true);
  }
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // A single letter may be quoted; anything longer could hold a value, so the message below leaves
  // it out.
  if (letter && rest.empty()) return error(std::string("unexpected argument '-") + c + "' found");
  return error("unexpected argument found",
               "to pass a value that begins with '-', put it after the separator '--'");
}

// Stores one occurrence of an option, from the attached text or from the next word. The value is
// checked before it is stored, so m_ holds accepted values only.
std::optional<ParseFailure> Matcher::take(const ArgSpec& arg, std::optional<std::string> attached,
                                          bool is_global) {
  // Globals and command arguments live in separate maps, so the duplicate test and the later
  // lookups by id do not mix the two.
  auto& store = is_global ? m_.globals : m_.leaf;
  if (store.count(arg.id) && !arg.repeatable)
    return error("the argument '" + arg_display(arg) + "' cannot be used multiple times");
  std::string value;
  if (!arg.takes_value()) {
    if (attached) return error("unexpected value for '--" + arg.long_name + "': the flag takes no value");
  } else if (attached) {
    value = std::move(*attached);
  } else {
    const bool has_next = i_ + 1 < words_.size();
    const std::string* next = has_next ? &words_[i_ + 1] : nullptr;
    // A word that begins with a hyphen is an option, never a value.
    // A negative number for a count reads as an option: say what the count must be instead.
    if (next && arg.kind == ArgKind::UInt && next->size() > 1 && (*next)[0] == '-' && (*next)[1] >= '0' &&
        (*next)[1] <= '9')
      return error("invalid value for '" + arg_display(arg) + "': expected a non-negative integer");
    // The size test lets a lone "-" through as a value; longer words that begin with a hyphen must
    // be attached with '='.
    if (!next || (next->size() > 1 && (*next)[0] == '-'))
      return error("a value is required for '" + arg_display(arg) + "' but none was supplied",
                   "a value that begins with '-' is given as '--" + arg.long_name + "=<value>'");
    value = *next;
    // Steps over the value so that run() does not read it again as a word of its own.
    ++i_;
    ++words_after_current_;
  }
  if (arg.takes_value())
    if (auto f = check_value(arg, value)) return f;
  if (!store.count(arg.id)) given_.push_back(&arg);
  // A flag stores an empty string: its presence in the map is what counts, not its text.
  store[arg.id].push_back(std::move(value));
  return std::nullopt;
}

// Tests one value against its argument's kind. Messages name the argument and the accepted range
// or choices but leave the value out. The conversion to records relies on this check when it
// parses the same text again.
std::optional<ParseFailure> Matcher::check_value(const ArgSpec& arg, const std::string& value) const {
  const std::string who = "'" + arg_display(arg) + "'";
  switch (arg.kind) {
    case ArgKind::Flag: return std::nullopt;
    case ArgKind::Path:
      if (value.empty() && !arg.may_be_empty) return error("invalid value for " + who + ": a path must not be empty");
      return std::nullopt;
    case ArgKind::Text:
      if (!is_valid_utf8(value)) return error("invalid UTF-8 was detected in the value for " + who);
      return std::nullopt;
    case ArgKind::Choice:
      for (const auto& v : arg.values)
        if (v.name == value) return std::nullopt;
      {
        std::string list;
        for (const auto& v : arg.values) list += (list.empty() ? "" : ", ") + v.name;
        return error("invalid value for " + who + ": possible values are " + list);
      }
    case ArgKind::UInt:
      if (parse_cli_uint(value, arg.umin, arg.umax)) return std::nullopt;
      return error("invalid value for " + who + ": expected a whole decimal number from " +
                   std::to_string(arg.umin) + " to " + std::to_string(arg.umax));
    case ArgKind::Int:
      if (parse_cli_int(value)) return std::nullopt;
      return error("invalid value for " + who +
                   ": expected a whole decimal number from -9223372036854775808 to 9223372036854775807");
    case ArgKind::Float:
      if (parse_cli_float(value)) return std::nullopt;
      return error("invalid value for " + who + ": expected a decimal number");
  }
  return std::nullopt;
}

// In a group the word names a subcommand and the path grows by one; in a leaf, or after "--", it
// fills the next positional.
std::optional<ParseFailure> Matcher::positional(const std::string& word) {
  const CommandSpec& cmd = current();
  if (cmd.is_group() && !after_separator_) {
    if (word == "help") return help_subcommand();
    const CommandSpec* sub = cmd.find_subcommand(word);
    if (!sub) return error("unrecognized subcommand", "run '" + command_path_text(m_.path) + " help' for the list");
    m_.path.push_back(sub);
    // Both counters belong to the command just left, so they start again for the new one.
    words_after_current_ = 0;
    next_positional_ = 0;
    return std::nullopt;
  }
  std::size_t seen = 0;
  for (const auto& a : cmd.args) {
    if (!a.positional()) continue;
    // With next_positional_ at 1, the first positional is skipped (0 < 1) and the second takes the
    // word (1 < 1 is false).
    if (seen++ < next_positional_) continue;
    // A repeatable positional does not advance the counter, so it takes all the remaining words.
    if (!a.repeatable) ++next_positional_;
    if (auto f = check_value(a, word)) return f;
    if (!m_.leaf.count(a.id)) given_.push_back(&a);
    m_.leaf[a.id].push_back(word);
    return std::nullopt;
  }
  return error("unexpected positional argument found",
               "'" + command_path_text(m_.path) + "' takes no further positional values");
}

// `help [COMMAND]...`: the help of the named (sub)command; nothing after it runs.
std::optional<ParseFailure> Matcher::help_subcommand() {
  // The walk uses a copy of the path, so errors and the help of `help` itself still refer to the
  // command on which `help` was typed.
  CommandPath path = m_.path;
  for (++i_; i_ < words_.size(); ++i_) {
    if (words_[i_] == "--help" || words_[i_] == "-h")
      return ParseFailure{ParseFailure::Kind::Help, render_help_command_help(m_.path, help_columns_)};
    const CommandSpec* sub = path.back()->find_subcommand(words_[i_]);
    if (!sub) return error("unrecognized subcommand");
    path.push_back(sub);
  }
  return help(path);
}

// Rules that can be judged only at the end of the line: a leaf was reached, no conflicts, nothing
// required is absent. The order decides which message a line with several mistakes gets.
std::optional<ParseFailure> Matcher::finish() const {
  const CommandSpec& cmd = current();
  if (cmd.is_group()) {
    // A bare group prints its help, yet as an Error, so it does not count as a successful help
    // request.
    if (words_after_current_ == 0) return ParseFailure{ParseFailure::Kind::Error, render_help(m_.path)};
    return error("'" + command_path_text(m_.path) + "' requires a subcommand but one was not provided",
                 "run '" + command_path_text(m_.path) + " help' for the list");
  }
  if (m_.globals.count("json") && m_.globals.count("output"))
    return error("the argument '--json' cannot be used with '--output <OUTPUT>'");
  // Each given argument is asked for its conflicts, so a pair declared on one side only is still
  // found, whichever was typed first.
  for (const ArgSpec* a : given_) {
    for (const auto& other_id : a->conflicts) {
      const ArgSpec* other = cmd.find_arg(other_id);
      if (other && m_.leaf.count(other_id))
        return error("the argument '" + arg_display(*a) + "' cannot be used with '" + arg_display(*other) + "'");
    }
  }
  std::vector<std::string> missing;
  for (const ArgSpec* a : given_)
    for (const auto& need : a->requires_args)
      if (!m_.leaf.count(need))
        if (const ArgSpec* n = cmd.find_arg(need)) missing.push_back(arg_display(*n));
  for (const auto& a : cmd.args) {
    if (m_.leaf.count(a.id)) continue;
    bool needed = a.required;
    if (!a.required_unless.empty()) {
      needed = true;
      // `needed` stays true only while none of the alternatives is given: with required_unless {a,
      // b} and b on the line, it turns false at b.
      for (const auto& id : a.required_unless) needed = needed && !m_.leaf.count(id);
    }
    if (needed) missing.push_back(arg_display(a));
  }
  if (!missing.empty()) {
    std::string line = "the following required arguments were not provided:";
    for (std::size_t k = 0; k < missing.size(); ++k) line += (k ? ", " : " ") + missing[k];
    return error(line);
  }
  return std::nullopt;
}

}  // namespace

// The Matcher is a temporary that refers to `args` during this call only.
std::variant<Cli, ParseFailure> parse_cli(const std::vector<std::string>& args, std::size_t help_columns) {
  return Matcher(args, help_columns).run();
}
