#pragma once
// PostgreSQL pools and runs: opening a profile's pool with its first
// connection, running a SQL text on a pooled connection with its session id
// recorded, and asking the server to cancel a recorded session.

#include "src/db/pool.hpp"
#include "src/db/postgres_mysql_results.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <string>

namespace ostrafel::db {

// The profile fields a pooled connection is opened with, used as they are.
struct PooledProfile {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string database;
};

// A PostgreSQL pool; copies share it.
class PostgresPool {
 public:
  PostgresPool() = default;
  explicit PostgresPool(ConnectionPool pool) : pool_(std::move(pool)) {}
  const ConnectionPool& pool() const { return pool_; }

 private:
  ConnectionPool pool_;
};

// Creates the pool (reading PGSSLMODE, PGSSLROOTCERT, PGOPTIONS now) and
// opens its first connection, which it keeps idle. Fails with "PostgreSQL
// connect failed: {}" and leaves nothing open or running.
asio::awaitable<std::expected<PostgresPool, std::string>> connect_postgres(const PooledProfile& profile,
                                                                           std::string password,
                                                                           PoolSettings settings = {});

// Runs `sql` (one statement) on a pooled connection: acquires one, records
// the backend's session id ("SELECT pg_backend_pid()"), streams the rows into
// `sink`, forgets the session id. Honours cancellation: a connection left
// mid-statement is closed, never handed out again.
asio::awaitable<std::expected<void, PooledRunFailure>> run_postgres(const PostgresPool& pool, std::string_view sql,
                                                                    ResultSetSink& sink, SessionRecorder& sessions);

// "SELECT pg_cancel_backend($1)" on a pooled connection with the low 32 bits
// of `session_id`. Fails with the client's error text.
asio::awaitable<std::expected<void, std::string>> cancel_postgres_session(const PostgresPool& pool,
                                                                          std::uint64_t session_id);

}  // namespace ostrafel::db
