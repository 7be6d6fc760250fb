#pragma once
// Characters as the statement scanners (scanning.cpp, batches.cpp) see them:
// Unicode scalar values decoded from UTF-8, the White_Space set, letters (the
// Alphabetic property) and word characters (letters, numerics and `_`).
// Ill-formed UTF-8 reads as one U+FFFD per byte, so scanning never fails.

#include <cstddef>
#include <string_view>

namespace ostrafel::db {

struct ScannedChar {
  char32_t cp;
  std::size_t bytes;  // how many bytes of the text it takes (at least 1)
};

// The character that starts at byte `at` (which must be inside `text`).
ScannedChar scan_char(std::string_view text, std::size_t at);

bool is_space_char(char32_t cp);
// The Unicode Alphabetic property.
bool is_letter_char(char32_t cp);
// A letter, a numeric character (general category Nd, Nl or No) or `_`.
bool is_word_char(char32_t cp);

// `text` without the white space at its end.
std::string_view trim_end_space(std::string_view text);
// `text` without the white space at its start.
std::string_view trim_start_space(std::string_view text);

}  // namespace ostrafel::db
