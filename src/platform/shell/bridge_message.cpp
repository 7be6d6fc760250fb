#include "src/platform/shell/bridge_message.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>

namespace ostrafel::platform {
namespace {

// Follows the depth of the document and remembers the value of a "cmd" key
// of the top-level object when that value is a string.
class CommandNameScanner : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::string name;
  bool top_is_object = false;

  bool null() override { return member_value(nullptr); }
  bool boolean(bool) override { return member_value(nullptr); }
  bool number_integer(number_integer_t) override { return member_value(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return member_value(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return member_value(nullptr); }
  bool binary(binary_t&) override { return member_value(nullptr); }
  bool string(string_t& s) override { return member_value(&s); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) top_is_object = true;
    return open_container();
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;  // not an object: nothing to find
    return open_container();
  }
  bool end_object() override { return close_container(); }
  bool end_array() override { return close_container(); }

  bool key(string_t& k) override {
    at_cmd_ = depth_ == 1 && k == "cmd";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // A scalar value: a top-level one ends the scan, the value of "cmd" is kept
  // when it is a string.
  bool member_value(const string_t* text) {
    if (depth_ == 0) return false;
    if (at_cmd_) {
      if (text) {
        name = *text;
      } else {
        name.clear();
      }
    }
    at_cmd_ = false;
    return true;
  }
  bool open_container() {
    if (at_cmd_) name.clear();
    at_cmd_ = false;
    ++depth_;
    return true;
  }
  bool close_container() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool at_cmd_ = false;  // the next value belongs to the top-level key "cmd"
};

}  // namespace

std::string command_name_of(std::string_view message) {
  CommandNameScanner scanner;
  const bool complete = nlohmann::json::sax_parse(message, &scanner);
  if (!complete || !scanner.top_is_object) return {};
  return scanner.name;
}

}  // namespace ostrafel::platform
