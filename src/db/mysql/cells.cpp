#include "src/db/mysql/cells.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ostrafel::db {

namespace {

constexpr unsigned kUnsignedFlag = 0x20;
constexpr unsigned kBinaryFlag = 0x80;
constexpr unsigned kEnumFlag = 0x100;

// Protocol type codes.
enum : unsigned {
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

MySqlColumnType integer_type(bool is_unsigned, std::string_view signed_name, std::string_view unsigned_name) {
  return is_unsigned ? MySqlColumnType{unsigned_name, MySqlReading::unsigned_integer}
                     : MySqlColumnType{signed_name, MySqlReading::signed_integer};
}

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "0000-00-00", "2024-00-15": a date the server allows with a zero month or
// day, which no calendar holds; shown as the server writes it.
bool is_zero_part_date(std::string_view value) {
  if (value.size() < 10 || value[4] != '-' || value[7] != '-') return false;
  const std::string_view year = value.substr(0, 4), month = value.substr(5, 2), day = value.substr(8, 2);
  if (!is_digits(year) || !is_digits(month) || !is_digits(day)) return false;
  return month == "00" || day == "00";
}

// "838:59:59", "-01:00:00.5": a TIME outside the day, shown as written.
bool is_time_span(std::string_view value) {
  if (value.starts_with('-')) value.remove_prefix(1);
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos || !is_digits(value.substr(0, colon))) return false;
  std::string_view rest = value.substr(colon);
  if (rest.size() < 6 || rest[0] != ':' || rest[3] != ':' || !is_digits(rest.substr(1, 2)) ||
      !is_digits(rest.substr(4, 2))) {
    return false;
  }
  rest.remove_prefix(6);
  return rest.empty() || (rest[0] == '.' && is_digits(rest.substr(1)));
}

bool write_date(std::string_view value, CellSink& sink, std::string& out) {
  if (is_zero_part_date(value) && value.size() == 10) {
    sink.text(value);
    return true;
  }
  auto date = read_iso_date(value);
  if (!date || !value.empty()) return false;
  append_date_text(out, *date);
  sink.text(out);
  return true;
}

bool write_time(std::string_view value, CellSink& sink, std::string& out) {
  std::string_view rest = value;
  auto time = read_iso_time(rest);
  if (!time || !rest.empty()) {
    if (!is_time_span(value)) return false;
    sink.text(value);
    return true;
  }
  append_time_text(out, *time);
  sink.text(out);
  return true;
}

bool write_datetime(std::string_view value, CellSink& sink, std::string& out) {
  if (is_zero_part_date(value)) {
    std::string_view time = value.substr(10);
    if (time.starts_with(' ')) time.remove_prefix(1);
    if (!read_iso_time(time) || !time.empty()) return false;
    sink.text(value);
    return true;
  }
  auto date = read_iso_date(value);
  if (!date || value.empty() || value.front() != ' ') return false;
  value.remove_prefix(1);
  auto time = read_iso_time(value);
  if (!time || !value.empty()) return false;
  append_datetime_text(out, *date, *time);
  sink.text(out);
  return true;
}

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
    case MySqlReading::bit: {
      bool any = false;
      for (char c : value) any = any || c != '\0';
      sink.boolean(any);
      return true;
    }
    case MySqlReading::bit_number: {
      // Up to 64 bits, most significant byte first.
      if (value.size() > 8) return false;
      std::uint64_t number = 0;
      for (char c : value) number = (number << 8) | static_cast<unsigned char>(c);
      sink.unsigned_integer(number);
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
        sink.hex_text(out);
      }
      return true;
    case MySqlReading::hex:
      out = hex_literal({reinterpret_cast<const unsigned char*>(value.data()), value.size()});
      sink.hex_text(out);
      return true;
    case MySqlReading::null:
      return false;
  }
  return false;
}

}  // namespace

namespace {

MySqlColumnType mysql_column_type_by_code(unsigned type_code, unsigned flags, unsigned long display_length) {
  const bool is_unsigned = (flags & kUnsignedFlag) != 0;
  const bool is_binary = (flags & kBinaryFlag) != 0;
  switch (type_code) {
    case kDecimal:
    case kNewDecimal: return {"DECIMAL", MySqlReading::decimal};
    case kTiny:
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
    case kBit: return {"BIT", display_length == 1 ? MySqlReading::bit : MySqlReading::bit_number};
    case kJson: return {"JSON", MySqlReading::json};
    case kEnum: return {"ENUM", MySqlReading::text};
    case kSet: return {"SET", MySqlReading::text};
    case kGeometry: return {"GEOMETRY", MySqlReading::hex};
    case kVarchar:
    case kVarString:
      return is_binary ? MySqlColumnType{"VARBINARY", MySqlReading::bytes} : MySqlColumnType{"VARCHAR", MySqlReading::text};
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

}  // namespace

MySqlColumnType mysql_column_type(unsigned type_code, unsigned flags, unsigned long display_length,
                                  unsigned charset) {
  MySqlColumnType type = mysql_column_type_by_code(type_code, flags, display_length);
  // Binary strings are bytes, even where they happen to be valid UTF-8.
  if (type.reading == MySqlReading::bytes && charset == kMySqlBinaryCharset) type.reading = MySqlReading::hex;
  return type;
}

void mysql_cell_to_json(MySqlReading reading, std::string_view value, CellSink& sink, std::string& scratch) {
  scratch.clear();
  if (!write_cell(reading, value, sink, scratch)) sink.null();
}

}  // namespace ostrafel::db
