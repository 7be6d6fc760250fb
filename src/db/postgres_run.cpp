/*
 * Runs SQL text on a pooled PostgreSQL connection and streams the answer into a sink, and cancels
 * such a run from a second connection. A run first asks its connection for the backend process id
 * and records it, then sends the text; the row handler picks the wire format from the column types
 * and converts cell by cell. The recorded id is what a later cancel passes to the server, so it
 * has to be in place before the text goes out and gone before the connection returns to the pool.
 */
#include "src/db/postgres_run.hpp"

#include "src/db/postgres_cells.hpp"
#include "src/db/postgres_connection.hpp"

#include <asio/this_coro.hpp>

#include <fmt/format.h>

#include <vector>

namespace ostrafel::db {

namespace {

constexpr std::uint32_t kInt4Oid = 23;

class PgConnectionFactory final : public ConnectionFactory {
 public:
  // The settings stay with the factory because the pool may call open() again later, each time
  // with the same values.
  explicit PgConnectionFactory(PgConnectSettings settings) : settings_(std::move(settings)) {}

  asio::awaitable<std::expected<std::unique_ptr<PooledConnection>, ConnectFailure>> open() override {
    auto opened = co_await PgConnection::open(settings_);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    co_return std::unique_ptr<PooledConnection>(std::move(*opened));
  }

 private:
  PgConnectSettings settings_;
};

// The cast is unchecked: it holds only for leases of a pool whose connections come from
// PgConnectionFactory, as open_postgres_pool sets it up.
PgConnection& pg(const PoolLease& lease) { return static_cast<PgConnection&>(lease.connection()); }

// Streams the rows of one described statement into a sink, converting each
// cell. The rows come in the binary format when every column's type has a
// binary reading, so that what the session has SET cannot change them.
class PgRowsToSink final : public PgDescribedRowHandler {
 public:
  explicit PgRowsToSink(ResultSetSink& sink) : sink_(sink) {}

  int on_description(const PGresult* description) override {
    const int fields = PQnfields(description);
    // A statement without columns, such as a SET, opens no result set and leaves started_ false,
    // which the end of the run looks at.
    if (fields == 0) return 0;
    started_ = true;
    // These views point into the description's own memory, so the sink has to take what it needs
    // during begin_result_set.
    std::vector<std::string_view> names;
    names.reserve(static_cast<std::size_t>(fields));
    readings_.reserve(static_cast<std::size_t>(fields));
    binary_ = true;
    for (int i = 0; i < fields; ++i) {
      names.emplace_back(PQfname(description, i));
      readings_.push_back(postgres_reading_for_type(PQftype(description, i)));
      // One column without a binary reading turns the whole statement to text: int4 beside int8
      // stays binary, int4 beside money does not.
      binary_ = binary_ && postgres_reads_binary(PQftype(description, i));
    }
    sink_.begin_result_set(names);
    // These are libpq's result format codes, 1 for binary and 0 for text; on_row must decode with
    // the same choice, hence the binary_ member.
    return binary_ ? 1 : 0;
  }

  void on_row(const PGresult* row) override {
    const int fields = PQnfields(row);
    if (!started_ || fields != static_cast<int>(readings_.size())) return;
    CellSink& cells = sink_.begin_row(static_cast<std::size_t>(fields));
    for (int i = 0; i < fields; ++i) {
      // This test has to come first, because libpq returns an empty value for NULL, which would
      // look like an empty text.
      if (PQgetisnull(row, 0, i)) {
        cells.null();
        continue;
      }
      // The explicit length matters because binary values may contain zero bytes, where a C string
      // would end early. The view is valid only as long as the row's PGresult.
      const std::string_view value(PQgetvalue(row, 0, i), static_cast<std::size_t>(PQgetlength(row, 0, i)));
      const PgReading reading = readings_[static_cast<std::size_t>(i)];
      if (binary_) {
        postgres_binary_cell_to_json(reading, value, cells, scratch_);
      } else {
        postgres_cell_to_json(reading, value, cells, scratch_);
      }
    }
    sink_.end_row();
  }

  // INSERT, UPDATE, DELETE and MERGE report the rows they changed.
  void on_done(const PGresult* done) override {
    // The tag names the command and its count, as in "INSERT 0 3", for which PQcmdTuples gives
    // "3". A SELECT carries a count too ("SELECT 5"), so without this filter rows merely read
    // would be reported as changed. The casts are there because libpq declares both functions with
    // a non-const pointer.
    const std::string_view tag = PQcmdStatus(const_cast<PGresult*>(done));
    if (!(tag.starts_with("INSERT ") || tag.starts_with("UPDATE ") || tag.starts_with("DELETE ") ||
          tag.starts_with("MERGE "))) {
      return;
    }
    if (const auto count = parse_number<std::uint64_t>(PQcmdTuples(const_cast<PGresult*>(done)))) {
      sink_.rows_changed(*count);
    }
  }

  bool started() const { return started_; }

