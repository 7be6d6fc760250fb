#pragma once
// Decoding tables of the WHATWG Encoding Standard index files, generated into
// tables.cpp by tools/codepages/generate.js. 0 marks "no code point".

#include <cstdint>
#include <span>

namespace ostrafel::tds::codepages {

// windows-874, windows-1250 .. windows-1258 in that order (index 0..9):
// code points of the bytes 0x80..0xFF.
const std::uint16_t* single_byte_table(int index);

extern const std::span<const std::uint16_t> k_jis0208;   // pointer -> code point
extern const std::span<const std::uint16_t> k_euc_kr;    // pointer -> code point
extern const std::span<const std::uint16_t> k_gb18030;   // pointer -> code point
extern const std::span<const std::uint32_t> k_big5;      // pointer -> code point
// gb18030 ranges as flat pairs (pointer, code point), ascending.
extern const std::span<const std::uint32_t> k_gb18030_ranges;

}  // namespace ostrafel::tds::codepages
