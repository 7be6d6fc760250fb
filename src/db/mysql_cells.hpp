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
//   BIT                                          false when every bit is 0
//   DATE, TIME, DATETIME, TIMESTAMP              date, time, date-time text
//   JSON                                         the JSON value itself
//   CHAR VARCHAR TEXT ... ENUM SET               text
//   BINARY VARBINARY BLOB ... GEOMETRY           text when the bytes are valid
//                                                UTF-8, else hex literal
//   NULL                                         null
//
// A value that cannot be read in its column's form (a zero date, a TIME
// outside the day) gives null; SQL NULL gives null.

#include "src/db/postgres_mysql_cells.hpp"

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
  date,
  time,
  datetime,
  json,
  text,
  bytes,
  null,
};

struct MySqlColumnType {
  std::string_view name;  // e.g. "INT UNSIGNED", "VARBINARY", "BOOLEAN"
  MySqlReading reading;
};

// The type name and reading of a column from its protocol type code, flags
// and display length.
MySqlColumnType mysql_column_type(unsigned type_code, unsigned flags, unsigned long display_length);

// Converts one cell's text-protocol value. `scratch` is working space the
// caller may reuse between cells.
void mysql_cell_to_json(MySqlReading reading, std::string_view value, CellSink& sink, std::string& scratch);

}  // namespace ostrafel::db
