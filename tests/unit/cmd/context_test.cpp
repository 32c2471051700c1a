// The context's plain printers.
#include <gtest/gtest.h>

#include "cmd/context.h"
#include "support/captured_context.h"

namespace {

TEST(PlainOutput, JsonValueText) {
  struct Case {
    Json value;
    std::string out;
  };
  const Case cases[] = {
      {Json(""), ""},
      {Json("hello"), "hello\n"},
      {Json(42), "42\n"},
      {Json::object({{"b", 1}, {"a", Json::array({true})}}), "{\n  \"b\": 1,\n  \"a\": [\n    true\n  ]\n}\n"},
  };
  for (const auto& c : cases) {
    CapturedContext cap;
    ASSERT_TRUE(print_json_value_text(cap.ctx, c.value).ok());
    EXPECT_EQ(cap.out, c.out);
    EXPECT_EQ(cap.err, "");
  }
}

}  // namespace
