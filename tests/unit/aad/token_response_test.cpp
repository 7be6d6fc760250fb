#include "src/aad/token_endpoint.hpp"

#include <gtest/gtest.h>

namespace ostrafel::aad {
namespace {

struct Judged {
  bool status_ok;
  const char* body;
  const char* failure;  // empty: a token set
};

TEST(TokenResponse, JudgesInTheFixedOrder) {
  const Judged cases[] = {
      {false, "{\"error\":\"invalid_grant\",\"error_description\":\"AADSTS70008: expired\"}",
       "Entra sign-in failed: invalid_grant — AADSTS70008: expired"},
      {true, "{\"error\":\"x\",\"access_token\":\"t\"}", "Entra sign-in failed: x"},
      {true, "{\"error\":\"\"}", "Entra sign-in failed: "},
      {true, "{\"error\":\"\",\"error_description\":\"d\"}", "Entra sign-in failed:  — d"},
      {true, "{\"error\":\"e\",\"error_description\":\"\"}", "Entra sign-in failed: e — "},
      {false, "<html>oops</html>", "unparsable token response: expected value at line 1 column 1"},
      {false, "", "unparsable token response: EOF while parsing a value at line 1 column 0"},
      {true, "\xEF\xBB\xBF{\"access_token\":\"t\"}", "unparsable token response: expected value at line 1 column 3"},
      {false, "{}", "Entra token request failed"},
      {false, "{\"access_token\":\"t\"}", "Entra token request failed"},
      {true, "{}", "token response had no access_token"},
      {true, "{\"access_token\":\"\"}", "token response had no access_token"},
      {true, "{\"error_description\":\"only\",\"access_token\":\"t\"}", ""},
  };
  for (const auto& c : cases) {
    const auto judged = parse_token_response(c.status_ok, c.body);
    if (*c.failure == '\0') {
      EXPECT_TRUE(judged.has_value()) << c.body;
    } else {
      ASSERT_FALSE(judged.has_value()) << c.body;
      EXPECT_EQ(judged.error(), c.failure) << c.body;
    }
  }
}

TEST(TokenResponse, TokenSetDefaultsAndEmptyRefreshToken) {
  const auto plain = parse_token_response(true, "{\"access_token\":\"t\",\"refresh_token\":\"\"}");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->access_token, "t");
  EXPECT_FALSE(plain->refresh_token.has_value());
  EXPECT_EQ(plain->expires_in, 3600u);

  const auto zero = parse_token_response(true, "{\"access_token\":\"t\",\"refresh_token\":\"r\",\"expires_in\":0}");
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->refresh_token, "r");
  EXPECT_EQ(zero->expires_in, 0u);
}

TEST(TokenResponse, TenantIsOnePathSegment) {
  EntraSettings settings;
  EXPECT_EQ(token_endpoint_url(settings, "common"), "https://login.microsoftonline.com/common/oauth2/v2.0/token");
  EXPECT_EQ(token_endpoint_url(settings, "contoso.onmicrosoft.com"),
            "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token");
  EXPECT_EQ(token_endpoint_url(settings, "72f988bf-86f1-41af-91ab-2d7cd011db47"),
            "https://login.microsoftonline.com/72f988bf-86f1-41af-91ab-2d7cd011db47/oauth2/v2.0/token");
  EXPECT_EQ(token_endpoint_url(settings, "evil.example/x?y#"),
            "https://login.microsoftonline.com/evil.example%2Fx%3Fy%23/oauth2/v2.0/token");
  EXPECT_EQ(sql_scope(settings), "https://database.windows.net/.default offline_access");
}

}  // namespace
}  // namespace ostrafel::aad
