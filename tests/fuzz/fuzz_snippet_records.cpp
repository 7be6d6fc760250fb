// Fuzzes the snippet record readers: one snippet and a whole snippets.json
// from text, one snippet and a save request from a parsed command argument.
// Every input ends in a record or an error text; a snippet that reads writes
// back to text that reads as the same snippet.
#include "record_fuzz.hpp"
#include "src/store/record_json.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace ostrafel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto snippet = store::deserialize_snippet(text)) {
    auto again = store::deserialize_snippet(store::serialize_snippet(*snippet));
    fuzz::require(again.has_value() && *again == *snippet);
  }
  if (auto list = store::deserialize_snippet_list(text)) {
    auto again = store::deserialize_snippet_list(store::serialize_snippet_list_pretty(*list));
    fuzz::require(again.has_value() && *again == *list);
  }
  const nlohmann::json value = fuzz::argument_value(text);
  if (!value.is_discarded()) {
    (void)store::deserialize_snippet_value(value);
    (void)store::deserialize_save_snippet_request(value);
  }
  return 0;
}
