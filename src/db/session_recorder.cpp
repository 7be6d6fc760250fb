#include "src/db/session_recorder.hpp"

#include "src/db/run_stop.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace ostrafel::db {

void RegistrySessions::record(std::uint64_t session_id) {
  if (ticket_) registry_.remove_backend_id(id_, *ticket_);
  ticket_ = registry_.set_backend_id(id_, session_id);
}

void RegistrySessions::forget() {
  if (ticket_ && !registry_.remove_backend_id(id_, *ticket_)) taken_by_cancel_ = true;
  ticket_.reset();
}

asio::awaitable<void> wait_for_cancels(const ConnectionRegistry& registry, const std::string& id) {
  using namespace asio::experimental::awaitable_operators;
  auto over = registry.cancels_under_way(id);
  if (!over) co_return;
  asio::steady_timer limit(co_await asio::this_coro::executor, kSettledWaitMargin);
  co_await (over->wait() || limit.async_wait(asio::use_awaitable));
}

QueryFailure failure_after_cancel_check(QueryFailure failure, const RegistrySessions& sessions) {
  if (sessions.taken_by_cancel() && failure.kind == QueryFailure::Kind::cancelled) {
    return QueryFailure::cancelled_by_user();
  }
  return failure;
}

}  // namespace ostrafel::db
