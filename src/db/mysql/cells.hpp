#pragma once
// MySQL and MariaDB cells as JSON values, from the text protocol's values.
//
// A column's type name comes from its protocol type code and flags (UNSIGNED
// 0x20, BINARY 0x80, ENUM 0x100) and decides the reading:
//
//   TINYINT SMALLINT MEDIUMINT INT BIGINT YEAR   integer
//   ... UNSIGNED, BOOLEAN (TINYINT(1))           integer (64-bit unsigned
//                                                for the unsigned names)
//   FLOAT                                        the 32-bit value widened
//   DOUBLE                                       float (not finite: null)
//   DECIMAL                                      decimal text
//   BIT(1)                                       false when the bit is 0
//   BIT(n), n > 1                                the number it holds
//   DATE, TIME, DATETIME, TIMESTAMP              date, time, date-time text;
//                                                a zero date and a TIME
//                                                outside the day keep the
//                                                server's text ("0000-00-00",
//                                                "838:59:59", "-01:00:00")
//   JSON                                         the JSON value itself
//   CHAR VARCHAR TEXT ... ENUM SET               text
//   BINARY VARBINARY BLOB ...                    text when the bytes are valid
//                                                UTF-8, else hex literal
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
  float32,
  float64,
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

// Converts one cell's text-protocol value. `scratch` is working space the
// caller may reuse between cells.
void mysql_cell_to_json(MySqlReading reading, std::string_view value, CellSink& sink, std::string& scratch);

}  // namespace ostrafel::db
