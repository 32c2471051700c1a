#include <gtest/gtest.h>

#include "cmd/edit_helpers.h"
#include "support/wflo_runner.h"

namespace {

TEST(ValueArg, TypingOptions) {
  struct Case {
    ValueModeArgs mode;
    std::optional<std::string> value;
    const char* json;     // expected compact value
    const char* message;  // expected usage error
  };
  const ValueModeArgs plain{}, json{.json_value = true}, number{.number = true}, boolean{.bool_value = true},
      null{.null = true};
  const Case cases[] = {
      {null, "ignored", "null", nullptr},
      {plain, std::nullopt, nullptr, "A value is required unless `--null` is used."},
      {number, std::nullopt, nullptr, "A value is required unless `--null` is used."},
      {plain, "  keep blanks ", "\"  keep blanks \"", nullptr},
      {json, " {\"a\": [1, 2.5]} ", R"({"a":[1,2.5]})", nullptr},
      {number, " 42 ", "42", nullptr},
      {number, "-0", "0", nullptr},
      {number, "+7", "7", nullptr},
      {number, "1.5", "1.5", nullptr},
      {number, "1e3", "1000", nullptr},
      {number, "3.0", "3", nullptr},
      {number, "18446744073709551615", "18446744073709551615", nullptr},
      {number, "-9223372036854775808", "-9223372036854775808", nullptr},
      {number, "9223372036854775808.0", "9223372036854775807", nullptr},
      {number, "1e19", "1e+19", nullptr},
      {number, ".5", "0.5", nullptr},
      {number, "abc", nullptr, "`--number` value must be numeric: invalid float literal"},
      {number, "0x10", nullptr, "`--number` value must be numeric: invalid float literal"},
      {number, "1e", nullptr, "`--number` value must be numeric: invalid float literal"},
      {number, "   ", nullptr, "`--number` value must be numeric: cannot parse float from empty string"},
      {number, "inf", nullptr, "`--number` value must be finite."},
      {number, "-Infinity", nullptr, "`--number` value must be finite."},
      {number, "NaN", nullptr, "`--number` value must be finite."},
      {number, "1e400", nullptr, "`--number` value must be finite."},
      {boolean, " YES ", "true", nullptr},
      {boolean, "0", "false", nullptr},
      {boolean, "No", "false", nullptr},
      {boolean, "on", nullptr, "`--bool` value must be one of: true, false, 1, 0, yes, no."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(none)"));
    auto r = parse_value_arg("node", c.mode, c.value);
    if (c.json) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(compact_json(*r), c.json);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, c.message);
      EXPECT_EQ(r.error().exit_code, 2);
      EXPECT_EQ(r.error().command, "node");
    }
  }
  auto bad_json = parse_value_arg("node", json, std::string("{"));
  ASSERT_FALSE(bad_json.ok());
  EXPECT_EQ(bad_json.error().message.rfind("`--json-value` must be valid JSON: ", 0), 0u);
  EXPECT_TRUE(parse_value_arg("node", number, std::string("1.25")).value().is_number_float());
  EXPECT_TRUE(parse_value_arg("node", number, std::string("3e0")).value().is_number_integer());
}

TEST(ExecuteInput, BlankJsonAndText) {
  struct Case {
    std::optional<std::string> bytes;
    const char* json;  // nullptr: no input
  };
  const Case cases[] = {
      {std::nullopt, nullptr},
      {" \n\t ", nullptr},
      {"42", "42"},
      {" {\"a\":1} \n", R"({"a":1})"},
      {" hello ", "\"hello\""},
      {"{broken", "\"{broken\""},
  };
  for (const auto& c : cases) {
    auto r = parse_execute_input(c.bytes);
    ASSERT_TRUE(r.ok());
    if (!c.json) {
      EXPECT_FALSE(r->has_value());
    } else {
      ASSERT_TRUE(r->has_value());
      EXPECT_EQ(compact_json(**r), c.json);
    }
  }
  auto bad = parse_execute_input(std::string("ab\xff"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message,
            "Workflow execute input must be valid UTF-8 text or JSON: invalid utf-8 sequence from index 2");
}

TEST(InputText, FirstSourceWins) {
  TempDir dir;
  dir.write("body.bin", std::string("a\0b", 3));
  auto inline_wins = read_input_text("trigger", std::string("inline"), dir / "body.bin", true);
  ASSERT_TRUE(inline_wins.ok());
  EXPECT_EQ(**inline_wins, "inline");
  auto file = read_input_text("trigger", std::nullopt, dir / "body.bin", false);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(**file, std::string("a\0b", 3));
  auto none = read_input_text("trigger", std::nullopt, std::nullopt, false);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  auto missing = read_input_text("trigger", std::nullopt, dir / "nope", false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "Failed to read " + (dir / "nope").string() + ": No such file or directory");
  EXPECT_EQ(missing.error().kind, "usage");
}

}  // namespace
