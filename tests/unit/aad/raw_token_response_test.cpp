#include "src/aad/raw_token_response.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ostrafel::aad {
namespace {

struct Refusal {
  const char* text;
  const char* failure;
};

TEST(RawTokenResponse, RefusesWithTheMessageAndPosition) {
  const Refusal cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"<html><body>502</body></html>", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 3"},  // a byte-order mark is no white space
      {"null", "invalid type: null, expected struct RawTokenResponse at line 1 column 4"},
      {"\"tok\"", "invalid type: string \"tok\", expected struct RawTokenResponse at line 1 column 5"},
      {"{\"error\":null,\"error\":\"x\"}", "duplicate field `error` at line 1 column 21"},
      {"{\"a\":1,\n \"access_token\":\"x\",\"access_token\":\"y\"}", "duplicate field `access_token` at line 2 column 34"},
      {"{\"expires_in\":\"3600\"}", "invalid type: string \"3600\", expected u64 at line 1 column 20"},
      {"{\"expires_in\":3600.0}", "invalid type: floating point `3600.0`, expected u64 at line 1 column 20"},
      {"{\"expires_in\":-1}", "invalid value: integer `-1`, expected u64 at line 1 column 16"},
      {"{\"expires_in\":-0}", "invalid type: floating point `-0.0`, expected u64 at line 1 column 16"},
      {"{\"expires_in\":18446744073709551616}",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 34"},
      {"{\"expires_in\":true}", "invalid type: boolean `true`, expected u64 at line 1 column 18"},
      {"{\"access_token\":5}", "invalid type: integer `5`, expected a string at line 1 column 17"},
      {"{\"access_token\":[1]}", "invalid type: sequence, expected a string at line 1 column 17"},
      {"{\"refresh_token\":{}}", "invalid type: map, expected a string at line 1 column 18"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[null,null,null,null]", "invalid length 4, expected struct RawTokenResponse with 5 elements at line 1 column 21"},
      {"[]", "invalid length 0, expected struct RawTokenResponse with 5 elements at line 1 column 2"},
      {"[null,null,null,null,null,6]", "trailing characters at line 1 column 27"},
      {"[null,null,null,null,null,]", "trailing comma at line 1 column 27"},
      {"[null,null,null,null,null", "EOF while parsing a list at line 1 column 25"},
      {"[null,null,null,null,null x", "trailing characters at line 1 column 27"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"x\":[1 2]}", "expected `,` or `]` at line 1 column 9"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":\"x", "EOF while parsing a string at line 1 column 7"},
      {"{\"a\":tru}", "expected ident at line 1 column 9"},
      {"{\"a\":\"\\x\"}", "invalid escape at line 1 column 8"},
      {"{\"a\":\"\\uD800\"}", "lone leading surrogate in hex escape at line 1 column 13"},
      {"{\"a\":\"\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      {"{\"a\":1e400}", "number out of range at line 1 column 10"},
      {"{\"a\":-}", "invalid number at line 1 column 7"},
  };
  for (const auto& c : cases) {
    const auto read = read_raw_token_response(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error(), c.failure) << c.text;
  }
}

TEST(RawTokenResponse, ReadsMembersAndSkipsEverythingElse) {
  const auto read = read_raw_token_response(
      " \t\r\n{\"Access_Token\":\"no\",\"x\":{\"y\":[1,{\"z\":[[],{}]}],\"w\":null},\"x\":2,\"\":3,"
      "\"access_token\":\"a\\nb\\u00e9\\uD83D\\uDE00\",\"refresh_token\":\"\",\"expires_in\":null,"
      "\"error_description\":\"d\"}\n ");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->access_token, "a\nb\u00e9\U0001F600");
  EXPECT_EQ(read->refresh_token, "");  // empty, not none
  EXPECT_FALSE(read->expires_in.has_value());
  EXPECT_FALSE(read->error.has_value());
  EXPECT_EQ(read->error_description, "d");
}

TEST(RawTokenResponse, ExpiryCoversTheWholeUnsignedRange) {
  EXPECT_EQ(read_raw_token_response("{\"expires_in\":0}")->expires_in, 0u);
  EXPECT_EQ(read_raw_token_response("{\"expires_in\":18446744073709551615}")->expires_in,
            std::numeric_limits<std::uint64_t>::max());
}

TEST(RawTokenResponse, ArrayFormFillsMembersInOrder) {
  const auto empty = read_raw_token_response("[null,null,null,null,null]");
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->access_token || empty->refresh_token || empty->expires_in || empty->error ||
               empty->error_description);
  const auto full = read_raw_token_response("[\"a\",\"r\",60,\"e\",\"d\"]");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->access_token, "a");
  EXPECT_EQ(full->refresh_token, "r");
  EXPECT_EQ(full->expires_in, 60u);
  EXPECT_EQ(full->error, "e");
  EXPECT_EQ(full->error_description, "d");
}

TEST(RawTokenResponse, DeepNestingOfSkippedValuesIsBoundedByMemoryOnly) {
  std::string text = "{\"x\":";
  text.append(200000, '[');
  text.append(200000, ']');
  text += ",\"access_token\":\"t\"}";
  const auto read = read_raw_token_response(text);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->access_token, "t");
}

}  // namespace
}  // namespace ostrafel::aad
