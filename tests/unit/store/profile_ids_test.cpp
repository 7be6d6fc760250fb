// The tenant and client id rules of a profile, and the lower-casing behind
// the snippet sort key.

#include "src/aad/profile_ids.hpp"
#include "src/store/unicode_lower.hpp"

#include <gtest/gtest.h>

namespace ostrafel {
namespace {

TEST(ProfileIds, EffectiveValuesTrimUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string input;
    std::string tenant;
    std::string client_id;
  };
  const std::string dflt(aad::kDefaultClientId);
  const std::vector<Case> cases = {
      {"", "common", dflt},
      {" \t\r\n\v\f ", "common", dflt},
      {"\u3000\u00a0\u2028", "common", dflt},
      {"  organizations  ", "organizations", "organizations"},
      {"Contoso.onmicrosoft.com", "Contoso.onmicrosoft.com", "Contoso.onmicrosoft.com"},
      {"\u200b", "\u200b", "\u200b"},  // a zero-width space is not white space
      {" \t11111111-2222-3333-4444-555555555555 ", "11111111-2222-3333-4444-555555555555",
       "11111111-2222-3333-4444-555555555555"},
      {" a b ", "a b", "a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(aad::effective_tenant(c.input), c.tenant);
    EXPECT_EQ(aad::effective_client_id(c.input), c.client_id);
  }
  EXPECT_EQ(aad::default_tenant(), "common");
  EXPECT_EQ(aad::default_client_id(), "04b07795-8ddb-461a-bbee-02f9e1bf7b46");
}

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
