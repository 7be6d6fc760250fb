// Opening SQLite connections and lending the pool's one connection.

#include "src/db/sqlite/pool.hpp"

#include "src/util/race.hpp"
#include "src/util/runtime.hpp"
#include "src/util/utf.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>
#include <sqlite3.h>

namespace ostrafel::db {
namespace {

using namespace asio::experimental::awaitable_operators;

// NOMUTEX leaves out SQLite's own lock on the connection, so the pool's lease has to keep two
// threads from running statements on it together.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
constexpr const char* kConnectPragmas = "PRAGMA foreign_keys = ON; ";

// SQLite keeps only the latest error of a connection, so this must run before another call on the
// same handle.
DriverError last_error(sqlite3* db) { return database_error(sqlite3_extended_errcode(db), sqlite3_errmsg(db)); }

}  // namespace

void SqliteStatementDeleter::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

std::expected<std::unique_ptr<SqliteConnection>, DriverError> SqliteConnection::open(const std::string& file_name) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file_name.c_str(), &db, kOpenFlags, nullptr) != SQLITE_OK) {
    // A failed open usually still gives a handle, which holds the error and has to be closed, so
    // the error is read first. A null handle means there was no memory for one, and closing null
    // does nothing.
    DriverError error = db ? last_error(db) : database_error(SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM));
    sqlite3_close(db);
    return std::unexpected(std::move(error));
  }
  std::unique_ptr<SqliteConnection> connection(new SqliteConnection(db));
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(kSqliteBusyTimeout.count()));
  if (sqlite3_exec(db, kConnectPragmas, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(last_error(db));
  }
  return connection;
}

SqliteConnection::~SqliteConnection() {
  // The index keys are views into the cached entries' text, so they go before the strings they
  // point at.
  cache_index_.clear();
  cache_.clear();  // finalizes every cached statement before the close
  sqlite3_close_v2(db_);
}

PreparedText& SqliteConnection::prepared_text(std::string_view sql) {
  if (auto it = cache_index_.find(sql); it != cache_index_.end()) {
    // Splicing relinks the list node without moving the entry, so the iterator and key in the
    // index stay valid.
    cache_.splice(cache_.begin(), cache_, it->second);
    return it->second->prepared;
  }
  cache_.push_front(CacheEntry{std::string(sql), {}});
  // The key views the entry's own copy of the text, as the caller's `sql` may be gone by the next
  // call.
  cache_index_.emplace(cache_.front().sql, cache_.begin());
  // With a capacity of 100, the 101st text pushes out the last entry and finalizes its statements.
  // A reference returned for that text dies with it, so a caller must not keep one across calls
  // for other texts.
  if (cache_.size() > kSqliteStatementCacheCapacity) {
    cache_index_.erase(cache_.back().sql);
    cache_.pop_back();
  }
  return cache_.front().prepared;
}

SqlitePool::SqlitePool(std::unique_ptr<SqliteConnection> connection, SqlitePoolOptions options)
    : connection_(std::move(connection)), options_(options) {}

// The coroutine holds its own share of the pool, so the lock outlives the wait; on success that
// share moves into the lease together with the guard.
asio::awaitable<std::expected<SqlitePool::Lease, DriverError>> SqlitePool::acquire(std::shared_ptr<SqlitePool> pool) {
  asio::steady_timer deadline(co_await asio::this_coro::executor, pool->options_.acquire_timeout);
  auto locking = pool->lock_.lock();
  auto expiring = deadline.async_wait(asio::use_awaitable);
  auto first = co_await (std::move(locking) || std::move(expiring));
  if (util::second_won(first)) {
    co_return std::unexpected(DriverError{DriverErrorKind::PoolTimedOut, std::string(kPoolTimedOutText)});
  }
  co_return Lease(std::move(pool), std::move(std::get<0>(first)));
}

asio::awaitable<std::expected<std::shared_ptr<SqlitePool>, std::string>> connect_sqlite(store::ConnectionInfo profile,
                                                                                       DbContext ctx,
                                                                                       SqlitePoolOptions options) {
  const std::string file_name(util::trim_unicode(profile.file_path.value_or(std::string())));
  if (file_name.empty()) co_return std::unexpected(std::string("SQLite database file path is required"));
  // c_str() would end at the first NUL and open a different file than the one named.
  if (file_name.find('\0') != std::string::npos) {
    co_return std::unexpected(std::string(
        "SQLite connect failed: error communicating with database: filename passed to SQLite must not contain nul "
        "bytes"));
  }

  using Opened = std::expected<std::unique_ptr<SqliteConnection>, DriverError>;
  // The open runs on a blocking thread; if it outlasts the deadline its
  // connection is closed there when it finally arrives.
  auto open_work = [file_name]() -> Opened { return SqliteConnection::open(file_name); };
  // The deadline is set before the work is handed over, so time spent waiting for a blocking
  // thread counts too.
  asio::steady_timer deadline(co_await asio::this_coro::executor, options.acquire_timeout);
  auto opening = util::run_blocking(ctx.blocking, std::move(open_work));
  auto expiring = deadline.async_wait(asio::use_awaitable);
  auto first = co_await (std::move(opening) || std::move(expiring));
  if (util::second_won(first)) co_return std::unexpected(fmt::format("SQLite connect failed: {}", kPoolTimedOutText));
  Opened& opened = std::get<0>(first);
  if (!opened) co_return std::unexpected(fmt::format("SQLite connect failed: {}", opened.error().text));
  co_return std::make_shared<SqlitePool>(std::move(*opened), options);
}

}  // namespace ostrafel::db
