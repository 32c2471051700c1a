#include "term.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "json.h"
#include "unicode.h"

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }
bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

std::size_t stdout_columns() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  const char* env = std::getenv("COLUMNS");
  if (!env) return 0;
  char* end = nullptr;
  unsigned long n = std::strtoul(env, &end, 10);
  return *env >= '0' && *env <= '9' && *end == '\0' && n <= 100000 ? n : 0;
}

std::string check_mark(bool colour) { return colour ? "\x1b[32m\u2714\x1b[39m" : "\u2714"; }
std::string cross_mark(bool colour) { return colour ? "\x1b[31m\u2716\x1b[39m" : "\u2716"; }
std::string dim_text(std::string_view text, bool colour) {
  if (!colour) return std::string(text);
  return "\x1b[2m" + std::string(text) + "\x1b[0m";
}

std::string pad_text(std::string_view text, std::size_t width, Align align) {
  if (text.size() >= width) return std::string(text);
  std::string pad(width - text.size(), ' ');
  return align == Align::Left ? std::string(text) + pad : pad + std::string(text);
}

std::string StyledText::str() const {
  std::string out(open);
  out += pad_text(text, width, align);
  out += close;
  return out;
}

std::string StyledText::str(bool styled) const { return styled ? str() : pad_text(text, width, align); }

StyledText BoldText(std::string_view t, std::size_t w, Align a) { return {"\x1b[1m", "\x1b[0m", t, w, a}; }
StyledText DimText(std::string_view t, std::size_t w, Align a) { return {"\x1b[2m", "\x1b[0m", t, w, a}; }
StyledText BoldYellowText(std::string_view t, std::size_t w, Align a) {
  return {"\x1b[1m\x1b[33m", "\x1b[39m\x1b[0m", t, w, a};
}
StyledText BoldRedText(std::string_view t, std::size_t w, Align a) {
  return {"\x1b[1m\x1b[31m", "\x1b[39m\x1b[0m", t, w, a};
}

StyledText ColourText(Colour colour, std::string_view t, std::size_t w, Align a) {
  std::string_view open;
  switch (colour) {
    case Colour::Green: open = "\x1b[32m"; break;
    case Colour::Red: open = "\x1b[31m"; break;
    case Colour::Yellow: open = "\x1b[33m"; break;
    case Colour::Cyan: open = "\x1b[36m"; break;
  }
  return {open, "\x1b[39m", t, w, a};
}

