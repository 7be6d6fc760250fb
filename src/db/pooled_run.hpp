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

#include <chrono>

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
  // A run of the user's text: when the session it was sent for (its place
  // knows which) was lost holding what the user set (also when the pool
  // closes it while handing out a connection), the run ends with the
  // session-lost failure before anything is sent.
  std::shared_ptr<SessionLoss> session_loss;
  LinePlace* place = nullptr;
  // The text runs again after its first answer was lost on a clean
  // session: inside a read-only transaction the server enforces, so that
  // it can change no data; a refusal there answers that the outcome is
  // unknown.
  bool read_only_retry = false;
  // How long a statement that ended while Stop's cancel for it was being
  // sent waits for that cancel's answer before its session is closed.
  std::chrono::milliseconds stop_settle_limit = kStopSettleLimit;
};

// The checks of a pooled run once it holds a connection and between the
// statements it sends: Stop, then a lost session.
std::optional<QueryFailure> pooled_run_interrupted(const PooledRunOptions& options);

// Once the user's statement has ended: lets go of its record, waiting for a
// cancel under way so that it reaches no later statement; a session whose
// cancel did not answer in time is closed.
asio::awaitable<void> settle_statement(SessionRecorder& sessions, PoolLease& lease, const PooledRunOptions& options);

// On a run of the user's text, just before the text is sent: what it may
// leave on its session goes with the session from now on (a statement that
// fails, or whose answer is lost, may have set it all the same): what the
// scan names, and for text that does not pass the strict read-only test,
// whatever its statements set. Once the text's end has been read, the kind's
// run replaces that with what the server says the session holds, where the
// server can say it. Answers whether the server should be asked then.
bool note_user_statement(PoolLease& lease, std::string_view sql, store::DbKind kind, const SessionLexis& lexis,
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
  if (!ran) co_return std::unexpected(failure_after_cancel_check(std::move(ran.error()), sessions));
  sink.finish();
  // Stop came for the statement, and yet it ended on its own.
  if (sessions.stop_came_too_late()) response.results.add_message(std::string(kStopTooLateText));
  if (sessions.closed_unanswered()) response.results.add_message(std::string(kStopUnansweredClosedText));
  co_return response;
}

}  // namespace ostrafel::db
