#pragma once
// PostgreSQL cells as JSON values. Results arrive in the text format with
// DateStyle "ISO, MDY", TimeZone UTC and extra_float_digits 2 in force (the
// connection's start sets them); the column's type decides the reading:
//
//   bool                          true / false
//   int2, int4, int8              integer
//   float4                        the 32-bit value, widened exactly to 64 bits
//   float8                        float (not finite: null)
//   numeric                       decimal text
//   text, varchar, bpchar, name   text
//   uuid                          lower-case UUID text
//   date                          date text
//   time, timetz                  time text (a timetz shows no offset)
//   timestamp                     date-time text
//   timestamptz                   offset date-time text in UTC (+00:00)
//   json, jsonb                   the JSON value itself
//   bytea                         hex literal
//   any other type                the server's text form (enums, arrays,
//                                 intervals, money, inet, ranges, ...)
//
// A listed type whose text cannot be read (infinity dates, NaN numerics)
// gives null; SQL NULL gives null.

#include "src/db/postgres_mysql_cells.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrafel::db {

enum class PgReading : std::uint8_t {
  boolean,
  int2,
  int4,
  int8,
  float4,
  float8,
  numeric,
  text,
  uuid,
  date,
  time,
  timetz,
  timestamp,
  timestamptz,
  json,
  bytea,
  server_text,
};

// The reading for a column of the type with this OID.
PgReading postgres_reading_for_type(std::uint32_t type_oid);

// Converts one cell's text value. `scratch` is working space the caller may
// reuse between cells.
void postgres_cell_to_json(PgReading reading, std::string_view value, CellSink& sink,
                           std::string& scratch);

}  // namespace ostrafel::db
