// Terminal marks, styles, standard input and prompts of human output.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "result.h"

// Asked afresh on every use: is standard output a terminal?
bool stdout_is_terminal();
// The width of the terminal on standard output, else $COLUMNS, else 0 (unknown).
std::size_t stdout_columns();
bool stderr_is_terminal();

// `colour`: the caller's output is a terminal (from the command's context).
std::string check_mark(bool colour);
std::string cross_mark(bool colour);
std::string dim_text(std::string_view text, bool colour);

enum class Align { Left, Right };

// How a text table is written: the flags come from the command's context, never from the
// process's own streams.
struct TableStyle {
  bool colour = false;     // standard output is a terminal: ANSI styles
  bool safe_text = false;  // either stream is a terminal: server text loses its control characters
};

// Table widths count bytes.
// A table cell cut to `width` bytes with "..." at the end; never splits a UTF-8 character.
std::string truncate_cell(std::string_view text, std::size_t width);
// Pads `text` with spaces to `width` bytes; longer text is left as it is.
std::string pad_text(std::string_view text, std::size_t width, Align align = Align::Left);

// Display adapters: style unconditionally, pad inside the escape sequences.
struct StyledText {
  std::string_view open, close, text;
  std::size_t width = 0;
  Align align = Align::Left;
  std::string str() const;
  // str() when `styled`, else the padded text alone (output that is not a terminal).
  std::string str(bool styled) const;
};
inline std::ostream& operator<<(std::ostream& os, const StyledText& s) { return os << s.str(); }
StyledText BoldText(std::string_view text, std::size_t width = 0, Align align = Align::Left);
StyledText DimText(std::string_view text, std::size_t width = 0, Align align = Align::Left);
StyledText BoldYellowText(std::string_view text, std::size_t width = 0, Align align = Align::Left);
StyledText BoldRedText(std::string_view text, std::size_t width = 0, Align align = Align::Left);
// A foreground colour alone; it closes with the default colour, so an outer style survives.
enum class Colour { Green, Red, Yellow, Cyan };
StyledText ColourText(Colour colour, std::string_view text, std::size_t width = 0, Align align = Align::Left);

// Returns to the start of the line and erases it (a progress line redrawn in place).
inline constexpr std::string_view kEraseLine = "\r\x1b[2K";

// Drops ANSI CSI sequences (ESC '[' … letter).
std::string strip_ansi_sequences(std::string_view text);

// Text from the server shown on a terminal: C0/C1 controls other than tab and line feed become
// U+FFFD, so a workflow name cannot move the cursor or retitle the window.
std::string terminal_safe(std::string_view text);
// terminal_safe() when the text goes to a terminal; the text otherwise.
std::string display_text(std::string_view text, bool terminal);

// Standard input as a command reads it: the process's own (process_input()) or, in tests, a
// text and the answers of a scripted person. A failure is its cause, as text.
class Input {
 public:
  using Text = Result<std::string, std::string>;
  // Writes the question; false when it could not be written, and then nothing is read. A secret's
  // question is written only once the terminal is quiet: what is pasted the moment it shows is
  // neither echoed nor cut by line editing.
  using Ask = std::function<bool()>;
  virtual ~Input() = default;
  virtual bool is_terminal() = 0;
  // All that is left of it.
  virtual Text read_all() = 0;
  // All that is typed or pasted up to end of input (Ctrl-D), unechoed, once `ask` has asked for
  // it. Asked only at a terminal, where the terminal's line editing is turned off for it, so that
  // a line longer than its line buffer arrives whole; a text that may have been cut is a
  // failure, never a shorter text.
  virtual Text read_typed(const Ask& ask) = 0;
  // The answer to the question `ask` writes: the next line without its newline, none at end of
  // input. `hidden`: unechoed at a terminal.
  virtual Result<std::optional<std::string>, std::string> read_answer(bool hidden, const Ask& ask) = 0;
};
// File descriptor 0 of this process.
Input& process_input();

// Where a prompt is written: standard error, at once; a failure is an error.
using PromptWriter = std::function<Status(std::string_view text)>;
// The answer to the question `prompt` (written with `write`; nothing written when empty); end of
// input or text that is not UTF-8 is a config error of `command` (static text), and so is a
// prompt that could not be written.
Result<std::string> read_answer_line(Input& in, std::string_view command, bool hidden = false,
                                     const PromptWriter& write = {}, std::string_view prompt = {});
// The process's standard error, flushed.
Status write_prompt_to_stderr(std::string_view text);
// Asks one question and reads one line; end of input is an error. `colour` styles the prompt mark.
Result<std::string> prompt_input(Input& in, const PromptWriter& write, std::string_view label, std::string_view hint,
                                 const std::optional<std::string>& default_value, bool colour);
// The same, without echo when standard input is a terminal; the terminal is restored on every
// way out, an interrupt included.
Result<std::string> prompt_secret(Input& in, const PromptWriter& write, std::string_view label, bool colour);

// While it lives, a terminal on standard input does not echo what is typed (the newline still
// shows); nothing happens on a pipe or a file. The terminal is restored by the destructor and
// by an interrupt, a quit, a termination or a hang-up, which then goes on as it would have.
// `Lines::raw` turns the terminal's line editing off as well: bytes come as they are typed,
// however long the line, nothing is echoed, and Ctrl-D is an ordinary byte (eof_key()) that the
// reader must recognise itself. Ctrl-C still interrupts.
class EchoOff {
 public:
  enum class Lines { edited, raw };
  explicit EchoOff(Lines lines = Lines::edited);
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  // Raw lines were asked for and the terminal now has them.
  bool raw() const { return raw_; }
  // The terminal's end-of-input key.
  char eof_key() const { return eof_key_; }

 private:
  using Handler = void (*)(int);
  Handler old_int_ = nullptr, old_quit_ = nullptr, old_term_ = nullptr, old_hup_ = nullptr;
  bool active_ = false;
  bool raw_ = false;
  char eof_key_ = '\x04';
};
