/*
 * Writes one cell of a SQL Server row as an output value, choosing the reading by the column's
 * type and, for integers, floats and variants, by the kind of the decoded value. A reading that
 * refuses the value and one that finds NULL both end as null in the output, so a mismatch between
 * column and value does not fail the row. A variant cell goes through the same function a second
 * time, with a type derived from its value. Nothing is kept between calls.
 */
#include "src/db/sqlserver/cells.hpp"

#include "tds/codec/column_data.hpp"

namespace ostrafel::db {
namespace {

using tds::ColumnType;

// The integer readings are tried widest first and the first that yields a
// value wins; each accepts only its own width, so the value's kind picks it
// (without building the refusals of the others).
void write_integer(ResultWriter& out, const tds::ColumnData& v) {
  // The kind is needed because an Intn column does not tell the width: a value of kind I16 goes to
  // value_as_i16, whichever integer type the column has.
  switch (v.kind()) {
    case tds::ColumnKind::I64:
      // A reading has two layers: the outer says whether it accepted the value, the inner whether
      // there is one. A NULL passes the first check, fails the second and falls through to null().
      if (auto x = tds::value_as_i64(v); x && *x) return out.integer(**x);
      break;
    case tds::ColumnKind::I32:
      if (auto x = tds::value_as_i32(v); x && *x) return out.integer(**x);
      break;
    case tds::ColumnKind::I16:
      if (auto x = tds::value_as_i16(v); x && *x) return out.integer(**x);
      break;
    case tds::ColumnKind::U8:
      if (auto x = tds::value_as_u8(v); x && *x) return out.integer(**x);
      break;
    default: break;
  }
  out.null();
}

void write_float(ResultWriter& out, const tds::ColumnData& v) {
  // The two widths stay apart because widening shows digits that were never meant: 0.1 as a 32-bit
  // float becomes 0.10000000149011612 as a double.
  if (v.kind() == tds::ColumnKind::F64) {
    if (auto x = tds::value_as_f64(v); x && *x) return out.real(**x);
  } else if (v.kind() == tds::ColumnKind::F32) {
    if (auto x = tds::value_as_f32(v); x && *x) return out.real32(**x);
  }
  out.null();
}

// The column type whose reading fits a decoded value of this kind: how a
// sql_variant cell, whose base type travels with each value, is read.
ColumnType column_type_of(tds::ColumnKind kind) {
  // No result here is SSVariant, so the second pass through sqlserver_cell_to_json cannot lead to
  // a third.
  switch (kind) {
    case tds::ColumnKind::U8: return ColumnType::Int1;
    case tds::ColumnKind::I16: return ColumnType::Int2;
    case tds::ColumnKind::I32: return ColumnType::Int4;
    case tds::ColumnKind::I64: return ColumnType::Int8;
    case tds::ColumnKind::F32: return ColumnType::Float4;
    case tds::ColumnKind::F64: return ColumnType::Float8;
    case tds::ColumnKind::Bit: return ColumnType::Bit;
    case tds::ColumnKind::String: return ColumnType::NVarchar;
    case tds::ColumnKind::Guid: return ColumnType::Guid;
    case tds::ColumnKind::Binary: return ColumnType::BigVarBin;
    case tds::ColumnKind::Numeric: return ColumnType::Decimaln;
    case tds::ColumnKind::Xml: return ColumnType::Xml;
    case tds::ColumnKind::DateTime: return ColumnType::Datetime;
    case tds::ColumnKind::SmallDateTime: return ColumnType::Datetime4;
    case tds::ColumnKind::Time: return ColumnType::Timen;
    case tds::ColumnKind::Date: return ColumnType::Daten;
    case tds::ColumnKind::DateTime2: return ColumnType::Datetime2;
    case tds::ColumnKind::DateTimeOffset: return ColumnType::DatetimeOffsetn;
  }
  return ColumnType::Null;
}

// A reading that answers an optional value: written by `write`, else null.
template <class Reading, class Write>
void write_read(ResultWriter& out, Reading&& reading, Write&& write) {
  // `write` runs only with a value in hand, so the callers' lambdas need no null case.
  if (reading && *reading) {
    write(**reading);
  } else {
    out.null();
  }
}

}  // namespace

void sqlserver_xml_to_json(ResultWriter& out, const tds::ColumnData& value) {
  // The kind is checked first because get() below asks for the Xml alternative by name.
  if (value.kind() != tds::ColumnKind::Xml) return out.null();
  const auto& xml = value.get<tds::ColumnKind::Xml>();
  if (!xml) return out.null();
  out.text(xml->data);
}

void sqlserver_cell_to_json(ResultWriter& out, const tds::QueryRow& row, std::size_t index, ColumnType type) {
  // A row shorter than the column list gives null for the columns it lacks.
  if (index >= row.data.size()) return out.null();
  const tds::ColumnData& v = row.data[index];
  switch (type) {
    case ColumnType::Null: return out.null();
    case ColumnType::Bit:
    case ColumnType::Bitn: return write_read(out, tds::value_as_bool(v), [&](bool b) { out.boolean(b); });
    case ColumnType::Int1:
    case ColumnType::Int2:
    case ColumnType::Int4:
    case ColumnType::Int8:
    case ColumnType::Intn: return write_integer(out, v);
    case ColumnType::Float4:
    case ColumnType::Float8:
    case ColumnType::Floatn: return write_float(out, v);
    case ColumnType::Datetime4:
    case ColumnType::Datetime:
    case ColumnType::Datetimen:
    case ColumnType::Datetime2:
      return write_read(out, tds::value_as_naive_datetime(v), [&](const tds::NaiveDateTime& t) { out.text(t.to_text()); });
    case ColumnType::Daten:
      return write_read(out, tds::value_as_naive_date(v), [&](const tds::NaiveDate& d) { out.text(d.to_text()); });
    case ColumnType::Timen:
      return write_read(out, tds::value_as_naive_time(v), [&](const tds::NaiveTime& t) { out.text(t.to_text()); });
    case ColumnType::DatetimeOffsetn:
      return write_read(out, tds::value_as_datetime_offset(v),
                        [&](const tds::OffsetDateTime& t) { out.text(t.to_text()); });
    case ColumnType::Guid:
      return write_read(out, tds::value_as_uuid(v), [&](const tds::Uuid& u) { out.text(u.to_text()); });
    case ColumnType::Decimaln:
    case ColumnType::Numericn:
    case ColumnType::Money:
    case ColumnType::Money4:
      // Exact decimals and money go out as text, so no digit is lost to the rounding of a double.
      return write_read(out, tds::value_as_numeric(v), [&](const tds::Numeric& n) { out.text(n.to_text()); });
    case ColumnType::BigVarBin:
    case ColumnType::BigBinary:
    case ColumnType::Image:
    case ColumnType::Udt:
      return write_read(out, tds::value_as_bytes(v), [&](std::span<const std::uint8_t> b) { out.hex_literal(b); });
    case ColumnType::Xml: {
      // The value found by walking the row's (column, value) pairs.
      const auto cells = tds::row_cells(row);
      // This list is built by row_cells, so the index is checked against its own length, not only
      // that of row.data.
      if (index >= cells.size()) return out.null();
      return sqlserver_xml_to_json(out, *cells[index].second);
    }
    case ColumnType::BigVarChar:
    case ColumnType::BigChar:
    case ColumnType::NVarchar:
    case ColumnType::NChar:
    case ColumnType::Text:
    case ColumnType::NText:
      return write_read(out, tds::value_as_string(v), [&](std::string_view s) { out.text(s); });
    case ColumnType::SSVariant:
      if (v.is_null()) return out.null();
      // A variant holding an I32 is read as Int4 and reaches write_integer; one holding a String
      // is read as NVarchar and reaches value_as_string.
      return sqlserver_cell_to_json(out, row, index, column_type_of(v.kind()));
  }
  // Reached only by a type value that has no case above.
  out.null();
}

}  // namespace ostrafel::db
