#include "src/db/mysql/cells.hpp"

#include "src/db/mysql/charsets.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ostrafel::db {

namespace {

constexpr unsigned kUnsignedFlag = 0x20;
constexpr unsigned kZerofillFlag = 0x40;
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

// Takes `n` digits and then `separator` (none: '\0') from the front.
bool take_digits(std::string_view& text, std::size_t n, char separator = '\0') {
  if (text.size() < n || !is_digits(text.substr(0, n))) return false;
  text.remove_prefix(n);
  if (separator == '\0') return true;
  if (text.empty() || text.front() != separator) return false;
  text.remove_prefix(1);
  return true;
}

// ".5", ".000000": a fraction of 1 to 6 digits, or nothing.
bool take_fraction(std::string_view& text) {
  if (text.empty()) return true;
  if (text.front() != '.') return false;
  const std::string_view digits = text.substr(1);
  if (digits.empty() || digits.size() > 6 || !is_digits(digits)) return false;
  text = {};
  return true;
}

// The server's date text, "2024-01-31", and the dates it holds under
// ALLOW_INVALID_DATES or with zero parts ("2001-02-29", "0000-00-00"),
// which no calendar has: each shown as the server writes it.
bool is_date_text(std::string_view value) {
  return take_digits(value, 4, '-') && take_digits(value, 2, '-') && take_digits(value, 2) && value.empty();
}

// The server's DATETIME and TIMESTAMP text, with the digits of the
// column's fraction ("2024-01-31 13:45:00.5000").
bool is_datetime_text(std::string_view value) {
  return take_digits(value, 4, '-') && take_digits(value, 2, '-') && take_digits(value, 2, ' ') &&
         take_digits(value, 2, ':') && take_digits(value, 2, ':') && take_digits(value, 2) && take_fraction(value);
}

// "13:45:00", "838:59:59", "-01:00:00.500000": a TIME, inside the day or
// not, with the digits of the column's fraction.
bool is_time_text(std::string_view value) {
  if (value.starts_with('-')) value.remove_prefix(1);
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos || colon < 2 || colon > 3 || !take_digits(value, colon, ':')) return false;
  return take_digits(value, 2, ':') && take_digits(value, 2) && take_fraction(value);
}

// Writes `value` as it came when `is_form` says it is one.
bool write_server_text(bool is_form, std::string_view value, CellSink& sink) {
  if (!is_form) return false;
  sink.plain_text(value);
  return true;
}

// A text of the column's character set, in UTF-8.
void write_text(std::string_view value, const MySqlTextConversion* conversion, CellSink& sink, std::string& out) {
  if (conversion && conversion->convert(value, out)) {
    sink.text(out);
    return;
  }
  // UTF-8 already, or bytes that are no text of their set (kept, with any
  // ill-formed sequence shown as U+FFFD).
  sink.text(value);
}

bool write_cell(MySqlReading reading, std::string_view value, const MySqlTextConversion* conversion, CellSink& sink,
                std::string& out) {
  switch (reading) {
    case MySqlReading::signed_integer:
      return write_signed_text(value, sink);
    case MySqlReading::unsigned_integer:
      return write_unsigned_text(value, sink);
    case MySqlReading::floating:
      return write_float_text(value, sink);
    case MySqlReading::digits:
      return write_server_text(is_digits(value), value, sink);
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
      return write_server_text(is_date_text(value), value, sink);
    case MySqlReading::time:
      return write_server_text(is_time_text(value), value, sink);
    case MySqlReading::datetime:
      return write_server_text(is_datetime_text(value), value, sink);
    case MySqlReading::json:
      sink.json_text(value);
      return true;
    case MySqlReading::text:
      write_text(value, conversion, sink, out);
      return true;
    case MySqlReading::bytes:
      if (conversion && conversion->convert(value, out)) {
        sink.text(out);
      } else if (!conversion && is_valid_utf8(value)) {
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
    case kFloat: return {"FLOAT", MySqlReading::floating};
    case kDouble: return {"DOUBLE", MySqlReading::floating};
    case kNull: return {"NULL", MySqlReading::null};
    case kTimestamp: return {"TIMESTAMP", MySqlReading::datetime};
    case kDate:
    case kNewDate: return {"DATE", MySqlReading::date};
    case kTime: return {"TIME", MySqlReading::time};
    case kDatetime: return {"DATETIME", MySqlReading::datetime};
    case kYear: return {"YEAR", MySqlReading::digits};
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
  // ZEROFILL integers keep the zeros the server writes before them.
  const bool integer = type.reading == MySqlReading::signed_integer || type.reading == MySqlReading::unsigned_integer;
  if (integer && (flags & kZerofillFlag) != 0) type.reading = MySqlReading::digits;
  // Binary strings are bytes, even where they happen to be valid UTF-8; so
  // are texts in a session whose results have no character set (SET NAMES
  // binary).
  const bool textual = type.reading == MySqlReading::bytes || type.reading == MySqlReading::text;
  if (textual && charset == kMySqlBinaryCharset) type.reading = MySqlReading::hex;
  return type;
}

void mysql_cell_to_json(MySqlReading reading, std::string_view value, CellSink& sink, std::string& scratch,
                        const MySqlTextConversion* conversion) {
  scratch.clear();
  if (!write_cell(reading, value, conversion, sink, scratch)) sink.null();
}

}  // namespace ostrafel::db
