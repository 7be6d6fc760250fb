#pragma once
// Strict UTF-16LE <-> UTF-8. Nothing is replaced: a lone or misordered
// surrogate (or invalid UTF-8 on the way out) is a failure.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrafel::tds {

// Appends the UTF-8 form of the little-endian code units in `bytes` (an even
// count) to `out`. Returns false on invalid UTF-16; `out` is then unspecified.
bool utf16le_to_utf8(std::span<const std::uint8_t> bytes, std::string& out);

// As utf16le_to_utf8, but a lone or misordered surrogate becomes U+FFFD
// instead of a failure: for values, where one odd character must not lose
// the rest.
void utf16le_to_utf8_lossy(std::span<const std::uint8_t> bytes, std::string& out);

// Appends `bytes` as UTF-8, each byte that starts no valid UTF-8 sequence
// replaced by U+FFFD.
void utf8_lossy(std::span<const std::uint8_t> bytes, std::string& out);

// Appends the UTF-16LE form of `text` to `out`; returns the number of code
// units written, or -1 when `text` is not valid UTF-8.
std::ptrdiff_t utf8_to_utf16le(std::string_view text, std::vector<std::uint8_t>& out);

// Decodes one UTF-8 scalar at text[i], advancing i; -1 when invalid.
std::int32_t next_utf8_scalar(std::string_view text, std::size_t& i);

// Appends the UTF-8 form of a scalar value.
inline void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace ostrafel::tds
