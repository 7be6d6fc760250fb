#pragma once
// MySQL and MariaDB pools and runs: opening a profile's pool with its first
// connection, running a SQL text (several statements allowed) on a pooled
// connection with its session id recorded, and asking the server to stop the
// statement of a recorded session.

#include "src/db/pool.hpp"
#include "src/db/pooled_run.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace ostrafel::db {

// A MySQL pool; copies share it.
class MySqlPool {
 public:
  MySqlPool() = default;
  explicit MySqlPool(ConnectionPool pool) : pool_(std::move(pool)) {}
  const ConnectionPool& pool() const { return pool_; }

 private:
  ConnectionPool pool_;
};

// Creates the pool and opens its first connection, which it keeps idle.
// Fails with "MySQL connect failed: {}" and leaves nothing open or running.
asio::awaitable<std::expected<MySqlPool, std::string>> open_mysql_pool(const PooledProfile& profile,
                                                                       std::string password,
                                                                       PoolSettings settings = {});

// Runs `sql` unprepared on a pooled connection: acquires one, records the
// connection id ("SELECT CONNECTION_ID()"), streams the rows of each
// statement into `sink` as a result set of its own, forgets the id.
// Honours cancellation: a connection left mid-statement is closed.
asio::awaitable<std::expected<void, QueryFailure>> run_mysql_text(const MySqlPool& pool, std::string_view sql,
                                                                  ResultSetSink& sink, SessionRecorder& sessions,
                                                                  const PooledRunOptions& options = {});

// The run of a MySQL connection id: its result sets written through a
// ResultWriter, its session id recorded in the registry under `id`.
asio::awaitable<RunOutcome> run_mysql(std::shared_ptr<MySqlPool> pool, ConnectionRegistry& registry, std::string id,
                                      std::string sql, PooledRunOptions options = {});

// "KILL QUERY ?" on a pooled connection with the whole 64-bit id. Fails with
// the client's error text. Sent only if `still_wanted()` says so once the
// connection for it is in hand.
asio::awaitable<std::expected<void, std::string>> cancel_mysql_session(const MySqlPool& pool,
                                                                       std::uint64_t session_id,
    std::function<bool()> still_wanted = [] { return true; });

}  // namespace ostrafel::db
