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

// The two digits of v, which is below 100, at p: the table alone, without
// the remainder put_two_digits takes; answers the end.
inline char* put_digit_pair(char* p, unsigned v) {
  std::memcpy(p, kDigitPairs.data() + 2 * v, 2);
  return p + 2;
}

// The four digits of v, which is below 10000, at p; answers the end.
inline char* put_four_digits(char* p, unsigned v) {
  const unsigned high = v / 100;
  return put_digit_pair(put_digit_pair(p, high), v - 100 * high);
}

}  // namespace ostrafel::util
