/*
 * Fetches a connection's tables and columns as one list. load_schema picks the catalogue query for
 * the profile's kind, runs it with retry, parses the written results back into JSON and hands the
 * rows to group_schema_rows. The four queries must select the same five columns in the same order,
 * because the grouping reads cells by position, not by name.
 */
#include "src/db/schema.hpp"

#include "src/db/retry.hpp"
#include "src/util/json_text.hpp"
#include "src/util/utf.hpp"

#include <fmt/format.h>

#include <limits>

namespace ostrafel::db {
namespace {

// Joining sys.types on user_type_id gives one row per column; system_type_id can match several
// types, as alias types share it with their base type.
constexpr const char* kSqlServerQuery =
    "SELECT s.name AS schema_name, t.name AS table_name, c.name AS column_name, ty.name AS data_type, "
    "c.is_nullable AS nullable FROM sys.tables t JOIN sys.schemas s ON s.schema_id = t.schema_id "
    "JOIN sys.columns c ON c.object_id = t.object_id JOIN sys.types ty ON ty.user_type_id = c.user_type_id "
    "ORDER BY s.name, t.name, c.column_id";

constexpr const char* kPostgresQuery =
    "SELECT table_schema AS schema_name, table_name, column_name, data_type, (is_nullable = 'YES') AS nullable "
    "FROM information_schema.columns WHERE table_schema NOT IN ('pg_catalog', 'information_schema') "
    "ORDER BY table_schema, table_name, ordinal_position";

// schema_query fills the {} with one of two fixed conditions.
constexpr const char* kMySqlQuery =
    "SELECT table_schema AS schema_name, table_name, column_name, data_type, (is_nullable = 'YES') AS nullable "
    "FROM information_schema.columns WHERE {} ORDER BY table_schema, table_name, ordinal_position";

// The constant '' fills the schema cell, so SQLite rows keep the five-cell shape and group by
// table name alone.
constexpr const char* kSqliteQuery =
    "SELECT '' AS schema_name, m.name AS table_name, p.name AS column_name, p.type AS data_type, "
    "(p.\"notnull\" = 0) AS nullable FROM sqlite_master AS m JOIN pragma_table_info(m.name) AS p "
    "WHERE m.type IN ('table', 'view') AND m.name NOT LIKE 'sqlite_%' ORDER BY m.name, p.cid";

}  // namespace

std::string schema_query(const store::ConnectionInfo& profile) {
  switch (profile.kind) {
    case store::DbKind::SqlServer: return kSqlServerQuery;
    case store::DbKind::Postgres: return kPostgresQuery;
    case store::DbKind::MySql:
      // A blank database name lists every schema but the server's own. Otherwise DATABASE() stands
      // for the session's current one, so the profile's text never enters the SQL.
      return fmt::format(fmt::runtime(kMySqlQuery),
                         util::trim_unicode(profile.database).empty()
                             ? "table_schema NOT IN ('information_schema', 'mysql', 'performance_schema', 'sys')"
                             : "table_schema = DATABASE()");
    case store::DbKind::Sqlite: return kSqliteQuery;
  }
  return kSqliteQuery;
}

std::string json_cell_text(const nlohmann::json& cell) {
  if (cell.is_null()) return {};
  if (cell.is_string()) return cell.get<std::string>();
  return util::JsonText::dump_compact(cell);
}

bool json_cell_truthy(const nlohmann::json& cell) {
  if (cell.is_boolean()) return cell.get<bool>();
  // is_number_integer() is true for unsigned values too, hence the second test: a parsed -1 is
  // handled here, a parsed 1 in the next branch.
  if (cell.is_number_integer() && !cell.is_number_unsigned()) return cell.get<std::int64_t>() != 0;
  if (cell.is_number_unsigned()) {
    const auto v = cell.get<std::uint64_t>();
    // A value past the signed range counts as false: 1 gives true, 9223372036854775808 gives
    // false.
    return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) && v != 0;
  }
  if (cell.is_string()) {
    std::string s = cell.get<std::string>();
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s == "1" || s == "yes" || s == "true";
  }
  return false;
}

std::vector<store::SchemaTable> group_schema_rows(const nlohmann::json& rows) {
  std::vector<store::SchemaTable> tables;
  if (!rows.is_array()) return tables;
  for (const nlohmann::json& row : rows) {
    if (!row.is_array() || row.size() < 5) continue;
    std::string schema = json_cell_text(row[0]);
    std::string table = json_cell_text(row[1]);
    store::SchemaColumn column{json_cell_text(row[2]), json_cell_text(row[3]), json_cell_truthy(row[4])};
    store::SchemaTable* target = nullptr;
    // The queries sort by schema and table, so a row usually belongs to the table added last; the
    // scan below catches rows that come out of order.
    if (!tables.empty() && tables.back().schema == schema && tables.back().name == table) {
      target = &tables.back();
    } else {
      for (auto& t : tables) {
        if (t.schema == schema && t.name == table) {
          target = &t;
          break;
        }
      }
    }
    if (!target) {
      // The names are moved only after the comparisons are done. The push may reallocate the
      // vector, so target is taken afresh for each row.
      tables.push_back(store::SchemaTable{std::move(schema), std::move(table), {}});
      target = &tables.back();
    }
    target->columns.push_back(std::move(column));
  }
  return tables;
}

asio::awaitable<std::expected<std::vector<store::SchemaTable>, std::string>> load_schema(
    store::ConnectionInfo profile, std::shared_ptr<ConnectionRegistry> registry, DbContext ctx) {
  // Built before the call below, which moves the profile away.
  std::string query = schema_query(profile);
  auto response = co_await run_sql_with_retry(std::move(profile), std::move(query), std::move(registry), ctx);
  if (!response) co_return std::unexpected(std::move(response.error()));
  if (response->error) co_return std::unexpected(std::move(*response->error));
  // A catalogue listing is small, so reading back the written sets is cheap.
  const nlohmann::json sets =
      nlohmann::json::parse(std::move(response->results).take_list_json(), nullptr, /*allow_exceptions=*/false);
  // Unparsable text yields a discarded value instead of an exception; it is no array, so the
  // listing comes back empty.
  if (!sets.is_array() || sets.empty()) co_return std::vector<store::SchemaTable>{};
  co_return group_schema_rows(sets.front().value("rows", nlohmann::json::array()));
}

}  // namespace ostrafel::db
