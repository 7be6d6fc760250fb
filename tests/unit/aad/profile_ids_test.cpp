// The tenant and client id rules of a profile.

#include "src/aad/profile_ids.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace ostrafel
