#pragma once
// What the PostgreSQL and MySQL runs hand their rows to, and the failures
// and session ids they report.
//
// A run streams its result sets into a ResultSetSink as the rows arrive:
// each statement that returns rows opens a result set of its own, with its
// column names, also when no row comes; a statement without rows (an
// INSERT, a SET) opens none. When
// no statement of the text returned rows the run opens one empty result set.
// A failed run tells the sink to drop what it received: no partial result.

#include "src/db/pool.hpp"
#include "src/db/registry.hpp"
#include "src/db/result_writer.hpp"
#include "src/db/run_outcome.hpp"
#include "src/db/run_stop.hpp"
#include "src/db/session_loss.hpp"
#include "src/db/text_forms.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrafel::db {

class ResultSetSink {
 public:
  virtual void begin_result_set(std::span<const std::string_view> columns) = 0;
  // The cells of one row follow, in column order, through the returned sink.
  virtual CellSink& begin_row(std::size_t cell_count) = 0;
  virtual void end_row() = 0;
  // The run failed; everything received so far is to be forgotten.
  virtual void discard() = 0;
  // A statement changed `count` rows (INSERT, UPDATE, DELETE and the like).
  virtual void rows_changed(std::uint64_t count) { (void)count; }
  // The writer that the sink of begin_row writes its cells into, when it
  // writes them straight into one: a row's cells may then be written there
  // instead, in the same order, by code that calls the writer directly; and
  // a whole row may be written there by ResultWriter::row_in_place in place
  // of begin_row, its cells and end_row.
  virtual ResultWriter* writer() { return nullptr; }

 protected:
  ~ResultSetSink() = default;
};

// A failed acquire as a run reports it: "query failed: {}". A pool that only
// stayed busy past the time-out is no lost connection.
QueryFailure pooled_run_failure(const PoolFailure& failure);

// Where a run records the server session its statement runs on, so that a
// cancel from another command can reach it. record() comes before the
// statement is sent; forget() when the run is over, however it ended.
class SessionRecorder {
 public:
  virtual void record(std::uint64_t session_id) = 0;
  virtual void forget() = 0;

 protected:
  ~SessionRecorder() = default;
};

// Forgets the recorded session when the run's scope ends, however it ends.
class ForgetSession {
 public:
  explicit ForgetSession(SessionRecorder& s) : sessions_(s) {}
  ~ForgetSession() { sessions_.forget(); }
  ForgetSession(const ForgetSession&) = delete;
  ForgetSession& operator=(const ForgetSession&) = delete;

 private:
  SessionRecorder& sessions_;
};

// The database a session is in, as its server answered: none when it is in
// no database; `known` stays false when the server was not asked.
struct SessionDatabase {
  bool known = false;
  std::optional<std::string> name;
};

// What a pooled run asks of its connection besides the text.
struct PooledRunOptions {
  // A run of the user's text takes the connection a previous run left in an
  // open transaction; other work leaves it alone.
  AcquireFor purpose = AcquireFor::other;
  // MySQL: the database a USE of the connection id switched to; the run's
  // connection is switched to it before the text runs.
  std::optional<std::string> database;
  // Set when the server refused to switch to `database`: the run answers
  // the server's error.
  bool* database_refused = nullptr;
  // MySQL: filled with the database the run's session is in, as the server
  // says, after a text that may have switched it.
  SessionDatabase* database_after = nullptr;
  // Stop of a run of the user's text: once requested, the run sends no
  // further statement (run_stop.hpp).
  RunStop* stop = nullptr;
  // A run of the user's text: a session of the id that closed inside an open
  // transaction (also one the pool closes while handing out a connection)
  // ends the run with the session-lost failure before anything is sent.
  std::shared_ptr<SessionLoss> session_loss;
};

// The checks of a pooled run once it holds a connection and between the
// statements it sends: Stop, then a lost session.
std::optional<QueryFailure> pooled_run_interrupted(const PooledRunOptions& options);