std::string strip_ansi_sequences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() && !((text[j] >= 'A' && text[j] <= 'Z') || (text[j] >= 'a' && text[j] <= 'z'))) ++j;
      i = j;  // the letter (or the end) is dropped by the loop's ++i
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string terminal_safe(std::string_view text) {
  std::string in = lossy_utf8(text);
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
      out += "\xEF\xBF\xBD";
    } else if (c == 0xC2 && i + 1 < in.size() && static_cast<unsigned char>(in[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(in[i + 1]) <= 0x9F) {
      out += "\xEF\xBF\xBD";  // C1 control, U+0080..U+009F
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string display_text(std::string_view text, bool terminal) {
  return terminal ? terminal_safe(text) : std::string(text);
}

namespace {

std::string errno_text() { return std::strerror(errno); }

// Saved terminal state for the no-echo reads; restored by the interrupt handler too.
struct termios g_saved_termios;
std::atomic<bool> g_termios_saved{false};

void restore_terminal_and_reraise(int sig) {
  if (g_termios_saved.load()) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// The line buffer of a terminal that edits lines holds this many bytes before the newline; the
// rest of a longer line is dropped.
constexpr std::size_t kEditedLineLimit = 4095;
// Within a paste the terminal hands bytes over with pauses far shorter than this.
constexpr int kPasteBurstPauseMs = 50;
// What a read gives when its question could not be written; the writer's own error is reported.
constexpr const char* kNotAsked = "the question could not be written";

// Standard input read with read(2) alone, so that no buffer ever holds bytes past what was asked
// for: an answer is read a byte at a time.
class ProcessInput final : public Input {
 public:
  bool is_terminal() override { return isatty(STDIN_FILENO) == 1; }

  Text read_all() override { return read_until(std::nullopt); }

  Text read_typed(const Ask& ask) override {
    if (!is_terminal()) {
      if (!ask()) return fail(kNotAsked);
      return read_all();
    }
    // Typed at a terminal: nobody looking over a shoulder sees it.
    EchoOff quiet(EchoOff::Lines::raw);
    if (!ask()) return fail(kNotAsked);
    if (!quiet.raw()) return read_edited_lines();
    return read_until(quiet.eof_key());
  }

  // Up to end of input; with `end_key`, up to that byte, and an end of input before it is a
  // failure: a raw terminal has no end of input of its own, so it went away mid-text.
  Text read_until(std::optional<char> end_key) {
    std::string text;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errno_text());
      }
      if (n == 0) {
        if (end_key) return fail("the terminal closed before Ctrl-D");
        return text;
      }
      std::string_view chunk(buf, static_cast<std::size_t>(n));
      if (auto end = end_key ? chunk.find(*end_key) : std::string_view::npos; end != std::string_view::npos) {
        text.append(chunk.substr(0, end));
        // What follows the key (a second Ctrl-D out of habit, more of the paste) is not left for
        // the shell to read.
        tcflush(STDIN_FILENO, TCIFLUSH);
        return text;
      }
      text.append(chunk);
    }
  }

  // A terminal that kept its line editing: a line as long as its buffer may have lost its end.
  Text read_edited_lines() {
    auto text = read_all();
    if (!text) return text;
    std::string_view rest = *text;
    for (;;) {
      const std::size_t newline = rest.find('\n');
      if (rest.substr(0, newline).size() >= kEditedLineLimit)
        return fail("the terminal may have cut a line this long; pipe the value in instead");
      if (newline == std::string_view::npos) return text;
      rest.remove_prefix(newline + 1);
    }
  }

  Result<std::optional<std::string>, std::string> read_answer(bool hidden, const Ask& ask) override {
    std::optional<EchoOff> quiet;
    // A hidden answer is a pasted secret: with line editing off, a key longer than the line
    // buffer arrives whole.
    if (hidden && is_terminal()) quiet.emplace(EchoOff::Lines::raw);
    if (!ask()) return fail(kNotAsked);
    if (quiet && quiet->raw()) return read_raw_line(quiet->eof_key());
    std::string line;
    bool got_any = false;
    for (;;) {
      char c;
      ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (!got_any) return fail(errno_text());
        break;
      }
      if (n == 0) break;
      got_any = true;
      if (c == '\n') break;
      line += c;
    }
    if (!got_any) return std::optional<std::string>();
    // A terminal that kept its line editing drops what passes its buffer.
    if (hidden && quiet && line.size() >= kEditedLineLimit)
      return fail("the terminal may have cut a line this long; pipe the value in instead");
    return std::optional<std::string>(std::move(line));
  }

  // One line at a raw terminal: up to Enter, or up to Ctrl-D (alone: end of input). What came in
  // with the line after its end stays part of it, so that a paste of two lines is seen as such
  // and refused rather than cut; nothing is left for the shell.
  Result<std::optional<std::string>, std::string> read_raw_line(char eof_key) {
    const char ends[] = {'\r', '\n', eof_key, '\0'};
    std::string line;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(errno_text());
      if (n == 0) return fail("the terminal closed before the line ended");
      std::string_view chunk(buf, static_cast<std::size_t>(n));
      const std::size_t end = chunk.find_first_of(ends);
      if (end == std::string_view::npos) {
        line.append(chunk);
        continue;
      }
      const bool eof_alone = chunk[end] == eof_key && line.empty() && end == 0;
      line.append(chunk.substr(0, end));
      // The rest of a paste comes in the same burst: what arrives before a short pause is part
      // of it.
      std::string rest(chunk.substr(end + 1));
      for (pollfd more{STDIN_FILENO, POLLIN, 0}; ::poll(&more, 1, kPasteBurstPauseMs) > 0;) {
        n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) break;
        rest.append(buf, static_cast<std::size_t>(n));
      }
      std::string_view after = rest;
      while (!after.empty() && std::string_view(ends).find(after.front()) != std::string_view::npos) after.remove_prefix(1);
      while (!after.empty() && std::string_view(ends).find(after.back()) != std::string_view::npos) after.remove_suffix(1);
      if (!after.empty()) line += '\n' + std::string(after);
      tcflush(STDIN_FILENO, TCIFLUSH);
      // The terminal echoes no newline now: the next output starts on a line of its own.
      if (!eof_alone) (void)::write(STDERR_FILENO, "\n", 1);
      if (eof_alone) return std::optional<std::string>();
      return std::optional<std::string>(std::move(line));
    }
  }
};

