#pragma once
// SQLite cells as JSON values.
//
// A column's type name comes from its declared type (sqlite_type_name). The
// value itself is written by its storage class: an integer as an integer, a
// real as a float ("Infinity" or "-Infinity" when not finite), a text as text, a blob as its hex
// literal ("0x" and two upper-case digits per byte), NULL as null; the
// declared type decides nothing. So a value stored against its column's
// declared type (1.5 in a BIGINT column, a blob in a VARCHAR column, a text in
// a BLOB column) still arrives as what it is, and a blob is told from a text
// that spells a hex literal by the result set's binary columns.

#include "src/db/result_writer.hpp"

#include <string_view>

struct sqlite3_stmt;

namespace ostrafel::db {

enum class SqliteTypeName { Null, Integer, Real, Text, Blob, Boolean, Date, Time, Datetime };

// The type name of a column from its declared type (null or empty for an
// expression), by the first matching rule on the lower-cased declaration:
// exactly int4/int8 INTEGER, bool/boolean BOOLEAN, date DATE, time TIME,
// datetime/timestamp DATETIME; containing "int" INTEGER; "char", "clob" or
// "text" TEXT; "blob" BLOB; "real", "floa" or "doub" REAL; otherwise NULL.
SqliteTypeName sqlite_type_name(const char* declared_type);
std::string_view to_name(SqliteTypeName name);

// Writes column `column` of the statement's current row.
void sqlite_cell_to_json(ResultWriter& out, sqlite3_stmt* statement, int column, SqliteTypeName type);

}  // namespace ostrafel::db
