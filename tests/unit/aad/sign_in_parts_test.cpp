#include "src/aad/interactive_sign_in.hpp"
#include "src/aad/query_text.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <set>

namespace ostrafel::aad {
namespace {

TEST(Pkce, VerifierAndChallengeAreUnpaddedBase64UrlOfS256) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const auto pair = new_pkce_pair();
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->verifier.size(), 43u);
    EXPECT_EQ(pair->challenge.size(), 43u);
    for (const auto& text : {pair->verifier, pair->challenge}) {
      EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos);
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(pair->verifier.data()), pair->verifier.size(), digest);
    EXPECT_EQ(pair->challenge, base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)));
    EXPECT_TRUE(seen.insert(pair->verifier).second);
  }
  // RFC 7636 appendix B.
  EXPECT_EQ(base64url(std::string("\x74\x22\x5f", 3)), "dCJf");
  EXPECT_EQ(base64url("f"), "Zg");
  EXPECT_EQ(base64url("fo"), "Zm8");
  EXPECT_EQ(base64url(std::string("\xfb\xff", 2)), "-_8");
}

TEST(AuthorizeUrl, PairsInOrderEncodedAndTheTenantAsOneSegment) {
  EntraSettings settings;
  const std::string state = "6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f";
  const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  EXPECT_EQ(authorize_url(settings, "common", "04b07795-8ddb-461a-bbee-02f9e1bf7b46", "http://localhost:50123", state,
                          challenge, std::nullopt),
            "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?"
            "client_id=04b07795-8ddb-461a-bbee-02f9e1bf7b46&response_type=code"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A50123&response_mode=query"
            "&scope=https%3A%2F%2Fdatabase.windows.net%2F.default%20offline_access"
            "&state=6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f&code_challenge=" +
                challenge + "&code_challenge_method=S256");
  const std::string with_hint =
      authorize_url(settings, "a/b?c", "id", "http://localhost:1", state, challenge, std::string("Ana@contoso.com"));
  EXPECT_TRUE(with_hint.starts_with("https://login.microsoftonline.com/a%2Fb%3Fc/oauth2/v2.0/authorize?client_id=id&"));
  EXPECT_TRUE(with_hint.ends_with("&code_challenge_method=S256&login_hint=Ana%40contoso.com"));
}

}  // namespace
}  // namespace ostrafel::aad
