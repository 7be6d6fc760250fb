#pragma once
// Text in the code page of a collation, decoded and encoded exactly as the
// WHATWG Encoding Standard defines those encodings, except that malformed or
// unmappable input is a failure instead of a replacement character.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tds/codec/collation.hpp"
#include "tds/error.hpp"

namespace ostrafel::tds {

// Appends the UTF-8 text of `bytes`; Encoding error "invalid sequence" on
// bytes the encoding does not decode. No byte-order-mark handling.
std::expected<void, TdsError> decode_text(Encoding enc, std::span<const std::uint8_t> bytes, std::string& out);

// As decode_text, but each byte that begins no character of the encoding
// becomes U+FFFD: for values, where one odd byte must not lose the rest.
void decode_text_lossy(Encoding enc, std::span<const std::uint8_t> bytes, std::string& out);

// Appends the encoded bytes of UTF-8 `text`; Encoding error
// "unrepresentable character" for a character the encoding lacks, Utf8 for
// text that is not UTF-8.
std::expected<void, TdsError> encode_text(Encoding enc, std::string_view text, std::vector<std::uint8_t>& out);

}  // namespace ostrafel::tds
