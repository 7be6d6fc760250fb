#pragma once
// The SQLite pool of a `sqlite` profile: exactly one connection to the
// database file, opened when the pool is made, handed to one run at a time in
// the order the runs asked, and closed with the pool.
//
// The connection is never closed for being idle or old: what lives on it
// (temporary tables, attached databases, a ":memory:" database, pragmas the
// user set) stays for as long as the profile's connection is open.
//
// Settings of the connection: sqlite3_open_v2 with READWRITE | URI | NOMUTEX
// | PRIVATECACHE and never CREATE (a missing file is an error, not a new
// file); extended result codes; a busy time-out of 5000 ms; foreign keys on.
// The journal mode and every other setting stay as the file has them.

#include "src/db/db_context.hpp"
#include "src/db/driver_error.hpp"
#include "src/store/records.hpp"
#include "src/util/async_mutex.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ostrafel::db {

inline constexpr std::chrono::milliseconds kSqliteBusyTimeout{5000};
inline constexpr std::chrono::milliseconds kDbPoolAcquireTimeout{10000};
inline constexpr std::size_t kSqliteStatementCacheCapacity = 100;

struct SqliteStatementDeleter {
  void operator()(sqlite3_stmt* statement) const;
};
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteStatementDeleter>;

// The statements of one SQL text, prepared one after another as the run
// reaches them (a statement may name a table that an earlier one creates).
struct PreparedText {
  std::vector<SqliteStatement> statements;
  std::size_t prepared_bytes = 0;  // the text up to here has been prepared
};

// One open SQLite connection with its cache of prepared texts. Used by one
// thread at a time (the pool's lease makes sure of it).
class SqliteConnection {
 public:
  // Opens `file_name` with the settings above. Failures: "error returned from
  // database: (code: {}) {}" (SQLite's extended code and message).
  static std::expected<std::unique_ptr<SqliteConnection>, DriverError> open(const std::string& file_name);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  sqlite3* handle() const { return db_; }

  // The cached statements of `sql` (a new, empty entry when it is not cached);
  // the least recently used text leaves the cache beyond its capacity.
  PreparedText& prepared_text(std::string_view sql);

 private:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}

  struct CacheEntry {
    std::string sql;
    PreparedText prepared;
  };
  sqlite3* db_;
  std::list<CacheEntry> cache_;  // most recently used first
  std::unordered_map<std::string_view, std::list<CacheEntry>::iterator> cache_index_;
};

struct SqlitePoolOptions {
  // Longest wait for the connection, the opening of the first one included.
  std::chrono::milliseconds acquire_timeout = kDbPoolAcquireTimeout;
};

class SqlitePool {
 public:
  SqlitePool(std::unique_ptr<SqliteConnection> connection, SqlitePoolOptions options);

  // The connection, lent to one holder; giving the lease back (destroying it)
  // hands the connection to the next waiter.
  class Lease {
   public:
    Lease() = default;
    SqliteConnection& connection() const { return *pool_->connection_; }

   private:
    friend class SqlitePool;
    Lease(std::shared_ptr<SqlitePool> pool, util::AsyncMutex::Guard guard)
        : pool_(std::move(pool)), guard_(std::move(guard)) {}
    std::shared_ptr<SqlitePool> pool_;  // keeps the pool (and its lock) alive while lent
    util::AsyncMutex::Guard guard_;     // released first
  };

  // Waits in arrival order, at most the acquire time-out, for the connection.
  // Failure: a PoolTimedOut error with kPoolTimedOutText.
  static asio::awaitable<std::expected<Lease, DriverError>> acquire(std::shared_ptr<SqlitePool> pool);

 private:
  util::AsyncMutex lock_;  // held by the lease that has the connection
  std::unique_ptr<SqliteConnection> connection_;
  SqlitePoolOptions options_;
};

// Opens the pool of a `sqlite` profile on its file (`filePath` without
// surrounding white space) and its one connection, within the acquire
// time-out. Failures: "SQLite database file path is required", or "SQLite
// connect failed: {}" holding "error returned from database: (code: {}) {}",
// "error communicating with database: filename passed to SQLite must not
// contain nul bytes" or "pool timed out while waiting for an open connection".
asio::awaitable<std::expected<std::shared_ptr<SqlitePool>, std::string>> connect_sqlite(
    store::ConnectionInfo profile, DbContext ctx, SqlitePoolOptions options = {});

}  // namespace ostrafel::db
