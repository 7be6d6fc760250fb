#pragma once
// What the cell fuzz targets share: a cell sink that writes into a result
// set and holds the converters to the sink's promises (a plain text is
// printable ASCII without '"' or '\\', a hex literal is "0x" and upper-case
// digit pairs), and the written sets read back, which must be JSON.

#include "fuzz_checks.hpp"
#include "src/db/result_writer.hpp"
#include "src/db/text_forms.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrafel::fuzz {

inline bool is_plain_ascii(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

inline bool is_hex_literal(std::string_view text) {
  if (!text.starts_with("0x") || text.size() % 2 != 0) return false;
  for (const char c : text.substr(2)) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

class CheckingSink final : public db::CellSink {
 public:
  explicit CheckingSink(db::ResultWriter& out) : out_(out) {}

  void null() override { out_.null(); }
  void boolean(bool value) override { out_.boolean(value); }
  void integer(std::int64_t value) override { out_.integer(value); }
  void unsigned_integer(std::uint64_t value) override { out_.unsigned_integer(value); }
  void floating(double value) override { out_.real(value); }
  void text(std::string_view value) override { out_.text(value); }
  void plain_text(std::string_view ascii) override {
    require(is_plain_ascii(ascii));
    out_.plain_text(ascii);
  }
  void json_text(std::string_view text) override { out_.json_text(text); }
  void hex_text(std::string_view literal) override {
    require(is_hex_literal(literal));
    out_.hex_text(literal);
  }

 private:
  db::ResultWriter& out_;
};

// A writer with one open set of `columns` columns and one open row.
inline void open_row(db::ResultWriter& out, std::size_t columns) {
  out.begin_set();
  for (std::size_t i = 0; i < columns; ++i) out.column("c");
  out.begin_row();
}

// The sets written, which must be JSON.
inline nlohmann::json written_sets(db::ResultWriter&& out) {
  nlohmann::json sets = nlohmann::json::parse(std::move(out).take_list_json(), nullptr, false);
  require(!sets.is_discarded() && sets.is_array());
  return sets;
}

// The cells of the one row of a writer begun with open_row, which must be
// `columns` many.
inline nlohmann::json written_row(db::ResultWriter&& out, std::size_t columns) {
  out.end_row();
  out.end_set();
  nlohmann::json sets = written_sets(std::move(out));
  require(sets.size() == 1 && sets[0]["rows"].size() == 1);
  nlohmann::json row = std::move(sets[0]["rows"][0]);
  require(row.size() == columns);
  return row;
}

}  // namespace ostrafel::fuzz
