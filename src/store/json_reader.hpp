#pragma once
// Internal to the record readers: JSON text parsed into a tree that keeps a
// key repeated within one object (a plain parse keeps only its last value, so
// a repeated record key could not be refused), and the pieces of the reader's
// error texts.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace ostrafel::store::json_reader {

using Json = nlohmann::ordered_json;

// The whole of `text` as one JSON value; only white space may follow it.
// Text nested deeper than util::kMaxJsonNesting is refused unread.
// Objects keep every member in document order, repeated keys included. The
// failure is the parser's syntax error with its line and column.
std::expected<Json, std::string> parse_keeping_duplicates(std::string_view text);

// How a value is named in an error: `null`, "boolean `true`", "integer `7`",
// "floating point `1.5`", "string \"x\"" (long strings cut short), "sequence",
// "map". With `hide_value` only the type is named, for secrets.
std::string describe(const Json& value, bool hide_value = false);

// `text` as a JSON string literal, cut short when long.
std::string quoted(std::string_view text);

// "invalid type: {describe(value)}, expected {expected}"
std::string invalid_type(const Json& value, std::string_view expected, bool hide_value = false);

}  // namespace ostrafel::store::json_reader
