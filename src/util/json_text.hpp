#pragma once
// A JSON value already written out as compact text. Command replies travel in
// this form so that large results are written once, by whoever builds them.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrafel::util {

struct JsonText {
  std::string text;
  // Leading bytes of `text` that are not part of the value (spaces), kept
  // free so that the envelope a large reply travels in is written in place
  // instead of moving the whole text behind it.
  std::size_t front_room = 0;

  std::string_view value() const { return std::string_view(text).substr(front_room); }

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
