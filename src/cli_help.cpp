// Help screens and usage lines, rendered from the command table.
#include <algorithm>

#include "cli_match.h"
#include "json.h"
#include "unicode.h"

namespace {

constexpr std::string_view kHelpCommandAbout = "Print this message or the help of the given subcommand(s)";

struct Row {
  std::string left;
  std::string help;
};

std::string value_list(const ArgSpec& a) {
  std::string out;
  for (const auto& v : a.values) {
    if (!out.empty()) out += ", ";
    out += v.name;
  }
  return out;
}

bool values_have_help(const ArgSpec& a) {
  return std::any_of(a.values.begin(), a.values.end(), [](const ValueSpec& v) { return !v.help.empty(); });
}

std::string positional_display(const ArgSpec& a) {
  if (a.repeatable) return "[" + a.value_name + "]...";
  if (a.required) return "<" + a.value_name + ">";
  return "[" + a.value_name + "]";
}

Row arg_row(const ArgSpec& a) {
  Row r;
  if (a.positional()) {
    r.left = positional_display(a);
  } else {
    r.left = a.short_name ? std::string("-") + a.short_name + ", " : "    ";
    r.left += "--" + a.long_name;
    if (a.takes_value()) r.left += " <" + a.value_name + ">";
  }
  r.help = a.help;
  auto add = [&r](const std::string& piece) {
    if (!r.help.empty()) r.help += ' ';
    r.help += piece;
  };
  for (const auto& alias : a.aliases) add("[aliases: --" + alias + "]");
  if (a.default_value) add("[default: " + *a.default_value + "]");
  if (!a.values.empty() && !values_have_help(a)) add("[possible values: " + value_list(a) + "]");
  return r;
}

// Value lists with help get one line per value below the argument.
std::string value_lines(const ArgSpec& a, std::size_t indent, std::size_t columns);

// The byte length of the longest head of `word` that fits in `room` columns (at least one
// character), cut after a '.', '-', '/' or '_' where one falls in reach.
std::size_t cut_point(std::string_view word, std::size_t room) {
  std::size_t pos = 0, cols = 0, after_mark = 0;
  while (pos < word.size() && (cols < room || pos == 0)) {
    std::size_t len = 1;
    decode_utf8_at(word, pos, len);
    pos += len == 0 ? 1 : len;
    ++cols;
    if (std::string_view(".-/_").find(word[pos - 1]) != std::string_view::npos && pos < word.size())
      after_mark = pos;
  }
  return pos < word.size() && after_mark > 0 ? after_mark : pos;
}

// Writes `lead` then `text` as one line, or, when `width` is set and the line would pass it,
// breaks `text` at spaces so that each line fits; later lines start at column `indent`. A word
// longer than a whole line is cut, so that nothing passes the width.
void append_wrapped(std::string& out, const std::string& lead, std::string_view text, std::size_t indent,
                    std::size_t width) {
  const std::size_t lead_cols = utf8_length(lead);
  if (width == 0 || lead_cols + utf8_length(text) <= width) {
    out += lead;
    out += text;
    out += '\n';
    return;
  }
  // Later lines keep the column even where it leaves little room; only a column at or past the
  // width (nothing would fit after it) moves in.
  if (indent >= width) indent = width / 2;
  std::string line = lead;
  std::size_t col = lead_cols;
  bool has_word = false, flushed = false;
  auto flush = [&] {
    out += line + '\n';
    line.assign(indent, ' ');
    col = indent;
    has_word = false;
    flushed = true;
  };
  while (!text.empty()) {
    // A bracketed note such as "[default: 20]" stays on one line where a line can hold it.
    auto space = text.find(' ');
    if (text.front() == '[') {
      auto close = text.find(']');
      if (close != std::string_view::npos && utf8_length(text.substr(0, close + 1)) <= width - indent)
        space = text.find(' ', close);
    }
    std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    if (word.empty()) continue;
    std::size_t word_cols = utf8_length(word);
    while (word_cols > width - indent) {
      if (has_word || col >= width) flush();
      const std::size_t cut = cut_point(word, width - col);
      line += word.substr(0, cut);
      word.remove_prefix(cut);
      word_cols = utf8_length(word);
      has_word = true;
      flush();
    }
    if (word.empty()) continue;
    if (has_word && col + 1 + word_cols > width) flush();
    if (has_word) {
      line += ' ';
      ++col;
    }
    line += word;
    col += word_cols;
    has_word = true;
    flushed = false;
  }
  if (!flushed) out += line + '\n';
}

// Each line of a free text, wrapped under its own indentation.
void append_paragraphs(std::string& out, std::string_view text, std::size_t width) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
    append_wrapped(out, std::string(line.substr(0, indent)), line.substr(indent), indent, width);
  }
}