 private:
  ResultSetSink& sink_;
  bool started_ = false;
  bool binary_ = false;
  std::vector<PgReading> readings_;
  std::string scratch_;
};

// Keeps the first cell of the first row.
class FirstCell final : public PgRowHandler {
 public:
  void on_row(const PGresult* row) override {
    if (value || PQnfields(row) < 1 || PQgetisnull(row, 0, 0)) return;
    // The cell is copied because libpq's memory goes away with the result, while callers read
    // value after the statement has ended. It stays empty when no row came or the cell was NULL.
    value = std::string(PQgetvalue(row, 0, 0), static_cast<std::size_t>(PQgetlength(row, 0, 0)));
  }
  std::optional<std::string> value;
};

QueryFailure statement_failure(const PgStatementError& e) {
  return QueryFailure{fmt::format("query failed: {}", e.text), !e.connection_lost, e.cancelled};
}

}  // namespace

PooledProfile pooled_profile(const store::ConnectionInfo& profile) {
  return PooledProfile{profile.host, profile.port, profile.username, profile.database};
}

asio::awaitable<std::expected<PostgresPool, std::string>> open_postgres_pool(const PooledProfile& profile,
                                                                             std::string password,
                                                                             PoolSettings settings) {
  // The password moves into the factory's settings and lives as long as the factory, since later
  // connections need it again.
  auto factory = std::make_unique<PgConnectionFactory>(
      pg_connect_settings(profile.host, profile.port, profile.username, std::move(password), profile.database));
  auto pool = co_await open_pool_with_first_connection(std::move(factory), std::move(settings), "PostgreSQL");
  if (!pool) co_return std::unexpected(std::move(pool.error()));
  co_return PostgresPool(std::move(*pool));
}

asio::awaitable<std::expected<std::shared_ptr<PostgresPool>, std::string>> connect_postgres(
    const store::ConnectionInfo& profile, std::string password) {
  auto pool = co_await open_postgres_pool(pooled_profile(profile), std::move(password));
  if (!pool) co_return std::unexpected(std::move(pool.error()));
  co_return std::make_shared<PostgresPool>(std::move(*pool));
}

asio::awaitable<std::expected<void, QueryFailure>> run_postgres_text(const PostgresPool& pool, std::string_view sql,
                                                                     ResultSetSink& sink, SessionRecorder& sessions,
                                                                     const PooledRunOptions& options) {
  auto lease = co_await pool.pool().acquire(options.purpose);
  if (!lease) co_return std::unexpected(pooled_run_failure(lease.error()));
  // This reference is good only while the lease is held.
  PgConnection& conn = pg(*lease);

  FirstCell pid_cell;
  auto pid = co_await conn.execute("SELECT pg_backend_pid()", {}, &pid_cell);
  if (!pid) co_return std::unexpected(QueryFailure{fmt::format("query failed: {}", pid.error().text), true});
  const auto backend_pid = pid_cell.value ? parse_number<std::int32_t>(*pid_cell.value) : std::nullopt;
  if (!backend_pid) {
    co_return std::unexpected(
        QueryFailure{"query failed: encountered unexpected or invalid data: no backend process id", true});
  }
  // The pid is widened with its sign and then stored unsigned; cancel_postgres_session reverses
  // this by keeping the low 32 bits. A pid of 4242 stays 4242 both ways.
  sessions.record(static_cast<std::uint64_t>(static_cast<std::int64_t>(*backend_pid)));
  // Declared after the lease, so it is destroyed before it on every exit: the id leaves the
  // registry while this run still holds the connection. In the opposite order a cancel could hit
  // the next run on the same session.
  ForgetSession forget(sessions);

  PgRowsToSink rows(sink);
  auto ran = co_await conn.execute_described(sql, rows);
  if (!ran) {
    // Rows may already have reached the sink before the error arrived, so they are dropped before
    // the failure is returned.
    sink.discard();
    co_return std::unexpected(statement_failure(ran.error()));
  }
  // A text such as a lone INSERT opens no set of its own; this empty one gives the sink's finish()
  // a set to close and to attach the changed rows to.
  if (!rows.started()) sink.begin_result_set({});
  co_return std::expected<void, QueryFailure>{};
}

asio::awaitable<RunOutcome> run_postgres(std::shared_ptr<PostgresPool> pool, ConnectionRegistry& registry,
                                         std::string id, std::string sql, PooledRunOptions options) {
  co_return co_await run_pooled_text(&run_postgres_text, std::move(pool), registry, std::move(id), std::move(sql),
                                     std::move(options));
}

asio::awaitable<std::expected<void, std::string>> cancel_postgres_session(const PostgresPool& pool,
                                                                          std::uint64_t session_id) {
  // The session to be cancelled is busy with its statement, so the request travels on another
  // connection of the same pool.
  auto lease = co_await pool.pool().acquire();
  if (!lease) co_return std::unexpected(lease.error().text);
  const auto low_bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(session_id & 0xFFFF'FFFFu));
  // The parameter is passed by pointer and has to outlive the awaited call, which a local of this
  // coroutine does.
  const PgParam pid{kInt4Oid, std::to_string(low_bits)};
  FirstCell answer;
  auto sent = co_await pg(*lease).execute("SELECT pg_cancel_backend($1)", {&pid, 1}, &answer);
  if (!sent) co_return std::unexpected(sent.error().text);
  // PostgreSQL writes booleans as "t" and "f" in text. Both count as an answer, so success here
  // means that the server replied, not that a statement was stopped; an empty or different value
  // is an error.
  if (!answer.value || (*answer.value != "t" && *answer.value != "f")) {
    co_return std::unexpected(std::string("encountered unexpected or invalid data: no boolean answer"));
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace ostrafel::db
