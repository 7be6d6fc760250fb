#pragma once
// Running a SQL text on a SQLite pool: every statement of the text in order,
// on the pool's one connection, on a blocking thread. Each statement that
// returns rows gives its own result set, named by its columns; a text whose
// statements return no rows gives one empty result set. A failing statement
// fails the run with its text, and nothing written before it is returned
// (statements before it have run).
//
// Stop interrupts the statement on its connection (sqlite3_interrupt): the
// run answers the cancel when the statement was interrupted, its own result
// when it ended first. When the caller abandons the run, the statement goes
// on to its end on its thread and keeps the connection until then.

#include "src/db/db_context.hpp"
#include "src/db/run_outcome.hpp"
#include "src/db/sqlite/pool.hpp"

#include <asio/awaitable.hpp>

#include <memory>
#include <string>

namespace ostrafel::db {

asio::awaitable<RunOutcome> run_sqlite(std::shared_ptr<SqlitePool> pool, std::string sql, DbContext ctx);

// Why the statements of a text stopped: the error, and which statement
// (from 1) it ended, and whether an interrupt (Stop) ended it.
struct SqliteStop {
  DriverError error;
  std::size_t statement = 0;
  bool interrupted = false;
  bool busy = false;  // it gave up waiting for another connection's lock
};

// The blocking part: runs `sql` on a connection the caller holds.
std::expected<ResultWriter, SqliteStop> run_sqlite_statements(SqliteConnection& connection, std::string_view sql);

}  // namespace ostrafel::db