// On a run of the user's text, just before the text is sent: what it may
// set goes with the session from now on (a statement that fails may have set
// it all the same). Answers what it takes back, for after its success.
SessionState note_user_statement(PoolLease& lease, std::string_view sql, store::DbKind kind,
                                 const PooledRunOptions& options);

// Creates a pool on the calling coroutine's executor and opens its first
// connection, which it keeps idle. Fails with "{kind} connect failed: {}"
// and leaves nothing open or running.
asio::awaitable<std::expected<ConnectionPool, std::string>> open_pool_with_first_connection(
    std::unique_ptr<ConnectionFactory> factory, PoolSettings settings, std::string_view kind);

// Writes the streamed result sets into a run's ResultWriter.
class WriterResultSink final : public ResultSetSink, public CellSink {
 public:
  explicit WriterResultSink(ResultWriter& out) : out_(out) {}

  void begin_result_set(std::span<const std::string_view> columns) override;
  CellSink& begin_row(std::size_t cell_count) override;
  void end_row() override;
  void discard() override;
  void rows_changed(std::uint64_t count) override;
  ResultWriter* writer() override { return &out_; }
  // Closes the last result set; the rows changed go with it.
  void finish();

  void null() override;
  void boolean(bool value) override;
  void integer(std::int64_t value) override;
  void unsigned_integer(std::uint64_t value) override;
  void floating(double value) override;
  void single_floating(float value) override;
  void text(std::string_view value) override;
  void plain_text(std::string_view ascii) override;
  void json(nlohmann::json&& value) override;
  void hex_text(std::string_view literal) override;

 private:
  ResultWriter& out_;
  std::optional<std::uint64_t> changed_;
};

// Records a run's session id in the registry under its connection id; the
// run's ticket removes exactly its own record again.
class RegistrySessions final : public SessionRecorder {
 public:
  RegistrySessions(ConnectionRegistry& registry, std::string id) : registry_(registry), id_(std::move(id)) {}

  void record(std::uint64_t session_id) override;
  void forget() override;

  // Whether a cancel took the recorded id while the run was going on.
  bool taken_by_cancel() const { return taken_by_cancel_; }

 private:
  ConnectionRegistry& registry_;
  std::string id_;
  std::optional<ConnectionRegistry::BackendTicket> ticket_;
  bool taken_by_cancel_ = false;
};

// A run that the server ended on a cancel while a cancel for its session was
// under way failed because of that cancel: it answers the cancel text,
// whichever of the server's error and the command's token reaches the command
// first. Any other failure stays what it is.
QueryFailure failure_after_cancel_check(QueryFailure failure, const RegistrySessions& sessions);

// A run whose statement ended while a cancel for it was being sent waits
// (briefly) until the cancel is over, so that it lands on no later statement.
asio::awaitable<void> wait_for_cancels(const ConnectionRegistry& registry, const std::string& id);

// Runs a text on a pool through `run_text` into a run's response, recording
// its session under the connection id.
template <typename Pool>
using PooledTextRun = asio::awaitable<std::expected<void, QueryFailure>> (*)(const Pool&, std::string_view,
                                                                             ResultSetSink&, SessionRecorder&,
                                                                             const PooledRunOptions&);

template <typename Pool>
asio::awaitable<RunOutcome> run_pooled_text(PooledTextRun<Pool> run_text, std::shared_ptr<Pool> pool,
                                            ConnectionRegistry& registry, std::string id, std::string sql,
                                            PooledRunOptions options) {
  RunResponse response;
  WriterResultSink sink(response.results);
  RegistrySessions sessions(registry, id);
  auto ran = co_await run_text(*pool, sql, sink, sessions, options);
  if (sessions.taken_by_cancel()) co_await wait_for_cancels(registry, id);
  if (!ran) co_return std::unexpected(failure_after_cancel_check(std::move(ran.error()), sessions));
  sink.finish();
  // A cancel was sent for the statement, and yet it ended on its own.
  if (sessions.taken_by_cancel()) response.results.add_message(std::string(kStopTooLateText));
  co_return response;
}

}  // namespace ostrafel::db
