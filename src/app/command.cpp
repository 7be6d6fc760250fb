#include "src/app/command.hpp"

#include <fmt/format.h>

namespace ostrafel::app {
namespace {

std::string_view json_type_name(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer";
    case nlohmann::json::value_t::number_float: return "floating point";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace

std::string CommandArgs::invalid_args(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

std::expected<std::reference_wrapper<const nlohmann::json>, std::string> CommandArgs::value(
    std::string_view key) const {
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end()) return std::cref(*it);
  }
  return std::unexpected(invalid_args(key, fmt::format("command {} missing required key {}", command_, key)));
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
  auto v = value(key);
  if (!v) return std::unexpected(v.error());
  const nlohmann::json& j = v->get();
  if (!j.is_string()) {
    const std::string shown =
        (j.is_number() || j.is_boolean()) ? " `" + util::JsonText::dump_compact(j) + "`" : std::string();
    return std::unexpected(
        invalid_args(key, fmt::format("invalid type: {}{}, expected a string", json_type_name(j), shown)));
  }
  return j.get<std::string>();
}

}  // namespace ostrafel::app
