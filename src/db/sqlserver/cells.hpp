#pragma once
// SQL Server cells as JSON values, chosen by the column's TDS type:
//
//   bit                         boolean
//   tinyint .. bigint           integer (every digit)
//   real, float, (small)money   float (a real as its shortest single-precision
//                               text, 1.2345; not finite: null)
//   date / time / datetime*     "2024-01-31", "13:45:00.500", "2024-01-31 13:45:00.500"
//   datetimeoffset              "2024-01-31T10:00:00+02:00" (never Z)
//   uniqueidentifier            36 lower-case characters
//   decimal, numeric            text with every digit of the scale ("0.005")
//   binary types, UDT           hex literal "0x00FF"
//   xml                         the document's text
//   character types, variant    text (a sql_variant only when it holds text)
//
// A NULL, and any value that cannot be read the way its column calls for,
// is null; converting never fails.

#include "src/db/result_writer.hpp"
#include "tds/stream/query.hpp"

#include <cstddef>

namespace ostrafel::db {

// Writes the cell at `index` of the row (the caller passes indexes within
// the row) as the column type says.
void sqlserver_cell_to_json(ResultWriter& out, const tds::QueryRow& row, std::size_t index, tds::ColumnType type);

// The XML document's text, or null when the value is not XML or is NULL.
void sqlserver_xml_to_json(ResultWriter& out, const tds::ColumnData& value);

}  // namespace ostrafel::db
