/*
 * Checks how key-value arguments are cut in two, for one value and for a list, where a single
 * entry without the separator fails the whole list.
 */
#include "cmd/trigger.h"

#include <gtest/gtest.h>

namespace trigger_test {

namespace {

TEST(TriggerPairs, SplitAtTheFirstSeparator) {
  struct Case {
    std::string value, separator, key, val;
  };
  // Nothing is trimmed, so ` abc` keeps its space, and either side may be empty.
  const Case cases[] = {
      {"X-Token: abc", ":", "X-Token", " abc"},
      {"a=b=c", "=", "a", "b=c"},
      {"=v", "=", "", "v"},
      {"k=", "=", "k", ""},
  };
  for (const auto& c : cases) {
    auto pair = parse_key_value_arg("trigger", "x", c.value, c.separator);
    ASSERT_TRUE(pair.ok());
    EXPECT_EQ(pair->first, c.key);
    EXPECT_EQ(pair->second, c.val);
  }
  auto bad = parse_key_value_pairs("trigger", "header", {"A: 1", "nocolon"}, ":");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, "usage");
  EXPECT_EQ(bad.error().message, "`header` values must use `:` separators.");
}

}  // namespace

}  // namespace trigger_test
