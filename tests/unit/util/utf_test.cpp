/*
 * Pins UTF-8 validation, repair, conversion to UTF-16 and Unicode trimming to exact bytes; each
 * table row goes through both validator and repairer, so valid rows also show that repair leaves
 * good text unchanged.
 */
#include "src/util/utf.hpp"

#include <gtest/gtest.h>

using namespace ostrafel::util;

TEST(Utf8, ValidityAndLossyRepair) {
  struct Case {
    std::string in;
    bool valid;
    // One U+FFFD (EF BF BD) replaces each maximal broken piece: E2 82 is a valid start and yields
    // one, while F4 cannot precede 90, so F4 90 80 80 yields four.
    std::string lossy;
  };
  const Case cases[] = {
      {"plain", true, "plain"},
      {"\xEF\xBB\xBF" "bom", true, "\xEF\xBB\xBF" "bom"},
      {"caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"\xFF", false, "\xEF\xBF\xBD"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE2\x82", false, "\xEF\xBF\xBD"},                        // cut short
      {"x\xF4\x90\x80\x80y", false, "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy"},  // > U+10FFFF
      {std::string("\xFF\xFE" "a\0", 4), false, std::string("\xEF\xBF\xBD\xEF\xBF\xBD" "a\0", 8)},  // UTF-16 BOM
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
  }
}

TEST(Utf16, FromUtf8) {
  // Beyond U+FFFF, so the result is the surrogate pair D83D DE00.
  EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x98\x80"), std::u16string(u"\U0001F600"));
  // A lead byte without its continuation fails the conversion instead of being repaired.
  EXPECT_FALSE(utf8_to_utf16("\xC3").has_value());
}

TEST(TrimUnicode, RemovesEveryKindOfWhiteSpace) {
  EXPECT_EQ(trim_unicode("  a b \t\n"), "a b");
  EXPECT_EQ(trim_unicode("\xE3\x80\x80x\xC2\xA0"), "x");  // ideographic space, no-break space
  EXPECT_EQ(trim_unicode("\xE2\x80\x83"), "");            // em space only
  EXPECT_EQ(trim_unicode("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is not white space
  EXPECT_EQ(trim_unicode(""), "");
}
