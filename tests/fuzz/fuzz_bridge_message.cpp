// Fuzzes the bridge's first look at a page message: the command name found
// without decoding is the one a full decode sees (the top-level "cmd" member
// when it is a string, the last one when the key repeats), and "" for
// anything that is not a JSON object.
#include "fuzz_checks.hpp"
#include "src/platform/shell/bridge_message.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace ostrafel;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const std::string name = platform::command_name_of(message);

  const nlohmann::json decoded = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  std::string expected;
  if (decoded.is_object()) {
    const auto cmd = decoded.find("cmd");
    if (cmd != decoded.end() && cmd->is_string()) expected = cmd->get<std::string>();
  }
  require(name == expected);
  return 0;
}
