#include "src/aad/query_text.hpp"

#include <gtest/gtest.h>

namespace ostrafel::aad {
namespace {

TEST(QueryText, UrlEncodeKeepsOnlyUnreservedBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"a b&c~", "a%20b%26c~"},   {"", ""},         {"A-Z_a.z~09", "A-Z_a.z~09"}, {"a+b", "a%2Bb"},
      {"100%", "100%25"},         {"%41", "%2541"}, {"\t", "%09"},                {"x/y:z?", "x%2Fy%3Az%3F"},
      {"\u20AC 1", "%E2%82%AC%201"},
  };
  for (const auto& [value, encoded] : cases) EXPECT_EQ(url_encode(value), encoded) << value;
  EXPECT_EQ(encode_query({{"a", "1"}, {"b", "x y"}, {"c", ""}}), "a=1&b=x%20y&c=");
  EXPECT_EQ(encode_query({}), "");
}

TEST(QueryText, UrlDecodeNeverRejects) {
  const std::pair<std::string, std::string> cases[] = {
      {"a+b%41%zz%4", "a bA%zz%4"},
      {"%2B", "+"},
      {"%2b%2B", "++"},
      {"+%20+", "   "},
      {"%2541", "%41"},
      {"%%41", "%A"},
      {"%41%", "A%"},
      {"%", "%"},
      {"%4", "%4"},
      {"abc%", "abc%"},
      {"%4G", "%4G"},
      {"%-5", "%-5"},
      {"%+5", "% 5"},
      {"%e2%82%ac", "\u20AC"},
      {"%E2%82%AC", "\u20AC"},
      {"%C3%A9", "\u00E9"},
      {"%C3", "\uFFFD"},
      {"%E2%82", "\uFFFD"},
      {"%FF%FE", "\uFFFD\uFFFD"},
      {"%00", std::string(1, '\0')},
  };
  for (const auto& [raw, decoded] : cases) EXPECT_EQ(url_decode(raw), decoded) << raw;
  for (const std::string& text : {std::string("a b&c=d+e%f"), std::string("\u00E9\u20AC\U0001F600"), std::string("x\0y", 3)}) {
    EXPECT_EQ(url_decode(url_encode(text)), text);
  }
}

TEST(QueryText, FormEncodingDiffersFromTheQueryEncoding) {
  EXPECT_EQ(encode_form({{"refresh_token", " a+b/c=d~e*f-g.h_i "}, {"scope", "https://x/.default offline_access"}}),
            "refresh_token=+a%2Bb%2Fc%3Dd%7Ee*f-g.h_i+&scope=https%3A%2F%2Fx%2F.default+offline_access");
  EXPECT_EQ(encode_form({{"v", "\u00E9"}}), "v=%C3%A9");
}

}  // namespace
}  // namespace ostrafel::aad
