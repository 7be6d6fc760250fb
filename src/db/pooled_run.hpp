#pragma once
// A run of a text on a pooled PostgreSQL or MySQL connection: what it asks of
// its connection besides the text, the checks it makes once it holds one,
// the failures it reports, opening a pool with its first connection, and
// run_pooled_text, which takes a run from its text to its response.

#include "src/db/pool.hpp"
#include "src/db/registry.hpp"
#include "src/db/result_set_sink.hpp"
#include "src/db/run_outcome.hpp"
#include "src/db/run_stop.hpp"
#include "src/db/session_loss.hpp"
#include "src/db/session_recorder.hpp"

#include <asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrafel::db {

// A failed acquire as a run reports it: "query failed: {}". A pool that only
// stayed busy past the time-out is no lost connection.
QueryFailure pooled_run_failure(const PoolFailure& failure);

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
