#include "src/db/sqlite/run.hpp"

#include "src/db/sqlite/cells.hpp"
#include "src/util/runtime.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrafel::db {
namespace {

// Steps one prepared statement to its end, writing its rows as a result set
// of their own (a statement with columns but no rows gives a set with no
// rows). Leaves the statement reset.
std::expected<void, DriverError> run_statement(sqlite3* db, sqlite3_stmt* statement, ResultWriter& out) {
  std::vector<SqliteTypeName> types;
  int columns = 0;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    if (types.empty() && columns == 0) {
      columns = sqlite3_column_count(statement);
      out.begin_set();
      types.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        const char* name = sqlite3_column_name(statement, c);
        out.column(name ? name : "");
        types.push_back(sqlite_type_name(sqlite3_column_decltype(statement, c)));
      }
    }
    out.begin_row();
    for (int c = 0; c < columns; ++c) sqlite_cell_to_json(out, statement, c, types[static_cast<std::size_t>(c)]);
    out.end_row();
  }
  if (rc != SQLITE_DONE) {
    DriverError error = database_error(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
    sqlite3_reset(statement);
    return std::unexpected(std::move(error));
  }
  if (columns == 0 && sqlite3_column_count(statement) > 0) {
    // A query without rows still shows its columns.
    columns = sqlite3_column_count(statement);
    out.begin_set();
    for (int c = 0; c < columns; ++c) {
      const char* name = sqlite3_column_name(statement, c);
      out.column(name ? name : "");
    }
  }
  if (columns > 0) out.end_set();
  sqlite3_reset(statement);
  return {};
}

// The first word of a statement's text, past white space and comments, in
// upper case.
std::string leading_word(const char* sql) {
  std::string_view text(sql ? sql : "");
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (text.substr(i, 2) == "--") {
      const std::size_t lf = text.find('\n', i);
      i = lf == std::string_view::npos ? text.size() : lf;
    } else if (text.substr(i, 2) == "/*") {
      const std::size_t close = text.find("*/", i + 2);
      i = close == std::string_view::npos ? text.size() : close + 2;
    } else {
      break;
    }
  }
  std::string word;
  while (i < text.size() && ((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z'))) {
    word.push_back(static_cast<char>(text[i] >= 'a' ? text[i] - 'a' + 'A' : text[i]));
    ++i;
  }
  return word;
}

// Whether a statement that ran changes rows: INSERT, UPDATE, DELETE or
// REPLACE, also behind a WITH clause.
bool changes_rows(sqlite3_stmt* statement) {
  if (sqlite3_stmt_readonly(statement)) return false;
  const std::string word = leading_word(sqlite3_sql(statement));
  return word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "REPLACE" || word == "WITH";
}

// How many virtual machine instructions a statement runs between its checks
// for Stop.
constexpr int kStopCheckInstructions = 1000;

int stop_was_requested(void* stop) { return static_cast<RunStop*>(stop)->requested ? 1 : 0; }

// Waits for another connection's lock as the pool's busy time-out does, in
// steps short enough that Stop ends the wait.
constexpr int kBusyStepMs = 10;
int wait_unless_stopped(void* stop, int calls) {
  if (static_cast<RunStop*>(stop)->requested) return 0;
  if (static_cast<long long>(calls) * kBusyStepMs >= kSqliteBusyTimeout.count()) return 0;
  sqlite3_sleep(kBusyStepMs);
  return 1;
}

}  // namespace

