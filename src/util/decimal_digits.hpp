#pragma once

// Two decimal digits at a time from a table, for the writers of numbers,
// dates and times that put their text straight into a reply.

#include <array>
#include <cstring>

namespace ostrafel::util {

inline constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// The last two decimal digits of v at p; answers the end.
inline char* put_two_digits(char* p, unsigned v) {
  std::memcpy(p, kDigitPairs.data() + 2 * (v % 100), 2);
  return p + 2;
}

}  // namespace ostrafel::util
