// Fuzzes the SQLite cell writer and the declared-type names: the first byte
// picks a storage class, the next one how much of the rest is a declared
// type; the rest is the value, bound to a statement of an in-memory database
// and read back from its row. An integer, a real and a text come back as
// themselves, a blob as its hex literal in a column marked binary.
#include "cell_fuzz.hpp"
#include "src/db/sqlite/cells.hpp"

#include <sqlite3.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

using namespace ostrafel;
using fuzz::require;

namespace {

sqlite3_stmt* select_statement() {
  static sqlite3_stmt* statement = [] {
    sqlite3* db = nullptr;
    require(sqlite3_open(":memory:", &db) == SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    require(sqlite3_prepare_v2(db, "SELECT ?1", -1, &s, nullptr) == SQLITE_OK);
    return s;
  }();
  return statement;
}

template <typename T>
T bits_of(std::string_view bytes) {
  char raw[sizeof(T)] = {};
  std::memcpy(raw, bytes.data(), std::min(bytes.size(), sizeof(T)));
  return std::bit_cast<T>(raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader in(data, size);
  const std::size_t storage = in.pick(5);
  const std::string declared(in.take(in.byte() % 16));
  const std::string_view value = in.rest();

  const db::SqliteTypeName type = db::sqlite_type_name(declared.c_str());
  require(!db::to_name(type).empty());

  sqlite3_stmt* statement = select_statement();
  require(sqlite3_reset(statement) == SQLITE_OK);
  const auto n = static_cast<int>(value.size());
  const char* bytes = value.empty() ? "" : value.data();  // a null pointer would bind NULL
  switch (storage) {
    case 0: sqlite3_bind_int64(statement, 1, bits_of<std::int64_t>(value)); break;
    case 1: sqlite3_bind_double(statement, 1, bits_of<double>(value)); break;
    case 2: sqlite3_bind_text(statement, 1, bytes, n, SQLITE_TRANSIENT); break;
    case 3: sqlite3_bind_blob(statement, 1, bytes, n, SQLITE_TRANSIENT); break;
    default: sqlite3_bind_null(statement, 1); break;
  }
  require(sqlite3_step(statement) == SQLITE_ROW);

  db::ResultWriter out;
  fuzz::open_row(out, 1);
  db::sqlite_cell_to_json(out, statement, 0, type);
  out.end_row();
  out.end_set();
  const nlohmann::json set = fuzz::written_sets(std::move(out))[0];
  const nlohmann::json& cell = set["rows"][0][0];
  const bool marked_binary = set.contains("binary_columns") && set["binary_columns"] == nlohmann::json::array({0});

  switch (storage) {
    case 0: require(cell == bits_of<std::int64_t>(value)); break;
    case 1: {
      const double d = bits_of<double>(value);
      if (std::isnan(d)) {
        require(cell.is_null());  // SQLite binds NaN as NULL
      } else if (std::isinf(d)) {
        require(cell == (d > 0 ? "Infinity" : "-Infinity"));
      } else {
        require(cell.is_number_float() && std::bit_cast<std::uint64_t>(cell.get<double>()) == std::bit_cast<std::uint64_t>(d));
      }
      break;
    }
    case 2:
      if (db::is_valid_utf8(value)) require(cell == value);
      break;
    case 3:
      require(cell == db::hex_literal(std::span(reinterpret_cast<const unsigned char*>(value.data()), value.size())));
      break;
    default: require(cell.is_null()); break;
  }
  require(marked_binary == (storage == 3));
  return 0;
}
