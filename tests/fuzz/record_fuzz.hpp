#pragma once
// What the record fuzz targets share: a record read from JSON text, as a
// store file holds it, and from a parsed value, as a command argument
// arrives; a record that reads must write and read back the same.

#include "src/util/json_depth.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace ostrafel::fuzz {

// The parsed value of `text` the way the dispatcher gets its arguments, or
// a discarded value when the dispatcher would refuse the text.
inline nlohmann::json argument_value(std::string_view text) {
  if (!util::json_nesting_allowed(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

// Aborts, which libFuzzer reports, when `ok` is false.
inline void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace ostrafel::fuzz
