#pragma once
// Text in URL queries and form bodies of the sign-in.
//   url_encode / encode_query: the authorize URL's query (RFC 3986 unreserved
//     bytes stay, everything else is %XX, a space is %20);
//   url_decode: one value of the browser's redirect query ("+" is a space,
//     broken escapes stay literal, bytes that are not UTF-8 become U+FFFD);
//   encode_form: an application/x-www-form-urlencoded body (letters, digits
//     and "*-._" stay, a space is "+", everything else is %XX, "~" included).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrafel::aad {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

std::string url_encode(std::string_view value);
std::string encode_query(const QueryPairs& pairs);
std::string url_decode(std::string_view raw);
std::string encode_form(const QueryPairs& pairs);

}  // namespace ostrafel::aad
