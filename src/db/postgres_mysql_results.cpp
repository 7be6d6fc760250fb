/*
 * Carries a pooled run's rows and its bookkeeping: one sink object writes result sets straight
 * into a ResultWriter, while the server session's id goes into a registry under the connection id.
 * The registry ticket ties a run to its cancel: when forget() finds nothing left to remove, the
 * session counts as taken, and the wait and the failure check after a run build on that mark.
 * finish() closes the output of a run that succeeded; discard() empties what a failed one wrote.
 */
#include "src/db/postgres_mysql_results.hpp"

#include "src/db/scanning.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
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
  // Creating the pool proves nothing about the server, so one acquire tests the settings here; on
  // failure the local pool ends with this coroutine.
  auto first = co_await pool.acquire();
  if (!first) co_return std::unexpected(fmt::format("{} connect failed: {}", kind, first.error().text));
  first->keep_idle();
  co_return pool;
}

void WriterResultSink::begin_result_set(std::span<const std::string_view> columns) {
  out_.begin_set();
  for (auto name : columns) out_.column(name);
}

CellSink& WriterResultSink::begin_row(std::size_t) {
  out_.begin_row();
  return *this;
}

void WriterResultSink::end_row() { out_.end_row(); }
void WriterResultSink::discard() {
  out_.drop_sets_from(0);
  changed_.reset();
}
// Sums over the statements of a run: 3 rows and then 2 give 5. An UPDATE that reports 0 still sets
// the total to 0, whereas a run without any report leaves it unset and finish() writes no count.
void WriterResultSink::rows_changed(std::uint64_t count) { changed_ = changed_.value_or(0) + count; }
void WriterResultSink::finish() {
  if (changed_) out_.set_rows_affected(*changed_);
  out_.end_set();
}

void WriterResultSink::null() { out_.null(); }
void WriterResultSink::boolean(bool value) { out_.boolean(value); }
void WriterResultSink::integer(std::int64_t value) { out_.integer(value); }
void WriterResultSink::unsigned_integer(std::uint64_t value) { out_.unsigned_integer(value); }
void WriterResultSink::floating(double value) { out_.real(value); }
void WriterResultSink::single_floating(float value) { out_.real32(value); }
void WriterResultSink::text(std::string_view value) { out_.text(value); }
void WriterResultSink::plain_text(std::string_view ascii) { out_.plain_text(ascii); }
void WriterResultSink::json(nlohmann::json&& value) { out_.json(value); }
void WriterResultSink::hex_text(std::string_view literal) { out_.hex_text(literal); }

void RegistrySessions::record(std::uint64_t session_id) {
  // Dropping the earlier ticket first leaves this run with at most one record, also when record()
  // is called again.
  if (ticket_) registry_.remove_backend_id(id_, *ticket_);
  ticket_ = registry_.set_backend_id(id_, session_id);
}

void RegistrySessions::forget() {
  // A ticket that removes nothing means the record was already gone, which is read as a cancel
  // having taken it. The mark stays set, and the reset ticket makes a second call harmless.
  if (ticket_ && !registry_.remove_backend_id(id_, *ticket_)) taken_by_cancel_ = true;
  ticket_.reset();
}

asio::awaitable<void> wait_for_cancels(const ConnectionRegistry& registry, const std::string& id) {
  using namespace asio::experimental::awaitable_operators;
  auto over = registry.cancels_under_way(id);
  if (!over) co_return;
  asio::steady_timer limit(co_await asio::this_coro::executor, kSettledWaitMargin);
  // Whichever side finishes first ends the wait and cancels the other, so a cancel that hangs
  // holds the run up no longer than the margin.
  co_await (over->wait() || limit.async_wait(asio::use_awaitable));
}

QueryFailure failure_after_cancel_check(QueryFailure failure, const RegistrySessions& sessions) {
  if (sessions.taken_by_cancel() && failure.kind == QueryFailure::Kind::cancelled) {
    return QueryFailure::cancelled_by_user();
  }
  return failure;
}

}  // namespace ostrafel::db
