#pragma once
// MySQL and MariaDB cells as JSON values, from the text protocol's values.
// The text protocol sends every value as the server's text; where that text
// is the value, it is kept as it came, once checked to be what its column's
// type says, so that a cell reads as the server's own client shows it.
//
// A column's type name comes from its protocol type code and flags (UNSIGNED
// 0x20, ZEROFILL 0x40, BINARY 0x80, ENUM 0x100) and decides the reading:
//
//   TINYINT SMALLINT MEDIUMINT INT BIGINT        integer
//   ... UNSIGNED, BOOLEAN (TINYINT(1))           integer (64-bit unsigned
//                                                for the unsigned names)
//   ... ZEROFILL, YEAR                           the server's digits
//                                                ("00042", "0000", "2024")
//   FLOAT, DOUBLE                                the server's text ("1.00"
//                                                of a FLOAT(5,2), "1e22",
//                                                "1e-7")
//   DECIMAL                                      decimal text
//   BIT(1)                                       false when the bit is 0
//   BIT(n), n > 1                                the number it holds
//   DATE, TIME, DATETIME, TIMESTAMP              the server's text, every
//                                                digit of the fraction, also
//                                                for the dates no calendar
//                                                has ("0000-00-00",
//                                                "2001-02-29" under
//                                                ALLOW_INVALID_DATES) and a
//                                                TIME outside the day
//                                                ("838:59:59")
//   JSON                                         the server's text of the
//                                                value (CellSink::json_text)
//   CHAR VARCHAR TEXT ... ENUM SET               text, from the character
//                                                set the column's texts
//                                                travel in
//   BINARY VARBINARY BLOB ...                    text when the bytes are text
//                                                of that character set, else
//                                                hex literal
//   ... of the binary character set, GEOMETRY    hex literal, whatever the
//                                                bytes
//   NULL                                         null
//
// A value that cannot be read in its column's form gives null; SQL NULL
// gives null.

#include "src/db/text_forms.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrafel::db {

enum class MySqlReading : std::uint8_t {
  signed_integer,
  unsigned_integer,
  floating,
  digits,
  decimal,
  bit,
  bit_number,
  date,
  time,
  datetime,
  json,
  text,
  bytes,
  hex,
  null,
};

// The character set number of binary strings.
inline constexpr unsigned kMySqlBinaryCharset = 63;

struct MySqlColumnType {
  std::string_view name;  // e.g. "INT UNSIGNED", "VARBINARY", "BOOLEAN"
  MySqlReading reading;
};

// The type name and reading of a column from its protocol type code, flags,
// display length (the number of bits for BIT) and character set number.
MySqlColumnType mysql_column_type(unsigned type_code, unsigned flags, unsigned long display_length,
                                  unsigned charset);

class MySqlTextConversion;

// Converts one cell's text-protocol value. `scratch` is working space the
// caller may reuse between cells. `conversion` turns the texts of the
// column's character set into UTF-8; none for UTF-8 columns.
void mysql_cell_to_json(MySqlReading reading, std::string_view value, CellSink& sink, std::string& scratch,
                        const MySqlTextConversion* conversion = nullptr);

}  // namespace ostrafel::db
