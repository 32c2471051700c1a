/*
 * Checks the text and codes that a command shows to the outside: usage messages, the choice
 * between JSON and text, error reports, exit codes, the JSON envelope and the cleaning of text for
 * a terminal. The functions are called directly with values, without files or a server, and the
 * tests share no state. Most results are compared in full, newlines included, so a change in
 * spacing or member order fails here.
 */
#include "frame.h"

#include <gtest/gtest.h>

#include "error.h"
#include "output.h"
#include "term.h"

namespace frame_test {

namespace {

TEST(UsageMessage, FirstNonBlankLineWithoutEscapes) {
  struct Case { std::string rendered, message; };
  // Escapes are removed and the line is trimmed, including a '\r' at its end. When no line has any
  // text, the fixed words "Invalid arguments" stand in.
  const Case cases[] = {
      {"\x1b[1merror:\x1b[0m unexpected argument\n\nUsage: wflo ls\n", "error: unexpected argument"},
      {"\n   \r\n\t\n", "Invalid arguments"},
      {"", "Invalid arguments"},
      {"\n  About text  \r\nUsage", "About text"},
  };
  for (const auto& c : cases) EXPECT_EQ(usage_error_message(c.rendered), c.message);
}

TEST(StripAnsi, Sequences) {
  struct Case { std::string in, out; };
  // A sequence starts with ESC and '['. One cut off by the end of the text is dropped up to there,
  // while an ESC followed by something else stays, so of two in a row the first survives.
  const Case cases[] = {
      {"ab\x1b[1", "ab"},
      {"\x1b\x1b[1mX", "\x1bX"},
      {"a\x1b", "a\x1b"},
      {"\x1b[38;5;12mred\x1b[0m!", "red!"},
      {"\x1bx", "\x1bx"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_ansi_sequences(c.in), c.out);
}

TEST(OutputMode, JsonFlagOutputOptionAndTerminal) {
  struct Case { bool json; OutputFormat output; bool tty; bool expect; };
  // The json flag and an explicit format win over the terminal. With Auto and no flag, JSON is
  // chosen exactly when the output is not a terminal.
  const Case cases[] = {
      {true, OutputFormat::Auto, true, true},   {true, OutputFormat::Auto, false, true},
      {false, OutputFormat::Json, true, true},  {false, OutputFormat::Text, false, false},
      {false, OutputFormat::Auto, false, true}, {false, OutputFormat::Auto, true, false},
  };
  for (const auto& c : cases) {
    Cli cli;
    cli.json = c.json;
    cli.output = c.output;
    EXPECT_EQ(decide_json_mode(cli, c.tty), c.expect);
  }
}

TEST(ErrorReport, LineForm) {
  EXPECT_EQ(error_report_line(AppError::not_found("get", "M")), "{\"error\":{\"kind\":\"not_found\",\"message\":\"M\"}}\n");
  // A second hint replaces the first. The line break inside the message is escaped, so the report
  // stays on one line.
  auto e = AppError::not_found("get", "say \"hi\"\\\nnext").with_hint("first").with_hint("H");
  EXPECT_EQ(error_report_line(e),
            "{\"error\":{\"kind\":\"not_found\",\"message\":\"say \\\"hi\\\"\\\\\\nnext\",\"hint\":\"H\"}}\n");
  auto api = AppError::api("get", "api.http_404", "Not found").with_details(Json{{"a", 1}}).with_details(Json(2));
  EXPECT_EQ(api.kind, "api");
  EXPECT_EQ(api.code, "api.http_404");
  EXPECT_EQ(api.exit_code, 6);
  EXPECT_EQ(*api.details, Json(2));
  // The code and the details are kept in the error but do not appear in this line.
  EXPECT_EQ(error_report_line(api), "{\"error\":{\"kind\":\"api\",\"message\":\"Not found\"}}\n");
}

// What the server did is said once, first, and recorded as a fact of the error: a second
// change said later (the run's own record at its end) never joins a second "but".
TEST(ErrorReport, ChangeOnTheServerIsSaidOnce) {
  AppError cause = AppError::network("push", "Failed to read n8n response: closed");
  AppError said = said_after_change(cause, "Pushed `a`");
  // The capital of "Failed" is lowered because the words now follow "but".
  EXPECT_EQ(said.message, "Pushed `a`, but failed to read n8n response: closed");
  EXPECT_EQ(said.server_change, "Pushed `a`");
  EXPECT_EQ(said.kind, "network");
  EXPECT_EQ(said_after_change(said, "Pushed `a`").message, said.message);
  EXPECT_EQ(said_after_change(said, "Updated `a` on the server").message, said.message);
  // Words that are no sentence start keep their case; no change, no words.
  EXPECT_EQ(said_after_change(AppError::api("x", "api.http_500", "n8n returned HTTP 500."), "Archived `a`").message,
            "Archived `a`, but n8n returned HTTP 500.");
  EXPECT_EQ(said_after_change(AppError::api("x", "api.http_500", "`a` is gone."), "Archived `a`").message,
            "Archived `a`, but `a` is gone.");
  EXPECT_EQ(said_after_change(cause, "").message, cause.message);
  // With empty words the fact stays unset, so a change reported later can still be recorded.
  EXPECT_FALSE(said_after_change(cause, "").server_change);
}

// usage and confirmation_required share exit code 2, so the code alone does not tell them apart.
TEST(ErrorKinds, ExitCodes) {
  EXPECT_EQ(AppError::usage("x", "m").exit_code, 2);
  EXPECT_EQ(AppError::confirmation_required("x", "m").exit_code, 2);
  EXPECT_EQ(AppError::config("x", "m").exit_code, 3);
  EXPECT_EQ(AppError::auth("x", "m").exit_code, 4);
  EXPECT_EQ(AppError::network("x", "m").exit_code, 5);
  EXPECT_EQ(AppError::validation("x", "m").exit_code, 10);
  EXPECT_EQ(AppError::not_found("x", "m").exit_code, 11);
  EXPECT_EQ(AppError::conflict("x", "m").exit_code, 12);
  EXPECT_EQ(AppError::doctor_failed("x", "m").exit_code, 13);
  EXPECT_EQ(AppError::doctor_failed("x", "m").kind, "doctor.failed");
}

TEST(Envelope, PrettyAndCompact) {
  // WFLO_VERSION is joined to its neighbours as a string literal, so the expected text follows the
  // version. The last argument selects the indented form, in which an empty object stays {}.
  EXPECT_EQ(json_envelope_text("pull", Json::object(), true),
            "{\n  \"ok\": true,\n  \"command\": \"pull\",\n  \"version\": \"" WFLO_VERSION "\",\n"
            "  \"contract_version\": 1,\n  \"data\": {}\n}\n");
  EXPECT_EQ(json_envelope_text("runs", Json{{"a", Json::array({1})}}, true),
            "{\n  \"ok\": true,\n  \"command\": \"runs\",\n  \"version\": \"" WFLO_VERSION "\",\n"
            "  \"contract_version\": 1,\n  \"data\": {\n    \"a\": [\n      1\n    ]\n  }\n}\n");
  EXPECT_EQ(json_envelope_text("runs", Json{{"e", 1}}, false),
            "{\"ok\":true,\"command\":\"runs\",\"version\":\"" WFLO_VERSION "\",\"contract_version\":1,\"data\":{\"e\":1}}\n");
}

TEST(TerminalSafe, ControlsBecomeReplacementCharacters) {
  // Tab and newline pass, while ESC and BEL each become U+FFFD (ef bf bd). The bytes c2 9b are one
  // control character, U+009B, and so give one replacement, not two.
  EXPECT_EQ(terminal_safe("a\x1b]0;x\x07\tb\nc\xc2\x9b"), "a\xef\xbf\xbd]0;x\xef\xbf\xbd\tb\nc\xef\xbf\xbd");
  // A printable character of two bytes passes unchanged, since characters are judged and not
  // single bytes.
  EXPECT_EQ(terminal_safe("\xc3\xa9"), "\xc3\xa9");
}

}  // namespace

}  // namespace frame_test
