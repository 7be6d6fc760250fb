#pragma once
// Lower-casing of Unicode text with the full case mapping (locale
// independent), for keys that sort text without regard to case.

#include <string>
#include <string_view>

namespace ostrafel::store {

// `text` (UTF-8) with every character replaced by its full lower-case mapping:
// U+0130 becomes "i" and U+0307, and a capital sigma at the end of a word
// becomes the final form U+03C2. Bytes that are not UTF-8 are kept as they are.
std::string unicode_lowercase(std::string_view text);

}  // namespace ostrafel::store
