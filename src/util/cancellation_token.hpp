#pragma once
// A cancellation token that can be fired from any thread and awaited by any
// number of coroutines. A run races its work against the token:
//   co_await (run() || token.wait());
// Waits honour Asio per-operation cancellation, so the losing branch of such a
// race ends at once.

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

namespace ostrafel::util {

class CancellationToken {
 public:
  CancellationToken() : state_(std::make_shared<State>()) {}

  // Wakes every waiter; later waits complete at once. Idempotent.
  void fire();
  bool fired() const;

  // Completes with no error once the token is fired, or with
  // operation_aborted when the wait itself is cancelled.
  template <typename CompletionToken>
  auto async_wait(CompletionToken&& token) {
    return asio::async_initiate<CompletionToken, void(std::error_code)>(
        [st = state_](auto handler) { start_wait(st, std::move(handler)); }, token);
  }

  // Returns once fired; throws system_error(operation_aborted) when cancelled.
  asio::awaitable<void> wait() { co_await async_wait(asio::use_awaitable); }

  friend bool operator==(const CancellationToken& a, const CancellationToken& b) {
    return a.state_ == b.state_;
  }

 private:
  using Waiter = std::move_only_function<void(std::error_code)>;
  struct State {
    mutable std::mutex mutex;
    bool fired = false;
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, Waiter> waiters;
  };

  template <typename Handler>
  static void start_wait(const std::shared_ptr<State>& st, Handler handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto ex = asio::get_associated_executor(handler);
    Waiter waiter = [ex, h = std::move(handler)](std::error_code ec) mutable {
      asio::post(ex, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
    };
    std::unique_lock lock(st->mutex);
    if (st->fired) {
      lock.unlock();
      waiter(std::error_code{});
      return;
    }
    const std::uint64_t id = st->next_id++;
    st->waiters.emplace(id, std::move(waiter));
    // Still under the lock: nobody can complete the wait (and let its owner
    // reuse the slot) before the slot is set.
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<State>(st), id](asio::cancellation_type) {
        if (auto s = weak.lock()) cancel_wait(*s, id);
      });
    }
  }

  static void cancel_wait(State& st, std::uint64_t id);

  std::shared_ptr<State> state_;
};

}  // namespace ostrafel::util
