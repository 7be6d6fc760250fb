// The lower-casing behind the snippet sort key.

#include "src/store/unicode_lower.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ostrafel {
namespace {

TEST(UnicodeLowercase, FullMappingWithoutLocale) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SEL_#$9", "sel_#$9"},
      {"\u00c9T\u00c9", "\u00e9t\u00e9"},         // ÉTÉ
      {"I\u0130", "ii\u0307"},                    // dotted capital I becomes two characters
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // final sigma
      {"\u03a3A", "\u03c3a"},                     // not at the end of a word
      {"\u0410\u0411", "\u0430\u0431"},           // Cyrillic
      {"\u212a", "k"},                            // Kelvin sign
      {"\xff", "\xff"},                           // not UTF-8: kept
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(store::unicode_lowercase(in), out);
  }
}

}  // namespace
}  // namespace ostrafel
