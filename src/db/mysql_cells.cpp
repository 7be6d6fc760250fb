/*
 * Turns a result column's metadata into a type name and a reading, then uses that reading to write
 * each text-protocol value into a sink. The two steps share only the reading, so a caller can
 * classify a column once and convert its cells one after another. Conversion dispatches to a
 * writer per reading, and a writer that cannot take the value returns false. The entry point at
 * the end turns that false into a JSON null, so a bad value never stops the conversion.
 */
#include "src/db/mysql_cells.hpp"

#include <charconv>
#include <cmath>

namespace ostrafel::db {

namespace {

// Bit masks, tested one by one because several can be set together: flags 0xA0 hold both the
// unsigned and the binary bit.
constexpr unsigned kUnsignedFlag = 0x20;
constexpr unsigned kBinaryFlag = 0x80;
constexpr unsigned kEnumFlag = 0x100;

// Protocol type codes.
enum : unsigned {
  // These numbers arrive from the server, so they must not be renumbered. Codes without an entry
  // here, such as those from 17 to 244, end in the default case of mysql_column_type.
  kDecimal = 0,
  kTiny = 1,
  kShort = 2,
  kLong = 3,
  kFloat = 4,
  kDouble = 5,
  kNull = 6,
  kTimestamp = 7,
  kLongLong = 8,
  kInt24 = 9,
  kDate = 10,
  kTime = 11,
  kDatetime = 12,
  kYear = 13,
  kNewDate = 14,
  kVarchar = 15,
  kBit = 16,
  kJson = 245,
  kNewDecimal = 246,
  kEnum = 247,
  kSet = 248,
  kTinyBlob = 249,
  kMediumBlob = 250,
  kLongBlob = 251,
  kBlob = 252,
  kVarString = 253,
  kString = 254,
  kGeometry = 255,
};

// The result keeps views of the names rather than copies, so callers must pass string literals or
// other text that outlives the column type.
MySqlColumnType integer_type(bool is_unsigned, std::string_view signed_name, std::string_view unsigned_name) {
  return is_unsigned ? MySqlColumnType{unsigned_name, MySqlReading::unsigned_integer}
                     : MySqlColumnType{signed_name, MySqlReading::signed_integer};
}

// The reader consumes what it recognises from the front of `value`, so anything left over means
// trailing text and the cell is refused. The sink is touched only after both checks, which leaves
// the caller free to write null instead.
bool write_date(std::string_view value, CellSink& sink, std::string& out) {
  auto date = read_iso_date(value);
  if (!date || !value.empty()) return false;
  append_date_text(out, *date);
  sink.text(out);
  return true;
}

bool write_time(std::string_view value, CellSink& sink, std::string& out) {
  auto time = read_iso_time(value);
  if (!time || !value.empty()) return false;
  append_time_text(out, *time);
  sink.text(out);
  return true;
}

// Reads "2024-05-06 07:08:09" in two steps: the date reader leaves " 07:08:09", the one space is
// dropped, and the time must use up the rest. A date alone or a "T" separator is refused.
bool write_datetime(std::string_view value, CellSink& sink, std::string& out) {
  auto date = read_iso_date(value);
  if (!date || value.empty() || value.front() != ' ') return false;
  value.remove_prefix(1);
  auto time = read_iso_time(value);
  if (!time || !value.empty()) return false;
  append_datetime_text(out, *date, *time);
  sink.text(out);
  return true;
}

// Returns false when no value was written, and the caller then writes the null. `out` must be
// empty on entry, because the date and time writers append to it.
bool write_cell(MySqlReading reading, std::string_view value, CellSink& sink, std::string& out) {
  switch (reading) {
    case MySqlReading::signed_integer:
      return write_signed_text(value, sink);
    case MySqlReading::unsigned_integer:
      return write_unsigned_text(value, sink);
    case MySqlReading::float32:
      return write_float4_text(value, sink);
    case MySqlReading::float64:
      return write_float8_text(value, sink);
    case MySqlReading::decimal:
      return write_decimal_text(value, sink);
    // BIT values are raw bytes, not digits, so each is compared with the zero byte: 00 02 gives
    // true, 00 00 gives false, and so does an empty value.
    case MySqlReading::bit: {
      bool any = false;
      for (char c : value) any = any || c != '\0';
      sink.boolean(any);
      return true;
    }
    case MySqlReading::date:
      return write_date(value, sink, out);
    case MySqlReading::time:
      return write_time(value, sink, out);
    case MySqlReading::datetime:
      return write_datetime(value, sink, out);
    case MySqlReading::json: {
      auto parsed = parse_json_cell(value);
      if (!parsed) return false;
      sink.json(std::move(*parsed));
      return true;
    }
    case MySqlReading::text:
      sink.text(value);
      return true;
    case MySqlReading::bytes:
      if (is_valid_utf8(value)) {
        sink.text(value);
      } else {
        out = hex_literal({reinterpret_cast<const unsigned char*>(value.data()), value.size()});
        sink.text(out);
      }
      return true;
    case MySqlReading::null:
      return false;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new reading lacks a case.
  return false;
}

}  // namespace

MySqlColumnType mysql_column_type(unsigned type_code, unsigned flags, unsigned long display_length) {
  const bool is_unsigned = (flags & kUnsignedFlag) != 0;
  const bool is_binary = (flags & kBinaryFlag) != 0;
  switch (type_code) {
    case kDecimal:
    case kNewDecimal: return {"DECIMAL", MySqlReading::decimal};
    case kTiny:
      // Tested before the sign, so a display length of 1 gives BOOLEAN even with the unsigned flag
      // set. The cells still read as integers, not as true or false.
      if (display_length == 1) return {"BOOLEAN", MySqlReading::signed_integer};
      return integer_type(is_unsigned, "TINYINT", "TINYINT UNSIGNED");
    case kShort: return integer_type(is_unsigned, "SMALLINT", "SMALLINT UNSIGNED");
    case kLong: return integer_type(is_unsigned, "INT", "INT UNSIGNED");
    case kInt24: return integer_type(is_unsigned, "MEDIUMINT", "MEDIUMINT UNSIGNED");
    case kLongLong: return integer_type(is_unsigned, "BIGINT", "BIGINT UNSIGNED");
    case kFloat: return {"FLOAT", MySqlReading::float32};
    case kDouble: return {"DOUBLE", MySqlReading::float64};
    case kNull: return {"NULL", MySqlReading::null};
    case kTimestamp: return {"TIMESTAMP", MySqlReading::datetime};
    case kDate:
    case kNewDate: return {"DATE", MySqlReading::date};
    case kTime: return {"TIME", MySqlReading::time};
    case kDatetime: return {"DATETIME", MySqlReading::datetime};
    case kYear: return {"YEAR", MySqlReading::signed_integer};
    case kBit: return {"BIT", MySqlReading::bit};
    case kJson: return {"JSON", MySqlReading::json};
    case kEnum: return {"ENUM", MySqlReading::text};
    case kSet: return {"SET", MySqlReading::text};
    case kGeometry: return {"GEOMETRY", MySqlReading::bytes};
    case kVarchar:
    case kVarString:
      return is_binary ? MySqlColumnType{"VARBINARY", MySqlReading::bytes} : MySqlColumnType{"VARCHAR", MySqlReading::text};
    // Three column types share this code and only the flags tell them apart: 0x80 gives BINARY,
    // 0x100 gives ENUM, and neither gives CHAR.
    case kString:
      if (is_binary) return {"BINARY", MySqlReading::bytes};
      if ((flags & kEnumFlag) != 0) return {"ENUM", MySqlReading::text};
      return {"CHAR", MySqlReading::text};
    case kTinyBlob:
      return is_binary ? MySqlColumnType{"TINYBLOB", MySqlReading::bytes} : MySqlColumnType{"TINYTEXT", MySqlReading::text};
    case kBlob:
      return is_binary ? MySqlColumnType{"BLOB", MySqlReading::bytes} : MySqlColumnType{"TEXT", MySqlReading::text};
    case kMediumBlob:
      return is_binary ? MySqlColumnType{"MEDIUMBLOB", MySqlReading::bytes}
                       : MySqlColumnType{"MEDIUMTEXT", MySqlReading::text};
    case kLongBlob:
      return is_binary ? MySqlColumnType{"LONGBLOB", MySqlReading::bytes} : MySqlColumnType{"LONGTEXT", MySqlReading::text};
    default:
      // A type code this client does not know: the bytes rule keeps the value.
      return {"UNKNOWN", MySqlReading::bytes};
  }
}

void mysql_cell_to_json(MySqlReading reading, std::string_view value, CellSink& sink, std::string& scratch) {
  // Without this, text left from the previous cell would stand in front of a date or time appended
  // for this one.
  scratch.clear();
  if (!write_cell(reading, value, sink, scratch)) sink.null();
}

}  // namespace ostrafel::db
