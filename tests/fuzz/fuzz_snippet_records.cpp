// Fuzzes the snippet record readers: one snippet and a whole snippets.json
// from text, one snippet and a save request from a parsed command argument.
// Every input ends in a record or an error text; a snippet that reads writes
// back to text that reads as the same snippet.
#include "record_fuzz.hpp"
#include "src/store/record_json.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

using namespace ostrafel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::RecordForms<store::Snippet, std::vector<store::Snippet>> forms{
      &store::deserialize_snippet,
      &store::serialize_snippet,
      &store::deserialize_snippet_list,
      &store::serialize_snippet_list_pretty,
      [](const nlohmann::json& value) {
        (void)store::deserialize_snippet_value(value);
        (void)store::deserialize_save_snippet_request(value);
      },
  };
  fuzz::fuzz_record_readers(std::string_view(reinterpret_cast<const char*>(data), size), forms);
  return 0;
}
