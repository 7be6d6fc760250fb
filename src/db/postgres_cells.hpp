#pragma once
// PostgreSQL cells as JSON values. The column's type decides the reading:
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
//   interval                      the server's text form in the default
//                                 style ("1 year 2 mons 3 days 04:05:06.5")
//   oid, "char", unknown          the server's text form
//   arrays of integers, booleans,  the server's text form ("{1,NULL,3}",
//   texts, uuids and oids          "{\"a b\",c}")
//   any other type                the server's text form (enums, arrays,
//                                 money, inet, ranges, ...)
//
// A listed type whose value cannot be read (infinity dates, NaN numerics)
// gives null; SQL NULL gives null.
//
// Values arrive in the binary format whenever every column of a statement
// has a binary reading (postgres_reads_binary): binary values do not depend
// on DateStyle, IntervalStyle, TimeZone, extra_float_digits or bytea_output,
// whatever the user SETs in the session. A statement with a column of any
// other type arrives in the text format, read as written under the settings
// the connection starts with (DateStyle "ISO, MDY", TimeZone UTC,
// extra_float_digits 2).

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
  interval,
  oid,
  internal_char,
  array,
  server_text,
};

// The reading for a column of the type with this OID.
PgReading postgres_reading_for_type(std::uint32_t type_oid);

// Whether values of the type with this OID have a binary reading here.
bool postgres_reads_binary(std::uint32_t type_oid);

// Converts one cell's text value. `scratch` is working space the caller may
// reuse between cells.
void postgres_cell_to_json(PgReading reading, std::string_view value, CellSink& sink,
                           std::string& scratch);

// Converts one cell's binary value (only for types postgres_reads_binary
// accepts).
void postgres_binary_cell_to_json(PgReading reading, std::string_view value, CellSink& sink,
                                  std::string& scratch);

}  // namespace ostrafel::db
