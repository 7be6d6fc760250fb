#include "src/platform/clipboard_chunks.hpp"

#include <gtest/gtest.h>

#include <string>

using ostrafel::platform::ClipboardChunks;

TEST(ClipboardChunks, PiecesInAnyOrderMakeTheWholeTextOnce) {
  ClipboardChunks pieces;
  // "Zürich ✓" split inside its two- and three-byte characters.
  ASSERT_TRUE(pieces.add("c1", 2, "\x9C\x93"));
  ASSERT_TRUE(pieces.add("c1", 0, "Z\xC3"));
  ASSERT_TRUE(pieces.add("c1", 1, "\xBCrich \xE2"));
  auto text = pieces.take("c1", 3);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "Z\xC3\xBCrich \xE2\x9C\x93");
  // Taken: a second take of the same copy has nothing.
  EXPECT_FALSE(pieces.take("c1", 3));
  // No pieces at all: the empty text.
  EXPECT_EQ(pieces.take("c2", 0).value_or("x"), "");
}

TEST(ClipboardChunks, AnIncompleteMixedOrBrokenTextIsRefused) {
  struct Case {
    const char* name;
    int missing;  // the piece not sent, or -1
    const char* other_copy;  // a copy whose piece arrives in between, or nullptr
    std::size_t count;
    std::string last_piece;
  };
  const Case cases[] = {
      {"a piece missing", 1, nullptr, 3, "c"},
      {"more pieces than said", -1, nullptr, 2, "c"},
      {"fewer pieces than said", -1, nullptr, 4, "c"},
      {"another copy started in between", -1, "other", 3, "c"},
      {"not UTF-8", -1, nullptr, 3, "\xE2\x9C"},
  };
  for (const auto& c : cases) {
    ClipboardChunks pieces;
    for (int i = 0; i < 3; ++i) {
      if (i == c.missing) continue;
      if (i == 2 && c.other_copy) ASSERT_TRUE(pieces.add(c.other_copy, 0, "x"));
      ASSERT_TRUE(pieces.add("mine", static_cast<std::size_t>(i), i == 2 ? c.last_piece : std::string(1, 'a' + i)));
    }
    EXPECT_FALSE(pieces.take("mine", c.count)) << c.name;
    // Refused or not, the copy is forgotten.
    EXPECT_FALSE(pieces.take("mine", c.count)) << c.name;
  }
}

TEST(ClipboardChunks, LimitsOnPieces) {
  ClipboardChunks pieces;
  EXPECT_FALSE(pieces.add("", 0, "a"));
  EXPECT_FALSE(pieces.add("c", ClipboardChunks::kMaxPieces, "a"));
  EXPECT_FALSE(pieces.add("c", 0, std::string(ClipboardChunks::kMaxPieceBytes + 1, 'a')));
  EXPECT_TRUE(pieces.add("c", 0, std::string(ClipboardChunks::kMaxPieceBytes, 'a')));
  EXPECT_EQ(pieces.take("c", 1).value_or("").size(), ClipboardChunks::kMaxPieceBytes);
}