// A failed read leaves the cursor after the prompt; the error report gets a line of its own.
AppError end_prompt_line(const PromptWriter& write, AppError error) {
  (void)write("\n");
  return error;
}

std::string prompt_mark(bool colour) { return colour ? "\x1b[1m\x1b[32m?\x1b[39m\x1b[0m" : "?"; }

}  // namespace

Input& process_input() {
  static ProcessInput input;
  return input;
}

Result<std::string> read_answer_line(Input& in, std::string_view command, bool hidden, const PromptWriter& write,
                                     std::string_view prompt) {
  Status asked;
  auto line = in.read_answer(hidden, [&] {
    if (!prompt.empty()) asked = write(prompt);
    return asked.ok();
  });
  if (!asked) return std::move(asked).error();
  if (!line) return AppError::config(command, "Failed to read input: " + line.error());
  if (!*line) return AppError::config(command, "Failed to read input: end of input");
  if (!is_valid_utf8(**line)) return AppError::config(command, "Failed to read input: stream did not contain valid UTF-8");
  return std::move(**line);
}

Status write_prompt_to_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (std::fflush(stderr) != 0)
    return AppError::config("init", std::string("Failed to flush stderr: ") + std::strerror(errno));
  return {};
}

Result<std::string> prompt_input(Input& in, const PromptWriter& write, std::string_view label, std::string_view hint,
                                 const std::optional<std::string>& default_value, bool colour) {
  std::string text = prompt_mark(colour) + " " + std::string(label);
  if (!hint.empty()) text += "  " + std::string(hint);
  if (default_value && !default_value->empty()) text += " [" + *default_value + "]";
  text += ": ";
  auto line_read = read_answer_line(in, "init", false, write, text);
  if (!line_read) return end_prompt_line(write, std::move(line_read).error());
  std::string answer(trim_ascii_whitespace(*line_read));
  if (!answer.empty()) return answer;
  return default_value.value_or(std::string());
}

EchoOff::EchoOff(Lines lines) {
  if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &g_saved_termios) != 0) return;
  active_ = true;
  g_termios_saved = true;
  old_int_ = std::signal(SIGINT, restore_terminal_and_reraise);
  old_quit_ = std::signal(SIGQUIT, restore_terminal_and_reraise);
  old_term_ = std::signal(SIGTERM, restore_terminal_and_reraise);
  old_hup_ = std::signal(SIGHUP, restore_terminal_and_reraise);
  struct termios quiet = g_saved_termios;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  if (lines == Lines::raw) {
    if (g_saved_termios.c_cc[VEOF] != _POSIX_VDISABLE) eof_key_ = static_cast<char>(g_saved_termios.c_cc[VEOF]);
    quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    quiet.c_cc[VMIN] = 1;  // a read waits for one byte, however long that takes
    quiet.c_cc[VTIME] = 0;
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  // tcsetattr succeeds when any part of the change was made: ask what the terminal now does.
  struct termios now {};
  raw_ = lines == Lines::raw && tcgetattr(STDIN_FILENO, &now) == 0 && (now.c_lflag & ICANON) == 0;
}

EchoOff::~EchoOff() {
  if (!active_ || !g_termios_saved.exchange(false)) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
  std::signal(SIGINT, old_int_);
  std::signal(SIGQUIT, old_quit_);
  std::signal(SIGTERM, old_term_);
  std::signal(SIGHUP, old_hup_);
}

Result<std::string> prompt_secret(Input& in, const PromptWriter& write, std::string_view label, bool colour) {
  auto line = read_answer_line(in, "init", true, write, prompt_mark(colour) + " " + std::string(label) + ": ");
  if (!line) return end_prompt_line(write, std::move(line).error());
  return std::string(trim_ascii_whitespace(*line));
}

std::string truncate_cell(std::string_view text, std::size_t width) {
  if (text.size() <= width) return std::string(text);
  std::size_t keep = width >= 3 ? width - 3 : 0;
  // Step back to the start of a character so the cell stays valid UTF-8.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return std::string(text.substr(0, keep)) + "...";
}
