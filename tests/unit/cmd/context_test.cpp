// The context's plain printers and its record of what a run changed on the server.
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

// Each kind is said once, its ids in the order they came, the kinds in the order first met; a
// context without a record takes the call and keeps nothing.
TEST(ServerChanges, EachKindOnceInTheOrderFirstMet) {
  ServerChanges changes;
  EXPECT_EQ(changes.text(), "");
  CapturedContext cap;
  cap.ctx.changed_on_server("Pushed", "lost");
  cap.ctx.server_changes = &changes;
  cap.ctx.changed_on_server("Pushed", "b");
  cap.ctx.changed_on_server("Activated", "x");
  cap.ctx.changed_on_server("Pushed", "a");
  EXPECT_EQ(changes.text(), "Pushed `b`, `a`; Activated `x`");
}

}  // namespace
