#include "src/store/json_reader.hpp"

#include "src/util/json_depth.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace ostrafel::store::json_reader {
namespace {

// Builds the tree like nlohmann's own DOM parser, except that an object
// member is appended to the object's member vector without looking for an
// earlier member of the same key.
class KeepDuplicatesSax {
 public:
  explicit KeepDuplicatesSax(Json& root) : root_(root) {}

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool b) { return add(Json(b)); }
  bool number_integer(Json::number_integer_t v) { return add(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return add(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return add(Json(v)); }
  bool string(Json::string_t& s) { return add(Json(std::move(s))); }
  bool binary(Json::binary_t& b) { return add(Json::binary(std::move(b))); }

  bool start_object(std::size_t) {
    Json* node = place(Json::object());
    stack_.push_back(node);
    return true;
  }
  bool key(Json::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Json* node = place(Json::array());
    stack_.push_back(node);
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    // nlohmann prefixes its texts with "[json.exception.parse_error.101] ".
    if (!error_.empty() && error_.front() == '[') {
      if (auto close = error_.find("] "); close != std::string::npos) error_.erase(0, close + 2);
    }
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool add(Json&& value) {
    place(std::move(value));
    return true;
  }

  // Puts `value` where the parser is and returns its address. Addresses of
  // open containers stay valid: a container only grows after its last
  // opened child has been closed.
  Json* place(Json&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      auto& elements = parent.get_ref<Json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    // ordered_map is a vector of pairs; appending to the vector itself keeps
    // a repeated key as a member of its own.
    std::vector<std::pair<const std::string, Json>>& members = parent.get_ref<Json::object_t&>();
    members.emplace_back(std::move(key_), std::move(value));
    return &members.back().second;
  }

  Json& root_;
  std::vector<Json*> stack_;
  std::string key_;
  std::string error_;
};

constexpr std::size_t kShownStringBytes = 80;

std::string shown_string(std::string_view s) {
  if (s.size() <= kShownStringBytes) return Json(std::string(s)).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  std::size_t cut = kShownStringBytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  std::string shown = Json(s.substr(0, cut)).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  shown.insert(shown.size() - 1, "\xE2\x80\xA6");  // an ellipsis inside the quotes
  return shown;
}

}  // namespace

std::expected<Json, std::string> parse_keeping_duplicates(std::string_view text) {
  if (!util::json_nesting_allowed(text)) return std::unexpected(util::json_nesting_error());
  Json root;
  KeepDuplicatesSax sax(root);
  const bool ok = Json::sax_parse(text, &sax, Json::input_format_t::json, /*strict=*/true);
  if (!ok) return std::unexpected(sax.error());
  return root;
}

std::string quoted(std::string_view text) { return shown_string(text); }

std::string describe(const Json& value, bool hide_value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return hide_value ? "boolean" : fmt::format("boolean `{}`", value.dump());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return hide_value ? "integer" : fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float:
      return hide_value ? "floating point" : fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
      return hide_value ? "string" : fmt::format("string {}", shown_string(value.get_ref<const std::string&>()));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected, bool hide_value) {
  return fmt::format("invalid type: {}, expected {}", describe(value, hide_value), expected);
}

}  // namespace ostrafel::store::json_reader
