#pragma once
// How deeply a JSON text nests its arrays and objects, counted without
// parsing it. The JSON library builds and copies its trees recursively, so a
// text from the page or from disk is measured before it is parsed: one
// nested a million levels deep would otherwise exhaust the thread's stack.

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrafel::util {

// The deepest any value in `text` is nested ("[]" is 1, "[{}]" is 2, a
// scalar 0). Brackets inside strings do not count. For text that is not
// JSON the figure holds for the part a parser would read before it fails.
std::size_t json_nesting_depth(std::string_view text);

// The most levels a JSON text read by the program may nest.
inline constexpr std::size_t kMaxJsonNesting = 512;

// True when `text` nests no deeper than kMaxJsonNesting.
inline bool json_nesting_allowed(std::string_view text) { return json_nesting_depth(text) <= kMaxJsonNesting; }

// "JSON nested more than 512 levels deep"
std::string json_nesting_error();

}  // namespace ostrafel::util
