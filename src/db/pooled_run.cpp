/*
 * Gives a pooled run the steps around its own sending and reading. A failed acquire becomes the
 * run's failure, and Stop and lost sessions are checked between statements. The lease links the
 * rest: what is noted on it before sending is what its close reports as lost.
 */
#include "src/db/pooled_run.hpp"

#include "src/db/scanning.hpp"

#include <asio/this_coro.hpp>
#include <fmt/format.h>

namespace ostrafel::db {

QueryFailure pooled_run_failure(const PoolFailure& failure) {
  std::string message = fmt::format("query failed: {}", failure.text);
  // No connection: nothing was sent.
  if (failure.connection_lost) return QueryFailure::lost_before_sending(std::move(message));
  return QueryFailure::sql(std::move(message));
}

std::optional<QueryFailure> pooled_run_interrupted(const PooledRunOptions& options) {
  // A stopped run leaves the news of a lost session to the id's next run.
  if (stop_requested(options.stop)) return QueryFailure::cancelled_by_user();
  if (const LostSession lost = news_for(options.place, options.session_loss.get())) {
    return QueryFailure::session_lost(lost);
  }
  return std::nullopt;
}

asio::awaitable<void> settle_statement(SessionRecorder& sessions, PoolLease& lease, const PooledRunOptions& options) {
  const bool settled = co_await sessions.settle(options.stop_settle_limit);
  // Closed rather than given back, so a late cancel cannot hit the connection's next user.
  if (!settled) lease.close();
}

bool note_user_statement(PoolLease& lease, std::string_view sql, store::DbKind kind, const SessionLexis& lexis,
                         const PooledRunOptions& options) {
  if (options.purpose != AcquireFor::user_run) return false;
  SessionState may_hold = session_change_of(sql, kind).set;
  // Autocommit is the server's to say, as its status after each answer.
  may_hold.remove(SessionState::autocommit_off);
  // Added to what the scan named, so such text answers true even when the scan found nothing.
  if (!is_read_only_sql(sql, kind, lexis)) may_hold.add(SessionState::unknown);
  lease.note_user_state(may_hold);
  return static_cast<bool>(may_hold);
}

asio::awaitable<std::expected<ConnectionPool, std::string>> open_pool_with_first_connection(
    std::unique_ptr<ConnectionFactory> factory, PoolSettings settings, std::string_view kind) {
  ConnectionPool pool = ConnectionPool::create(co_await asio::this_coro::executor, std::move(factory), std::move(settings));
  // Acquired as other work, so this connection does not become the user's session.
  auto first = co_await pool.acquire();
  // The only handle goes with this return, which closes the pool.
  if (!first) co_return std::unexpected(fmt::format("{} connect failed: {}", kind, first.error().text));
  first->keep_idle();
  co_return pool;
}

}  // namespace ostrafel::db
