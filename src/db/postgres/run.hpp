#pragma once
// PostgreSQL pools and runs: opening a profile's pool with its first
// connection, running a SQL text on a pooled connection with its session id
// recorded, and asking the server to cancel the recorded sessions.

#include "src/db/pool.hpp"
#include "src/db/pooled_run.hpp"
#include "src/db/registry.hpp"
#include "src/db/run_outcome.hpp"
#include "src/store/records.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace ostrafel::db {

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
asio::awaitable<std::expected<PostgresPool, std::string>> open_postgres_pool(const PooledProfile& profile,
                                                                             std::string password,
                                                                             PoolSettings settings = {});

// Runs `sql` (one statement) on a pooled connection: acquires one, records
// the backend's session id ("SELECT pg_backend_pid()"), streams the rows into
// `sink`, forgets the session id. Honours cancellation: a connection left
// mid-statement is closed, never handed out again.
asio::awaitable<std::expected<void, QueryFailure>> run_postgres_text(const PostgresPool& pool, std::string_view sql,
                                                                     ResultSetSink& sink, SessionRecorder& sessions,
                                                                     const PooledRunOptions& options = {});

// The run of a PostgreSQL connection id: its result sets written through a
// ResultWriter, its session id recorded in the registry under `id`.
asio::awaitable<RunOutcome> run_postgres(std::shared_ptr<PostgresPool> pool, ConnectionRegistry& registry,
                                         std::string id, std::string sql, PooledRunOptions options = {});

// "SELECT pg_cancel_backend($1)" on a pooled connection with the low 32 bits
// of `session_id`, sent only if `still_wanted()` says so once the connection
// for it is in hand. Fails with the client's error text.
asio::awaitable<std::expected<void, std::string>> cancel_postgres_session(const PostgresPool& pool,
                                                                          std::uint64_t session_id,
    std::function<bool()> still_wanted = [] { return true; });

}  // namespace ostrafel::db