// Beside a left column so wide that less room than this is left, help reads a word or two a
// line: the section then puts each row's help on the lines below it, at a fixed column.
constexpr std::size_t kMinHelpRoom = 24;
constexpr std::size_t kHelpBelowIndent = 10;

void append_section(std::string& out, const char* title, const std::vector<Row>& rows, std::size_t columns,
                    const std::vector<const ArgSpec*>& specs = {}) {
  if (rows.empty()) return;
  std::size_t width = 0;
  for (const auto& r : rows) width = std::max(width, utf8_length(r.left));
  const bool below = columns != 0 && width + 4 + kMinHelpRoom > columns;
  const std::size_t help_column = below ? kHelpBelowIndent : width + 4;
  out += "\n";
  out += title;
  out += ":\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (below) {
      append_wrapped(out, "  ", rows[i].left, 6, columns);
      if (!rows[i].help.empty())
        append_wrapped(out, std::string(help_column, ' '), rows[i].help, help_column, columns);
    } else {
      std::string lead = "  " + rows[i].left;
      if (!rows[i].help.empty()) lead += std::string(width - utf8_length(rows[i].left) + 2, ' ');
      append_wrapped(out, lead, rows[i].help, help_column, columns);
    }
    if (i < specs.size() && specs[i]) out += value_lines(*specs[i], help_column, columns);
  }
}

std::string value_lines(const ArgSpec& a, std::size_t indent, std::size_t columns) {
  if (!values_have_help(a)) return "";
  std::string pad(indent, ' ');
  std::string out = pad + "Possible values:\n";
  for (const auto& v : a.values)
    append_wrapped(out, pad + "- " + v.name + (v.help.empty() ? "" : ": "), v.help, indent + 2, columns);
  return out;
}

}  // namespace

std::string command_path_text(const std::vector<const CommandSpec*>& path) {
  std::string out;
  for (const auto* c : path) {
    if (!out.empty()) out += ' ';
    out += c->name;
  }
  return out;
}

std::string arg_display(const ArgSpec& a) {
  if (a.positional()) return a.repeatable ? "[" + a.value_name + "]..." : "<" + a.value_name + ">";
  std::string out = "--" + a.long_name;
  if (a.takes_value()) out += " <" + a.value_name + ">";
  return out;
}

std::string render_usage(const std::vector<const CommandSpec*>& path) {
  const CommandSpec& cmd = *path.back();
  std::string out = command_path_text(path) + " [OPTIONS]";
  if (cmd.is_group()) return out + " <COMMAND>";
  for (const auto& a : cmd.args)
    if (!a.positional() && a.required) out += " " + arg_display(a);
  for (const auto& a : cmd.args)
    if (a.positional()) out += " " + positional_display(a);
  return out;
}

std::string render_help(const std::vector<const CommandSpec*>& path, std::size_t columns) {
  const CommandSpec& cmd = *path.back();
  const CommandSpec& root = *path.front();
  std::string out;
  if (!cmd.about.empty()) {
    append_paragraphs(out, cmd.about, columns);
    out += '\n';
  }
  append_wrapped(out, "Usage: ", render_usage(path), 7, columns);

  std::vector<Row> commands;
  for (const auto& sub : cmd.subcommands) commands.push_back({sub.name, sub.about});
  if (cmd.is_group()) commands.push_back({"help", std::string(kHelpCommandAbout)});
  append_section(out, "Commands", commands, columns);

  std::vector<Row> positionals, options;
  std::vector<const ArgSpec*> positional_specs, option_specs;
  auto take = [&](const ArgSpec& a) {
    if (a.hidden) return;
    auto& rows = a.positional() ? positionals : options;
    auto& specs = a.positional() ? positional_specs : option_specs;
    rows.push_back(arg_row(a));
    specs.push_back(&a);
  };
  if (&cmd != &root)
    for (const auto& a : cmd.args) take(a);
  for (const auto& a : root.args) take(a);
  options.push_back({"-h, --help", "Print help"});
  option_specs.push_back(nullptr);
  if (&cmd == &root) {
    options.push_back({"-V, --version", "Print version"});
    option_specs.push_back(nullptr);
  }
  append_section(out, "Arguments", positionals, columns, positional_specs);
  append_section(out, "Options", options, columns, option_specs);
  if (!cmd.after_help.empty()) {
    out += '\n';
    append_paragraphs(out, cmd.after_help, columns);
  }
  return out;
}

std::string render_help_command_help(const std::vector<const CommandSpec*>& path, std::size_t columns) {
  std::string out;
  append_paragraphs(out, kHelpCommandAbout, columns);
  out += '\n';
  append_wrapped(out, "Usage: ", command_path_text(path) + " help [COMMAND]...", 7, columns);
  append_section(out, "Arguments", {{"[COMMAND]...", "Print help for the subcommand(s)"}}, columns);
  return out;
}
