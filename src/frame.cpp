/*
 * Turns the argument list into an exit status: a parse failure ends the run with printed text or a
 * usage error, while a parsed Cli goes to run_command with the chosen output mode, and its error
 * becomes the status through report_error.
 */
#include "frame.h"

#include "app.h"
#include "error.h"
#include "output.h"
#include "term.h"
#include "unicode.h"

std::string usage_error_message(std::string_view rendered) {
  // Escapes go first, so a line holding nothing but color codes counts as blank below.
  std::string text = strip_ansi_sequences(rendered);
  std::string_view rest = text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // Without a final newline the rest becomes empty, which ends the loop.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    line = trim_ascii_whitespace(line);
    if (!line.empty()) return std::string(line);
  }
  return "Invalid arguments";
}

bool decide_json_mode(const Cli& cli, bool stdout_is_tty) {
  if (cli.json) return true;
  switch (cli.output) {
    case OutputFormat::Json: return true;
    case OutputFormat::Text: return false;
    case OutputFormat::Auto: break;
  }
  // Auto: piped output gets JSON, a terminal gets text.
  return !stdout_is_tty;
}

std::uint8_t async_main(const std::vector<std::string>& args) {
  const bool stdout_tty = stdout_is_terminal();
  // Help fits the terminal it is read on; piped or captured it keeps its one line per row.
  auto parsed = parse_cli(args, stdout_tty ? stdout_columns() : 0);
  if (auto* failure = std::get_if<ParseFailure>(&parsed)) {
    // Kinds other than Error carry text the user asked for, so they exit 0 unless stdout cannot
    // take it.
    if (failure->kind != ParseFailure::Kind::Error) {
      if (auto unwritten = stdout_write_failure(write_stdout(failure->text))) return report_error(*unwritten);
      return 0;
    }
    return report_error(AppError::usage("wflo", usage_error_message(failure->text)));
  }
  Cli cli = std::move(std::get<Cli>(parsed));
  // Decided before the next line moves cli away.
  bool json = decide_json_mode(cli, stdout_tty);
  auto outcome = run_command(std::move(cli), json);
  if (outcome) return 0;
  return report_error(outcome.error());
}
