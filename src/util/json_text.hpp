#pragma once
// A JSON value already written out as compact text. Command replies travel in
// this form so that large results are written once, by whoever builds them.

#include <nlohmann/json.hpp>

#include <string>

namespace ostrafel::util {

struct JsonText {
  std::string text;

  static JsonText null() { return JsonText{"null"}; }
  static JsonText from(const nlohmann::ordered_json& value) { return JsonText{dump_compact(value)}; }
  static JsonText from(const nlohmann::json& value) { return JsonText{dump_compact(value)}; }

  // Compact JSON that never throws on bad UTF-8 (invalid bytes become U+FFFD).
  template <typename J>
  static std::string dump_compact(const J& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  }
};

}  // namespace ostrafel::util