std::expected<ResultWriter, SqliteStop> run_sqlite_statements(SqliteConnection& connection, std::string_view sql) {
  if (sql.size() > static_cast<std::size_t>(INT32_MAX)) {
    return std::unexpected(SqliteStop{DriverError{DriverErrorKind::Other, "the SQL text is too long"}});
  }
  // SQLite stops reading a text at a NUL character, so the rest would be
  // dropped unseen. The whole text is refused before any of it runs.
  if (sql.find('\0') != std::string_view::npos) {
    return std::unexpected(SqliteStop{DriverError{DriverErrorKind::Other, "the SQL text contains a NUL character"}});
  }
  sqlite3* db = connection.handle();
  PreparedText& prepared = connection.prepared_text(sql);
  ResultWriter out;
  std::optional<std::uint64_t> changed;  // rows the statements changed, when one of them could
  for (std::size_t index = 0;; ++index) {
    if (index == prepared.statements.size()) {
      // Prepare the next statement of the text, passing over pieces that hold
      // only white space or comments.
      sqlite3_stmt* statement = nullptr;
      while (!statement && prepared.prepared_bytes < sql.size()) {
        const char* start = sql.data() + prepared.prepared_bytes;
        const char* tail = nullptr;
        if (sqlite3_prepare_v3(db, start, static_cast<int>(sql.size() - prepared.prepared_bytes),
                               SQLITE_PREPARE_PERSISTENT, &statement, &tail) != SQLITE_OK) {
          const int code = sqlite3_extended_errcode(db);
          return std::unexpected(SqliteStop{database_error(code, sqlite3_errmsg(db)), index + 1,
                                            (code & 0xff) == SQLITE_INTERRUPT, (code & 0xff) == SQLITE_BUSY});
        }
        if (tail == start && !statement) break;  // nothing more SQLite can read
        prepared.prepared_bytes = static_cast<std::size_t>(tail - sql.data());
      }
      if (!statement) break;
      prepared.statements.emplace_back(statement);
    }
    sqlite3_stmt* statement = prepared.statements[index].get();
    if (auto ran = run_statement(db, statement, out); !ran) {
      const int code = sqlite3_errcode(db);
      return std::unexpected(SqliteStop{std::move(ran.error()), index + 1, code == SQLITE_INTERRUPT, code == SQLITE_BUSY});
    }
    if (changes_rows(statement)) changed = changed.value_or(0) + static_cast<std::uint64_t>(sqlite3_changes64(db));
  }
  if (out.set_count() == 0) {
    out.begin_set();
    out.end_set();
  }
  if (changed) out.set_rows_affected(*changed);
  return out;
}

asio::awaitable<RunOutcome> run_sqlite(std::shared_ptr<SqlitePool> pool, std::string sql, DbContext ctx) {
  auto lease = co_await SqlitePool::acquire(std::move(pool));
  if (!lease) co_return std::unexpected(pooled_query_failure(lease.error()));
  if (stop_requested(ctx.stop)) co_return std::unexpected(QueryFailure::cancelled_by_user());
  // From here on Stop interrupts the statement instead of leaving it.
  const HoldingLease holding(ctx.stop);

  using Ran = std::expected<ResultWriter, SqliteStop>;
  // The lease travels with the work: an abandoned statement keeps the
  // connection until it ends, and only then is it lent to the next run.
  auto work = [held = std::move(*lease), text = std::move(sql), stop = ctx.stop]() -> Ran {
    sqlite3* db = held.connection().handle();
    // The statement checks for Stop as it goes (an interrupt that comes
    // before it starts would be lost), and a long step is interrupted.
    const InterruptWhileRunning interruptible(stop, [db] { sqlite3_interrupt(db); });
    if (stop) {
      sqlite3_progress_handler(db, kStopCheckInstructions, &stop_was_requested, stop);
      sqlite3_busy_handler(db, &wait_unless_stopped, stop);
    }
    Ran ran = run_sqlite_statements(held.connection(), text);
    if (stop) {
      sqlite3_progress_handler(db, 0, nullptr, nullptr);
      sqlite3_busy_timeout(db, static_cast<int>(kSqliteBusyTimeout.count()));
    }
    return ran;
  };
  Ran ran = co_await util::run_blocking(ctx.blocking, std::move(work));
  if (!ran) {
    // Interrupted by Stop (or its wait for a lock ended by Stop): what ran
    // before the statement stands.
    if ((ran.error().interrupted || ran.error().busy) && stop_requested(ctx.stop)) {
      co_return std::unexpected(QueryFailure::cancelled_at(ran.error().statement, 0));
    }
    co_return std::unexpected(pooled_query_failure(ran.error().error));
  }
  co_return RunResponse{std::move(*ran), std::nullopt};
}

}  // namespace ostrafel::db
