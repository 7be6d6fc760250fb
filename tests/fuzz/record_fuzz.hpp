#pragma once
// What the record fuzz targets share: a record read from JSON text, as a
// store file holds it, and from a parsed value, as a command argument
// arrives; a record that reads must write and read back the same.

#include "fuzz_checks.hpp"
#include "src/util/json_depth.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace ostrafel::fuzz {

// The parsed value of `text` the way the dispatcher gets its arguments, or
// a discarded value when the dispatcher would refuse the text.
inline nlohmann::json argument_value(std::string_view text) {
  if (!util::json_nesting_allowed(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

// One kind of record's readers and writers, as record_json.hpp has them.
template <typename Record, typename List>
struct RecordForms {
  std::expected<Record, std::string> (*read)(std::string_view);
  std::string (*write)(const Record&);
  std::expected<List, std::string> (*read_list)(std::string_view);
  std::string (*write_list)(std::span<const Record>);
  void (*read_values)(const nlohmann::json&);  // the argument readers
};

template <typename Record, typename List>
void fuzz_record_readers(std::string_view text, const RecordForms<Record, List>& forms) {
  if (auto record = forms.read(text)) {
    auto again = forms.read(forms.write(*record));
    require(again.has_value() && *again == *record);
  }
  if (auto list = forms.read_list(text)) {
    auto again = forms.read_list(forms.write_list(*list));
    require(again.has_value() && *again == *list);
  }
  const nlohmann::json value = argument_value(text);
  if (!value.is_discarded()) forms.read_values(value);
}

}  // namespace ostrafel::fuzz
