/*
 * Turns SQLite columns into type names and SQLite cells into output values, along two paths that
 * do not depend on each other. A column's declaration is read as text to give its name, while each
 * cell is asked for its own storage class. The statement must stand on a row when a cell is
 * written.
 */
#include "src/db/sqlite/cells.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>

namespace ostrafel::db {

SqliteTypeName sqlite_type_name(const char* declared_type) {
  if (!declared_type) return SqliteTypeName::Null;
  std::string t(declared_type);
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Whole-word rules come before the substring rules, whose order decides mixed names: "BIGINT"
  // and "POINT" both hold "int" and give Integer, while "DATETIME2" matches nothing and gives
  // Null.
  if (t == "int4" || t == "int8") return SqliteTypeName::Integer;
  if (t == "bool" || t == "boolean") return SqliteTypeName::Boolean;
  if (t == "date") return SqliteTypeName::Date;
  if (t == "time") return SqliteTypeName::Time;
  if (t == "datetime" || t == "timestamp") return SqliteTypeName::Datetime;
  const auto has = [&](std::string_view part) { return t.find(part) != std::string::npos; };
  if (has("int")) return SqliteTypeName::Integer;
  if (has("char") || has("clob") || has("text")) return SqliteTypeName::Text;
  if (has("blob")) return SqliteTypeName::Blob;
  if (has("real") || has("floa") || has("doub")) return SqliteTypeName::Real;
  // No rule matched, or an expression: the storage class at prepare time,
  // which before the first row is NULL.
  return SqliteTypeName::Null;
}

std::string_view to_name(SqliteTypeName name) {
  switch (name) {
    case SqliteTypeName::Null: return "NULL";
    case SqliteTypeName::Integer: return "INTEGER";
    case SqliteTypeName::Real: return "REAL";
    case SqliteTypeName::Text: return "TEXT";
    case SqliteTypeName::Blob: return "BLOB";
    case SqliteTypeName::Boolean: return "BOOLEAN";
    case SqliteTypeName::Date: return "DATE";
    case SqliteTypeName::Time: return "TIME";
    case SqliteTypeName::Datetime: return "DATETIME";
  }
  return "NULL";
}

void sqlite_cell_to_json(ResultWriter& out, sqlite3_stmt* statement, int column, SqliteTypeName) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: out.integer(sqlite3_column_int64(statement, column)); return;
    case SQLITE_FLOAT: out.real(sqlite3_column_double(statement, column)); return;
    case SQLITE_TEXT: {
      // The text is fetched before its size, since the fetch may convert the value and change its
      // byte count. The explicit size keeps NUL characters inside the text.
      const auto* text = sqlite3_column_text(statement, column);
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
      out.text(std::string_view(reinterpret_cast<const char*>(text), size));
      return;
    }
    case SQLITE_BLOB: {
      // An empty blob comes as a null pointer with size 0, which still makes a valid empty span.
      const void* blob = sqlite3_column_blob(statement, column);
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
      out.hex_literal(std::span(static_cast<const std::uint8_t*>(blob), size));
      return;
    }
    default: out.null(); return;
  }
}

}  // namespace ostrafel::db
