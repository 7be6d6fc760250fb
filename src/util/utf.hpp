#pragma once
// UTF-8 and UTF-16 helpers with strict and lossy forms.

#include "tds/codec/utf16.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrafel::util {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD (maximal subparts,
// as the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

// UTF-8 to UTF-16; none when the input is not valid UTF-8.
std::optional<std::u16string> utf8_to_utf16(std::string_view bytes);

// Appends the UTF-8 form of a scalar value; the TDS client's, as tds/ uses
// nothing of src/.
using tds::append_utf8;

// Removes leading and trailing Unicode white space (the White_Space property).
std::string_view trim_unicode(std::string_view text);
bool is_unicode_space(char32_t cp);

}  // namespace ostrafel::util
