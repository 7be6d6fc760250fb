// Fuzzes the connection record readers: one profile and a whole
// connections.json from text, one profile and a save request from a parsed
// command argument. Every input ends in a record or an error text; a profile
// that reads writes back to text that reads as the same profile.
#include "record_fuzz.hpp"
#include "src/store/record_json.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace ostrafel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto info = store::deserialize_connection_info(text)) {
    auto again = store::deserialize_connection_info(store::serialize_connection_info(*info));
    fuzz::require(again.has_value() && *again == *info);
  }
  if (auto list = store::deserialize_connection_list(text)) {
    auto again = store::deserialize_connection_list(store::serialize_connection_list_pretty(*list));
    fuzz::require(again.has_value() && *again == *list);
  }
  const nlohmann::json value = fuzz::argument_value(text);
  if (!value.is_discarded()) {
    (void)store::deserialize_connection_info_value(value);
    (void)store::deserialize_save_connection_request(value);
  }
  return 0;
}
