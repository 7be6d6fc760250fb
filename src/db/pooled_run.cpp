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
  if (options.session_loss) {
    if (const LostSession lost = options.session_loss->take()) return QueryFailure::session_lost(lost);
  }
  return std::nullopt;
}

SessionState note_user_statement(PoolLease& lease, std::string_view sql, store::DbKind kind,
                                 const PooledRunOptions& options) {
  if (options.purpose != AcquireFor::user_run) return {};
  const SessionChange change = session_change_of(sql, kind);
  lease.note_user_state(change.set);
  return change.cleared;
}

asio::awaitable<std::expected<ConnectionPool, std::string>> open_pool_with_first_connection(
    std::unique_ptr<ConnectionFactory> factory, PoolSettings settings, std::string_view kind) {
  ConnectionPool pool = ConnectionPool::create(co_await asio::this_coro::executor, std::move(factory), std::move(settings));
  auto first = co_await pool.acquire();
  if (!first) co_return std::unexpected(fmt::format("{} connect failed: {}", kind, first.error().text));
  first->keep_idle();
  co_return pool;
}

}  // namespace ostrafel::db
