#pragma once
// An open connection of any database kind, as the registry holds it. The
// alternatives are told apart by their types; each is a shared handle, so
// copying a DbConnection shares the session or pool and the last copy to go
// closes it.
//
// How a database kind plugs in:
//   1. its connection type (declared below, defined in its kind's folder:
//      postgres/run.hpp, mysql/run.hpp, sqlserver/session.hpp,
//      sqlite/pool.hpp): a pool for PostgreSQL and MySQL, one TDS session
//      behind an AsyncMutex for SQL Server;
//   2. its connect function, called from connect_with_credential()
//      (connect_db.cpp), which also serves the connection test;
//   3. its run, called from run_on_connection() (run.cpp); it writes its rows
//      through ResultWriter with its own cell converter and reports client
//      failures as DriverError / QueryFailure;
//   4. for PostgreSQL and MySQL its server-side cancel, in cancel.cpp.

#include "src/store/records.hpp"
#include "src/util/overloaded.hpp"

#include <memory>
#include <variant>

namespace ostrafel::db {

class SqlServerSession;  // SQL Server: one TDS session and its lock
class PostgresPool;      // PostgreSQL: a pool of libpq connections
class MySqlPool;         // MySQL / MariaDB: a pool of Connector/C connections
class SqlitePool;        // SQLite: one connection to the database file (sqlite/pool.hpp)

using DbConnection = std::variant<std::shared_ptr<SqlServerSession>, std::shared_ptr<PostgresPool>,
                                  std::shared_ptr<MySqlPool>, std::shared_ptr<SqlitePool>>;

static_assert(std::variant_size_v<DbConnection> == 4);

inline store::DbKind connection_kind(const DbConnection& connection) {
  return std::visit(util::Overloaded{
                        [](const std::shared_ptr<SqlServerSession>&) { return store::DbKind::SqlServer; },
                        [](const std::shared_ptr<PostgresPool>&) { return store::DbKind::Postgres; },
                        [](const std::shared_ptr<MySqlPool>&) { return store::DbKind::MySql; },
                        [](const std::shared_ptr<SqlitePool>&) { return store::DbKind::Sqlite; },
                    },
                    connection);
}

}  // namespace ostrafel::db
