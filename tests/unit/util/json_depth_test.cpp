// Nesting depth counted without parsing: what the readers check before they
// build a tree.

#include "src/util/json_depth.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using ostrafel::util::json_nesting_depth;

TEST(JsonNestingDepth, CountsContainersOutsideStrings) {
  struct Case {
    std::string_view text;
    std::size_t depth;
  };
  const Case cases[] = {
      {"", 0},
      {"7", 0},
      {"\"[[[\"", 0},
      {"[]", 1},
      {"{}", 1},
      {"[{}]", 2},
      {"[[],[[]],[]]", 3},
      {R"({"a":{"b":[1,{"c":[]}]}})", 5},
      // An escaped quote does not end the string; an escaped backslash does not
      // escape the quote after it.
      {R"(["\"[[", []])", 2},
      {R"(["\\", []])", 2},
      {R"(["\\\"[", 1])", 1},
      // Unbalanced closers never make the count wrap around.
      {"]]]][", 1},
      // An unterminated string hides what follows, as it would from a parser.
      {R"(["[[[)", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(json_nesting_depth(c.text), c.depth) << c.text;
}

TEST(JsonNestingDepth, AMillionLevelsAreCountedNotRecursed) {
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  EXPECT_EQ(json_nesting_depth(deep), 1'000'000u);
  EXPECT_FALSE(ostrafel::util::json_nesting_allowed(deep));
  EXPECT_TRUE(ostrafel::util::json_nesting_allowed(std::string(512, '[')));
  EXPECT_FALSE(ostrafel::util::json_nesting_allowed(std::string(513, '{')));
}
