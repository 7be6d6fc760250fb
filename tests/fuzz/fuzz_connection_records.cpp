// Fuzzes the connection record readers: one profile and a whole
// connections.json from text, one profile and a save request from a parsed
// command argument. Every input ends in a record or an error text; a profile
// that reads writes back to text that reads as the same profile.
#include "record_fuzz.hpp"
#include "src/store/record_json.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

using namespace ostrafel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::RecordForms<store::ConnectionInfo, std::vector<store::ConnectionInfo>> forms{
      &store::deserialize_connection_info,
      &store::serialize_connection_info,
      &store::deserialize_connection_list,
      &store::serialize_connection_list_pretty,
      [](const nlohmann::json& value) {
        (void)store::deserialize_connection_info_value(value);
        (void)store::deserialize_save_connection_request(value);
      },
  };
  fuzz::fuzz_record_readers(std::string_view(reinterpret_cast<const char*>(data), size), forms);
  return 0;
}
