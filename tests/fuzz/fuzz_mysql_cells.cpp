// Fuzzes the MySQL and MariaDB text-protocol cell reader: the first bytes are
// a column's protocol type code, flags, display length and character set,
// the rest is the value. Every column gets a type name and a reading, every
// cell is JSON and keeps the sink's promises, and a text column gives back
// its value.
#include "cell_fuzz.hpp"
#include "src/db/mysql/cells.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace ostrafel;
using db::MySqlReading;
using fuzz::require;

namespace {

// The protocol's type codes: 0 to 20 and 245 to 255.
unsigned type_code(std::uint8_t b) { return b % 32 <= 20 ? b % 32 : 245 + b % 11; }

constexpr unsigned kCharsets[] = {33, 45, 46, 63, 224, 255};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader in(data, size);
  const unsigned code = type_code(in.byte());
  const unsigned flags = unsigned{in.byte()} << 1 & 0x1A0;  // UNSIGNED, BINARY, ENUM
  const unsigned long display_length = in.byte();
  const unsigned charset = kCharsets[in.pick(std::size(kCharsets))];
  const std::string_view value = in.rest();

  const db::MySqlColumnType column = db::mysql_column_type(code, flags, display_length, charset);
  require(!column.name.empty() && column.reading <= MySqlReading::null);

  db::ResultWriter out;
  fuzz::open_row(out, 1);
  fuzz::CheckingSink sink(out);
  std::string scratch;
  db::mysql_cell_to_json(column.reading, value, sink, scratch);
  const nlohmann::json cell = fuzz::written_row(std::move(out), 1)[0];
  if (column.reading == MySqlReading::text && db::is_valid_utf8(value)) require(cell == value);
  if (column.reading == MySqlReading::null) require(cell.is_null());
  return 0;
}
