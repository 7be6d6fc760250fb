#include "src/db/session_recorder.hpp"

#include "src/db/run_stop.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace ostrafel::db {

void RegistrySessions::record(std::uint64_t session_id) {
  forget();
  ticket_ = registry_.set_backend_id(id_, session_id);
}

void RegistrySessions::note(ConnectionRegistry::RecordEnd end) {
  switch (end) {
    case ConnectionRegistry::RecordEnd::untouched: break;
    case ConnectionRegistry::RecordEnd::withdrawn: withdrawn_ = true; break;
    case ConnectionRegistry::RecordEnd::sending:
    case ConnectionRegistry::RecordEnd::taken: taken_by_cancel_ = true; break;
  }
}

void RegistrySessions::forget() {
  if (!ticket_) return;
  const ConnectionRegistry::RecordEnd end = registry_.remove_backend_id(id_, *ticket_);
  note(end);
  // Nobody waits for a cancel on its way: the run is over, and so is its
  // session's statement.
  if (end == ConnectionRegistry::RecordEnd::sending) registry_.drop_backend_id(id_, *ticket_);
  ticket_.reset();
}

asio::awaitable<bool> RegistrySessions::settle(std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  if (!ticket_) co_return true;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  for (;;) {
    const ConnectionRegistry::RecordEnd end = registry_.remove_backend_id(id_, *ticket_);
    note(end);
    if (end != ConnectionRegistry::RecordEnd::sending) break;
    // The cancel is on its way to the server: its answer comes first.
    auto over = registry_.cancels_under_way(id_);
    if (!over) continue;
    auto expiry = timer.async_wait(asio::use_awaitable);
    auto woke = co_await (over->wait() || std::move(expiry));
    if (woke.index() == 1) {
      // The session closes, and a cancel that lands late finds nothing of
      // this run's.
      registry_.drop_backend_id(id_, *ticket_);
      ticket_.reset();
      closed_unanswered_ = true;
      co_return false;
    }
  }
  ticket_.reset();
  co_return true;
}

QueryFailure failure_after_cancel_check(QueryFailure failure, const RegistrySessions& sessions) {
  if (sessions.taken_by_cancel() && failure.kind == QueryFailure::Kind::cancelled) {
    return QueryFailure::cancelled_at(failure.statement, failure.statements);
  }
  return failure;
}

}  // namespace ostrafel::db
