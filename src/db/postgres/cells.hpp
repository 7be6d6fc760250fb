#pragma once
// PostgreSQL cells as JSON values. The column's type decides the reading:
//
//   bool                          true / false
//   int2, int4, int8              integer
//   float4, float8                the server's text: the shortest digits
//                                 that read back as the same value, in its
//                                 notation ("1.2345", "1e-06",
//                                 "1.2345679e+20", "NaN", "-Infinity")
//   numeric                       the server's text: every digit of the
//                                 display scale, no exponent ("0.000",
//                                 "0.0000001"; "NaN", "Infinity",
//                                 "-Infinity" as such)
//   text, varchar, bpchar, name,  text (xml as the server writes it)
//   xml
//   uuid                          lower-case UUID text
//   date                          date text (years past 9999 as the server
//                                 writes them, "10000-01-01")
//   time, timetz                  the server's text ("13:45:00.5"; a timetz
//                                 with its offset, "04:05:06.789+08")
//   timestamp                     date-time text (fractions of a second
//                                 without trailing zeros)
//   timestamptz                   offset date-time text in UTC (+00:00)
//                                 (dates and timestamps before and after all
//                                 others: "-infinity", "infinity")
//   json, jsonb                   the server's text of the value, exactly,
//                                 as a JSON column's (CellSink::json_text)
//   bytea                         hex literal (a binary column of the reply)
//   interval                      the server's text form in the default
//                                 style ("1 year 2 mons 3 days 04:05:06.5")
//   money                         the server's text under lc_monetary
//                                 ("-$1,234.50"); a statement with money
//                                 arrives in the text format
//   enums, oid, "char", unknown,  the server's text form
//   inet, cidr, macaddr(8), bit,
//   varbit, pg_lsn, tid, xid
//   arrays, ranges, multiranges,  the text the server writes for them under
//   int2vector, oidvector,        the connection's start-up settings, their
//   geometric types, tsvector,    elements, bounds and fields in those forms
//   the row types of tables,      too
//   composites
//   domains                       as their base type
//   any other type                the server's text form (anonymous records,
//                                 regclass and the like, tsquery, aclitem,
//                                 extension types, ...)
//
// A listed type whose value cannot be read gives null; SQL NULL gives null.
//
// Values arrive in the binary format whenever every column of a statement
// has a binary reading (PgTypeCatalogue::reads_binary): binary values do not
// depend on DateStyle, IntervalStyle, TimeZone, extra_float_digits or
// bytea_output, whatever the user SETs in the session. A statement with a
// column of any other type arrives in the text format. Its dates and times
// are read only while DateStyle is ISO and its floats only while
// extra_float_digits is above 0 (the forms that carry the whole value); under
// other settings those cells are the server's text as it wrote it.

#include "src/db/postgres/type_catalogue.hpp"
#include "src/db/text_forms.hpp"

#include <libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrafel::db {

// Cell i of a single-row result: its value, or none for a NULL. A NULL has
// length 0, so only an empty value needs the second question.
inline std::optional<std::string_view> pg_row_cell(const PGresult* row, int i) {
  const int length = PQgetlength(row, 0, i);
  if (length == 0 && PQgetisnull(row, 0, i)) return std::nullopt;
  return std::string_view(PQgetvalue(row, 0, i), static_cast<std::size_t>(length));
}

class ResultWriter;

// What a binary cell's reading needs beyond its bytes.
struct PgCellContext {
  const PgTypeCatalogue* types = nullptr;
};

// Which text forms of a text-format statement carry their whole value under
// the session's current settings.
struct PgTextForms {
  bool iso_dates = true;     // DateStyle ISO
  bool exact_floats = true;  // extra_float_digits above 0
};

// Converts one cell's text value. `scratch` is working space the caller may
// reuse between cells.
void postgres_cell_to_json(PgReading reading, std::string_view value, CellSink& sink,
                           std::string& scratch, PgTextForms forms = {});

// Converts one cell's binary value (only for types the catalogue reads in
// binary).
void postgres_binary_cell_to_json(const PgType& type, const PgCellContext& context, std::string_view value,
                                  CellSink& sink, std::string& scratch);

// How the binary cells of a column are written, decided once for the
// column: the common types by the row loop itself, every other type through
// postgres_binary_cell_to_json. Both give the same values.
enum class PgBinaryForm : std::uint8_t {
  boolean,
  int2,
  int4,
  int8,
  text,
  date,
  timestamp,
  timestamptz,
  numeric,
  general,
};

struct PgColumn {
  PgType type;  // resolved through domains
  PgBinaryForm binary_form = PgBinaryForm::general;  // for rows in the binary format
};

PgColumn postgres_column(const PgType& type);

// A cell of a row as a row loop read it: its bytes, or a NULL.
struct PgRowCell {
  std::string_view value;
  bool null = false;
};

// Writes one row in the binary format into `writer` as a whole
// (ResultWriter::row_in_place), which stands for the row's begin_row, cells
// and end_row, when the row loop can make every cell there itself: the
// common types, texts with nothing to escape, numerics that are not long.
// Answers false, having written nothing, for any other row, which then goes
// through postgres_binary_row_to_json. `cells` has room for a cell of each
// column.
// What postgres_binary_row_in_place needs to know of the columns, found
// once for a statement by postgres_in_place_rows.
struct PgInPlaceRows {
  bool possible = false;        // no column of the general form
  std::size_t fixed_room = 0;   // of every cell but the texts, with separators and quotes
  std::vector<int> text_columns;  // the columns of the text form, read first for their sizes
};
PgInPlaceRows postgres_in_place_rows(std::span<const PgColumn> columns);

bool postgres_binary_row_in_place(const PGresult* row, std::span<const PgColumn> columns, const PgInPlaceRows& plan,
                                  ResultWriter& writer, std::span<PgRowCell> cells, std::string& scratch);

// Converts the cells of one row in the binary format (`row` holds one row
// with a field for each of `columns`). They go to `writer` when the row's
// sink writes into one (ResultSetSink::writer), the common types then
// without a call each; else, and for every other type, to `cells`.
void postgres_binary_row_to_json(const PGresult* row, std::span<const PgColumn> columns,
                                 const PgCellContext& context, ResultWriter* writer, CellSink& cells,
                                 std::string& scratch);

}  // namespace ostrafel::db
